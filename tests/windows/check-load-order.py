#!/usr/bin/python3
"""Runs the start-up of Lerpwork.dll in a CPU emulator (python3-unicorn) and
checks the order of what it does at process attach and detach, which no
loader shows from outside:

- attach: the engine package objects filled at load (host/engine_split.py) are written one
  after the other, in list order, and nothing else writes them after; the
  initialised-data objects are not written at all; then the plug-in object is
  built (the global table pointer is set, the three packages are allocated);
  then one destructor goes on the module's exit list; the entry succeeds;
- detach: the exit list runs that destructor once, which frees the three
  packages in slot order and nothing else and leaves the slots null, and the
  global pointer keeps its value.

The emulator's PE loader (tools/emu/pe_loader.py) maps the image as the
Windows loader would: it refuses a file that breaks one of the loader's
rules (the check "loads"), moves the image away from its preferred base
and applies its base relocations, and gives each section its protection.
Every import is bound to a stand-in of this script (the heap, the exit
list, the memory functions, the clock of the stack cookie). Any other
import that the start-up calls fails the check.

usage: check-load-order.py LERPWORK.DLL
       check-load-order.py --planted LERPWORK.DLL
With --planted, the start-up runs once per fault planted in the stand-ins
(PLANTED: what a faulty start-up would do to them), or in a copy of the
file (FILE_PLANTS: what the loader must refuse or fault on), and each run
must fail the check that guards against it.
(tools/ on the module path, for emu/ and host/; the test sets PYTHONPATH)"""

import io
import struct
import sys

from emu.cpu import CPU, Died
from emu.targets import I386
from emu.pe_loader import LoadError, PELoader
from emu.traps import Traps
from emu.watch import WriteWatch
from host import lists
from pe import Image
from host.checks import Tally
from host.engine_split import DATA_OBJECTS, FILLED_AT_LOAD
GLOBAL_TABLE = '?__pS3DXEAPIMI@GUID_Lerpwork@@3PAVAIEngineAPI@S3DX@@A'

HEAP, HEAP_SIZE = 0x20000000, 0x100000
THREAD_BLOCK = 0x7ffd0000
TRAP_VECTOR = 0x2e                     # the interrupt of the import stubs (emu.traps)
STEPS = 50_000_000                    # instructions a call may run: a start-up that loops fails
STDCALL_ARGUMENTS = {'GetSystemTimeAsFileTime': 4, 'QueryPerformanceCounter': 4,
                     'GetCurrentProcessId': 0, 'GetCurrentThreadId': 0}


