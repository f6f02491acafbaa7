#!/usr/bin/python3
"""The Mach-O package (tools/macho) on its own: its number and opcode-stream
codecs, the in-place move of lazy binds, the fat-file reader, and the
writer's rewrites, on small images the test builds itself (SmallImage): no
product build is needed.

usage: test_macho.py [--library LIBRARY] [unittest arguments]

With --library (the built universal file), the class BuiltFile alone runs
instead: it checks the link step's output, its slices and exports, and that
laying its images out again changes nothing. tools/ must be on the module path, for the package
macho (the test sets PYTHONPATH)."""

import os
import struct
import sys
import tempfile
import unittest

import macho
from macho import format as F

LIBRARY = None


def rebase(segment, offset, type_=macho.REBASE_TYPE_POINTER):
    return macho.Fixup("rebase", segment, offset, type_)


def bind(kind, symbol, ordinal, segment, offset, addend=0, flags=0):
    return macho.Fixup(kind, segment, offset, macho.BIND_TYPE_POINTER, symbol, ordinal, addend, flags)


def key(fixups):
    return sorted((f.kind, f.segment, f.offset, f.type, f.symbol, f.ordinal, f.addend, f.flags) for f in fixups)


class Numbers(unittest.TestCase):
    def test_leb128(self):
        cases = [(b"\x00", 0, 0), (b"\x7f", 127, -1), (b"\x80\x01", 128, 128), (b"\xe5\x8e\x26", 624485, 624485),
                 (b"\xc0\xbb\x78", 1973696, -123456)]
        for raw, u, s in cases:
            with self.subTest(raw=raw.hex()):
                self.assertEqual(macho.uleb(raw, 0), (u, len(raw)))
                self.assertEqual(macho.sleb(raw, 0), (s, len(raw)))
        for broken in (b"\x80\x80", b""):
            with self.subTest(broken=broken.hex()):
                with self.assertRaises(macho.MachOError):
                    macho.uleb(broken, 0)

    def test_round_trips(self):
        for value in (0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 0x837DC, 0xFFFFFFFF):
            with self.subTest(value=value):
                self.assertEqual(macho.uleb(macho.to_uleb(value) + b"\xff", 0), (value, len(macho.to_uleb(value))))
        for value in (0, 1, -1, 8, 63, 64, -64, -65, 0x7FFFFFFF, -0x80000000):
            with self.subTest(value=value):
                self.assertEqual(macho.sleb(macho.to_sleb(value), 0)[0], value)

    def test_a_padded_uleb_reads_the_same_and_keeps_its_width(self):
        for value, width in ((0, 3), (5, 2), (0x80, 4), (0x3FFF, 2)):
            with self.subTest(value=value, width=width):
                raw = macho.to_uleb(value, width)
                self.assertEqual(macho.uleb(raw, 0), (value, width))


