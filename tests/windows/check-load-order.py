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

The image is mapped at its preferred base; every import is bound to a
stand-in of this script (the heap, the exit list, the memory functions, the
clock of the stack cookie). Any other import that the start-up calls fails
the check.

usage: check-load-order.py LERPWORK.DLL
       check-load-order.py --planted LERPWORK.DLL
With --planted, the start-up runs once per fault planted in the stand-ins
(PLANTED: what a faulty start-up would do to them) and each run must fail
the check that guards against it.
(tools/ on the module path, for host/lists.py; the test sets PYTHONPATH)"""

import io
import struct
import sys

import pefile
from unicorn import Uc, UcError, UC_ARCH_X86, UC_MODE_32, UC_HOOK_CODE, UC_HOOK_MEM_WRITE
from unicorn.x86_const import UC_X86_REG_EAX, UC_X86_REG_ESP, UC_X86_REG_EIP

from host.engine_split import DATA_OBJECTS, FILLED_AT_LOAD
from host import lists
from host.checks import Tally
GLOBAL_TABLE = '?__pS3DXEAPIMI@GUID_Lerpwork@@3PAVAIEngineAPI@S3DX@@A'

STUBS, STUB_SIZE = 0x70000000, 16
HEAP, HEAP_SIZE = 0x20000000, 0x100000
STACK, STACK_SIZE = 0x00800000, 0x100000
STOP = 0x6fff0000                     # return address of the outermost call
STDCALL_ARGUMENTS = {'GetSystemTimeAsFileTime': 4, 'QueryPerformanceCounter': 4,
                     'GetCurrentProcessId': 0, 'GetCurrentThreadId': 0}


class Emulation:
    def __init__(self, path, counts, plant=None):
        self.counts = counts
        self.plant = plant
        self.pe = pefile.PE(path)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.uc = Uc(UC_ARCH_X86, UC_MODE_32)
        image = self.pe.get_memory_mapped_image()
        size = (len(image) + 0xfff) & ~0xfff
        self.uc.mem_map(self.base, size)
        self.uc.mem_write(self.base, image)
        # Page 0 stands in for the thread information block: FS is flat, and
        # fs:[0], the head of the exception-registration chain, is its end.
        self.uc.mem_map(0, 0x1000)
        self.uc.mem_write(0, struct.pack('<I', 0xffffffff))
        self.uc.mem_map(STACK, STACK_SIZE)
        self.uc.mem_map(HEAP, HEAP_SIZE)
        self.uc.mem_map(STOP, 0x1000)
        self.heap_top = HEAP
        self.events = []
        self.unexpected = []
        self.exit_list = []
        self.bind_imports()
        self.exports = {s.name.decode(): self.base + s.address for s in self.pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name}
        self.watch = []               # (low, high, label)
        for obj in FILLED_AT_LOAD + DATA_OBJECTS:
            name = '?%s@S3DX@@3U%sPackage@AIEngineAPI@1@A' % (obj, obj[0].upper() + obj[1:])
            self.watch.append((self.exports[name], self.exports[name] + 8 * self.count(obj), 'object:' + obj))
        self.watch.append((self.exports[GLOBAL_TABLE], self.exports[GLOBAL_TABLE] + 4, 'global-table'))
        self.uc.hook_add(UC_HOOK_MEM_WRITE, self.on_write)

    def count(self, obj):
        return self.counts[obj]

    def bind_imports(self):
        self.stubs = {}
        n = 0
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            for imp in entry.imports:
                address = STUBS + STUB_SIZE * n
                self.stubs[address] = imp.name.decode()
                self.uc.mem_write(imp.address, struct.pack('<I', address))
                n += 1
        self.uc.mem_map(STUBS, (STUB_SIZE * n + 0xfff) & ~0xfff)
        self.uc.hook_add(UC_HOOK_CODE, self.on_stub, begin=STUBS, end=STUBS + STUB_SIZE * n)

    # -- memory helpers ----------------------------------------------------
    def u32(self, address):
        return struct.unpack('<I', self.uc.mem_read(address, 4))[0]

    def argument(self, i):
        return self.u32(self.uc.reg_read(UC_X86_REG_ESP) + 4 + 4 * i)

    def on_write(self, uc, access, address, size, value, data):
        for low, high, label in self.watch:
            if low <= address < high:
                self.events.append(label)

    # -- the imports -------------------------------------------------------
    def on_stub(self, uc, address, size, data):
        name = self.stubs[address]
        esp = uc.reg_read(UC_X86_REG_ESP)
        ret = self.u32(esp)
        result = 0
        if self.plant == 'an-import-without-use' and name == 'malloc':
            name = 'an import the start-up has no use for'
        if name == 'malloc':
            n = self.argument(0)
            result = self.heap_top
            self.heap_top += (max(n, 1) + 15) & ~15
            self.events.append('malloc')
            self.blocks = getattr(self, 'blocks', []) + [result]
        elif name == 'free':
            if not (self.plant == 'a-package-leaks' and self.argument(0) == self.blocks[1]):
                self.events.append(('free', self.argument(0)))
        elif name in ('memcpy', 'memmove'):
            d, s, n = self.argument(0), self.argument(1), self.argument(2)
            uc.mem_write(d, bytes(uc.mem_read(s, n)))
            result = d
        elif name == '_initialize_onexit_table':
            uc.mem_write(self.argument(0), b'\0' * 12)
        elif name == '_register_onexit_function':
            if self.plant != 'destructor-not-registered':
                self.exit_list.append(self.argument(1))
                self.events.append('register-exit')
        elif name == '_execute_onexit_table':
            # Runs the list, last registered first: each function returns into
            # the next, the last into our caller.
            functions = list(reversed(self.exit_list))
            self.exit_list = []
            self.events.append('execute-exit-list')
            if functions:
                frames = functions[1:] + [ret]
                esp = esp + 4 - 4 * len(frames)
                uc.mem_write(esp, b''.join(struct.pack('<I', f) for f in frames))
                uc.reg_write(UC_X86_REG_ESP, esp)
                uc.reg_write(UC_X86_REG_EIP, functions[0])
                return
        elif name in STDCALL_ARGUMENTS:
            if name == 'GetSystemTimeAsFileTime':
                uc.mem_write(self.argument(0), struct.pack('<II', 0x12345678, 0x01d00000))
            elif name == 'QueryPerformanceCounter':
                uc.mem_write(self.argument(0), struct.pack('<Q', 0x1122334455))
                result = 1
            else:
                result = 0x42
        else:
            self.unexpected.append(name)
            uc.emu_stop()
            return
        uc.reg_write(UC_X86_REG_EAX, result & 0xffffffff)
        uc.reg_write(UC_X86_REG_ESP, esp + 4 + STDCALL_ARGUMENTS.get(name, 0))
        uc.reg_write(UC_X86_REG_EIP, ret)

    def call_entry(self, reason):
        esp = STACK + STACK_SIZE - 0x100
        esp -= 16
        self.uc.mem_write(esp, struct.pack('<IIII', STOP, self.base, reason, 0))
        self.uc.reg_write(UC_X86_REG_ESP, esp)
        entry = self.base + self.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.uc.emu_start(entry, STOP, count=50_000_000)
        return self.uc.reg_read(UC_X86_REG_EAX), self.uc.reg_read(UC_X86_REG_EIP) == STOP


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


def check(r, emu):
    """The attach and detach of emu's DLL, judged into the report r."""
    try:
        result, returned = emu.call_entry(1)
    except UcError as e:
        r.check('attach-runs', False, 'the start-up faulted at %s at 0x%x' % (e, emu.uc.reg_read(UC_X86_REG_EIP)))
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
        emu.uc.mem_write(slots + 4, b'\0' * 4)
    packages = [emu.u32(slots + 4 * i) for i in range(3)]
    r.check('package-slots', packages == list(getattr(emu, 'blocks', [])),
            'the package slots hold %s, not the three blocks allocated in order' % [hex(p) for p in packages])

    emu.events = []
    try:
        result, returned = emu.call_entry(0)
    except UcError as e:
        r.check('detach-runs', False, 'the start-up faulted at %s at 0x%x' % (e, emu.uc.reg_read(UC_X86_REG_EIP)))
        return
    r.check('detach-imports', not emu.unexpected, 'detach called %s, which the start-up has no use for' % emu.unexpected)
    r.check('detach-succeeds', returned and result == 1,
            'detach returned %s (returned to its caller: %s), not success' % (result, returned))
    if emu.plant == 'global-table-cleared':
        emu.uc.mem_write(emu.exports[GLOBAL_TABLE], b'\0' * 4)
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
]


def main():
    planted = sys.argv[1:2] == ['--planted']
    if len(sys.argv) != 2 + planted:
        sys.exit(__doc__)
    path = sys.argv[-1]
    r = Tally()
    if not planted:
        check(r, Emulation(path, member_counts()))
        return r.finish()
    for plant, caught_by in PLANTED:
        out = io.StringIO()
        found = Tally(out)
        check(found, Emulation(path, member_counts(), plant))
        r.check(plant, found.failed(caught_by),
                'want a failure of %r, got:\n%s' % (caught_by, out.getvalue()))
    return r.finish()


if __name__ == '__main__':
    sys.exit(main())