class Process:
    """The Windows layer on the emulator (tools/emu): the DLL mapped and
    bound by its PE loader, with this script's stand-ins for its imports;
    events records, in order, the stand-ins' calls and the writes into the
    watched objects."""

    def __init__(self, path: str, counts: dict[str, int], plant: str | None = None):
        """LoadError when the loader refuses the file."""
        self.counts = counts
        self.plant = plant
        self.cpu = CPU(I386, limit=STEPS)
        # The thread information block: fs:[0], the head of the
        # exception-registration chain, is its end.
        self.cpu.map(THREAD_BLOCK, 0x1000)
        self.cpu.write(THREAD_BLOCK, struct.pack('<I', 0xffffffff))
        self.cpu.thread_block('windows', THREAD_BLOCK)
        self.cpu.map(HEAP, HEAP_SIZE)
        self.heap_top = HEAP
        self.events: list = []
        self.unexpected: list[str] = []
        self.exit_list: list[int] = []
        self.blocks: list[int] = []
        with open(path, 'rb') as f:
            data = f.read()
        if plant in FILE_PLANTS:
            data = FILE_PLANTS[plant](data)
        self.image = PELoader(self.cpu, Traps(self.cpu, TRAP_VECTOR), self.bind).load_data(path, data)
        self.exports = self.image.exports
        self.watch = WriteWatch(self.cpu, lambda label, _address, _size: self.events.append(label))
        for obj in FILLED_AT_LOAD + DATA_OBJECTS:
            name = '?%s@S3DX@@3U%sPackage@AIEngineAPI@1@A' % (obj, obj[0].upper() + obj[1:])
            self.watch.watch(self.exports[name], self.exports[name] + 8 * self.count(obj), 'object:' + obj)
        self.watch.watch(self.exports[GLOBAL_TABLE], self.exports[GLOBAL_TABLE] + 4, 'global-table')

    def count(self, obj):
        return self.counts[obj]

    def u32(self, address):
        return struct.unpack('<I', self.cpu.read(address, 4))[0]

    # -- the imports -------------------------------------------------------
    def bind(self, dll, name):
        """The stand-in of an import and the bytes of arguments it pops."""
        stand_in = getattr(self, 'import_' + name, None)
        if stand_in is None:
            def stand_in():
                self.unexpected_call(name)
        return stand_in, STDCALL_ARGUMENTS.get(name, 0)

    def unexpected_call(self, name):
        self.unexpected.append(name)
        raise Died('%s was called' % name)

    def import_malloc(self, n):
        if self.plant == 'an-import-without-use':
            self.unexpected_call('an import the start-up has no use for')
        result = self.heap_top
        self.heap_top += (max(n, 1) + 15) & ~15
        self.events.append('malloc')
        self.blocks.append(result)
        return result

    def import_free(self, block):
        if not (self.plant == 'a-package-leaks' and block == self.blocks[1]):
            self.events.append(('free', block))
        return 0

    def import_memcpy(self, d, s, n):
        self.cpu.write(d, self.cpu.read(s, n))
        return d

    import_memmove = import_memcpy

    def import__initialize_onexit_table(self, table):
        self.cpu.write(table, b'\0' * 12)
        return 0

    def import__register_onexit_function(self, _table, function):
        if self.plant != 'destructor-not-registered':
            self.exit_list.append(function)
            self.events.append('register-exit')
        return 0

    def import__execute_onexit_table(self, _table):
        # Runs the list, last registered first: the stub's return goes to
        # the first, each returns into the next, the last into our caller.
        functions = list(reversed(self.exit_list))
        self.exit_list = []
        self.events.append('execute-exit-list')
        if functions:
            sp = self.cpu.sp - 4 * len(functions)
            self.cpu.write(sp, b''.join(struct.pack('<I', f) for f in functions + [self.u32(self.cpu.sp)]))
            self.cpu.sp = sp
        return 0

    def import_GetSystemTimeAsFileTime(self, time):
        self.cpu.write(time, struct.pack('<II', 0x12345678, 0x01d00000))

    def import_QueryPerformanceCounter(self, counter):
        self.cpu.write(counter, struct.pack('<Q', 0x1122334455))
        return 1

    def import_GetCurrentProcessId(self):
        return 0x42

    import_GetCurrentThreadId = import_GetCurrentProcessId

    def call_entry(self, reason):
        """DllMain(instance, reason, 0): (its result, whether it returned to
        its caller); Died when the CPU faulted."""
        try:
            return self.cpu.call(self.image.entry, self.image.base, reason, 0), True
        except Died as e:
            if e.fault:
                raise
            return None, False


def member_counts():
    """Object -> number of members, from the SDK's list of engine constants."""
    return {e['object']: e['count'] for e in lists.engine_objects()}


def runs(events):
    """The events with the repeated writes of one object folded into one."""
    out = []
    for e in events:
        if not (out and out[-1] == e and e.startswith('object:')):
            out.append(e)
    return out


def run(r, path, plant=None):
    """Loads the DLL at path and judges its attach and detach into the report r."""
    try:
        emu = Process(path, member_counts(), plant)
    except LoadError as e:
        r.check('loads', False, str(e))
        return
    check(r, emu)


