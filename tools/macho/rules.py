"""The rules the macOS dynamic loaders apply to an image before they map
it, each registered once with @rule for the loader modes (MODES) that apply
it: the emulated loader (emu.mac) refuses an image at the first rule of its
mode that fails, the file checks report every one, and the link step fails
on any. Each rule has a planted fault (tests/macos/loader_faults.py)."""

from collections.abc import Callable, Iterable, Iterator
from typing import Any

from runtimes import macos as macos_runtime

from .codecs import Fixup, MachOError, bind_stream_names, page_up, printable
from .format import (BIND_SPECIAL_DYLIB_FLAT_LOOKUP, BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE, BIND_SPECIAL_DYLIB_SELF,
                     BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION, COMMAND_NAMES, CPU_NAMES, CPU_TYPE_I386,
                     DYNAMIC_LOOKUP_ORDINAL, DYSYMTAB_EXPORTED_SYMBOLS, DYSYMTAB_LOCAL_SYMBOLS,
                     DYSYMTAB_UNDEFINED_SYMBOLS, EXECUTABLE_ORDINAL, INDIRECT_SYMBOL_ABS, INDIRECT_SYMBOL_LOCAL,
                     LC_LOAD_WEAK_DYLIB, LC_REQ_DYLD, MH_DYLIB, N_STAB, N_TYPE, N_UNDF, PAGE,
                     REBASE_TYPE_TEXT_ABSOLUTE32, SELF_LIBRARY_ORDINAL, STUB_BINDER, S_ATTR_LOC_RELOC,
                     S_LAZY_DYLIB_SYMBOL_POINTERS, S_LAZY_SYMBOL_POINTERS, S_NON_LAZY_SYMBOL_POINTERS,
                     S_SYMBOL_STUBS, TEXT_ABSOLUTE32_SIZE, VM_PROT_READ)
from .image import MODES, Image


# -- load-time rules -----------------------------------------------------------

# How the loader's messages name the pieces.
PIECE_TEXT = {"rebase": "rebase information", "bind": "bind information", "weak_bind": "weak-bind information",
              "lazy_bind": "lazy-bind information", "export": "export information"}


class Problem:
    """A load-time rule an image breaks: the rule's name and the reason the
    loader gives."""

    rule: str
    reason: str

    def __init__(self, rule: str, reason: str) -> None:
        # Names read from a damaged file may hold any byte: the reason stays one line.
        self.rule, self.reason = rule, printable(reason)

    def __repr__(self) -> str:
        return "%s: %s" % (self.rule, self.reason)


class Rule:
    """A load-time rule: its name, what it requires, the loader modes that
    apply it, and check(image), which yields one reason per breach."""

    name: str
    description: str
    modes: tuple[str, ...]
    check: Callable[[Image], Iterable[str]]

    def __init__(self, name: str, description: str, modes: tuple[str, ...],
                 check: Callable[[Image], Iterable[str]]) -> None:
        self.name, self.description, self.modes, self.check = name, description, modes, check


# Every load-time rule, in the order the loaders apply them: a loader applies
# those of its mode before it maps anything and refuses the image at the
# first that fails; the file checks report every one.
RULES: list[Rule] = []


def rule(name: str, description: str, modes: tuple[str, ...] = MODES
         ) -> Callable[[Callable[[Image], Iterable[str]]], Callable[[Image], Iterable[str]]]:
    """Registers check(image) -> reasons as the load-time rule name of the
    given modes."""
    assert name not in [r.name for r in RULES], name
    assert set(modes) <= set(MODES), modes

    def register(check: Callable[[Image], Iterable[str]]) -> Callable[[Image], Iterable[str]]:
        RULES.append(Rule(name, description, tuple(modes), check))
        return check
    return register


def load_rules(mode: str) -> list[Rule]:
    return [r for r in RULES if mode in r.modes]


def load_problems(image: Image, mode: str = "compressed") -> list[Problem]:
    """[Problem] for every load-time rule of mode that the image breaks, in
    rule order (several per rule where it breaks one several times)."""
    problems = []
    for r in load_rules(mode):
        try:
            problems += [Problem(r.name, reason) for reason in r.check(image)]
        except MachOError as e:
            problems.append(Problem(r.name, "malformed link-edit information: %s" % e))
    return problems