class Rebases(unittest.TestCase):
    # (stream, the rebases it stands for) in the forms a linker may write,
    # as bytes: vectors written apart from the format table, so that a wrong
    # opcode value there shows here.
    CASES = [
        ("one pointer", bytes([0x11, 0x21, 0x00, 0x51, 0x00]), [(1, 1, 0)]),
        ("the older linker's form, one entry per pointer",
         bytes([0x11, 0x21, 0x10, 0x51, 0x11, 0x21, 0x20, 0x51, 0x00, 0x00]), [(1, 1, 0x10), (1, 1, 0x20)]),
        ("a run of three", bytes([0x11, 0x21, 0x08, 0x53, 0x00]), [(1, 1, 8), (1, 1, 12), (1, 1, 16)]),
        ("uleb count, then skipping", bytes([0x11, 0x20, 0x00, 0x60, 0x03, 0x80, 0x02, 0x04, 0x00]),
         [(1, 0, 0), (1, 0, 4), (1, 0, 8), (1, 0, 12), (1, 0, 20)]),
        ("add address then rebase", bytes([0x11, 0x21, 0x00, 0x70, 0x04, 0x51, 0x00]), [(1, 1, 0), (1, 1, 8)]),
        ("scaled address step", bytes([0x12, 0x23, 0x00, 0x42, 0x51, 0x00]), [(2, 3, 8)]),
    ]

    def test_decode(self):
        for name, stream, rebases in self.CASES:
            with self.subTest(name):
                self.assertEqual([(f.type, f.segment, f.offset) for f in macho.decode_rebases(stream, 4)], rebases)

    def test_encode_then_decode_gives_the_same_rebases(self):
        mixed = [(2, 0, 0x4926), (2, 0, 0x492C), (1, 1, 0), (1, 1, 0x8327C), (1, 3, 0)]
        long_run = [(1, 1, 0x100 + 4 * i) for i in range(40)] + [(1, 1, 0x400)]
        for rebases in [r for _, _, r in self.CASES] + [mixed, long_run]:
            with self.subTest(rebases=rebases):
                fixups = [rebase(seg, off, t) for t, seg, off in rebases]
                self.assertEqual(key(macho.decode_rebases(macho.encode_rebases(fixups, 4), 4)), key(fixups))

    def test_an_unknown_opcode_is_refused(self):
        with self.assertRaises(macho.MachOError):
            macho.decode_rebases(bytes([0x11, 0x21, 0x00, 0x91]), 4)


class Bounds(unittest.TestCase):
    """A count read from a stream is checked against what the image can
    hold before it is looped over: segments 0 and 1 of 0x100 bytes, and at
    most 0x20 pointers of 4 bytes for a stream."""
    HUGE = macho.to_uleb(1 << 40)
    CASES = [
        # name, rebase (True) or bind stream, stream, the fix-ups it makes or None when refused
        ("a run that fills its segment, more than a stream may make", True, bytes([0x11, 0x21, 0x00, 0x60, 0x40, 0x00]),
         None),
        ("a run of 2^40 rebases", True, bytes([0x11, 0x21, 0x00, 0x60]) + HUGE + bytes([0x00]), None),
        ("2^40 rebases, skipping", True, bytes([0x11, 0x21, 0x00, 0x80]) + HUGE + bytes([0x00, 0x00]), None),
        ("a run past its segment's end", True, bytes([0x11, 0x21, 0xF0, 0x01, 0x60, 0x05, 0x00]), None),
        ("a run in a segment the image lacks", True, bytes([0x11, 0x25, 0x00, 0x60, 0x02, 0x00]), None),
        ("a run within its segment", True, bytes([0x11, 0x21, 0x00, 0x60, 0x20, 0x00]), 0x20),
        ("one pointer too many in a stream", True, bytes([0x11, 0x20, 0x00, 0x60, 0x20, 0x21, 0x00, 0x51, 0x00]), None),
        ("a number of 71 bits", True, bytes([0x11, 0x21]) + bytes([0x80] * 10) + bytes([0x01, 0x51, 0x00]), None),
        ("a number padded past 64 bits", True, bytes([0x11, 0x21]) + bytes([0x80] * 10) + bytes([0x00, 0x51, 0x00]), 1),
        ("a run of 2^40 binds", False,
         bytes([0x11, 0x40]) + b"_f\0" + bytes([0x51, 0x71, 0x00, 0xC0]) + HUGE + bytes([0x00, 0x00]), None),
        ("a run of binds within its segment", False,
         bytes([0x11, 0x40]) + b"_f\0" + bytes([0x51, 0x71, 0x00, 0xC0, 0x04, 0x00, 0x00]), 4),
    ]

    def test_counts(self):
        for name, rebases, stream, made in self.CASES:
            with self.subTest(name):
                room = macho.Room([0x100, 0x100], 0x20)
                decode = (lambda: macho.decode_rebases(stream, 4, room)) if rebases else (
                    lambda: macho.decode_binds(stream, 4, "bind", room))
                if made is None:
                    with self.assertRaises(macho.MachOError):
                        decode()
                else:
                    self.assertEqual(len(decode()), made)


