"""The classic link-edit information written beside the compressed one,
from it (add_classic_info), so that the loaders of 10.4 and 10.5, which
read only the classic kind, load the slice as those of 10.6 and later do.
One function per piece it writes or changes: the pointer sections' types,
the symbol table (exports in name order), the local relocations (from the
rebases), the indirect symbol table (from the binds of the pointer slots),
the external relocations (from the other binds) and the weak-binding
stream; then the image is laid out anew (layout.build_image)."""

import struct

from .codecs import Fixup, MachOError, Relocation, bind_stream_names, encode_binds, encode_relocations
from .format import (BIND_TYPE_POINTER, DYSYMTAB_EXPORTED_SYMBOLS, INDIRECT_SYMBOL_ABS, INDIRECT_SYMBOL_LOCAL,
                     LC_DYLD_INFO, LC_DYLD_INFO_ONLY, NLIST_SIZE, N_STAB, N_TYPE, N_UNDF, REBASE_TYPE_TEXT_ABSOLUTE32,
                     SECTION_TYPE, STUB_BINDER, S_LAZY_SYMBOL_POINTERS, S_NON_LAZY_SYMBOL_POINTERS,
                     TEXT_ABSOLUTE32_SIZE)
from .image import Image
from .layout import build_image

# (name, library ordinal in the bind streams' terms) -> symbol table index.
SymbolIndex = dict[tuple[str, int], int]


def lazy_pointers_as_non_lazy(image: Image) -> None:
    """Types the lazy pointer sections as non-lazy, so that a classic
    loader binds them at load (it has no lazy-binding helper in this
    image); the newer loaders keep binding them on first call from the
    lazy-bind information, which does not depend on the section type."""
    for s in image.sections:
        if s.type == S_LAZY_SYMBOL_POINTERS:
            s.flags = (s.flags & ~SECTION_TYPE) | S_NON_LAZY_SYMBOL_POINTERS


def slot_entries(image: Image) -> dict[int, int]:
    """{address: index of its indirect entry} of every pointer slot."""
    P = image.pointer_size
    return {address: s.reserved1 + (address - s.addr) // P for s, address, _e in image.pointer_slots()}


def symbol_table(image: Image) -> tuple[bytes, dict[int, int]]:
    """The symbol table with the exported symbols in name order (the
    classic loaders' binary search), and {old index: new index} for the
    entries that name a symbol by index."""
    assert image.symtab is not None and image.dysymtab is not None
    first, count = image.dysymtab[DYSYMTAB_EXPORTED_SYMBOLS:DYSYMTAB_EXPORTED_SYMBOLS + 2]
    order = list(range(len(image.symbols)))
    order[first:first + count] = sorted(order[first:first + count], key=lambda i: image.symbols[i].name)
    new_index = {old: new for new, old in enumerate(order)}
    symoff = image.symtab[0]
    size = NLIST_SIZE[image.is64]
    symbols = b"".join(image.data[symoff + size * i: symoff + size * (i + 1)] for i in order)
    return symbols, new_index


def local_relocations(image: Image) -> tuple[list[Relocation], set[int]]:
    """A local relocation for every rebase (pointer-wide, or 4 bytes of
    i386 text), and the addresses rebased."""
    local, rebased = [], set()
    for f in image.rebases():
        assert f.address is not None
        width = TEXT_ABSOLUTE32_SIZE if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else image.pointer_size
        ordinal, _sect = image.section_at(f.address, width)
        if not ordinal:
            raise MachOError(f"the rebase at {f.address:#x} lies in no section")
        local.append(Relocation(f.address - image.relocation_base, ordinal, False, width.bit_length() - 1))
        rebased.add(f.address)
    return local, rebased


def classic_symbols(image: Image) -> SymbolIndex:
    """The symbol a classic entry names for a bind: an undefined one for a
    library (or the executable, or a flat lookup), an external definition
    for a bind to the image's own symbol (ordinal 0), which unoptimised
    code and interposable definitions make."""
    symbol_of: SymbolIndex = {}
    for i, sym in enumerate(image.symbols):
        if sym.external and not sym.ntype & N_STAB and (sym.defined or sym.ntype & N_TYPE == N_UNDF):
            symbol_of.setdefault((sym.name, image.symbol_ordinal(sym)), i)
    return symbol_of


def pointer_binds(image: Image) -> list[Fixup]:
    """The binds and lazy binds; MachOError for one of text, which no
    classic loader makes."""
    binds = image.binds("bind") + image.binds("lazy_bind")
    for f in binds:
        if f.type != BIND_TYPE_POINTER:
            raise MachOError(f"{f!r} binds a text location, which the classic information cannot express"
                             " (a plain pointer is the only bind a classic loader makes); build without text"
                             " relocations")
    return binds


def renumbered_indirect(image: Image, new_index: dict[int, int]) -> list[int]:
    """The indirect symbol table with every entry that names a symbol
    following it to its new index."""
    return [e if e & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS) else new_index[e] for e in image.indirect]