def loaders_problems(image: Image) -> list[Problem]:
    """[Problem] for every load-time rule of any mode that the image breaks:
    the rules of every loader that may load it, each rule once."""
    problems = []
    for r in RULES:
        try:
            problems += [Problem(r.name, reason) for reason in dict.fromkeys(r.check(image))]
        except MachOError as e:
            problems.append(Problem(r.name, "malformed link-edit information: %s" % e))
    return problems


def refusal_text(arch: str, problem: Problem) -> str:
    """The one line that says why the macOS loader refuses a slice, naming
    the rule: the file checks and the host run give the same line."""
    return "the macOS loader refuses slice %s (load rule %s): %s" % (arch, problem.rule, problem.reason)


@rule("image-kind", "a dylib for a CPU the loader runs")
def _rule_image_kind(im: Image) -> Iterator[str]:
    if im.cputype not in CPU_NAMES:
        yield "no CPU for architecture %s" % im.arch
    if im.filetype != MH_DYLIB:
        yield "not a dynamic library (file type %d)" % im.filetype


@rule("compressed-info", "the image carries compressed link-edit information (LC_DYLD_INFO)", ("compressed",))
def _rule_compressed_info(im: Image) -> Iterator[str]:
    if im.dyld_info is None:
        yield ("no LC_DYLD_INFO: the stand-in's compressed mode reads only compressed link-edit information"
               " (a loader of 10.6 and later would read the classic kind)")


# The load commands that carry LC_REQ_DYLD which the loader of 10.4 knows
# (10.5 adds LC_RPATH and LC_REEXPORT_DYLIB, which an image for 10.4 cannot
# use): a classic loader refuses an image with any other.
CLASSIC_REQUIRED_COMMANDS = (LC_LOAD_WEAK_DYLIB,)


@rule("required-commands", "every load command the loader must understand is one the loader of 10.4 knows",
      ("classic",))
def _rule_required_commands(im: Image) -> Iterator[str]:
    for cmd, pos, _size in im.commands:
        if cmd & LC_REQ_DYLD and cmd not in CLASSIC_REQUIRED_COMMANDS:
            yield "load command %s (at %d) must be understood, and the loaders of 10.4 and 10.5 do not know it" % (
                COMMAND_NAMES.get(cmd, "0x%x" % cmd), pos)


_CLASSIC_PIECES = ("local relocations", "symbols", "external relocations", "indirect symbols", "strings")


@rule("symbol-tables", "LC_SYMTAB and LC_DYSYMTAB are present, their tables inside __LINKEDIT and their"
      " symbol ranges inside the symbol table", ("classic",))
def _rule_symbol_tables(im: Image) -> Iterator[str]:
    if im.symtab is None:
        yield "no LC_SYMTAB: a classic loader finds every symbol there"
    if im.dysymtab is None:
        yield "no LC_DYSYMTAB: a classic loader finds the relocations and indirect symbols there"
    if im.symtab is None or im.dysymtab is None:
        return
    for name, at in (("local", DYSYMTAB_LOCAL_SYMBOLS), ("exported", DYSYMTAB_EXPORTED_SYMBOLS),
                     ("undefined", DYSYMTAB_UNDEFINED_SYMBOLS)):
        first, count = im.dysymtab_table(at)
        if first + count > len(im.symbols):
            yield "the %s symbols (%d from %d) run past the symbol table's %d entries" % (
                name, count, first, len(im.symbols))
    le = im.segment("__LINKEDIT")
    for name, off, size in im.linkedit_pieces():
        inside = le is not None and le.fileoff <= off <= off + size <= le.fileoff + le.filesize
        if name in _CLASSIC_PIECES and size and not inside:
            yield "the %s (0x%x-0x%x) lie outside __LINKEDIT" % (name, off, off + size)


@rule("segment-extent", "each segment's file range lies inside the file and is no longer than its address range")
def _rule_segment_extent(im: Image) -> Iterator[str]:
    for s in im.segments:
        if s.fileoff + s.filesize > len(im.data):
            yield "segment %s's file range 0x%x-0x%x runs past the end of the file (%d bytes)" % (
                s.name, s.fileoff, s.fileoff + s.filesize, len(im.data))
        if s.filesize > s.vmsize:
            yield "segment %s's file size 0x%x exceeds its address size 0x%x" % (s.name, s.filesize, s.vmsize)