class Binds(unittest.TestCase):
    def test_the_older_linkers_stream_decodes_to_its_binds(self):
        name = b"__ZTVN10__cxxabiv117__class_type_infoE"
        stream = (bytes([0x11, 0x40]) + name + b"\0" + bytes([0x51, 0x60, 0x08, 0x71, 0xCC, 0xE5, 0x20, 0x90]) +
                  bytes([0x12, 0x40]) + b"dyld_stub_binder\0" + bytes([0x51, 0x60, 0x00, 0x71, 0xD4, 0xEF, 0x20, 0x90, 0x00]))
        self.assertEqual(key(macho.decode_binds(stream, 4)), key([
            bind("bind", name.decode(), 1, 1, 0x832CC, addend=8),
            bind("bind", "dyld_stub_binder", 2, 1, 0x837D4)]))

    def test_encode_then_decode_keeps_every_bind(self):
        binds = [bind("bind", "__ZTVN10__cxxabiv120__si_class_type_infoE", 1, 1, 0x832D4, addend=8),
                 bind("bind", "__ZTVN10__cxxabiv120__si_class_type_infoE", 1, 1, 0x832E8, addend=8),
                 bind("bind", "___gxx_personality_v0", 1, 3, 4),
                 bind("bind", "dyld_stub_binder", 2, 1, 0x837D4),
                 bind("bind", "_negative_addend", 3, 1, 0x10, addend=-4),
                 bind("bind", "_flat", macho.BIND_SPECIAL_DYLIB_FLAT_LOOKUP, 1, 0x20),
                 bind("bind", "_far_library", 20, 1, 0x24),
                 bind("bind", "_weak_import", 1, 1, 0x28, flags=macho.BIND_SYMBOL_FLAGS_WEAK_IMPORT)]
        self.assertEqual(key(macho.decode_binds(macho.encode_binds(binds), 4)), key(binds))

    def test_a_weak_bind_stream_names_no_library(self):
        weak = [bind("weak_bind", "__ZTIN4S3DX6PluginE", 0, 2, 0x78)]
        stream = macho.encode_binds(weak, weak=True)
        library = (F.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM, F.BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB,
                   F.BIND_OPCODE_SET_DYLIB_SPECIAL_IMM)
        self.assertFalse(any(at for at, _done in macho.bind_opcodes(stream, 4, "weak_bind")
                             if stream[at] & F.OPCODE_MASK in library))
        self.assertEqual(key(macho.decode_binds(stream, 4, "weak_bind")), key(weak))

    def test_grouping_makes_the_stream_shorter_than_one_name_per_bind(self):
        same = [bind("bind", "__ZTVN10__cxxabiv117__class_type_infoE", 1, 1, 0x100 + 8 * i, addend=8) for i in range(5)]
        self.assertLess(len(macho.encode_binds(same)), 2 * len(same[0].symbol))


class LazyBinds(unittest.TestCase):
    """Lazy binds move to another segment in place: a stub helper names each
    entry by its offset in the stream."""

    def stream(self):
        out = bytearray()
        for i, name in enumerate(("__Znwm", "___cxa_atexit")):
            out += bytes([F.BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1]) + macho.to_uleb(0x560 + 4 * i)
            out += bytes([F.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | 1, F.BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM])
            out += name.encode() + b"\0" + bytes([F.BIND_OPCODE_DO_BIND, F.BIND_OPCODE_DONE])
        return bytes(out)

    def test_entries_keep_their_offsets_and_move_to_the_new_place(self):
        old = self.stream()
        before = macho.decode_binds(old, 4, "lazy_bind")
        moved = macho.move_lazy_binds(old, 4, lambda seg, off: (seg + 1, off - 0x500))
        after = macho.decode_binds(moved, 4, "lazy_bind")
        self.assertEqual(len(moved), len(old))
        self.assertEqual([(f.symbol, f.lazy_offset) for f in after], [(f.symbol, f.lazy_offset) for f in before])
        self.assertEqual([(f.segment, f.offset) for f in after], [(2, 0x60), (2, 0x64)])

    def test_an_offset_that_needs_more_room_is_refused(self):
        with self.assertRaises(macho.MachOError):
            macho.move_lazy_binds(self.stream(), 4, lambda seg, off: (seg, off + 0x4000))


