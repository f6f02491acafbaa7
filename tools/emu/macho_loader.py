"""The Mach-O loader: maps images into a CPU's address space and binds them,
by the load rules of the macOS loader's mode (macho.RULES) and the fix-ups
of that mode's link-edit information (macho.fixups), as the loaders of
10.4 and later do. Where a dependent library comes from is the platform
layer's business (find_library: the emulated Mac's stand-ins)."""

import os
from collections.abc import Callable

import unicorn
from macho.codecs import Fixup, MachOError
from macho.format import (BIND_SPECIAL_DYLIB_FLAT_LOOKUP, BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE, BIND_SPECIAL_DYLIB_SELF,
                          BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION, BIND_TYPE_POINTER, BIND_TYPE_TEXT_ABSOLUTE32, N_STAB,
                          REBASE_TYPE_POINTER, REBASE_TYPE_TEXT_ABSOLUTE32, S_MOD_INIT_FUNC_POINTERS, VM_PROT_EXECUTE,
                          VM_PROT_READ, VM_PROT_WRITE)
from macho.image import Image, exports, fixups, slices
from macho.rules import load_problems

from .cpu import CPU, page_down, page_up
from .loader import LoadError, Loader

__all__ = ["LoadError", "Write", "Loaded", "MachOLoader", "apply_writes"]

# The unicorn protection of each bit of a segment's Mach-O protection.
PROTECTION = ((VM_PROT_READ, unicorn.UC_PROT_READ), (VM_PROT_WRITE, unicorn.UC_PROT_WRITE),
              (VM_PROT_EXECUTE, unicorn.UC_PROT_EXEC))


def protection(vm_prot: int) -> int:
    """The unicorn protection of a Mach-O one (a segment's initprot)."""
    return sum(uc_prot for bit, uc_prot in PROTECTION if vm_prot & bit)


class Write:
    """One word the loader writes, resolved from a fix-up of the image's
    link-edit information (macho's Fixup, which names a segment, a symbol
    and a library): at `location` (an address of the mapped image), of
    `kind` "rebase" (add `target`, the slide) or "bind" (store `target`),
    `width` bytes wide."""

    __slots__ = ("location", "kind", "target", "width")

    def __init__(self, location: int, kind: str, target: int, width: int):
        self.location, self.kind, self.target, self.width = location, kind, target, width


class Loaded:
    """An image mapped into the address space, slide bytes away from its link address."""

    def __init__(self, name: str, image: Image, slide: int, mode: str):
        self.name, self.image, self.slide = name, image, slide
        self.exports: dict[str, tuple[int, int | None]] = exports(image, mode)
        self.low: int = min(s.vmaddr for s in image.segments if s.vmsize) + slide
        self.high: int = max(s.vmaddr + s.vmsize for s in image.segments if s.vmsize) + slide
        self.header: int = next(s.vmaddr for s in image.segments if s.fileoff == 0 and s.filesize) + slide
        self.dependencies: list[Loaded] = []       # by library ordinal - 1
        self.lazy: dict[int, Write] = {}            # lazy-bind opcode offset -> its write, made on first call

    @property
    def install_name(self) -> str | None:
        return (self.image.install_name or {}).get("name")

    def contains(self, address: int) -> bool:
        return self.low <= address < self.high

    def exported(self, name: str) -> int | None:
        e = self.exports.get(name)
        return None if e is None or e[1] is None else self.header + e[1]


def apply_writes(cpu: CPU, writes: list[Write]) -> None:
    """Makes every write into the CPU's memory, in list order. The list is
    built from an image's link-edit information (MachOLoader.writes)."""
    for w in writes:
        mask = (1 << (8 * w.width)) - 1
        if w.kind == "rebase":
            value = (int.from_bytes(cpu.read(w.location, w.width), "little") + w.target) & mask
        else:
            value = w.target & mask
        cpu.write(w.location, value.to_bytes(w.width, "little"))


