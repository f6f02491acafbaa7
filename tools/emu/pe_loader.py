"""The PE loader: maps a 32-bit PE image into a CPU's address space and binds
its imports, as the Windows loader does before it calls the entry point.

It refuses a file that breaks one of the Windows loader's rules
(tools/pe/rules.py, all of RULES: a file that breaks one does not load);
maps the headers and each section's raw data at their addresses, zero
past the raw data; moves the image away from its preferred base when it
carries base relocations (as ASLR does with a /dynamicbase DLL) and applies
them, so that an address the relocations miss faults; gives each section
the protection its characteristics ask for once its own writes are done;
and binds every import to a stub that traps into the platform layer
(bind), whose stand-in does what the imported function would.

Not applied: relocation types other than high-low and 64-bit (refused);
imports by ordinal are bound by their ordinal's name ("DLL#n"); delayed
imports, bound imports, forwarders, thread-local storage callbacks and
the load configuration are not read."""

import os
import struct
from collections.abc import Callable

import pefile
from unicorn import UC_PROT_EXEC, UC_PROT_READ, UC_PROT_WRITE

from pe import Image, PEError, load_problems
from pe.format import (ADDRESS_BITS, FULL_ADDRESS_RELOCATIONS, IMAGE_FILE_RELOCS_STRIPPED, IMAGE_REL_BASED_ABSOLUTE,
                       IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ, IMAGE_SCN_MEM_WRITE, PE32, RELOCATION_WIDTH)

from .cpu import CPU, PAGE, page_down, page_up
from .loader import LoadError, Loader
from .traps import Handler, Traps

__all__ = ["LoadError", "LoadedPE", "PELoader"]


# Section characteristics, and the unicorn protection each gives.
PROTECTION = ((IMAGE_SCN_MEM_READ, UC_PROT_READ), (IMAGE_SCN_MEM_WRITE, UC_PROT_WRITE),
              (IMAGE_SCN_MEM_EXECUTE, UC_PROT_EXEC))


class LoadedPE:
    """An image mapped at base (its preferred base plus the move)."""

    def __init__(self, name: str, pe: pefile.PE, base: int):
        self.name, self.pe, self.base = name, pe, base
        self.preferred: int = pe.OPTIONAL_HEADER.ImageBase
        self.size: int = page_up(pe.OPTIONAL_HEADER.SizeOfImage)
        self.entry: int | None = base + pe.OPTIONAL_HEADER.AddressOfEntryPoint if pe.OPTIONAL_HEADER.AddressOfEntryPoint else None
        export = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        self.exports: dict[str, int] = {s.name.decode("latin-1"): base + s.address
                                        for s in (export.symbols if export else []) if s.name}
        self.imports: dict[str, int] = {}       # "DLL!name" -> the stub it is bound to

    def contains(self, address: int) -> bool:
        return self.base <= address < self.base + self.size