class Relocations(unittest.TestCase):
    # (entry, its bytes): r_symbolnum in the low 24 bits of the second word,
    # then r_pcrel, r_length (2 bits), r_extern, r_type (4 bits).
    CASES = [
        ("i386 local pointer in section 2", macho.Relocation(0x52A6, 2, False, 2), "a6520000" "02000004"),
        ("x86_64 external pointer to symbol 229", macho.Relocation(0xD8, 229, True, 3), "d8000000" "e500000e"),
        ("a high section ordinal and address", macho.Relocation(0x7FFFFFF0, 0xFFFFFF, False, 3), "f0ffff7f" "ffffff06"),
    ]

    def test_encode_and_decode(self):
        for name, entry, raw in self.CASES:
            with self.subTest(name):
                self.assertEqual(macho.encode_relocations([entry]).hex(), raw)
                back, = macho.decode_relocations(bytes.fromhex(raw))
                self.assertEqual((back.address, back.symbolnum, back.extern, back.length, back.type, back.pcrel,
                                  back.scattered), (entry.address, entry.symbolnum, entry.extern, entry.length, 0,
                                                    False, False))

    def test_what_has_no_plain_entry_is_refused(self):
        for name, entry in [("an address with the scattered bit", macho.Relocation(0x80000000, 1, False, 2)),
                            ("a negative address", macho.Relocation(-8, 1, False, 3)),
                            ("a symbol index past 24 bits", macho.Relocation(0, 1 << 24, True, 3))]:
            with self.subTest(name):
                with self.assertRaises(macho.MachOError):
                    macho.encode_relocations([entry])

    def test_a_scattered_entry_is_read_as_such_and_a_torn_table_refused(self):
        scattered, = macho.decode_relocations(struct.pack("<II", 0x80000000 | 2 << 28 | 0x1234, 0x5000))
        self.assertTrue(scattered.scattered)
        with self.assertRaises(macho.MachOError):
            macho.decode_relocations(bytes(12))


class Package(unittest.TestCase):
    def test_the_type_checkers_names_are_the_packages(self):
        """__init__.pyi gives the type checker the package's names by
        importing the modules that __init__.py gathers them from: the same
        modules, in the same order."""
        with open(os.path.join(os.path.dirname(macho.__file__), "__init__.pyi")) as f:
            stub = [line.split()[1] for line in f if line.startswith("from ")]
        self.assertEqual(stub, ["." + m.__name__.rsplit(".", 1)[1] for m in macho._MODULES])


class Files(unittest.TestCase):
    def test_not_macho(self):
        for data in (b"", b"\x7fELF" + bytes(60), struct.pack(">II", macho.FAT_MAGIC, 1) + bytes(20),
                     struct.pack(">II", macho.FAT_MAGIC, 1000)):
            with self.subTest(data=data[:8].hex()):
                with self.assertRaises(macho.MachOError):
                    [macho.Image(b) for _l, b in macho.slices(data)]

    def test_load_commands_running_past_their_room_are_refused(self):
        header = struct.pack("<IiiIIII", macho.MH_MAGIC, macho.CPU_TYPE_I386, 3, macho.MH_DYLIB, 1, 8, 0)
        with self.assertRaises(macho.MachOError):
            macho.Image(header + struct.pack("<II", macho.LC_SYMTAB, 24))