@rule("segment-alignment", "each segment starts on a page, in the file and in addresses, as mapping needs")
def _rule_segment_alignment(im: Image) -> Iterator[str]:
    for s in im.segments:
        if s.vmsize and (s.vmaddr % PAGE or (s.filesize and s.fileoff % PAGE)):
            yield "segment %s starts at 0x%x, file offset 0x%x: not on a page (0x%x), so it cannot be mapped" % (
                s.name, s.vmaddr, s.fileoff, PAGE)


@rule("segment-protection", "each segment that maps anything is readable")
def _rule_segment_protection(im: Image) -> Iterator[str]:
    for s in im.segments:
        if s.vmsize and not s.readable:
            yield "segment %s maps %s and is not readable" % (s.name, s.protection_text())


@rule("header-segment", "the segment that maps the start of the file covers the load commands and is r-x")
def _rule_header_segment(im: Image) -> Iterator[str]:
    first = [s for s in im.segments if s.fileoff == 0 and s.filesize]
    if not first:
        yield "no segment maps the start of the file, where the load commands are"
        return
    s = first[0]
    end = im.header_size + im.sizeofcmds
    if s.filesize < end or s.vmsize < end:
        yield "segment %s maps 0x%x bytes of the file, less than the 0x%x of the header and load commands" % (
            s.name, min(s.filesize, s.vmsize), end)
    if not s.readable or not s.executable or s.writable:
        yield "segment %s, which holds the load commands, maps %s instead of r-x" % (s.name, s.protection_text())


@rule("segment-overlap", "no two segments share an address or a byte of the file")
def _rule_segment_overlap(im: Image) -> Iterator[str]:
    ordered = [s for s in im.segments if s.vmsize]
    for i, a in enumerate(ordered):
        for b in ordered[i + 1:]:
            if a.vmaddr < b.vmaddr + b.vmsize and b.vmaddr < a.vmaddr + a.vmsize:
                yield "segments %s and %s overlap in addresses (0x%x-0x%x and 0x%x-0x%x)" % (
                    a.name, b.name, a.vmaddr, a.vmaddr + a.vmsize, b.vmaddr, b.vmaddr + b.vmsize)
            if a.filesize and b.filesize and a.fileoff < b.fileoff + b.filesize and b.fileoff < a.fileoff + a.filesize:
                yield "segments %s and %s overlap in the file (0x%x-0x%x and 0x%x-0x%x)" % (
                    a.name, b.name, a.fileoff, a.fileoff + a.filesize, b.fileoff, b.fileoff + b.filesize)


@rule("segment-order", "segments ascend in load-command order, each at or above the page-rounded end of those"
      " before", ("compressed",))
def _rule_segment_order(im: Image) -> Iterator[str]:
    ordered = [s for s in im.segments if s.vmsize]
    for i, s in enumerate(ordered):
        for earlier in ordered[:i]:
            end = page_up(earlier.vmaddr + earlier.vmsize)
            if s.vmaddr < end:
                yield "segment %s at 0x%x comes after %s, which ends at 0x%x: segments out of address order" % (
                    s.name, s.vmaddr, earlier.name, end)
                break


@rule("linkedit-segment", "__LINKEDIT is the last segment, by address and by file offset, and read-only")
def _rule_linkedit_segment(im: Image) -> Iterator[str]:
    linkedit = [s for s in im.segments if s.name == "__LINKEDIT"]
    if len(linkedit) != 1:
        yield "%d __LINKEDIT segments, where the loader wants one" % len(linkedit)
        return
    le = linkedit[0]
    others = [s for s in im.segments if s is not le and s.vmsize]
    if im.segments[-1] is not le:
        yield "__LINKEDIT is not the last segment command"
    if any(s.vmaddr > le.vmaddr for s in others):
        yield "__LINKEDIT (0x%x) is not the segment of the highest address" % le.vmaddr
    if any(s.filesize and s.fileoff > le.fileoff for s in others):
        yield "__LINKEDIT (file offset 0x%x) is not the segment of the highest file offset" % le.fileoff
    if le.initprot != VM_PROT_READ:
        yield "__LINKEDIT maps %s instead of r--" % le.protection_text()


