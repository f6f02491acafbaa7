#!/usr/bin/python3
"""The Mach-O module of tools/host on its own: its number and opcode-stream
codecs, the in-place move of lazy binds, the fat-file reader, and the
rewrite of an image the link step makes with it.

usage: test_macho.py LIBRARY [unittest arguments]

LIBRARY is the built universal file. tools/ must be on the module path, for the package host (the test sets PYTHONPATH)."""

import os
import struct
import sys
import unittest

from host import macho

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
    # (stream, the rebases it stands for) in the forms a linker may write.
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
        self.assertFalse(any(at for at, _done in macho.bind_opcodes(stream, 4, "weak_bind")
                             if stream[at] & 0xF0 in (0x10, 0x20, 0x30)))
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
            out += bytes([0x71]) + macho.to_uleb(0x560 + 4 * i) + bytes([0x11, 0x40]) + name.encode() + b"\0"
            out += bytes([0x90, 0x00])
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
                image = macho.Image(blob)
                segments = []
                for seg in image.segments:
                    copy = macho.Segment(seg.name, seg.vmaddr, seg.vmsize, seg.fileoff, seg.filesize, seg.maxprot,
                                         seg.initprot, seg.flags, seg.sections)
                    copy.content = blob[seg.fileoff:seg.fileoff + seg.filesize]
                    segments.append(copy)
                self.assertEqual(macho.build_image(image, segments, {}), blob)


if __name__ == "__main__":
    LIBRARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