class MachOLoader(Loader[Loaded]):
    # Where images go: the 64-bit ones above 4 GiB, so that a pointer cut
    # to 32 bits cannot pass unnoticed; every image away from its link
    # address, so that a pointer the rebase information misses faults.
    IMAGE_AREA = {4: (0x10000000, 0x50000000), 8: (0x300000000, 0x700000000)}

    def __init__(self, cpu: CPU, mode: str, find_library: Callable[[str], Loaded]):
        """cpu: the address space, whose target names the slice it loads
        ("x86_64", "i386"); mode: which link-edit information it reads of
        every image (macho.MODES); find_library: loads the library of an
        install name that is not loaded yet, or raises LoadError."""
        super().__init__()
        self.cpu, self.arch, self.mode = cpu, cpu.target.name, mode
        self.find_library = find_library
        self._next_base, self._area_end = self.IMAGE_AREA[cpu.width]
        cpu.fault_notes.append(self.unslid)

    def image_of(self, address: int) -> Loaded | None:
        return next((i for i in self.images if i.contains(address)), None)

    def by_header(self, header: int) -> Loaded | None:
        return next((i for i in self.images if i.header == header), None)

    def slice_of(self, path: str, data: bytes) -> Image:
        """The thin image of the loader's architecture in a file's bytes."""
        try:
            parts = slices(data)
        except MachOError as e:
            raise LoadError("%s: %s" % (path, e))
        for label, blob in parts:
            try:
                image = Image(blob)
            except MachOError as e:
                if label in (None, self.arch):
                    raise LoadError("%s: %s" % (path, e))
                continue
            if image.arch == self.arch:
                return image
        raise LoadError("%s: no %s slice" % (path, self.arch))

    def load_data(self, name: str, data: bytes) -> Loaded:
        """Loads the file bytes data under name and the libraries it names
        (Loader.load: a file)."""
        return self.map_image(name, self.slice_of(name, data))

    def library(self, install_name: str) -> Loaded:
        for i in self.images:
            if i.install_name == install_name:
                return i
        return self.find_library(install_name)

    def map_image(self, name: str, image: Image) -> Loaded:
        # The loader's own validation comes first: an image that breaks a
        # load-time rule of the loader's mode is refused before anything is
        # mapped, with the reason of the first rule it breaks.
        problems = load_problems(image, self.mode)
        if problems:
            raise LoadError(problems[0].reason)
        cpu = self.cpu
        low = min(s.vmaddr for s in image.segments if s.vmsize)
        high = max(s.vmaddr + s.vmsize for s in image.segments if s.vmsize)
        base = self._next_base
        if base + page_up(high - low) > self._area_end:
            raise LoadError("no room for %s in the address space" % name)
        self._next_base = base + page_up(high - low) + 0x1000000
        loaded = Loaded(name, image, base - page_down(low), self.mode)
        loaded.dependencies = [self.library(d["name"]) for d in image.dylibs]
        mapped = []
        try:
            for seg in image.segments:
                if seg.vmsize == 0:
                    continue
                lo = page_down(seg.vmaddr + loaded.slide)
                hi = page_up(seg.vmaddr + loaded.slide + seg.vmsize)
                cpu.map(lo, hi - lo)
                mapped.append((lo, hi - lo))
                if seg.filesize:
                    cpu.write(seg.vmaddr + loaded.slide, image.file_bytes(seg.fileoff, seg.filesize))
            self.images.append(loaded)
            apply_writes(cpu, self.writes(loaded))
        except (LoadError, MachOError) as e:
            if loaded in self.images:
                self.images.remove(loaded)
            for lo, size in mapped:
                cpu.unmap(lo, size)
            raise LoadError(str(e))
        # Each segment's pages get its protection once the loader's own
        # writes are done: code that writes into __TEXT or runs from __DATA
        # faults.
        for seg in image.segments:
            if seg.vmsize:
                lo = page_down(seg.vmaddr + loaded.slide)
                cpu.protect(lo, page_up(seg.vmaddr + loaded.slide + seg.vmsize) - lo, protection(seg.initprot))
        return loaded

    def unload(self, loaded: Loaded) -> None:
        for seg in loaded.image.segments:
            if seg.vmsize:
                lo = page_down(seg.vmaddr + loaded.slide)
                self.cpu.unmap(lo, page_up(seg.vmaddr + loaded.slide + seg.vmsize) - lo)
        self.images.remove(loaded)

    def resolve(self, loaded: Loaded, name: str, ordinal: int) -> int | None:
        """The address a bind of name with this library ordinal gets, or None."""
        if ordinal == BIND_SPECIAL_DYLIB_SELF:
            candidates = [loaded]
        elif ordinal == BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE:
            candidates = self.images[:1]
        elif ordinal == BIND_SPECIAL_DYLIB_FLAT_LOOKUP:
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

    def writes(self, loaded: Loaded) -> list[Write]:
        """The writes of the fix-ups of an image's link-edit information of
        the loader's mode (macho.fixups: the same list of rebases, binds,
        weak binds and lazy binds from either kind), rebases first. Lazy
        binds are resolved here too, so that a missing one fails the load,
        but written only when first called (lazy_bind)."""
        image, slide = loaded.image, loaded.slide
        out: list[Write] = []
        missing: list[tuple[str, int]] = []
        for f in fixups(image, self.mode):
            if f.address is None:
                raise LoadError("%s in segment %d, which does not exist" % (f.kind, f.segment))
            if f.kind == "rebase":
                out.append(Write(f.address + slide, "rebase", slide, self._width(f)))
                continue
            if f.symbol is None:
                raise LoadError("%s at 0x%x names no symbol" % (f.kind, f.address))
            if f.kind == "weak_bind":
                if f.flags & BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION:
                    continue
                # Coalescing across images is not modelled: the image's own
                # definition is the one its references bind to.
                target = loaded.exported(f.symbol)
                if target is None:
                    target = next((s.value + slide for s in image.symbols if s.defined and s.name == f.symbol), None)
                if target is None:
                    raise LoadError("weak symbol %s has no definition" % f.symbol)
                out.append(Write(f.address + slide, "bind", target + f.addend, self._width(f)))
                continue
            target = self.resolve(loaded, f.symbol, f.ordinal)
            if target is None and not f.weak_import:
                missing.append((f.symbol, f.ordinal))
                continue
            bound = Write(f.address + slide, "bind", (target or 0) + f.addend, self._width(f))
            if f.kind == "lazy_bind" and f.lazy_offset is not None:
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

    def _width(self, f: Fixup) -> int:
        """The bytes a fix-up writes, by its type."""
        pointer, absolute32 = ((REBASE_TYPE_POINTER, REBASE_TYPE_TEXT_ABSOLUTE32) if f.kind == "rebase"
                               else (BIND_TYPE_POINTER, BIND_TYPE_TEXT_ABSOLUTE32))
        if f.type == pointer:
            return self.cpu.width
        if f.type == absolute32:
            return 4
        raise LoadError("%s type %d at 0x%x is not supported" % (f.kind, f.type, f.address or 0))

    def lazy_bind(self, loaded: Loaded | None, offset: int) -> int | None:
        """Writes the lazy binding at a lazy-bind opcode offset of an image
        and returns its target; None when the image has none there."""
        f = loaded.lazy.get(offset) if loaded else None
        if f is None:
            return None
        apply_writes(self.cpu, [f])
        return f.target

    def pointer(self, loaded: Loaded, section_type: int, index: int) -> int:
        """The index-th pointer of the image's sections of a type, or 0 past their end."""
        P = self.cpu.width
        # Counted, not listed: a caller walks the pointers one index at a time.
        for s in loaded.image.sections_of_type(section_type):
            count = loaded.image.slot_count(s)
            if index < count:
                return self.cpu.ptr(s.addr + loaded.slide + index * P)
            index -= count
        return 0

    def initialisers(self, loaded: Loaded) -> list[int]:
        out: list[int] = []
        while True:
            f = self.pointer(loaded, S_MOD_INIT_FUNC_POINTERS, len(out))
            if not f:
                return out
            out.append(f)

    def symbol_at(self, address: int) -> tuple[str | None, Loaded | None]:
        """The nearest symbol at or below address in its image's symbol
        table, without the leading underscore (None when the image has
        none), and the image; (None, None) outside every image."""
        loaded = self.image_of(address)
        if loaded is None:
            return None, None
        target = address - loaded.slide
        best = None
        for s in loaded.image.symbols:
            if s.defined and not s.ntype & N_STAB and s.value <= target and (best is None or s.value > best.value):
                best = s
        name = best.name[1:] if best is not None and best.name.startswith("_") else (best.name if best else None)
        return name, loaded

    def unslid(self, address: int) -> str | None:
        """What an invalid access at address means when it lies where an
        image was linked but not loaded: an absolute address the rebase
        information does not cover still points at the unslid place."""
        notes = ["an address of %s before sliding: a reference the rebase information does not cover"
                 % os.path.basename(i.name)
                 for i in self.images if i.slide and i.low - i.slide <= address < i.high - i.slide]
        return ") (".join(notes) or None