def export_trie(exports):
    """An exports trie of {name: offset}: a root with one edge per name to a
    terminal node (flags 0)."""
    nodes, edges = [], b""
    for name, offset in exports.items():
        body = macho.to_uleb(0) + macho.to_uleb(offset)
        nodes.append((name, macho.to_uleb(len(body)) + body + b"\0"))
    root_size = 2 + sum(len(n.encode()) + 1 + 2 for n, _ in nodes)   # children at two-byte ULEBs
    at = root_size
    for name, node in nodes:
        edges += name.encode() + b"\0" + macho.to_uleb(at, 2)
        at += len(node)
    return b"\0" + bytes([len(nodes)]) + edges + b"".join(node for _n, node in nodes)


# Where the small image's segments lie (small_image): __TEXT, __DATA, __LINKEDIT.
SMALL_TEXT, SMALL_DATA, SMALL_LINKEDIT = 0x0, 0x1000, 0x2000
# The small image's symbols: the two exports (out of name order), then the
# imports, all of library 1; and the exports' (section, address).
SMALL_NAMES = ["_ownFunction", "_ownData", "_free", "_malloc", "_memcpy", F.STUB_BINDER]
SMALL_DEFINED = {"_ownFunction": (1, 0x800), "_ownData": (2, SMALL_DATA)}


def small_image(is64, extra_commands=()):
    """A small dylib as a linker writes one, with compressed link-edit
    information only: __TEXT (__text), __DATA (__data with a rebased pointer
    and a bind with an addend, non-lazy pointers to dyld_stub_binder and
    _free, a lazy pointer to _memcpy, zero fill), __LINKEDIT. The exported
    symbols are out of name order, as the classic information must not
    leave them. extra_commands: raw load commands put after the others."""
    P = 8 if is64 else 4
    segments = _small_segments(is64)
    placed, body = _small_linkedit(P, _small_dyld_info(P) + _small_symbols(is64))
    segments[2].filesize = len(body)
    commands = [s.pack(is64) for s in segments] + _small_commands(P, placed) + list(extra_commands)
    loadcmds = b"".join(commands)
    cpu = F.CPU_TYPE_X86_64 if is64 else F.CPU_TYPE_I386
    header = struct.pack("<7I", F.MH_MAGIC_64 if is64 else F.MH_MAGIC, cpu, 3, F.MH_DYLIB, len(commands),
                         len(loadcmds), F.MH_NOUNDEFS | F.MH_DYLDLINK | F.MH_TWOLEVEL) + (b"\0" * 4 if is64 else b"")
    word = "<Q" if is64 else "<I"
    out = bytearray(SMALL_LINKEDIT + len(body))
    out[:len(header) + len(loadcmds)] = header + loadcmds
    out[0x800:0x810] = b"\xc3" * 0x10
    struct.pack_into(word, out, SMALL_DATA + P, 0x800)          # rebased: _ownFunction
    struct.pack_into(word, out, SMALL_DATA + 4 * P, 0x808)      # the lazy pointer, to its stub helper
    out[SMALL_LINKEDIT:] = body
    return bytes(out)


def _small_segments(is64):
    """The small image's segments and sections, __LINKEDIT's file size still 0."""
    P = 8 if is64 else 4
    data = SMALL_DATA
    sections = [
        macho.Section("__TEXT", "__text", 0x800, 0x10, 0x800, 4, flags=0x80000400),
        macho.Section("__DATA", "__data", data, 2 * P, data, 3),
        macho.Section("__DATA", "__got", data + 2 * P, 2 * P, data + 2 * P, 3,
                      flags=F.S_NON_LAZY_SYMBOL_POINTERS, reserved1=0),
        macho.Section("__DATA", "__la_symbol_ptr", data + 4 * P, P, data + 4 * P, 3,
                      flags=F.S_LAZY_SYMBOL_POINTERS, reserved1=2),
        macho.Section("__DATA", "__bss", data + 0x100, 0x10, 0, 3, flags=F.S_ZEROFILL),
    ]
    rx, rw = F.VM_PROT_READ | F.VM_PROT_EXECUTE, F.VM_PROT_READ | F.VM_PROT_WRITE
    return [macho.Segment("__TEXT", SMALL_TEXT, 0x1000, 0, 0x1000, rx, rx, sections=sections[:1]),
            macho.Segment("__DATA", data, 0x1000, 0x1000, 0x1000, rw, rw, sections=sections[1:]),
            macho.Segment("__LINKEDIT", SMALL_LINKEDIT, 0x1000, 0x2000, 0, F.VM_PROT_READ, F.VM_PROT_READ)]