@rule("section-extent", "every section lies inside its segment (its file range too, unless zero-fill)")
def _rule_section_extent(im: Image) -> Iterator[str]:
    for seg in im.segments:
        for s in seg.sections:
            where = "section %s,%s" % (s.segname, s.name)
            if s.segname != seg.name:
                yield "%s lies in segment %s" % (where, seg.name)
            if s.size and not (seg.vmaddr <= s.addr and s.addr + s.size <= seg.vmaddr + seg.vmsize):
                yield "%s (0x%x-0x%x) runs outside its segment's addresses (0x%x-0x%x)" % (
                    where, s.addr, s.addr + s.size, seg.vmaddr, seg.vmaddr + seg.vmsize)
            if s.zerofill or not s.size:
                continue
            if not (seg.fileoff <= s.offset and s.offset + s.size <= seg.fileoff + seg.filesize):
                yield "%s (file 0x%x-0x%x) runs outside its segment's file range (0x%x-0x%x)" % (
                    where, s.offset, s.offset + s.size, seg.fileoff, seg.fileoff + seg.filesize)
            elif s.offset - seg.fileoff != s.addr - seg.vmaddr:
                yield "%s is not at the same place in the file as in its segment" % where


@rule("linkedit-order", "the link-edit pieces lie inside __LINKEDIT, apart, in the loader's order", ("compressed",))
def _rule_linkedit_order(im: Image) -> Iterator[str]:
    le = im.segment("__LINKEDIT")
    if le is None:
        return
    lo, hi = le.fileoff, le.fileoff + le.filesize
    previous = None
    for name, off, size in im.linkedit_pieces():
        if not size:
            continue
        if not (lo <= off and off + size <= hi):
            yield "the %s (0x%x-0x%x) lies outside __LINKEDIT (0x%x-0x%x)" % (
                PIECE_TEXT.get(name, name), off, off + size, lo, hi)
            continue
        if previous is not None:
            pname, poff, psize = previous
            if off < poff + psize:
                yield "the %s (at 0x%x) starts before the end of the %s (0x%x)" % (
                    PIECE_TEXT.get(name, name), off, PIECE_TEXT.get(pname, pname), poff + psize)
        previous = (name, off, size)


_KIND_TEXT = {"rebase": "rebase", "bind": "bind", "weak_bind": "weak bind", "lazy_bind": "lazy bind"}


def _fixup_text(im: Image, f: Fixup) -> str:
    where = im.segments[f.segment].name if 0 <= f.segment < len(im.segments) else "segment %d" % f.segment
    return "%s%s at %s + 0x%x" % (_KIND_TEXT[f.kind], "" if f.symbol is None else " of " + f.symbol, where, f.offset)


@rule("fixup-location", "every rebase and bind writes inside a segment", ("compressed",))
def _rule_fixup_location(im: Image) -> Iterator[str]:
    for f in im.compressed_fixups():
        if f.address is None:
            yield "%s: there is no segment %d" % (_fixup_text(im, f), f.segment)
            continue
        seg = im.segments[f.segment]
        width = TEXT_ABSOLUTE32_SIZE if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else im.pointer_size
        if f.offset + width > seg.vmsize:
            yield "%s lies past the end of %s (0x%x bytes)" % (_fixup_text(im, f), seg.name, seg.vmsize)


@rule("fixup-protection", "binds write only writable segments; rebases too, unless an i386 section allows it",
      ("compressed",))
def _rule_fixup_protection(im: Image) -> Iterator[str]:
    for f in im.compressed_fixups():
        if f.address is None:
            continue
        seg = im.segments[f.segment]
        if seg.writable:
            continue
        if f.kind != "rebase" or im.cputype != CPU_TYPE_I386:
            yield "%s writes into %s, which maps %s" % (_fixup_text(im, f), seg.name, seg.protection_text())
        elif not any(s.flags & S_ATTR_LOC_RELOC for s in seg.sections):
            yield "%s writes into %s, which maps %s, and no section of it carries S_ATTR_LOC_RELOC" % (
                _fixup_text(im, f), seg.name, seg.protection_text())


@rule("library-ordinal", "every import names a library the image loads", ("compressed",))
def _rule_library_ordinal(im: Image) -> Iterator[str]:
    count = len(im.dylibs)
    for which in ("bind", "lazy_bind"):
        for f in im.binds(which):
            if f.ordinal > count or f.ordinal < BIND_SPECIAL_DYLIB_FLAT_LOOKUP:
                yield "%s names library ordinal %d, but the image loads %d libraries" % (
                    _fixup_text(im, f), f.ordinal, count)


