#!/usr/bin/python3
"""The emulator's machine on its own (tools/emu: cpu, traps, watch), on code
of a few bytes in both widths, with no product build: arguments reach a
function in the order and place the calling convention says, a fault or a
trapped refusal ends the call (or goes to the guard), a stdcall stub removes
its arguments, the write watch sees only what it is told to.

usage: test_emu.py [unittest arguments] (tools/ on the module path)"""

import struct
import unittest

from emu.cpu import CPU, Died, Exited
from emu.targets.x86 import I386, X86_64
from emu.traps import Traps
from emu.watch import WriteWatch

CODE = 0x1000000
DATA = 0x2000000
VECTOR = 0x80

# By width: first - second (arguments 0 and 1); a read through a null
# pointer; a store of the first argument at DATA + 8; a jump to itself.
SUBTRACT = {4: bytes.fromhex("8b442404 2b442408 c3"), 8: bytes.fromhex("4889f8 4829f0 c3")}
NULL_READ = {4: bytes.fromhex("a100000000 c3"), 8: bytes.fromhex("488b042500000000 c3")}
STORE = {4: bytes.fromhex("8b442404 a3") + struct.pack("<I", DATA + 8) + b"\xc3",
         8: bytes.fromhex("48893c25") + struct.pack("<I", DATA + 8) + b"\xc3"}
LOOP = bytes.fromhex("ebfe")


# The code above is x86's, written per width.
TARGET = {4: I386, 8: X86_64}


def machine(width, code, limit=0):
    cpu = CPU(TARGET[width], limit)
    cpu.map(CODE, 0x1000)
    cpu.map(DATA, 0x1000)
    cpu.write(CODE, code)
    return cpu


class Calls(unittest.TestCase):
    def test_arguments_and_result(self):
        for width in (4, 8):
            with self.subTest(width=width):
                cpu = machine(width, SUBTRACT[width])
                self.assertEqual(cpu.call(CODE, 7, 3), 4)
                self.assertEqual(cpu.word(cpu.call(CODE, 3, 7)), (1 << 8 * width) - 4)

    def test_a_fault_ends_the_call_unless_a_guard_takes_it(self):
        for width in (4, 8):
            with self.subTest(width=width):
                cpu = machine(width, NULL_READ[width])
                with self.assertRaises(Died) as caught:
                    cpu.call(CODE)
                self.assertTrue(caught.exception.fault)
                self.assertEqual(str(caught.exception), "invalid read at 0x0 (a null pointer)")
                seen = []

                def guard(kind, reason):
                    seen.append((kind, reason))
                    cpu.result = 9
                    return CPU.RETURN_ADDRESS
                cpu.on_fault = guard
                self.assertEqual(cpu.call(CODE), 9)
                self.assertEqual(seen, [("cpu", "invalid read at 0x0 (a null pointer)")])

    def test_a_run_away_call_stops_at_its_limit(self):
        with self.assertRaises(Died) as caught:
            machine(4, LOOP, limit=1000).call(CODE)
        self.assertEqual(str(caught.exception), "stopped at 0x%x" % CODE)


class TrapsAndStubs(unittest.TestCase):
    def test_a_stub_gets_its_arguments_and_a_stdcall_one_pops_them(self):
        # i386: the caller pushes 3 then 7 and calls the stub, then returns:
        # it returns to the emulator only if the stub removed both.
        for width, popped in ((4, 8), (4, 0), (8, 0)):
            with self.subTest(width=width, popped=popped):
                stub = CODE + 0x100
                if width == 4:
                    code = bytes.fromhex("6a03 6a07 e8") + struct.pack("<i", stub - (CODE + 9)) + b"\xc3"
                    if not popped:
                        code = code[:-1] + bytes.fromhex("83c408 c3")      # cdecl: the caller removes them
                else:
                    code = bytes.fromhex("bf07000000 be03000000 e8") + struct.pack("<i", stub - (CODE + 15)) + b"\xc3"
                cpu = machine(width, code)
                traps, got = Traps(cpu, VECTOR), []
                traps.add(5, lambda a, b: got.append((a, b)) or a * b)
                cpu.write(stub, traps.stub(5, popped))
                self.assertEqual(cpu.call(CODE), 21)
                self.assertEqual(got, [(7, 3)])

    def test_a_trap_ends_the_call_by_refusing_or_exiting(self):
        def refuse():
            raise Died("the stand-in refuses")
        # (trap number the code uses, error, its text); trap 5 refuses, 7 exits, 6 is nobody's.
        cases = [(5, Died, "the stand-in refuses"), (7, Exited, "exit status 3"), (6, Died, "unknown trap 6")]
        for number, error, text in cases:
            with self.subTest(text=text):
                cpu = machine(4, b"")
                traps = Traps(cpu, VECTOR)
                traps.add(5, refuse)
                traps.add(7, lambda: cpu.stop("exit", 3))
                cpu.write(CODE, traps.stub(number))
                with self.assertRaises(error) as caught:
                    cpu.call(CODE)
                self.assertEqual(str(caught.exception), text)
                self.assertFalse(getattr(caught.exception, "fault", False))


class Watch(unittest.TestCase):
    def test_only_stores_into_the_range_by_counted_writers_are_told(self):
        for width in (4, 8):
            for low, high, counted, told in ((DATA, DATA + 16, True, [("data", DATA + 8, width)]),
                                             (DATA, DATA + 8, True, []),
                                             (DATA + 8, DATA + 9, False, [])):
                with self.subTest(width=width, range=(low - DATA, high - DATA), counted=counted):
                    cpu, seen = machine(width, STORE[width]), []
                    WriteWatch(cpu, lambda *w: seen.append(w), lambda pc: counted and pc >= CODE).watch(low, high, "data")
                    cpu.call(CODE, 0x1234)
                    self.assertEqual(seen, told)
                    self.assertEqual(cpu.ptr(DATA + 8), 0x1234)


if __name__ == "__main__":
    unittest.main()