def _small_dyld_info(P):
    """[(piece, bytes)] of the compressed information: rebase, bind, weak
    bind, lazy bind, exports trie."""
    def bind(symbol, offset, addend=0):
        return macho.Fixup("bind", 1, offset, F.BIND_TYPE_POINTER, symbol, 1, addend)
    rebase = macho.encode_rebases([macho.Fixup("rebase", 1, off, F.REBASE_TYPE_POINTER) for off in (P, 4 * P)], P)
    binds = macho.encode_binds([bind("_malloc", 0, 8), bind(F.STUB_BINDER, 2 * P), bind("_free", 3 * P)])
    lazy = (bytes([F.BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1]) + macho.to_uleb(4 * P)
            + bytes([F.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | 1, F.BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM])
            + b"_memcpy\0" + bytes([F.BIND_OPCODE_DO_BIND, F.BIND_OPCODE_DONE]))
    trie = export_trie({"_ownData": SMALL_DATA - SMALL_TEXT, "_ownFunction": 0x800})
    return [("rebase", rebase), ("bind", binds), ("weak_bind", b""), ("lazy_bind", lazy), ("export", trie)]


def _small_symbols(is64):
    """[(piece, bytes)] of the symbol table, the indirect symbol table (the
    non-lazy pointers', then the lazy pointer's) and the string table."""
    strings = b"\0" + b"".join(n.encode() + b"\0" for n in SMALL_NAMES)
    symbols = b""
    for n in SMALL_NAMES:
        strx = strings.index(b"\0" + n.encode() + b"\0") + 1
        if n in SMALL_DEFINED:
            sect, value = SMALL_DEFINED[n]
            symbols += struct.pack(F.NLIST_FORMAT[is64], strx, F.N_SECT | F.N_EXT, sect, 0, value)
        else:
            symbols += struct.pack(F.NLIST_FORMAT[is64], strx, F.N_UNDF | F.N_EXT, 0, 1 << 8, 0)
    index = {n: i for i, n in enumerate(SMALL_NAMES)}
    indirect = struct.pack("<3I", index[F.STUB_BINDER], index["_free"], index["_memcpy"])
    return [("symbols", symbols), ("indirect", indirect), ("strings", strings)]


def _small_linkedit(P, pieces):
    """({piece: (file offset or 0 when empty, size)}, __LINKEDIT's bytes):
    the pieces in order, each aligned to the pointer size."""
    placed, body = {}, bytearray()
    for name, piece in pieces:
        body += bytes(-len(body) % P)
        placed[name] = (SMALL_LINKEDIT + len(body) if piece else 0, len(piece))
        body += piece
    return placed, body