def indirect_symbols(indirect: list[int], slots: dict[int, int], binds: list[Fixup], rebased: set[int],
                     symbol_of: SymbolIndex, new_index: dict[int, int]) -> list[Fixup]:
    """Sets the indirect entry of every pointer slot in indirect; returns
    the binds left for external relocations. A pointer slot's entry is what a classic loader binds it
    by: the symbol the compressed information binds it to, with no addend;
    a slot that is only slid (a pointer to the image's own definition, weak
    or not: a classic loader does not coalesce) or left alone must name no
    symbol, else that loader would bind it too. A bind with an addend in a
    slot becomes an external relocation like any other. The pointer to the
    newer loaders' lazy-binding helper is marked absolute: no classic C
    library provides it, and nothing calls it under a classic loader."""
    bound = {f.address: f for f in binds}
    external_binds = [f for f in binds if f.address not in slots]
    for address, at in slots.items():
        f = bound.get(address)
        if f is not None and f.symbol == STUB_BINDER:
            indirect[at] = INDIRECT_SYMBOL_ABS
        elif f is not None and not f.addend and f.symbol is not None and (f.symbol, f.ordinal) in symbol_of:
            indirect[at] = new_index[symbol_of[f.symbol, f.ordinal]]
        else:
            indirect[at] = INDIRECT_SYMBOL_LOCAL if address in rebased else INDIRECT_SYMBOL_ABS
            if f is not None:
                external_binds.append(f)
    return external_binds


def external_relocations(image: Image, data: bytearray, binds: list[Fixup], rebased: set[int],
                         symbol_of: SymbolIndex, new_index: dict[int, int]) -> list[Relocation]:
    """An external relocation for every bind left, against the undefined
    symbol, or the external definition for a bind to the image's own
    symbol; its addend is written into data, at the location, where a
    classic loader takes it from."""
    P = image.pointer_size
    external = []
    for f in binds:
        # A lazy pointer is slid to its stub helper before its bind; only a
        # pointer slot's own entry expresses that pair.
        if f.address in rebased:
            raise MachOError(f"{f!r} also slides, which a classic relocation cannot express: it would add"
                             " the slide to the bound value")
        symbol = symbol_of.get((f.symbol, f.ordinal)) if f.symbol is not None else None
        if symbol is None:
            library = 'the image itself' if f.ordinal == 0 else f'library {f.ordinal}'
            raise MachOError(f"no external symbol {f.symbol} of {library} for a classic relocation of {f!r}")
        seg = image.segments[f.segment]
        if f.offset + P > seg.filesize:
            raise MachOError(f"{f!r} lies in zero fill, where no addend can be held")
        at = seg.fileoff + f.offset
        assert f.address is not None    # a bind in a segment has an address
        data[at: at + P] = struct.pack("<Q" if P == 8 else "<I", f.addend & ((1 << 8 * P) - 1))
        external.append(Relocation(f.address - image.relocation_base, new_index[symbol], True, P.bit_length() - 1))
    return external


def weak_bind_stream(image: Image) -> bytes:
    """The weak-binding stream with its symbols in name order (the newer
    loaders' merge across images); MachOError when it marks strong
    definitions, which this rewrite would drop."""
    weak = image.binds("weak_bind")
    stream = image.opcodes("weak_bind")
    if set(bind_stream_names(stream, image.pointer_size, "weak_bind")) != {f.symbol for f in weak}:
        raise MachOError("the weak-binding stream marks strong definitions, which are not rewritten here")
    return encode_binds(weak, weak=True) if weak else stream


def add_classic_info(data: bytes) -> bytes:
    """Writes the classic link-edit information beside the compressed one,
    from it, so that the loaders of 10.4 and 10.5, which read only the
    classic kind, load the slice as those of 10.6 and later do: a local
    relocation for every rebase (pointer-wide, or 4 bytes of i386 text), the
    indirect table's entry for every pointer slot (the symbol its bind names,
    else local or absolute, so that a slot the image's own definition fills
    is only slid), and an external relocation for every other bind (against
    the undefined symbol, or the external definition for a bind to the
    image's own symbol; its addend held in the location). The lazy pointer
    sections are typed as non-lazy (lazy_pointers_as_non_lazy) and the
    pointer to the newer loaders' lazy-binding helper is marked absolute
    (indirect_symbols). LC_DYLD_INFO_ONLY becomes LC_DYLD_INFO, which older
    loaders may skip. Both loaders also want names in order: the exported
    symbols (the classic loaders' binary search) and the weak-binding
    stream (the newer loaders' merge across images)."""
    out = bytearray(data)
    image = Image(out)
    if image.symtab is None or image.dysymtab is None or image.dyld_info is None:
        raise MachOError("the linker wrote no symbol tables or no compressed link-edit information")
    lazy_pointers_as_non_lazy(image)
    slots = slot_entries(image)
    symbols, new_index = symbol_table(image)
    indirect = renumbered_indirect(image, new_index)
    local, rebased = local_relocations(image)
    symbol_of = classic_symbols(image)
    binds = pointer_binds(image)
    external_binds = indirect_symbols(indirect, slots, binds, rebased, symbol_of, new_index)
    external = external_relocations(image, out, external_binds, rebased, symbol_of, new_index)
    weak_bind = weak_bind_stream(image)

    for seg in image.segments:
        seg.content = bytes(out[seg.fileoff: seg.fileoff + seg.filesize])
    linkedit = {
        "weak_bind": weak_bind,
        "symbols": symbols,
        "indirect symbols": struct.pack("<%dI" % len(indirect), *indirect),
        "local relocations": encode_relocations(local),
        "external relocations": encode_relocations(external),
    }
    return build_image(image, image.segments, linkedit, retype={LC_DYLD_INFO_ONLY: LC_DYLD_INFO})