class PELoader(Loader[LoadedPE]):
    STUBS, STUB_SIZE = 0x70000000, 16
    MOVED = 0x30000000          # where an image with relocations goes, away from its preferred base

    def __init__(self, cpu: CPU, traps: Traps, bind: Callable[[str, str], tuple[Handler, int]]):
        """bind(dll, name) -> (handler, popped): the stand-in of an import
        (a trap handler, emu.traps) and the bytes of arguments it removes
        from the stack (a stdcall function's; 0 for cdecl)."""
        if cpu.width * 8 != ADDRESS_BITS[PE32]:
            raise ValueError("the PE loader maps 32-bit images")
        super().__init__()
        self.cpu, self.traps, self.bind = cpu, traps, bind
        self._stubs = 0
        cpu.fault_notes.append(self.unmoved)

    def load_data(self, name: str, data: bytes) -> LoadedPE:
        """Loads the file bytes data under name (Loader.load: a file);
        LoadError names the first rule of the loader the file breaks."""
        try:
            problems = load_problems(Image(data))
        except PEError as e:
            raise LoadError("%s: %s" % (name, e))
        if problems:
            raise LoadError("%s: %s (%s)" % (name, problems[0].reason, problems[0].rule))
        try:
            pe = pefile.PE(data=data)
        except pefile.PEFormatError as e:
            raise LoadError("%s: %s" % (name, e))
        relocations = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])
        movable = relocations and not pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED
        loaded = LoadedPE(name, pe, self.MOVED if movable else pe.OPTIONAL_HEADER.ImageBase)
        self._map(loaded, data)
        self._relocate(loaded, relocations)
        self._bind_imports(loaded)
        self._protect(loaded)
        self.images.append(loaded)
        return loaded

    def _map(self, loaded: LoadedPE, data: bytes) -> None:
        pe, cpu = loaded.pe, self.cpu
        cpu.map(loaded.base, loaded.size)
        cpu.write(loaded.base, data[:pe.OPTIONAL_HEADER.SizeOfHeaders])
        for s in pe.sections:
            extent = s.Misc_VirtualSize or s.SizeOfRawData
            raw = data[s.PointerToRawData:s.PointerToRawData + min(s.SizeOfRawData, extent)]
            cpu.write(loaded.base + s.VirtualAddress, raw)

    def _relocate(self, loaded: LoadedPE, relocations: list) -> None:
        delta = loaded.base - loaded.preferred
        if not delta:
            return
        for block in relocations:
            for r in block.entries:
                if r.type == IMAGE_REL_BASED_ABSOLUTE:     # padding
                    continue
                if r.type not in FULL_ADDRESS_RELOCATIONS:
                    raise LoadError("%s: base relocation type %d at 0x%x is not applied"
                                    % (loaded.name, r.type, r.rva))
                width = RELOCATION_WIDTH[r.type]
                at = loaded.base + r.rva
                pack = "<I" if width == 4 else "<Q"
                value = struct.unpack(pack, self.cpu.read(at, width))[0]
                self.cpu.write(at, struct.pack(pack, (value + delta) & ((1 << (8 * width)) - 1)))

    def _bind_imports(self, loaded: LoadedPE) -> None:
        pe = loaded.pe
        for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = entry.dll.decode("latin-1")
            for imp in entry.imports:
                name = imp.name.decode("latin-1") if imp.name else "%s#%d" % (dll, imp.ordinal)
                handler, popped = self.bind(dll, name)
                stub = self._stub(handler, popped)
                loaded.imports["%s!%s" % (dll, name)] = stub
                self.cpu.write(imp.address - loaded.preferred + loaded.base, struct.pack("<I", stub))

    def _stub(self, handler: Handler, popped: int) -> int:
        """A new stub that traps to handler, mapped read-only and executable."""
        self._stubs += 1
        address = self.STUBS + self.STUB_SIZE * (self._stubs - 1)
        if address % PAGE == 0:
            self.cpu.map(address, PAGE, UC_PROT_READ | UC_PROT_EXEC)
        self.traps.add(self._stubs, handler)
        self.cpu.write(address, self.traps.stub(self._stubs, popped))
        return address

    def _protect(self, loaded: LoadedPE) -> None:
        """Each page gets the protection of the sections on it; the headers are read-only."""
        pe, pages = loaded.pe, {}
        for page in range(0, page_up(pe.OPTIONAL_HEADER.SizeOfHeaders), PAGE):
            pages[page] = UC_PROT_READ
        for s in pe.sections:
            bits = 0
            for flag, protection in PROTECTION:
                if s.Characteristics & flag:
                    bits |= protection
            end = page_up(s.VirtualAddress + (s.Misc_VirtualSize or s.SizeOfRawData))
            for page in range(page_down(s.VirtualAddress), end, PAGE):
                pages[page] = pages.get(page, 0) | bits
        for page in range(0, loaded.size, PAGE):
            self.cpu.protect(loaded.base + page, PAGE, pages.get(page, 0))

    def unmoved(self, address: int) -> str | None:
        """What an invalid access at address means when it lies where an
        image would be at its preferred base: a reference the base
        relocations do not cover."""
        for i in self.images:
            if i.base != i.preferred and i.preferred <= address < i.preferred + i.size:
                return ("an address of %s at its preferred base: a reference the base relocations do not cover"
                        % os.path.basename(i.name))
        return None
