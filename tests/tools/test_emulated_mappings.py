#!/usr/bin/python3
"""The emulated Mac's memory mappings (the traps map and protect of
tools/emu/mac, behind the stand-in libSystem's mmap and mprotect), on
code of a few bytes in both slices, with no product build: each mapping
lies in the mapping area after the last, what the traps refuse they refuse,
and a page protected to nothing faults on a read, as the guard page after a
callback's arguments must.

usage: test_emulated_mappings.py [unittest arguments] (tools/ on the module path)"""

import struct
import unittest

from emu.cpu import PAGE, Died
from emu.mac.process import MAPPINGS, MAPPINGS_SIZE, Process

CODE = 0x1000000
RW, NONE = 3, 0


def reader(width, address):
    """Code that reads the word at address and returns it."""
    if width == 8:
        return b"\x48\xb8" + struct.pack("<Q", address) + b"\x48\x8b\x00\xc3"
    return b"\xa1" + struct.pack("<I", address) + b"\xc3"


class Mappings(unittest.TestCase):
    def process(self, arch):
        p = Process(arch, runtime="")
        p.cpu.map(CODE, PAGE)
        return p

    def test_traps(self):
        for arch in ("x86_64", "i386"):
            with self.subTest(arch=arch):
                p = self.process(arch)
                base = MAPPINGS[p.P]
                # (trap, arguments, result) in order: each map lies after the last.
                cases = [
                    ("map", (2 * PAGE, RW), base),
                    ("map", (PAGE, RW), base + 2 * PAGE),
                    ("map", (0, RW), 0),                              # nothing to map
                    ("map", (PAGE + 1, RW), 0),                       # not whole pages
                    ("map", (MAPPINGS_SIZE, RW), 0),                  # past the area
                    ("protect", (base + PAGE, PAGE, NONE), 0),
                    ("protect", (base, 3 * PAGE, RW), 0),              # across two mappings
                    ("protect", (base + 1, PAGE, NONE), -1),          # not page-aligned
                    ("protect", (base + 2 * PAGE, 2 * PAGE, NONE), -1),  # past what was mapped
                    ("protect", (base - PAGE, PAGE, NONE), -1),       # below the area
                ]
                for trap, arguments, expected in cases:
                    self.assertEqual(getattr(p, "_trap_" + trap)(*arguments), expected, (trap, arguments))

    def test_a_protected_page_faults_on_a_read(self):
        for arch in ("x86_64", "i386"):
            with self.subTest(arch=arch):
                p = self.process(arch)
                base = p._trap_map(2 * PAGE, RW)
                guard = base + PAGE
                self.assertEqual(p._trap_protect(guard, PAGE, NONE), 0)
                p.write(guard - p.P, b"\x2a" + bytes(p.P - 1))
                # Two functions, at two addresses: the CPU keeps the code it translated.
                p.write(CODE, reader(p.P, guard - p.P))
                p.write(CODE + 0x40, reader(p.P, guard))
                self.assertEqual(p.call(CODE), 0x2a)
                with self.assertRaises(Died) as caught:
                    p.call(CODE + 0x40)
                self.assertEqual(str(caught.exception), "invalid read of protected at 0x%x" % guard)


if __name__ == "__main__":
    unittest.main()