def _version(text: str) -> tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


@rule("library-versions", "every library it loads that the run time holds is asked for at most at the"
      " compatibility version the run time's library gives")
def _rule_library_versions(im: Image) -> Iterator[str]:
    # The loader checks each library it loads against the library it found:
    # one asked for at a higher compatibility version is not loaded. The
    # libraries a Mac holds are the run-time table's (tools/runtimes/macos.py);
    # one the table does not hold is refused by the emulated Mac as missing.
    for d in im.dylibs:
        found = macos_runtime.by_install_name(d["name"])
        if found and _version(d["compatibility"]) > _version(found["compatibility"]):
            yield "Incompatible library version: the image requires version %s or later of %s, which provides %s" % (
                d["compatibility"], d["name"], found["compatibility"])


@rule("weak-bind-order", "the weak-binding stream names its symbols in name order, as the loader's merge of"
      " every image's stream wants", ("compressed",))
def _rule_weak_bind_order(im: Image) -> Iterator[str]:
    names = bind_stream_names(im.opcodes("weak_bind"), im.pointer_size, "weak_bind", im.room())
    for a, b in zip(names, names[1:]):
        if b < a:
            yield "the weak-binding stream names %s after %s: out of name order, the loader's merge passes it by" % (
                b, a)


@rule("export-info", "the exports trie reads to its end, and each export lies inside a segment", ("compressed",))
def _rule_export_info(im: Image) -> Iterator[str]:
    base = next((s.vmaddr for s in im.segments if s.fileoff == 0 and s.filesize), 0)
    for name, (_flags, offset) in sorted(im.exports().items()):
        if offset is not None and not any(s.vmsize and s.contains(base + offset) for s in im.segments):
            yield "export %s at 0x%x lies in no segment" % (name, base + offset)


@rule("relocation-entries", "every relocation entry is a plain pointer, a local one names the section it lies in,"
      " and each writes a writable segment or, on i386, a section flagged S_ATTR_LOC_RELOC", ("classic",))
def _rule_relocation_entries(im: Image) -> Iterator[str]:
    if im.dysymtab is None:
        return
    base = im.relocation_base
    for which in ("local", "external"):
        for r in im.relocations(which):
            where = "%s relocation at 0x%x" % (which, base + r.address)
            if r.scattered:
                yield "%s is scattered, which the classic reader here does not read" % where
                continue
            if r.extern != (which == "external"):
                yield "%s has its extern bit %s" % (where, "set" if r.extern else "clear")
            if r.pcrel or r.type or 1 << r.length != im.pointer_size:
                yield "%s is not a plain %d-byte pointer (type %d, length %d%s)" % (
                    where, im.pointer_size, r.type, r.length, ", pc-relative" if r.pcrel else "")
                continue
            address = base + r.address
            seg = next((s for s in im.segments if s.vmsize and s.contains(address, im.pointer_size)), None)
            if seg is None:
                yield "%s lies in no segment" % where
                continue
            _ordinal, sect = im.section_at(address, im.pointer_size)
            if which == "local":
                if r.symbolnum == 0:
                    yield "%s names section 0, and a classic loader skips such an entry" % where
                elif r.symbolnum > len(im.sections):
                    yield "%s names section %d of %d" % (where, r.symbolnum, len(im.sections))
                elif im.sections[r.symbolnum - 1] is not sect:
                    named = im.sections[r.symbolnum - 1]
                    yield "%s names section %s,%s, which does not hold it" % (where, named.segname, named.name)
            elif r.symbolnum >= len(im.symbols) or not im.symbols[r.symbolnum].external:
                yield "%s names symbol %d, which is no external symbol" % (where, r.symbolnum)
            if seg.writable:
                continue
            if which == "external" or im.is64:
                yield "%s writes into %s, which maps %s" % (where, seg.name, seg.protection_text())
            elif sect is None or not sect.flags & S_ATTR_LOC_RELOC:
                yield "%s writes into %s, which maps %s, in a section without S_ATTR_LOC_RELOC" % (
                    where, seg.name, seg.protection_text())


_INDIRECT_TYPES = (S_NON_LAZY_SYMBOL_POINTERS, S_LAZY_SYMBOL_POINTERS, S_LAZY_DYLIB_SYMBOL_POINTERS, S_SYMBOL_STUBS)


