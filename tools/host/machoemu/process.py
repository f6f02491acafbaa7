"""The emulated Mac: a loader stand-in and a CPU. A Process holds one
address space of one architecture (a unicorn machine of its width); it loads
a program image and the stand-in libraries of the run time it names, runs
its initialisers and calls its main, and loads further images when the
program asks (dlopen). Everything the images do to the outside world goes
through the stand-in libraries (standins/), which reach the emulator through
the traps of standins/Traps.h.

Nothing here knows any particular plug-in: what a host does is the probe's
business (tools/host/HostProbe.cpp), compiled for macOS.
"""

import os
import re
import struct

import unicorn
from unicorn import x86_const as X

import macho

from .. import macos_runtime

PAGE = 0x1000

# Where images go: the 64-bit ones above 4 GiB, so that a pointer cut to 32
# bits cannot pass unnoticed; every image away from its link address, so that
# a pointer the rebase information misses faults.
IMAGE_AREA = {4: (0x10000000, 0x50000000), 8: (0x300000000, 0x700000000)}
STACK, STACK_SIZE = 0x68000000, 0x100000
ARGUMENTS, ARGUMENTS_SIZE = 0x6C000000, 0x10000
RETURN_ADDRESS = 0x6D000000     # a `hlt`: a call from the emulator ends when it returns here

ARGUMENT_REGISTERS = (X.UC_X86_REG_RDI, X.UC_X86_REG_RSI, X.UC_X86_REG_RDX, X.UC_X86_REG_RCX, X.UC_X86_REG_R8,
                      X.UC_X86_REG_R9)     # x86-64 System V


TRAPS_FILE = os.path.join(macos_runtime.STANDINS, "Traps.h")


def _traps():
    """{number: name} from standins/Traps.h, the one list of the traps."""
    with open(TRAPS_FILE) as f:
        text = f.read()
    traps = {int(n): name for n, name in re.findall(r"X \(\s*(\d+), (\w+) \)", text)}
    values = {name: int(value, 16) for name, value in re.findall(r"#define EMULATED_(\w+)\s+(0x[0-9a-fA-F]+)", text)}
    heap = {4: values["HEAP_32"], 8: values["HEAP_64"]}
    return traps, values["TRAP_VECTOR"], values["LAZY_BIND_VECTOR"], heap, values["HEAP_SIZE"]


TRAPS, TRAP_VECTOR, LAZY_BIND_VECTOR, HEAP, HEAP_SIZE = _traps()


class LoadError(Exception):
    """An image cannot be loaded, as the macOS loader would refuse it."""


class Died(Exception):
    """The program ended abnormally: `fault` is true for a fault of the CPU
    that no guard took, false for any other end (a trapped fault, abort)."""

    def __init__(self, reason, fault=False):
        super().__init__(reason)
        self.fault = fault


class Exited(Exception):
    """The program called exit."""

    def __init__(self, status):
        super().__init__("exit status %d" % status)
        self.status = status


class Fixup:
    """One word the loader writes: at `location` (an address of the mapped
    image), of `kind` "rebase" (add `target`, the slide) or "bind" (store
    `target`), `width` bytes wide."""

    __slots__ = ("location", "kind", "target", "width")

    def __init__(self, location, kind, target, width):
        self.location, self.kind, self.target, self.width = location, kind, target, width


class Loaded:
    """An image mapped into the process."""

    def __init__(self, name, image, slide, mode):
        self.name, self.image, self.slide = name, image, slide
        self.exports = macho.exports(image, mode)
        self.low = min(s.vmaddr for s in image.segments if s.vmsize) + slide
        self.high = max(s.vmaddr + s.vmsize for s in image.segments if s.vmsize) + slide
        self.header = next(s.vmaddr for s in image.segments if s.fileoff == 0 and s.filesize) + slide
        self.dependencies = []      # Loaded, by library ordinal - 1
        self.lazy = {}              # lazy-bind opcode offset -> (location, width, target)

    def contains(self, address):
        return self.low <= address < self.high

    def exported(self, name):
        e = self.exports.get(name)
        return None if e is None or e[1] is None else self.header + e[1]