def check(r, emu):
    """The attach and detach of emu's DLL, judged into the report r."""
    try:
        result, returned = emu.call_entry(1)
    except Died as e:
        r.check('attach-runs', False, 'the start-up faulted: %s' % e)
        return
    r.check('attach-imports', not emu.unexpected, 'attach called %s, which the start-up has no use for' % emu.unexpected)
    r.check('attach-succeeds', returned and result == 1,
            'attach returned %s (returned to its caller: %s), not success' % (result, returned))
    attach = runs(emu.events)
    want = ['object:' + o for o in FILLED_AT_LOAD] + ['global-table', 'malloc', 'malloc', 'malloc', 'register-exit']
    print('attach: ' + ', '.join(attach))
    r.check('attach-order', attach == want, 'attach order is\n  %s\nnot\n  %s' % (attach, want))
    written_data = sorted({e for e in emu.events if e in ['object:' + o for o in DATA_OBJECTS]})
    r.check('data-objects-untouched', not written_data, 'initialised-data objects written at load: %s' % written_data)
    # The plug-in object's package slots follow its virtual-table pointer and
    # its engine callback table (a virtual-table pointer and 1622 slots), at
    # which the global table pointer points.
    global_table = emu.u32(emu.exports[GLOBAL_TABLE])
    slots = global_table + 4 + 4 * 1622
    if emu.plant == 'slot-left-empty':
        emu.cpu.write(slots + 4, b'\0' * 4)
    packages = [emu.u32(slots + 4 * i) for i in range(3)]
    r.check('package-slots', packages == list(getattr(emu, 'blocks', [])),
            'the package slots hold %s, not the three blocks allocated in order' % [hex(p) for p in packages])

    emu.events = []
    try:
        result, returned = emu.call_entry(0)
    except Died as e:
        r.check('detach-runs', False, 'the start-up faulted: %s' % e)
        return
    r.check('detach-imports', not emu.unexpected, 'detach called %s, which the start-up has no use for' % emu.unexpected)
    r.check('detach-succeeds', returned and result == 1,
            'detach returned %s (returned to its caller: %s), not success' % (result, returned))
    if emu.plant == 'global-table-cleared':
        emu.cpu.write(emu.exports[GLOBAL_TABLE], b'\0' * 4)
    names = {b: 'package %d' % i for i, b in enumerate(packages)}
    detach = [e if isinstance(e, str) else 'free ' + names.get(e[1], '0x%x' % e[1]) for e in emu.events]
    print('detach: ' + ', '.join(detach))
    want = ['execute-exit-list', 'free package 0', 'free package 1', 'free package 2']
    r.check('detach-order', detach == want, 'detach order is %s, not %s' % (detach, want))
    r.check('global-table-kept', emu.u32(emu.exports[GLOBAL_TABLE]) == global_table,
            'the global table pointer changed at detach')
    r.check('package-slots-null', [emu.u32(slots + 4 * i) for i in range(3)] == [0, 0, 0],
            'the package slots are not null after detach')


# What a faulty start-up would leave, planted in the stand-ins or the
# emulated memory, and the check that must catch it.
PLANTED = [
    ('an-import-without-use', 'attach-imports'),
    ('destructor-not-registered', 'attach-order'),
    ('a-package-leaks', 'detach-order'),
    ('slot-left-empty', 'package-slots'),
    ('global-table-cleared', 'global-table-kept'),
    ('relocations-dropped', 'attach-runs'),
    ('data-read-only', 'attach-runs'),
    ('section-off-alignment', 'loads'),
]


def _section_field(data, name, field):
    """The file offset of a field (offset in the section header) of the section called name."""
    im = Image(data)
    return im.table + 40 * next(s.index for s in im.sections if s.name == name) + field


def relocations_dropped(data):
    """Every base relocation made padding (type 0): the image still moves,
    and the first absolute address the start-up uses faults."""
    im, out = Image(data), bytearray(data)
    rva, size = im.directories[5]
    holder = next(s for s in im.sections if s.holds(rva, size))
    at = holder.raw_pointer + rva - holder.address
    end = at + size
    while at + 8 <= end:
        block, = struct.unpack_from('<I', out, at + 4)
        for i in range(at + 8, at + block, 2):
            entry, = struct.unpack_from('<H', out, i)
            struct.pack_into('<H', out, i, entry & 0xFFF)
        at += block
    return bytes(out)


def data_read_only(data):
    """.data without its write permission: the start-up's first store there faults."""
    out = bytearray(data)
    at = _section_field(data, '.data', 36)
    characteristics, = struct.unpack_from('<I', out, at)
    struct.pack_into('<I', out, at, characteristics & ~0x80000000)
    return bytes(out)


def section_off_alignment(data):
    """.rdata 16 bytes off the section alignment: the loader refuses the file."""
    out = bytearray(data)
    at = _section_field(data, '.rdata', 12)
    address, = struct.unpack_from('<I', out, at)
    struct.pack_into('<I', out, at, address + 16)
    return bytes(out)


FILE_PLANTS = {'relocations-dropped': relocations_dropped, 'data-read-only': data_read_only,
               'section-off-alignment': section_off_alignment}


def main():
    planted = sys.argv[1:2] == ['--planted']
    if len(sys.argv) != 2 + planted:
        sys.exit(__doc__)
    path = sys.argv[-1]
    r = Tally()
    if not planted:
        run(r, path)
        return r.finish()
    for plant, caught_by in PLANTED:
        out = io.StringIO()
        found = Tally(out)
        run(found, path, plant)
        r.check(plant, found.failed(caught_by),
                'want a failure of %r, got:\n%s' % (caught_by, out.getvalue()))
    return r.finish()


if __name__ == '__main__':
    sys.exit(main())