def _small_commands(P, placed):
    """The load commands after the segments': the install name, libSystem,
    the compressed information, the symbol tables and the minimum macOS."""
    install = b"/usr/local/lib/small.dylib\0"
    system = b"/usr/lib/libSystem.B.dylib\0"

    def dylib(cmd, name):
        size = -(-(24 + len(name)) // P) * P
        return struct.pack("<6I", cmd, size, 24, 2, 1 << 16, 1 << 16) + name.ljust(size - 24, b"\0")
    return [
        dylib(F.LC_ID_DYLIB, install), dylib(F.LC_LOAD_DYLIB, system),
        struct.pack("<12I", F.LC_DYLD_INFO_ONLY, 48, *[v for n in F.DYLD_INFO_PIECES for v in placed[n]]),
        struct.pack("<6I", F.LC_SYMTAB, 24, placed["symbols"][0], len(SMALL_NAMES), *placed["strings"]),
        struct.pack("<20I", F.LC_DYSYMTAB, 80, 0, 0, 0, 2, 2, 4, 0, 0, 0, 0, 0, 0, placed["indirect"][0], 3,
                    0, 0, 0, 0),
        struct.pack("<4I", F.LC_VERSION_MIN_MACOSX, 16, 10 << 16 | 4 << 8, 10 << 16 | 13 << 8),
    ]


def fat(*thin):
    """A fat file of the thin images, each on a page."""
    entries, at = [], macho.PAGE
    for blob in thin:
        cpu, sub = struct.unpack_from("<II", blob, 4)
        entries.append(struct.pack(">IIIII", cpu, sub, at, len(blob), 12))
        at += macho.page_up(len(blob))
    out = bytearray(struct.pack(">II", F.FAT_MAGIC, len(thin)) + b"".join(entries))
    for blob in thin:
        out += bytes(macho.page_up(len(out)) - len(out)) + blob
    return bytes(out)


def both_modes_problems(data):
    image = macho.Image(data)
    return [p for mode in macho.MODES for p in macho.load_problems(image, mode)]


def relaid(blob):
    """The image laid out again by build_image, from what it holds."""
    image = macho.Image(blob)
    segments = []
    for seg in image.segments:
        copy = macho.Segment(seg.name, seg.vmaddr, seg.vmsize, seg.fileoff, seg.filesize, seg.maxprot,
                             seg.initprot, seg.flags, seg.sections)
        copy.content = blob[seg.fileoff:seg.fileoff + seg.filesize]
        segments.append(copy)
    return macho.build_image(image, segments, {})


class SmallImage(unittest.TestCase):
    """The writer's rewrites on small images built here, in both slices'
    forms."""

    ARCHES = (("x86_64", True), ("i386", False))

    def test_the_image_reads_back(self):
        for arch, is64 in self.ARCHES:
            with self.subTest(arch):
                image = macho.Image(small_image(is64))
                self.assertEqual(image.arch, arch)
                self.assertEqual(image.exports(), {"_ownData": (0, 0x1000), "_ownFunction": (0, 0x800)})
                self.assertEqual(sorted((f.kind, f.symbol, f.addend) for f in image.compressed_fixups()
                                        if f.symbol), [("bind", "_free", 0), ("bind", "_malloc", 8),
                                                       ("bind", F.STUB_BINDER, 0), ("lazy_bind", "_memcpy", 0)])
                self.assertEqual([p.rule for p in macho.load_problems(image, "compressed")], [])

    def test_the_classic_information_agrees_with_the_compressed(self):
        """Before: a classic loader finds no relocations and the exports out
        of order. After add_classic_info: both loader modes accept it, each
        location fixed the same way under either (both-kinds-agree)."""
        for arch, is64 in self.ARCHES:
            with self.subTest(arch):
                before = small_image(is64)
                self.assertIn("both-kinds-agree", [p.rule for p in both_modes_problems(before)])
                self.assertIn("export-order", [p.rule for p in both_modes_problems(before)])
                after = macho.add_classic_info(before)
                self.assertEqual(both_modes_problems(after), [])
                image = macho.Image(after)
                self.assertNotIn(F.LC_DYLD_INFO_ONLY, [cmd for cmd, _p, _s in image.commands])
                self.assertEqual(len(image.relocations("local")), 2)
                self.assertEqual([(r.extern, image.symbols[r.symbolnum].name) for r in image.relocations("external")],
                                 [(True, "_malloc")])
                self.assertEqual(image.word_at(0x1000), 8, "the addend is held in the location")

    def test_laying_an_image_out_again_changes_nothing(self):
        for arch, is64 in self.ARCHES:
            with self.subTest(arch):
                written = macho.set_header_flags(macho.add_classic_info(small_image(is64)))
                self.assertEqual(relaid(written), written)

    def test_the_header_flags(self):
        flags = macho.Image(macho.set_header_flags(small_image(True))).flags
        self.assertEqual(flags, F.MH_NOUNDEFS | F.MH_DYLDLINK | F.MH_TWOLEVEL | F.MH_WEAK_DEFINES | F.MH_BINDS_TO_WEAK)
        with self.assertRaises(macho.MachOError):
            macho.set_header_flags(b"\x7fELF" + bytes(60))

    def test_a_load_command_the_writer_does_not_know_is_refused(self):
        """A command that may point into the file, which the new layout
        moves: the writer refuses the image, naming the command and (through
        rewrite_file) the file; one it carries unchanged passes."""
        uuid = struct.pack("<II", F.LC_UUID, 24) + bytes(range(16))
        cases = [("a kind no loader knows", 0x7A, "load command 0x7a at"),
                 ("LC_MAIN, an entry point's file offset", F.LC_MAIN, "load command 0x80000028 (LC_MAIN) at"),
                 ("chained fix-ups", F.LC_DYLD_CHAINED_FIXUPS, "(LC_DYLD_CHAINED_FIXUPS)")]
        with tempfile.TemporaryDirectory() as work:
            for name, cmd, text in cases:
                with self.subTest(name):
                    path = os.path.join(work, "planted.dylib")
                    planted = small_image(True, [uuid, struct.pack("<4I", cmd, 16, 0, 0)])
                    with open(path, "wb") as f:
                        f.write(planted)
                    with self.assertRaises(macho.MachOError) as caught:
                        macho.rewrite_file(path, macho.add_classic_info)
                    self.assertIn(text, str(caught.exception))
                    self.assertTrue(str(caught.exception).startswith(path + ": "), str(caught.exception))
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), planted, "the refused file was changed")
            carried = macho.add_classic_info(small_image(True, [uuid]))
            self.assertIn(uuid, carried)

    def test_a_fat_file_of_the_two(self):
        data = fat(small_image(True), small_image(False))
        self.assertEqual([label for label, _o, _s in macho.fat_slices(data)], ["x86_64", "i386"])
        self.assertEqual([macho.Image(blob).arch for _label, blob in macho.slices(data)], ["x86_64", "i386"])

