"""The emulated Mac: a process of macOS on the emulator (tools/emu). A
Process holds one address space of one architecture (emu.cpu); it loads a
program image and the stand-in libraries of the run time it names
(emu.macho_loader), runs its initialisers and calls its main, and loads
further images when the program asks (dlopen). Everything the images do to
the outside world goes through the stand-in libraries (standins/), which
reach this layer through the traps of standins/Traps.inc (emu.traps). This
layer adds what the run time of a Mac does: where a library comes from,
the traps' work, the fault guard's records (standins/Emulated.h), the
program's start and the watch on the program's and stand-ins' data.

Nothing here knows any particular plug-in: what a host does is the probe's
business (tools/host/HostProbe.cpp), compiled for macOS.
"""

import glob
import os
import re
from collections.abc import Callable, Iterable
from typing import BinaryIO

import macho
import unicorn
from macho.codecs import MachOError
from macho.format import S_MOD_INIT_FUNC_POINTERS, S_MOD_TERM_FUNC_POINTERS, VM_PROT_WRITE

from emu import cpu as emu_cpu
from emu import targets
from emu.cpu import CPU, Died, Exited
from emu.macho_loader import Loaded, LoadError, MachOLoader
from emu.traps import Traps
from emu.watch import WriteWatch
from runtimes import macos as macos_runtime

# What the users of the emulated Mac catch, and the Mach-O package it loads with.
__all__ = ["Process", "LoadError", "Died", "Exited", "Loaded", "MachOError", "macho", "ARCHES"]

ARGUMENTS, ARGUMENTS_SIZE = 0x6C000000, 0x10000     # the program's arguments, and scratch memory of the tests

# The architectures the emulated Mac runs: a slice of each target.
ARCHES = targets.NAMES

TRAPS_FILE = os.path.join(macos_runtime.STANDINS, "Traps.inc")
CONSTANTS_FILE = os.path.join(macos_runtime.STANDINS, "Traps.h")
GUARD_FILE = os.path.join(macos_runtime.STANDINS, "Emulated.h")
# The files whose contents decide what a run does (a cache of runs is keyed on them).
SOURCES = sorted(glob.glob(os.path.join(os.path.dirname(emu_cpu.__file__), "**", "*.py"), recursive=True)) + [
    TRAPS_FILE, CONSTANTS_FILE, GUARD_FILE]


def _constants() -> dict[str, int]:
    """The numbers of standins/Traps.h, by name without EMULATED_."""
    with open(CONSTANTS_FILE) as f:
        text = f.read()
    return {name: int(value, 16) for name, value in re.findall(r"#define EMULATED_(\w+)\s+(0x[0-9a-fA-F]+)", text)}


def _guard_words() -> int:
    """The words a guard saves (standins/Emulated.h: EmulatedGuard's aSaved),
    which its link to the next outer guard follows."""
    with open(GUARD_FILE) as f:
        found = re.search(r"struct EmulatedGuard \{ void \*aSaved \[ (\d+) \]; EmulatedGuard \*pOuter; \};", f.read())
    if found is None:
        raise ValueError("%s: no EmulatedGuard of saved words and an outer guard" % GUARD_FILE)
    return int(found.group(1))


_VALUES = _constants()
GUARD_SAVED = _guard_words()
TRAPS: dict[int, str] = dict(macos_runtime.traps())
TRAP_VECTOR, LAZY_BIND_VECTOR = _VALUES["TRAP_VECTOR"], _VALUES["LAZY_BIND_VECTOR"]
# The heap's and the mapping area's places, by the width of a pointer.
HEAP = {4: _VALUES["HEAP_32"], 8: _VALUES["HEAP_64"]}
MAPPINGS = {4: _VALUES["MAP_32"], 8: _VALUES["MAP_64"]}
HEAP_SIZE, MAPPINGS_SIZE = _VALUES["HEAP_SIZE"], _VALUES["MAP_SIZE"]