@rule("indirect-entries", "the pointer and stub sections' slots lie inside the indirect symbol table, each entry"
      " local, absolute or an external symbol", ("classic",))
def _rule_indirect_entries(im: Image) -> Iterator[str]:
    for s in im.sections:
        if s.type not in _INDIRECT_TYPES:
            continue
        where = "section %s,%s" % (s.segname, s.name)
        width = s.reserved2 if s.type == S_SYMBOL_STUBS else im.pointer_size
        if not width:
            yield "%s gives its stubs no size" % where
            continue
        count = s.size // width
        if s.reserved1 + count > len(im.indirect):
            yield "%s's %d slots from entry %d run past the indirect symbol table (%d entries)" % (
                where, count, s.reserved1, len(im.indirect))
            continue
        for i in range(count):
            entry = im.indirect[s.reserved1 + i]
            if entry & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS):
                if entry & ~(INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS):
                    yield "%s slot %d: entry 0x%x mixes the local or absolute mark with an index" % (where, i, entry)
            elif entry >= len(im.symbols):
                yield "%s slot %d names symbol %d, and the symbol table has %d" % (where, i, entry, len(im.symbols))
            elif not im.symbols[entry].external:
                yield "%s slot %d names %s, which is not external" % (where, i, im.symbols[entry].name)


@rule("symbol-ordinals", "every undefined symbol names a library the image loads", ("classic",))
def _rule_symbol_ordinals(im: Image) -> Iterator[str]:
    special = (SELF_LIBRARY_ORDINAL, DYNAMIC_LOOKUP_ORDINAL, EXECUTABLE_ORDINAL)
    for sym in im.symbols:
        if sym.ntype & (N_STAB | N_TYPE) != N_UNDF or not sym.external:
            continue
        if sym.library_ordinal not in special and sym.library_ordinal > len(im.dylibs):
            yield "undefined symbol %s names library ordinal %d, but the image loads %d libraries" % (
                sym.name, sym.library_ordinal, len(im.dylibs))


@rule("export-order", "the exported symbols (LC_DYSYMTAB's external definitions) are external definitions"
      " in name order, as the loader's binary search wants", ("classic",))
def _rule_export_order(im: Image) -> Iterator[str]:
    if im.dysymtab is None:
        return
    first, count = im.dysymtab_table(DYSYMTAB_EXPORTED_SYMBOLS)
    exported = im.symbols[first:first + count]
    for sym in exported:
        if not (sym.external and sym.defined) or sym.ntype & N_STAB:
            yield "%s, in the exported symbols, is not an external definition" % sym.name
    for a, b in zip(exported, exported[1:]):
        if b.name < a.name:
            yield "exported symbol %s follows %s: out of name order, a binary search misses them" % (b.name, a.name)


@rule("lazy-pointers", "every lazy pointer can be bound: a classic loader binds one only through the image's"
      " __dyld section in a segment named __DATA", ("classic",))