def apply_fixups(process, fixups):
    """Writes every fixup into the process's memory, in list order. The list
    is built from an image's link-edit information (Process.fixups)."""
    for f in fixups:
        pack = "<Q" if f.width == 8 else "<I"
        mask = (1 << (8 * f.width)) - 1
        if f.kind == "rebase":
            value = (struct.unpack(pack, process.read(f.location, f.width))[0] + f.target) & mask
        else:
            value = f.target & mask
        process.write(f.location, struct.pack(pack, value))


class Process:
    def __init__(self, arch, runtime, mode="compressed", library_path=()):
        """arch: "x86_64" or "i386"; runtime: the directory of the stand-in
        libraries (macos_runtime.file_name); mode: which link-edit
        information the loader reads of every image (macho.MODES: the
        compressed one of 10.6 and later, or the classic one of 10.4 and
        10.5); library_path: directories searched first for a dependent
        library by the last part of its install name, as the loader does
        with DYLD_LIBRARY_PATH (how a program finds a library built here,
        such as the value-type driver the Lerpwork.dylib it imports from)."""
        self.arch, self.runtime, self.mode = arch, runtime, mode
        self.library_path = list(library_path)
        self._files = {}            # descriptor -> a file of the build machine open for reading
        # (function, image, reason) of the last fault a guard took (function_at).
        self.last_fault = (None, None, None)
        self.is64 = arch == "x86_64"
        self.P = 8 if self.is64 else 4
        self.uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64 if self.is64 else unicorn.UC_MODE_32)
        self.images = []
        self.output = {1: bytearray(), 2: bytearray()}
        # Files the program opened for writing (trap create), by descriptor:
        # the build machine's file objects. What goes to them is not kept.
        self.files = {}
        # Called with (fd, bytes) for every write to standard output or error,
        # after it is kept in output, and to a file the program opened.
        self.on_write = None
        self._next_base, self._area_end = IMAGE_AREA[self.P]
        self._stop = None           # ("fault", text) or ("exit", status), set by a trap
        self._fault = None          # the text of the last invalid access
        # Writes by the code of an image the program opened (dlopen) into a
        # watched image (the program and its run-time libraries), counted by
        # the watched image's label since take_foreign_writes.
        self.foreign_writes = {}
        self._watched = []          # Loaded
        uc = self.uc
        uc.mem_map(STACK, STACK_SIZE)
        uc.mem_map(HEAP[self.P], HEAP_SIZE, unicorn.UC_PROT_READ | unicorn.UC_PROT_WRITE)
        uc.mem_map(ARGUMENTS, ARGUMENTS_SIZE)
        uc.mem_map(RETURN_ADDRESS, PAGE, unicorn.UC_PROT_READ | unicorn.UC_PROT_EXEC)
        uc.mem_write(RETURN_ADDRESS, b"\xf4" * PAGE)
        uc.hook_add(unicorn.UC_HOOK_INTR, self._on_interrupt)
        uc.hook_add(unicorn.UC_HOOK_MEM_INVALID, self._on_invalid)
        if self.is64:
            self._pc, self._sp, self._result = X.UC_X86_REG_RIP, X.UC_X86_REG_RSP, X.UC_X86_REG_RAX
        else:
            self._pc, self._sp, self._result = X.UC_X86_REG_EIP, X.UC_X86_REG_ESP, X.UC_X86_REG_EAX

    # -- memory ----------------------------------------------------------------

    def read(self, address, n):
        return bytes(self.uc.mem_read(address, n))

    def write(self, address, data):
        self.uc.mem_write(address, bytes(data))

    def ptr(self, address):
        return struct.unpack("<Q" if self.is64 else "<I", self.read(address, self.P))[0]

    def write_ptr(self, address, value):
        self.write(address, struct.pack("<Q" if self.is64 else "<I", value & ((1 << (8 * self.P)) - 1)))

    def cstring(self, address, limit=65536):
        out = bytearray()
        while len(out) < limit:
            # Up to the end of the page, which is mapped if its first byte is.
            n = min(PAGE - (address + len(out)) % PAGE, limit - len(out))
            chunk = self.read(address + len(out), n)
            end = chunk.find(b"\0")
            if end >= 0:
                return bytes(out + chunk[:end])
            out += chunk
        return bytes(out[:limit])

    # -- loading ---------------------------------------------------------------

    def image_of(self, address):
        return next((i for i in self.images if i.contains(address)), None)

    def by_header(self, header):
        return next((i for i in self.images if i.header == header), None)

    def slice_of(self, path, data):
        """The thin image of this process's architecture in a file's bytes."""
        try:
            parts = macho.slices(data)
        except macho.MachOError as e:
            raise LoadError("%s: %s" % (path, e))
        for label, blob in parts:
            try:
                image = macho.Image(blob)
            except macho.MachOError as e:
                if label in (None, self.arch):
                    raise LoadError("%s: %s" % (path, e))
                continue
            if image.arch == self.arch:
                return image
        raise LoadError("%s: no %s slice" % (path, self.arch))

    def load(self, path):
        """Loads the image at path (a file of the build machine) and the
        run-time libraries it names, unless already loaded; returns it.
        Raises LoadError as the loader would refuse it."""
        for i in self.images:
            if i.name == path:
                return i
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise LoadError("%s: %s" % (path, e.strerror))
        return self.load_data(path, data)

    def load_data(self, name, data):
        """Loads the file bytes data under name, as load does a file."""
        return self._load_image(name, self.slice_of(name, data))

    def _load_library(self, install_name):
        for i in self.images:
            if (i.image.install_name or {}).get("name") == install_name:
                return i
        for directory in self.library_path:
            path = os.path.join(directory, os.path.basename(install_name))
            if os.path.isfile(path):
                return self.load(path)
        entry = macos_runtime.by_install_name(install_name)
        if entry is None:
            raise LoadError("Library not loaded: %s (no stand-in in the emulated Mac)" % install_name)
        loaded = self.load(os.path.join(self.runtime, macos_runtime.file_name(entry)))
        own = (loaded.image.install_name or {}).get("name")
        if own != install_name:
            raise LoadError("Library not loaded: %s (the stand-in is %s)" % (install_name, own))
        if self.initialisers(loaded):
            # Their initialisers would have to run before the image's own.
            raise LoadError("the stand-in %s has initialisers" % install_name)
        self.watch(loaded, install_name)
        return loaded

    def _load_image(self, name, image):
        # The loader's own validation comes first: an image that breaks a
        # load-time rule of the loader's mode is refused before anything is
        # mapped, with the reason of the first rule it breaks.
        problems = macho.load_problems(image, self.mode)
        if problems:
            raise LoadError(problems[0].reason)
        low = min(s.vmaddr for s in image.segments if s.vmsize)
        high = max(s.vmaddr + s.vmsize for s in image.segments if s.vmsize)
        base = self._next_base
        if base + macho.page_up(high - low) > self._area_end:
            raise LoadError("no room for %s in the address space" % name)
        self._next_base = base + macho.page_up(high - low) + 0x1000000
        loaded = Loaded(name, image, base - (low & ~(PAGE - 1)), self.mode)
        dependencies = [self._load_library(d["name"]) for d in image.dylibs]
        loaded.dependencies = dependencies
        mapped = []
        try:
            for seg in image.segments:
                if seg.vmsize == 0:
                    continue
                lo = (seg.vmaddr + loaded.slide) & ~(PAGE - 1)
                hi = macho.page_up(seg.vmaddr + loaded.slide + seg.vmsize)
                self.uc.mem_map(lo, hi - lo)
                mapped.append((lo, hi - lo))
                if seg.filesize:
                    self.write(seg.vmaddr + loaded.slide, image.file_bytes(seg.fileoff, seg.filesize))
            self.images.append(loaded)
            apply_fixups(self, self.fixups(loaded))
        except (LoadError, macho.MachOError) as e:
            if loaded in self.images:
                self.images.remove(loaded)
            for lo, size in mapped:
                self.uc.mem_unmap(lo, size)
            raise LoadError(str(e))
        # Each segment's pages get its protection once the loader's own
        # writes are done: code that writes into __TEXT or runs from __DATA
        # faults (unicorn's protection bits are the Mach-O ones).
        for seg in image.segments:
            if seg.vmsize:
                lo = (seg.vmaddr + loaded.slide) & ~(PAGE - 1)
                self.uc.mem_protect(lo, macho.page_up(seg.vmaddr + loaded.slide + seg.vmsize) - lo, seg.initprot & 7)
        return loaded

    def _resolve(self, loaded, name, ordinal):
        """The address a bind of name with this library ordinal gets, or None."""
        if ordinal == 0:
            candidates = [loaded]
        elif ordinal == -1:         # the main program
            candidates = self.images[:1]
        elif ordinal == macho.BIND_SPECIAL_DYLIB_FLAT_LOOKUP:
            candidates = self.images
        elif 0 < ordinal <= len(loaded.dependencies):
            # Two-level namespace: the symbol comes from the library the
            # image names for it, and from nowhere else.
            candidates = [loaded.dependencies[ordinal - 1]]
        else:
            return None
        for c in candidates:
            address = c.exported(name)
            if address is not None:
                return address
        return None

    def fixups(self, loaded):
        """The fixups of an image's link-edit information of the loader's
        mode (macho.fixups: the same list of rebases, binds, weak binds and
        lazy binds from either kind), rebases first. Lazy binds are resolved
        here too, so that a missing one fails the load, but written only
        when first called (dyld_stub_binder)."""
        image, slide = loaded.image, loaded.slide
        out, missing = [], []

        def width(f):
            if f.type == macho.BIND_TYPE_POINTER:
                return self.P
            if f.type == 2:         # REBASE_TYPE_TEXT_ABSOLUTE32, BIND_TYPE_TEXT_ABSOLUTE32
                return 4
            raise LoadError("%s type %d at 0x%x is not supported" % (f.kind, f.type, f.address))

        for f in macho.fixups(image, self.mode):
            if f.kind == "rebase":
                out.append(Fixup(f.address + slide, "rebase", slide, width(f)))
                continue
            if f.kind == "weak_bind":
                if f.flags & macho.BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION:
                    continue
                # Coalescing across images is not modelled: the image's own
                # definition is the one its references bind to.
                target = loaded.exported(f.symbol)
                if target is None:
                    target = next((s.value + slide for s in image.symbols if s.defined and s.name == f.symbol), None)
                if target is None:
                    raise LoadError("weak symbol %s has no definition" % f.symbol)
                out.append(Fixup(f.address + slide, "bind", target + f.addend, width(f)))
                continue
            target = self._resolve(loaded, f.symbol, f.ordinal)
            if target is None and not f.weak_import:
                missing.append((f.symbol, f.ordinal))
                continue
            bound = Fixup(f.address + slide, "bind", (target or 0) + f.addend, width(f))
            if f.kind == "lazy_bind":
                loaded.lazy[f.lazy_offset] = bound
            else:
                out.append(bound)
        if missing:
            where = []
            for name, ordinal in sorted(set(missing)):
                if 0 < ordinal <= len(image.dylibs):
                    where.append("%s (expected in: %s)" % (name, image.dylibs[ordinal - 1]["name"]))
                else:
                    where.append(name)
            raise LoadError("Symbol not found: %s" % ", ".join(where))
        return out

    def _pointers(self, loaded, section_type, index):
        sections = loaded.image.sections_of_type(section_type)
        words = [s.addr + loaded.slide + i * self.P for s in sections for i in range(s.size // self.P)]
        return self.ptr(words[index]) if index < len(words) else 0

    def initialisers(self, loaded):
        out = []
        while True:
            f = self._pointers(loaded, macho.S_MOD_INIT_FUNC_POINTERS, len(out))
            if not f:
                return out
            out.append(f)

    # -- watching writes -------------------------------------------------------

    def watch(self, loaded, label):
        """Counts, under label, every write into a writable segment of the
        loaded image that an instruction of an unwatched image makes: the
        program's and its run-time libraries' data are no business of the
        libraries the program opens. Their own segments, the stack and the
        heap (mapped outside every image) are not watched, nor are writes a
        run-time function makes on a library's behalf (memcpy, say)."""
        if loaded in self._watched:
            return
        self._watched.append(loaded)

        def on_write(uc, _access, _address, _size, _value, _user):
            writer = self.image_of(uc.reg_read(self._pc))
            if writer is not None and writer not in self._watched:
                self.foreign_writes[label] = self.foreign_writes.get(label, 0) + 1
        for seg in loaded.image.segments:
            if seg.vmsize and seg.initprot & macho.VM_PROT_WRITE:
                low = seg.vmaddr + loaded.slide
                self.uc.hook_add(unicorn.UC_HOOK_MEM_WRITE, on_write, begin=low, end=low + seg.vmsize - 1)

    def take_foreign_writes(self):
        """{label: count} of the writes counted since the last call."""
        out, self.foreign_writes = self.foreign_writes, {}
        return out

    def unload(self, loaded):
        for seg in loaded.image.segments:
            if seg.vmsize:
                lo = (seg.vmaddr + loaded.slide) & ~(PAGE - 1)
                self.uc.mem_unmap(lo, macho.page_up(seg.vmaddr + loaded.slide + seg.vmsize) - lo)
        self.images.remove(loaded)

    # -- running ---------------------------------------------------------------

    def run_program(self, path, argv):
        """Loads the program image at path, runs the initialisers of its
        images (libraries first) and its exported main(argc, argv), and
        returns main's result as an exit status. Raises LoadError, Died
        or Exited."""
        program = self.load(path)
        self.watch(program, "program")
        for loaded in list(self.images):
            for f in self.initialisers(loaded):
                self.call(f)
        main = program.exported("_main")
        if main is None:
            raise LoadError("%s: no exported main" % path)
        at, pointers = ARGUMENTS + self.P * (len(argv) + 1), []
        for a in argv:
            # The bytes the argument had on the command line, whatever they
            # are (a path under a directory named in Latin-1, say).
            text = os.fsencode(a) + b"\0"
            self.write(at, text)
            pointers.append(at)
            at += len(text)
        for i, p in enumerate(pointers + [0]):
            self.write_ptr(ARGUMENTS + i * self.P, p)
        return self.call(main, len(argv), ARGUMENTS) & 0xFF

    def call(self, function, *args):
        """Calls function(args...) with the platform's calling convention
        (x86-64 System V, i386 cdecl with a 16-byte aligned stack) and
        returns the raw result register."""
        uc = self.uc
        sp = (STACK + STACK_SIZE - 0x100) & ~0xF
        if self.is64:
            if len(args) > len(ARGUMENT_REGISTERS):
                raise ValueError("more arguments than registers")
            for r, a in zip(ARGUMENT_REGISTERS, args):
                uc.reg_write(r, a & (2 ** 64 - 1))
            uc.reg_write(X.UC_X86_REG_RAX, 0)      # no vector registers for a variadic callee
        else:
            sp = (sp - 4 * len(args)) & ~0xF
            for i, a in enumerate(args):
                self.write(sp + 4 * i, struct.pack("<I", a & 0xFFFFFFFF))
        sp -= self.P
        self.write_ptr(sp, RETURN_ADDRESS)
        uc.reg_write(self._sp, sp)
        pc = function
        while True:
            self._stop, self._fault = None, None
            try:
                uc.emu_start(pc, RETURN_ADDRESS)
            except unicorn.UcError as e:
                self._stop = ("cpu", self._fault or "CPU fault: %s at 0x%x" % (e, uc.reg_read(self._pc)))
            if self._stop is None:
                if uc.reg_read(self._pc) == RETURN_ADDRESS:
                    return uc.reg_read(self._result)
                raise Died("stopped at 0x%x" % uc.reg_read(self._pc))
            kind, what = self._stop
            if kind == "exit":
                raise Exited(what)
            self.last_fault = self._where(kind) + (what,)
            pc = self._take_guard()
            if pc is None:
                function, image, _reason = self.last_fault
                where = " (in %s, %s)" % (function or "unnamed code", image) if image else ""
                raise Died(what + where, fault=kind == "cpu")

    def _where(self, kind):
        """(function, image) of the fault that stopped the CPU: for a fault
        of the CPU the code at the program counter, for a trapped one (a
        stand-in that refused, the loader's helper) the function that
        trapped, by the return address on top of the stack (less one: a
        call that does not return may end its function)."""
        address = self.uc.reg_read(self._pc) if kind == "cpu" else self.ptr(self.uc.reg_read(self._sp)) - 1
        return self.function_at(address)

    def function_at(self, address):
        """(function, image) of the code at address: the nearest symbol at
        or below it in its image's symbol table, without the leading
        underscore (None when the image has none), and the image's file
        name (a stand-in's by its install name); (None, None) outside every
        image."""
        loaded = self.image_of(address)
        if loaded is None:
            return None, None
        target = address - loaded.slide
        best = None
        for s in loaded.image.symbols:
            if s.defined and not s.ntype & macho.N_STAB and s.value <= target and (best is None or s.value > best.value):
                best = s
        name = best.name[1:] if best is not None and best.name.startswith("_") else (best.name if best else None)
        install_name = (loaded.image.install_name or {}).get("name")
        if install_name and macos_runtime.by_install_name(install_name) is not None:
            return name, "the stand-in " + os.path.basename(install_name)
        return name, os.path.basename(loaded.name)

    def _take_guard(self):
        """Returns to the innermost guard (standins/Emulated.h), as a
        signal handler that long-jumps would: loads the registers it saved,
        unlinks it, and returns the address to resume at, where
        emulated_guard_enter returns 1; None when no guard is set."""
        system = macos_runtime.library(macos_runtime.SYSTEM)["install_name"]
        head = next((i.exported("_emulated_guard_current") for i in self.images
                     if (i.image.install_name or {}).get("name") == system), None)
        guard = self.ptr(head) if head else 0
        if not guard:
            return None
        saved = [self.ptr(guard + i * self.P) for i in range(9)]
        if self.is64:
            names = ("RBX", "RBP", "R12", "R13", "R14", "R15", "RSP")
        else:
            names = ("EBX", "EBP", "ESI", "EDI", "ESP")
        for name, value in zip(names, saved):
            self.uc.reg_write(getattr(X, "UC_X86_REG_" + name), value)
        self.uc.reg_write(self._result, 1)
        self.write_ptr(head, saved[8])
        return saved[len(names)]

    def argument(self, i):
        """Argument i of the function being entered (its return address on top of the stack)."""
        if self.is64:
            return self.uc.reg_read(ARGUMENT_REGISTERS[i])
        return struct.unpack("<I", self.read(self.uc.reg_read(X.UC_X86_REG_ESP) + 4 + 4 * i, 4))[0]

    def _on_interrupt(self, uc, vector, _user):
        try:
            if vector == LAZY_BIND_VECTOR:
                self._lazy_bind()
            elif vector == TRAP_VECTOR:
                name = TRAPS.get(uc.reg_read(self._result) & 0xFFFFFFFF)
                if name is None:
                    raise Died("unknown trap %d" % uc.reg_read(self._result))
                handler = getattr(self, "_trap_" + name)
                result = handler(*(self.argument(i) for i in range(handler.__code__.co_argcount - 1)))
                if result is not None:
                    uc.reg_write(self._result, result & ((1 << (8 * self.P)) - 1))
            else:
                raise Died("interrupt 0x%x" % vector)
        except Died as e:
            self._stop = ("fault", str(e))
            uc.emu_stop()

    def _lazy_bind(self):
        sp = self.uc.reg_read(self._sp)
        loaded = self.image_of(self.ptr(sp))
        offset = self.ptr(sp + self.P)
        f = loaded.lazy.get(offset) if loaded else None
        if f is None:
            raise Died("dyld_stub_binder: no lazy binding at offset %d" % offset)
        apply_fixups(self, [f])
        self.write_ptr(sp + self.P, f.target)

    # The traps; each gets the first three arguments.

    def _trap_write(self, fd, data, n):
        if fd in self.output:
            self.output[fd] += self.read(data, n)
            if self.on_write:
                self.on_write(fd, self.output[fd][-n:] if n else b"")
        elif fd in self.files:
            if self.on_write:
                self.on_write(fd, self.read(data, n))
            else:
                self.files[fd].write(self.read(data, n))
        else:
            return -1
        return n

    def _trap_create(self, path):
        try:
            f = open(os.fsdecode(self.cstring(path)), "wb", buffering=0)
        except OSError:
            return -1
        fd = self._next_descriptor()
        self.files[fd] = f
        return fd

    def _next_descriptor(self):
        return max(list(self._files) + list(self.files), default=2) + 1

    def _trap_exit(self, status):
        self._stop = ("exit", status & 0xFF)
        self.uc.emu_stop()

    def _trap_fault(self, text):
        raise Died(self.cstring(text).decode("latin-1"))

    def _trap_load(self, path, error, size):
        try:
            return self.load(os.fsdecode(self.cstring(path))).header
        except LoadError as e:
            # The path's own bytes, as the program gave them.
            self.write(error, os.fsencode(str(e))[:max(size - 1, 0)] + b"\0")
            return 0

    def _trap_initialiser(self, header, index):
        loaded = self.by_header(header)
        return self._pointers(loaded, macho.S_MOD_INIT_FUNC_POINTERS, index) if loaded else 0

    def _trap_terminator(self, header, index):
        loaded = self.by_header(header)
        return self._pointers(loaded, macho.S_MOD_TERM_FUNC_POINTERS, index) if loaded else 0

    def _trap_symbol(self, header, name):
        loaded = self.by_header(header)
        address = loaded.exported("_" + self.cstring(name).decode("latin-1")) if loaded else None
        return address or 0

    def _trap_unload(self, header):
        loaded = self.by_header(header)
        if loaded is None or any(loaded in i.dependencies for i in self.images):
            return 0
        self.unload(loaded)
        return 1

    def _trap_image_of(self, address):
        loaded = self.image_of(address)
        return loaded.header if loaded else 0

    def _trap_open(self, path):
        try:
            f = open(os.fsdecode(self.cstring(path)), "rb")
        except OSError:
            return -1
        descriptor = self._next_descriptor()
        self._files[descriptor] = f
        return descriptor

    def _trap_read(self, descriptor, data, n):
        f = self._files.get(self._signed(descriptor))
        if f is None:
            return -1
        chunk = f.read(n)
        self.write(data, chunk)
        return len(chunk)

    def _trap_close(self, descriptor):
        f = self._files.pop(self._signed(descriptor), None)
        if f is None:
            return -1
        f.close()
        return 0

    def _trap_last_fault(self, which, text, size):
        part = (self.last_fault[which] if 0 <= which < 3 else None) or ""
        data = part.encode("latin-1", "replace")[:max(size - 1, 0)]
        if size:
            self.write(text, data + b"\0")
        return len(data)

    def _signed(self, value):
        """An int argument as the callee sees it (the register's low 32 bits)."""
        value &= 0xFFFFFFFF
        return value - (1 << 32) if value >> 31 else value

    def _on_invalid(self, uc, access, address, size, value, _user):
        kinds = {unicorn.UC_MEM_READ_UNMAPPED: "read", unicorn.UC_MEM_WRITE_UNMAPPED: "write",
                 unicorn.UC_MEM_FETCH_UNMAPPED: "fetch", unicorn.UC_MEM_WRITE_PROT: "write to protected",
                 unicorn.UC_MEM_READ_PROT: "read of protected", unicorn.UC_MEM_FETCH_PROT: "fetch of protected"}
        self._fault = "invalid %s at 0x%x" % (kinds.get(access, "access"), address)
        if address < PAGE:
            # The page at 0 is never mapped: a null pointer, whatever image
            # was linked at address 0.
            self._fault += " (a null pointer)"
            return False
        for i in self.images:
            if i.slide and i.low - i.slide <= address < i.high - i.slide:
                # An absolute address of an image that the rebase
                # information does not cover still points at the unslid place.
                self._fault += (" (an address of %s before sliding: a reference the rebase information does not cover)"
                                % os.path.basename(i.name))
        return False