class Process:
    def __init__(self, arch: str, runtime: str, mode: str = "compressed", library_path: Iterable[str] = ()):
        """arch: a target's name (ARCHES: "x86_64", "i386"); runtime: the
        directory of the stand-in libraries (macos_runtime.file_name); mode:
        which link-edit information the loader reads of every image
        (macho.MODES: the compressed one of 10.6 and later, or the classic
        one of 10.4 and 10.5); library_path: directories searched first for a dependent
        library by the last part of its install name, as the loader does
        with DYLD_LIBRARY_PATH (how a program finds a library built here,
        such as the value-type driver the Lerpwork.dylib it imports from)."""
        self.arch, self.runtime, self.mode = arch, runtime, mode
        self.library_path: list[str] = list(library_path)
        target = targets.by_name(arch)
        if target is None:
            raise ValueError("%s: the emulated Mac runs %s programs only" % (arch, " and ".join(ARCHES)))
        self.P = target.width
        self.cpu = CPU(target)
        self.loader = MachOLoader(self.cpu, mode, self._find_library)
        self._files: dict[int, BinaryIO] = {}     # descriptor -> a file of the build machine open for reading
        # (function, image, reason) of the last fault a guard took (function_at).
        self.last_fault: tuple[str | None, str | None, str | None] = (None, None, None)
        self.output = {1: bytearray(), 2: bytearray()}
        # Files the program opened for writing (trap create), by descriptor:
        # the build machine's file objects. What goes to them is not kept.
        self.files: dict[int, BinaryIO] = {}
        # Called with (fd, bytes) for every write to standard output or error,
        # after it is kept in output, and to a file the program opened.
        self.on_write: Callable[[int, bytes], None] | None = None
        # Writes by the code of an image the program opened (dlopen) into a
        # watched image (the program and its run-time libraries), counted by
        # the watched image's label since take_foreign_writes.
        self.foreign_writes: dict[str, int] = {}
        self._watched: list[Loaded] = []
        self.writes = WriteWatch(self.cpu, self._count_write, self._foreign)
        self.traps = Traps(self.cpu, TRAP_VECTOR)
        for number, name in TRAPS.items():
            self.traps.add(number, getattr(self, "_trap_" + name))
        self.traps.add_vector(LAZY_BIND_VECTOR, self._lazy_bind)
        self.cpu.on_fault = self._on_fault
        self.cpu.map(HEAP[self.P], HEAP_SIZE, unicorn.UC_PROT_READ | unicorn.UC_PROT_WRITE)
        self._mapped_end = MAPPINGS[self.P]      # where the next mapping of trap map goes
        self.cpu.map(ARGUMENTS, ARGUMENTS_SIZE)

    # -- the address space ------------------------------------------------------

    @property
    def uc(self) -> unicorn.Uc:
        return self.cpu.uc

    @property
    def images(self) -> list[Loaded]:
        return self.loader.images

    def read(self, address: int, n: int) -> bytes:
        return self.cpu.read(address, n)

    def write(self, address: int, data: bytes) -> None:
        self.cpu.write(address, data)

    def ptr(self, address: int) -> int:
        return self.cpu.ptr(address)

    def write_ptr(self, address: int, value: int) -> None:
        self.cpu.write_ptr(address, value)

    def cstring(self, address: int, limit: int = 65536) -> bytes:
        return self.cpu.cstring(address, limit)

    def argument(self, i: int) -> int:
        """Argument i of the function being entered (its return address on top of the stack)."""
        return self.cpu.argument(i)

    # -- loading ---------------------------------------------------------------

    def image_of(self, address: int) -> Loaded | None:
        return self.loader.image_of(address)

    def by_header(self, header: int) -> Loaded | None:
        return self.loader.by_header(header)

    def load(self, path: str) -> Loaded:
        """Loads the image at path (a file of the build machine) and the
        run-time libraries it names, unless already loaded; returns it.
        Raises LoadError as the loader would refuse it."""
        return self.loader.load(path)

    def load_data(self, name: str, data: bytes) -> Loaded:
        """Loads the file bytes data under name, as load does a file."""
        return self.loader.load_data(name, data)

    def initialisers(self, loaded: Loaded) -> list[int]:
        return self.loader.initialisers(loaded)

    def _find_library(self, install_name: str) -> Loaded:
        for directory in self.library_path:
            path = os.path.join(directory, os.path.basename(install_name))
            if os.path.isfile(path):
                return self.load(path)
        entry = macos_runtime.by_install_name(install_name)
        if entry is None:
            raise LoadError("Library not loaded: %s (no stand-in in the emulated Mac)" % install_name)
        loaded = self.load(os.path.join(self.runtime, macos_runtime.file_name(entry)))
        if loaded.install_name != install_name:
            raise LoadError("Library not loaded: %s (the stand-in is %s)" % (install_name, loaded.install_name))
        if self.initialisers(loaded):
            # Their initialisers would have to run before the image's own.
            raise LoadError("the stand-in %s has initialisers" % install_name)
        self.watch(loaded, install_name)
        return loaded

    # -- watching writes -------------------------------------------------------

    def watch(self, loaded: Loaded, label: str) -> None:
        """Counts, under label, every write into a writable segment of the
        loaded image that an instruction of an unwatched image makes: the
        program's and its run-time libraries' data are no business of the
        libraries the program opens. Their own segments, the stack and the
        heap (mapped outside every image) are not watched, nor are writes a
        run-time function makes on a library's behalf (memcpy, say)."""
        if loaded in self._watched:
            return
        self._watched.append(loaded)
        for seg in loaded.image.segments:
            if seg.vmsize and seg.initprot & VM_PROT_WRITE:
                low = seg.vmaddr + loaded.slide
                self.writes.watch(low, low + seg.vmsize, label)

    def _foreign(self, pc: int) -> bool:
        writer = self.image_of(pc)
        return writer is not None and writer not in self._watched

    def _count_write(self, label: str, _address: int, _size: int) -> None:
        self.foreign_writes[label] = self.foreign_writes.get(label, 0) + 1

    def take_foreign_writes(self) -> dict[str, int]:
        """{label: count} of the writes counted since the last call."""
        out, self.foreign_writes = self.foreign_writes, {}
        return out

    def unload(self, loaded: Loaded) -> None:
        self.loader.unload(loaded)

    # -- running ---------------------------------------------------------------

    def run_program(self, path: str, argv: list[str]) -> int:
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

    def call(self, function: int, *args: int) -> int:
        """Calls function(args...) with the platform's calling convention
        (x86-64 System V, i386 cdecl with a 16-byte aligned stack) and
        returns the raw result register. Raises Died or Exited."""
        return self.cpu.call(function, *args)

    def _on_fault(self, kind: str, reason: str) -> int:
        """Where a fault goes (CPU.on_fault): kept as the last fault, then
        to the innermost guard; without one the call dies, saying where."""
        self.last_fault = self._where(kind) + (reason,)
        pc = self._take_guard()
        if pc is None:
            function, image, _reason = self.last_fault
            where = " (in %s, %s)" % (function or "unnamed code", image) if image else ""
            raise Died(reason + where, fault=kind == "cpu")
        return pc

    def _where(self, kind: str) -> tuple[str | None, str | None]:
        """(function, image) of the fault that stopped the CPU: for a fault
        of the CPU the code at the program counter, for a trapped one (a
        stand-in that refused, the loader's helper) the function that
        trapped, by the return address on top of the stack (less one: a
        call that does not return may end its function)."""
        address = self.cpu.pc if kind == "cpu" else self.ptr(self.cpu.sp) - 1
        return self.function_at(address)

    def function_at(self, address: int) -> tuple[str | None, str | None]:
        """(function, image) of the code at address: the nearest symbol at
        or below it in its image's symbol table, without the leading
        underscore (None when the image has none), and the image's file
        name (a stand-in's by its install name); (None, None) outside every
        image."""
        name, loaded = self.loader.symbol_at(address)
        if loaded is None:
            return None, None
        install_name = loaded.install_name
        if install_name and macos_runtime.by_install_name(install_name) is not None:
            return name, "the stand-in " + os.path.basename(install_name)
        return name, os.path.basename(loaded.name)

    def _take_guard(self) -> int | None:
        """Returns to the innermost guard (standins/Emulated.h), as a
        signal handler that long-jumps would: loads the registers it saved,
        unlinks it, and returns the address to resume at, where
        emulated_guard_enter returns 1; None when no guard is set."""
        system = macos_runtime.library(macos_runtime.SYSTEM)["install_name"]
        head = next((i.exported("_emulated_guard_current") for i in self.images if i.install_name == system), None)
        guard = self.ptr(head) if head else 0
        if not head or not guard:
            return None
        # The guard: the callee-saved registers (the target's), the return
        # address of emulated_guard_enter, then the next outer guard.
        saved = [self.ptr(guard + i * self.P) for i in range(GUARD_SAVED + 1)]
        registers = len(self.cpu.target.callee_saved)
        self.write_ptr(head, saved[GUARD_SAVED])
        return self.cpu.long_jump(saved[:registers], saved[registers], 1)

    def _lazy_bind(self) -> None:
        sp = self.cpu.sp
        offset = self.ptr(sp + self.P)
        target = self.loader.lazy_bind(self.image_of(self.ptr(sp)), offset)
        if target is None:
            raise Died("dyld_stub_binder: no lazy binding at offset %d" % offset)
        self.write_ptr(sp + self.P, target)

    # The traps of standins/Traps.inc, by name; each gets as many arguments as
    # it has parameters (emu.traps).

    def _trap_write(self, fd: int, data: int, n: int) -> int:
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

    def _trap_create(self, path: int) -> int:
        try:
            f = open(os.fsdecode(self.cstring(path)), "wb", buffering=0)
        except OSError:
            return -1
        fd = self._next_descriptor()
        self.files[fd] = f
        return fd

    def _next_descriptor(self) -> int:
        return max(list(self._files) + list(self.files), default=2) + 1

    def _trap_exit(self, status: int) -> None:
        self.cpu.stop("exit", status & 0xFF)

    def _trap_fault(self, text: int) -> None:
        raise Died(self.cstring(text).decode("latin-1"))

    def _trap_load(self, path: int, error: int, size: int) -> int:
        try:
            return self.load(os.fsdecode(self.cstring(path))).header
        except LoadError as e:
            # The path's own bytes, as the program gave them.
            self.write(error, os.fsencode(str(e))[:max(size - 1, 0)] + b"\0")
            return 0

    def _trap_initialiser(self, header: int, index: int) -> int:
        loaded = self.by_header(header)
        return self.loader.pointer(loaded, S_MOD_INIT_FUNC_POINTERS, index) if loaded else 0

    def _trap_terminator(self, header: int, index: int) -> int:
        loaded = self.by_header(header)
        return self.loader.pointer(loaded, S_MOD_TERM_FUNC_POINTERS, index) if loaded else 0

    def _trap_symbol(self, header: int, name: int) -> int:
        loaded = self.by_header(header)
        address = loaded.exported("_" + self.cstring(name).decode("latin-1")) if loaded else None
        return address or 0

    def _trap_unload(self, header: int) -> int:
        loaded = self.by_header(header)
        if loaded is None or any(loaded in i.dependencies for i in self.images):
            return 0
        self.unload(loaded)
        return 1

    def _trap_image_of(self, address: int) -> int:
        loaded = self.image_of(address)
        return loaded.header if loaded else 0

    def _trap_open(self, path: int) -> int:
        try:
            f = open(os.fsdecode(self.cstring(path)), "rb")
        except OSError:
            return -1
        descriptor = self._next_descriptor()
        self._files[descriptor] = f
        return descriptor

    def _trap_read(self, descriptor: int, data: int, n: int) -> int:
        f = self._files.get(self._signed(descriptor))
        if f is None:
            return -1
        chunk = f.read(n)
        self.write(data, chunk)
        return len(chunk)

    def _trap_close(self, descriptor: int) -> int:
        f = self._files.pop(self._signed(descriptor), None)
        if f is None:
            return -1
        f.close()
        return 0

    def _trap_last_fault(self, which: int, text: int, size: int) -> int:
        part = (self.last_fault[which] if 0 <= which < 3 else None) or ""
        data = part.encode("latin-1", "replace")[:max(size - 1, 0)]
        if size:
            self.write(text, data + b"\0")
        return len(data)

    def _trap_map(self, size: int, protection: int) -> int:
        # The trap's protection bits are unicorn's (read 1, write 2, execute 4).
        at = self._mapped_end
        if size == 0 or size % emu_cpu.PAGE or at + size > MAPPINGS[self.P] + MAPPINGS_SIZE:
            return 0
        self.cpu.map(at, size, protection & unicorn.UC_PROT_ALL)
        self._mapped_end = at + size
        return at

    def _trap_protect(self, address: int, size: int, protection: int) -> int:
        if address % emu_cpu.PAGE or size % emu_cpu.PAGE or not MAPPINGS[self.P] <= address <= address + size <= self._mapped_end:
            return -1
        if size:
            self.cpu.protect(address, size, protection & unicorn.UC_PROT_ALL)
        return 0

    def _signed(self, value: int) -> int:
        """An int argument as the callee sees it (the register's low 32 bits)."""
        value &= 0xFFFFFFFF
        return value - (1 << 32) if value >> 31 else value