def _rule_lazy_pointers(im: Image) -> Iterator[str]:
    hook = im.section("__DATA", "__dyld")
    for s in im.sections:
        if s.type in (S_LAZY_SYMBOL_POINTERS, S_LAZY_DYLIB_SYMBOL_POINTERS) and hook is None:
            yield ("section %s,%s holds %d lazy pointers, and no __DATA,__dyld section lets a classic loader bind"
                   " them" % (s.segname, s.name, s.size // im.pointer_size))


@rule("both-kinds-agree", "an image with both kinds of link-edit information fixes each location the same way"
      " under either", ("classic",))
def _rule_both_kinds_agree(im: Image) -> Iterable[str]:
    return link_edit_differences(im)


def _library_text(im: Image, ordinal: int) -> str:
    if 0 < ordinal <= len(im.dylibs):
        return im.dylibs[ordinal - 1]["name"].rsplit("/", 1)[-1]
    return {BIND_SPECIAL_DYLIB_SELF: "the image itself", BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE: "the main executable",
            BIND_SPECIAL_DYLIB_FLAT_LOOKUP: "a flat lookup"}.get(ordinal, "library %d" % ordinal)


# How one kind of information fixes a location: {"slide": the width it
# slides by, or None; "bind": (symbol, library ordinal, addend), or None}.
Fixing = dict[str, Any]


def _fixing_text(im: Image, s: Fixing) -> str:
    parts = ["slid (%d bytes)" % s["slide"]] if s["slide"] else []
    if s["bind"]:
        symbol, ordinal, addend = s["bind"]
        parts.append("bound to %s from %s%s" % (symbol, _library_text(im, ordinal),
                                                  " + %d" % addend if addend else ""))
    return " and ".join(parts) or "left alone"


def _export_differences(im: Image) -> list[str]:
    """One text per export the exports trie and the symbol table's exports
    do not give alike."""
    out = []
    trie, table = im.exports(), im.classic_exports()
    for name in sorted(set(trie) | set(table)):
        if name not in trie or name not in table:
            out.append("export %s: only in the %s" % (name, "exports trie" if name in trie else "symbol table's exports"))
        elif trie[name][1] != table[name][1]:
            out.append("export %s: at 0x%x by the exports trie, 0x%x by the symbol table"
                       % (name, trie[name][1] or 0, table[name][1] or 0))
    return out


def link_edit_differences(im: Image) -> list[str]:
    """One text per location that the compressed and the classic information
    of an image fix differently, and per export they do not give alike; []
    for an image that carries only one kind.
    Compared: whether the location slides and by what width, and the symbol,
    library and addend it is bound to (at load or on first call). Two
    differences are the design: a loader of 10.4 or 10.5 leaves the pointer
    to STUB_BINDER alone (its indirect entry must say INDIRECT_SYMBOL_ABS),
    and it does not coalesce weak definitions, so a weak-bound location must
    slide under both and hold the image's own definition."""
    if im.dyld_info is None or im.dysymtab is None:
        return []
    P = im.pointer_size
    state: dict[str, dict[int, Fixing]] = {"compressed": {}, "classic": {}}

    def at(kind: str, address: int | None) -> Fixing:
        assert address is not None     # a located fix-up's
        return state[kind].setdefault(address, {"slide": None, "bind": None})

    weak: list[tuple[int, Fixup]] = []
    for f in im.compressed_fixups():
        if f.address is None:
            continue
        if f.kind == "rebase":
            at("compressed", f.address)["slide"] = TEXT_ABSOLUTE32_SIZE if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else P
        elif f.kind == "weak_bind":
            if not f.flags & BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION:
                weak.append((f.address, f))
        else:
            at("compressed", f.address)["bind"] = (f.symbol, f.ordinal, f.addend)
    for f in im.classic_fixups():
        if f.kind == "rebase":
            at("classic", f.address)["slide"] = TEXT_ABSOLUTE32_SIZE if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else P
        else:
            at("classic", f.address)["bind"] = (f.symbol, f.ordinal, f.addend)

    out = _export_differences(im)
    defined = {s.name: s.value for s in im.symbols if s.defined and s.external}
    for address, f in weak:
        at("compressed", address)["slide"] = P
        held = im.word_at(address)
        if f.symbol not in defined:
            out.append("0x%x: weak bind of %s, which the image does not define" % (address, f.symbol))
        elif held != defined[f.symbol] + f.addend:
            out.append("0x%x: weak bind of %s, but the location holds %s, not the image's own definition"
                       " (0x%x), which a classic loader would leave there"
                       % (address, f.symbol, "nothing" if held is None else "0x%x" % held, defined[f.symbol]))

    absolute = {address for _s, address, entry in im.pointer_slots() if entry & INDIRECT_SYMBOL_ABS}
    empty = {"slide": None, "bind": None}
    for address in sorted(set(state["compressed"]) | set(state["classic"])):
        c, k = state["compressed"].get(address, empty), state["classic"].get(address, empty)
        if c["bind"] and c["bind"][0] == STUB_BINDER:
            if k != empty or address not in absolute:
                out.append("0x%x: %s's pointer is %s by the classic information and its indirect entry is%s"
                           " INDIRECT_SYMBOL_ABS; the C libraries of 10.4 and 10.5 have no %s"
                           % (address, STUB_BINDER, _fixing_text(im, k), "" if address in absolute else " not",
                              STUB_BINDER))
            continue
        if c != k:
            out.append("0x%x: %s by the compressed information, %s by the classic"
                       % (address, _fixing_text(im, c), _fixing_text(im, k)))
    return out