class BuiltFile(unittest.TestCase):
    """The link step's output (--library)."""

    def test_the_universal_file(self):
        with open(LIBRARY, "rb") as f:
            data = f.read()
        self.assertEqual([label for label, _o, _s in macho.fat_slices(data)], ["x86_64", "i386"])
        for label, blob in macho.slices(data):
            with self.subTest(slice=label):
                image = macho.Image(blob)
                self.assertEqual(image.arch, label)
                exports = image.exports()
                for name in ("_GetPlugin", "__ZN8Lerpwork11__oInstanceE", "__ZN4S3DX3hudE",
                             "__ZN13GUID_Lerpwork13__pS3DXEAPIMIE"):
                    self.assertIn(name, exports)

    def test_laying_out_the_link_steps_images_again_changes_nothing(self):
        """The link step lays both slices out with build_image; doing it
        again from what the file holds must give the same bytes, or the
        layout depends on something other than the image."""
        with open(LIBRARY, "rb") as f:
            data = f.read()
        for label, blob in macho.slices(data):
            with self.subTest(slice=label):
                self.assertEqual(relaid(blob), blob)


def load_tests(loader, tests, pattern):
    """BuiltFile only with --library, and then alone."""
    wanted = [BuiltFile] if LIBRARY else [Numbers, Rebases, Bounds, Binds, LazyBinds, Relocations, Package, Files,
                                          SmallImage]
    return unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in wanted)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--library"]:
        LIBRARY = os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    unittest.main()
