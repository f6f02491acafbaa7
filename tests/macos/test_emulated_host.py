#!/usr/bin/python3
"""What a macOS host sees of the built dylib, in the emulated Mac.

usage: test_emulated_host.py LIBRARY [unittest arguments]

LIBRARY is a thin slice or the fat file; the macOS probe and its run time
are found above it (tools/lerpwork-probe, tools/macos-runtime/). (That the
host view of each slice equals the other builds' is a test of the final
stage, across.host.views-equal in tests/across.)"""

import copy
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest


ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
import emulated_library
import loader_faults
import macho
from host import lists, view
from host.backends import macho as backend
from emu.mac import process
from emu.mac import __main__ as emulator

from emulated_library import (DIRECT_CALLS, PACKAGE_SLOTS, PLUGIN_SLOTS, Plugin, facts, load_facts,
                              load_order_problems, patched, records, records_of, runtime, thin_images)

LIBRARY = ""


class Loading(unittest.TestCase):
    """Load order and exit handling, as the dynamic loader would see them."""

    def test_initialisers_run_in_unit_order_and_engine_objects_are_complete_before_the_plugin_object(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                self.assertEqual(load_order_problems(facts(arch, blob)), [])

    def test_the_destructor_is_registered_once_with_the_instance_and_the_image_as_owner(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                atexit = facts(arch, blob)["atexit"]
                self.assertEqual(len(atexit), 1, atexit)
                self.assertEqual(atexit, [{"function": atexit[0]["function"],
                                           "argument_is_instance": True, "owner_is_image": True}])
                self.assertIn("LerpworkD", atexit[0]["function"] or "")

    def test_load_allocates_one_block_per_package_and_nothing_else(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                self.assertEqual(len(facts(arch, blob)["allocations"]), len(lists.packages()))

    def test_after_load_the_direct_call_object_holds_the_rows_callbacks_and_values(self):
        functions, constants = len(lists.functions()), len(lists.constants())
        slot = next(p["slot"] for p in lists.packages() if p["name"] == "Lerpwork")
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                pl = Plugin(arch, blob)
                pl.initialise()
                m, P, V = pl.p, pl.P, 2 * pl.P
                direct = pl.symbol(DIRECT_CALLS)
                plugin = pl.pointer(m.call(pl.symbol("_GetPlugin")))
                package = pl.vcall(plugin, PLUGIN_SLOTS["GetAIPackageAt"], slot)
                rows = [pl.vcall(package, PACKAGE_SLOTS["GetFunctionAt"], i) for i in range(functions)]
                self.assertEqual([m.ptr(direct + i * P) for i in range(functions)], [m.ptr(r + P) for r in rows])
                rows = [pl.vcall(package, PACKAGE_SLOTS["GetConstantAt"], i) for i in range(constants)]
                members = [m.read(direct + functions * P + i * V, V) for i in range(constants)]
                values = [m.read(r + P, V) for r in rows]
                self.assertEqual([(v[0], v[P:]) for v in members], [(v[0], v[P:]) for v in values])

    def test_every_pointer_slot_is_written_by_a_rebase_or_a_bind(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                # A slot no fix-up writes keeps what the linker left there,
                # typically 0: a null owner for the exit handler, say.
                self.assertEqual(macho.Image(blob).unfixed_pointers(), [])

    def test_exit_handlers_run_for_their_own_image_only_and_delete_the_packages_in_slot_order(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                pl = Plugin(arch, blob)
                pl.initialise()
                plugin = pl.pointer(pl.p.call(pl.symbol("_GetPlugin")))
                packages = [pl.vcall(plugin, PLUGIN_SLOTS["GetAIPackageAt"], i) for i in range(len(lists.packages()))]
                freed = []
                pl.on_entry(pl.library_symbol("libSystem", "_free"), lambda a: freed.append(a[0]))
                finalize = pl.library_symbol("libSystem", "___cxa_finalize")
                pl.p.call(finalize, pl.lib.header + 0x1000)
                self.assertEqual(freed, [], "a handler of another image ran")
                pl.p.call(finalize, pl.lib.header)
                self.assertEqual(freed, packages)
                pl.p.call(finalize, pl.lib.header)
                self.assertEqual(freed, packages, "a handler ran twice")


class Host(unittest.TestCase):
    """The shared host checks pass in every slice."""

    def host_json(self, path):
        out = subprocess.run([os.path.join(ROOT, "tools", "lerpwork-host"), "--json", path],
                             capture_output=True, text=True)
        self.assertIn(out.returncode, (0, 1), out.stderr)
        doc = json.loads(out.stdout)
        return doc if isinstance(doc, list) else [doc]

    def test_every_check_passes_for_every_slice(self):
        for document in self.host_json(LIBRARY):
            with self.subTest(slice=document["build"].get("slice")):
                bad = [c for c in document["checks"] if c["result"] not in ("passed",)]
                self.assertEqual(bad, [])
                self.assertTrue(document["view"]["complete"])
                self.assertEqual(document["build"]["platform"], "macos-emulated")


class ForeignWrites(unittest.TestCase):
    """The emulator's foreign-writes records go into the probe's stream at
    the phase boundaries, however its writes cut the lines."""

    STREAM = (b'{"record": "probe", "format": 1}\n'
              b'{"record": "step", "name": "plugin"}\n'
              b'{"record": "get-plugin", "null": false}\n'
              b'{"record": "step", "name": "engine-api"}\n'
              b'{"record": "register", "case": "known", "changed": []}\n')
    END = b'{"record": "end"}\n'

    class Counts:
        """Stands in for Process.take_foreign_writes: the counts of each phase, in order."""

        def __init__(self, phases):
            self.phases = list(phases)

        def take_foreign_writes(self):
            return self.phases.pop(0) if self.phases else {}

    def run_stream(self, data, cut, phases):
        observer = emulator.ForeignWrites(self.Counts(phases))
        out = b"".join(observer.interleave(data[i:i + cut]) for i in range(0, len(data), cut))
        return [json.loads(line) for line in (out + observer.close()).decode().splitlines()]

    def test_a_record_closes_each_phase_wherever_the_writes_cut_the_lines(self):
        phases = [{}, {"program": 2}, {"/usr/lib/libSystem.B.dylib": 1, "program": 5}]
        want = [(None, []), ("plugin", [{"image": "program", "count": 2}]),
                ("engine-api", [{"image": "/usr/lib/libSystem.B.dylib", "count": 1}, {"image": "program", "count": 5}])]
        for ended in (True, False):
            data = self.STREAM + (self.END if ended else b"")
            for cut in (len(data), 1, 7, 30):
                with self.subTest(ended=ended, cut=cut):
                    records = self.run_stream(data, cut, phases)
                    self.assertEqual([(r["step"], r["writes"]) for r in records if r["record"] == "foreign-writes"], want)
                    kinds = [r["record"] for r in records]
                    # Before each step record and before the end, or last when the stream has no end.
                    self.assertEqual(kinds[1:3], ["foreign-writes", "step"])
                    self.assertEqual(kinds[4:6], ["foreign-writes", "step"])
                    self.assertEqual(kinds[-2:], ["foreign-writes", "end"] if ended else ["register", "foreign-writes"])
                    self.assertEqual([r for r in records if r["record"] != "foreign-writes"],
                                     [json.loads(line) for line in data.decode().splitlines()])

    def test_a_cut_last_line_is_kept_and_a_program_that_printed_nothing_gets_no_record(self):
        observer = emulator.ForeignWrites(self.Counts([]))
        self.assertEqual(observer.close(), b"")
        cut = self.STREAM + b'{"record": "call", "pack'
        observer = emulator.ForeignWrites(self.Counts([]))
        text = observer.interleave(cut) + observer.close()
        self.assertTrue(text.endswith(b'{"record": "call", "pack\n{"record": "foreign-writes", "step": "engine-api", "writes": []}\n'),
                        text)

    def test_the_library_gets_one_record_per_phase_and_writes_nothing_foreign(self):
        for label, stream in backend.records(LIBRARY):
            with self.subTest(slice=label, library="Lerpwork"):
                observed = [r for r in stream if r["record"] == "foreign-writes"]
                self.assertEqual([r["step"] for r in observed],
                                 [None] + [r["name"] for r in stream if r["record"] == "step"])
                self.assertEqual([r for r in observed if r["writes"]], [])


class OrderCheck(unittest.TestCase):
    """The load-order check flags each fault planted in real loader facts."""

    PLANTED = [
        ("initialisers swapped", lambda l: l["initialisers"].reverse(), "initialisers ran as"),
        ("an engine object filled late", lambda l: l["writes"]["S3DX::hud"].update(last=10 ** 9),
         "written after the plug-in object"),
        ("an engine object filled by another unit", lambda l: l["writes"]["S3DX::math"].update(initialisers=[0, 2]),
         "S3DX::math was written by initialisers"),
        ("an engine object left empty", lambda l: l["writes"]["S3DX::user"].update(writes=0),
         "engine package objects were filled"),
        ("the direct-call object reset by its own unit",
         lambda l: l["writes"]["Lerpwork (direct calls)"].update(initialisers=[0, 3]), "direct-call object"),
        ("the table pointer set twice", lambda l: l["writes"]["GUID_Lerpwork::__pS3DXEAPIMI"].update(writes=2),
         "table pointer"),
        ("no plug-in object", lambda l: l["writes"]["Lerpwork::__oInstance"].update(writes=0), "not built"),
    ]

    def test_planted_faults_are_flagged(self):
        arch, blob = thin_images()[0]
        loader = facts(arch, blob)
        self.assertEqual(load_order_problems(loader), [])
        for name, plant, expected in self.PLANTED:
            with self.subTest(fault=name):
                broken = copy.deepcopy(loader)
                plant(broken)
                problems = load_order_problems(broken)
                self.assertTrue(any(expected in p for p in problems), problems)


class BrokenImages(unittest.TestCase):
    """Faults planted in a copy of each slice; the emulated Mac must show each."""

    def loads_clean(self, arch):
        """The unplanted slice must load and unload cleanly, or a planted fault proves nothing."""
        stream = [r for label, r in records(LIBRARY) if (label or arch) == arch][0]
        self.assertEqual(stream[1], {"record": "load", "ok": True})
        self.assertEqual(stream[-1], {"record": "end"})
        self.assertFalse([r for r in stream if r.get("crashed")])

    @staticmethod
    def rename_atexit(blob, im):
        off, size = im.dyld_info["lazy_bind"]
        at = blob.index(b"___cxa_atexit\0", off, off + size)
        return [(at, b"___cxa_atexiX")]

    @staticmethod
    def atexit_from_libstdcxx(blob, im):
        off, size = im.dyld_info["lazy_bind"]
        at = blob.index(b"___cxa_atexit\0", off, off + size)
        assert (blob[at - 1] & macho.OPCODE_MASK == macho.BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM
                and blob[at - 2] & macho.OPCODE_MASK == macho.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM), \
            "ordinal opcode not where expected"
        ordinal = [d["name"] for d in im.dylibs].index("/usr/lib/libstdc++.6.dylib") + 1
        return [(at - 2, bytes([macho.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | ordinal]))]

    def test_an_import_the_platform_does_not_provide_fails_the_load(self):
        cases = [
            ("an unknown name", self.rename_atexit, "Symbol not found: ___cxa_atexiX"),
            ("the wrong library", self.atexit_from_libstdcxx,
             "___cxa_atexit (expected in: /usr/lib/libstdc++.6.dylib)"),
        ]
        for arch, blob in thin_images():
            for name, plant, error in cases:
                with self.subTest(slice=arch, fault=name):
                    self.loads_clean(arch)
                    stream = records_of(patched(blob, plant(blob, macho.Image(blob))))
                    self.assertEqual(stream[1]["ok"], False)
                    self.assertIn(error, stream[1]["error"])

    def test_initialisers_out_of_order_are_seen(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                im = macho.Image(blob)
                sec = im.sections_of_type(macho.S_MOD_INIT_FUNC_POINTERS)[0]
                P = im.pointer_size
                first = blob[sec.offset:sec.offset + P]
                last = blob[sec.offset + sec.size - P:sec.offset + sec.size]
                swapped = patched(blob, [(sec.offset, last), (sec.offset + sec.size - P, first)])
                self.assertIn("initialisers ran as ['Lerpwork', 'inst', 'instant', 'Plugin']",
                              load_order_problems(load_facts(arch, swapped)))

    def test_a_pointer_left_unrebased_is_caught(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                self.loads_clean(arch)
                im = macho.Image(blob)
                # Drop every rebase: the first pointer the image follows still
                # holds its unslid address.
                off, _size = im.dyld_info["rebase"]
                broken = patched(blob, [(off, b"\x00")])
                self.assertTrue(macho.Image(broken).unfixed_pointers())
                stream = records_of(broken)
                failed = [r for r in stream if r.get("crashed") or r.get("ok") is False
                          or r["record"] == "probe-stopped"]
                self.assertTrue(failed, "an image without its rebases ran clean")

    def test_a_release_of_memory_the_heap_did_not_hand_out_is_caught(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                pl = Plugin(arch, blob)
                pl.initialise()
                plugin = pl.pointer(pl.p.call(pl.symbol("_GetPlugin")))
                # The deleting destructor of the static plug-in object releases
                # the packages, then hands operator delete a block the heap
                # never gave out.
                with self.assertRaises(process.Died) as caught:
                    pl.vcall(plugin, PLUGIN_SLOTS["~Plugin deleting"])
                self.assertIn("free of a block that malloc did not return", str(caught.exception))


class StandIns(unittest.TestCase):
    """The run time's stand-ins do what they claim, and what they do not
    implement ends the call with a fault instead of a made-up value."""

    def test_what_the_stand_ins_do_not_implement_faults_loudly(self):
        arch, blob = thin_images()[0]
        pl = Plugin(arch, blob)
        text = process.ARGUMENTS
        pl.p.write(text, b"%-8.3a\0%Lg\0")
        buffer = text + 64
        snprintf = pl.library_symbol("libSystem", "_snprintf")
        cases = [
            ("snprintf %a", lambda: pl.p.call(snprintf, buffer, 32, text), "snprintf: the stand-in has no conversion %-8.3a"),
            ("snprintf %Lg", lambda: pl.p.call(snprintf, buffer, 32, text + 7), "snprintf: the stand-in has no long double"),
            ("_Unwind_Resume", lambda: pl.p.call(pl.library_symbol("libgcc_s", "__Unwind_Resume"), 0),
             "_Unwind_Resume"),
            ("pure virtual", lambda: pl.p.call(pl.library_symbol("libstdc++", "___cxa_pure_virtual")),
             "pure virtual"),
        ]
        for name, call, reason in cases:
            with self.subTest(function=name):
                with self.assertRaises(process.Died) as caught:
                    call()
                self.assertIn(reason, str(caught.exception))

    def test_files_are_read_and_written_through_the_emulator(self):
        """fopen "r"/"rb" reads the build machine's file, "w"/"wb" makes or
        empties it and writes it (the probe's records file); any other mode
        is a fault, never a file emptied that was meant to be read or
        appended to."""
        arch, blob = thin_images()[0]
        pl = Plugin(arch, blob)
        fopen, fread, fclose, fputs, fflush = (pl.library_symbol("libSystem", n)
                                               for n in ("_fopen", "_fread", "_fclose", "_fputs", "_fflush"))
        content = bytes(range(256)) * 20
        with tempfile.NamedTemporaryFile() as f, tempfile.TemporaryDirectory() as d:
            f.write(content)
            f.flush()
            written = os.path.join(d, "written")
            at = process.ARGUMENTS
            pl.p.write(at, f.name.encode() + b"\0rb\0a\0w\0" + written.encode() + b"\0line\n\0")
            path, read_mode, append_mode = at, at + len(f.name) + 1, at + len(f.name) + 4
            write_mode, written_path = append_mode + 2, append_mode + 4
            text = written_path + len(written) + 1
            buffer = process.ARGUMENTS + 0x1000
            stream = pl.pointer(pl.p.call(fopen, path, read_mode))
            self.assertNotEqual(stream, 0)
            # Items of 3 bytes: the last, incomplete one does not count.
            self.assertEqual(pl.pointer(pl.p.call(fread, buffer, 3, 2000, stream)), len(content) // 3)
            self.assertEqual(pl.p.read(buffer, len(content)), content)
            self.assertEqual(pl.pointer(pl.p.call(fread, buffer, 1, 16, stream)), 0)
            self.assertEqual(pl.p.call(fclose, stream) & 0xFFFFFFFF, 0)
            with self.assertRaises(process.Died) as caught:
                pl.p.call(fopen, path, append_mode)
            self.assertIn("reading (mode", str(caught.exception))
            with open(f.name, "rb") as again:
                self.assertEqual(again.read(), content)
            out = pl.pointer(pl.p.call(fopen, written_path, write_mode))
            self.assertNotEqual(out, 0)
            pl.p.call(fputs, text, out)
            pl.p.call(fflush, out)
            with open(written, "rb") as back:
                self.assertEqual(back.read(), b"line\n")
        missing = process.ARGUMENTS + 0x800
        pl.p.write(missing, b"/nonexistent/lerpwork\0")
        self.assertEqual(pl.pointer(pl.p.call(fopen, missing, read_mode)), 0)
        self.assertEqual(pl.pointer(pl.p.call(fopen, missing, write_mode)), 0)

    def test_a_fault_is_located_in_its_function_and_image(self):
        arch, blob = thin_images()[0]
        pl = Plugin(arch, blob)
        text = process.ARGUMENTS
        pl.p.write(text, b"%p\0")
        with self.assertRaises(process.Died) as caught:
            pl.p.call(pl.library_symbol("libSystem", "_snprintf"), text + 64, 32, text, 0)
        function, image, reason = pl.p.last_fault
        self.assertEqual((image, reason), ("the stand-in libSystem.B.dylib", "snprintf: the stand-in has no conversion %p"))
        self.assertIn(function, ("snprintf", "vsnprintf"))
        self.assertIn("(in %s, the stand-in libSystem.B.dylib)" % function, str(caught.exception))
        # A fault of the CPU, by the faulting instruction: strlen reads
        # through a null pointer; a call to address 0 lies in no image.
        with self.assertRaises(process.Died) as caught:
            pl.p.call(pl.library_symbol("libSystem", "_strlen"), 0)
        self.assertEqual(pl.p.last_fault, ("strlen", "the stand-in libSystem.B.dylib",
                                           "invalid read at 0x0 (a null pointer)"))
        with self.assertRaises(process.Died) as caught:
            pl.p.call(0)
        self.assertEqual(pl.p.last_fault[:2], (None, None))
        self.assertNotIn("(in ", str(caught.exception))

    def test_snprintf_conversions_the_probe_uses(self):
        arch, blob = thin_images()[0]
        pl = Plugin(arch, blob)
        snprintf = pl.library_symbol("libSystem", "_snprintf")
        out = process.ARGUMENTS + 0x1000
        cases = [(b"%s|%5s|%-4s|", [b"ab", b"cd", b"e"], "ab|   cd|e   |"),
                 (b"\\u%04x %02x", [0x1f, 0xa5], "\\u001f a5"),
                 (b"%u %d %x", [4294967295, -7, 0xbeef], "4294967295 -7 beef"),
                 (b"%zu%%", [300], "300%")]
        for fmt, args, expected in cases:
            with self.subTest(format=fmt):
                at, values = process.ARGUMENTS, []
                pl.p.write(at, fmt + b"\0")
                at += len(fmt) + 1
                for a in args:
                    if isinstance(a, bytes):
                        pl.p.write(at, a + b"\0")
                        values.append(at)
                        at += len(a) + 1
                    else:
                        values.append(a)
                n = pl.p.call(snprintf, out, 64, process.ARGUMENTS, *values) & 0xFFFFFFFF
                self.assertEqual(pl.p.cstring(out).decode(), expected)
                self.assertEqual(n, len(expected))


class LoaderRules(unittest.TestCase):
    """The loader's load-time rules: each slice keeps them, and a copy with
    one fault planted is refused before anything is mapped, with the reason
    of the rule it breaks, as a real load failure."""

    def test_every_rule_has_a_planted_fault(self):
        self.assertEqual({rule for _n, rule, _a, _p in loader_faults.FAULTS}, {r.name for r in macho.RULES})

    def test_each_slice_keeps_every_rule_of_both_modes(self):
        for arch, blob in thin_images():
            for mode in macho.MODES:
                with self.subTest(slice=arch, mode=mode):
                    self.assertEqual(macho.load_problems(macho.Image(blob), mode), [])

    def test_a_planted_fault_is_refused_with_its_rules_reason(self):
        for arch, blob in thin_images():
            for name, rule, arches, plant in loader_faults.FAULTS:
                if arch not in arches:
                    continue
                with self.subTest(slice=arch, fault=name):
                    mode = loader_faults.mode_of(rule)
                    broken = loader_faults.planted(blob, plant)
                    first = macho.load_problems(macho.Image(broken), mode)[0]
                    self.assertEqual(first.rule, rule, first.reason)
                    with self.assertRaises(process.LoadError) as caught:
                        process.Process(arch, runtime(), mode).load_data("Lerpwork.dylib", broken)
                    self.assertEqual(str(caught.exception), first.reason)

    def test_the_host_command_reports_a_refused_slice_as_a_load_failure(self):
        arch, blob = thin_images()[-1]
        broken = loader_faults.planted(blob, loader_faults.text_rebase_unflagged if arch == "i386"
                                       else loader_faults.rebase_into_text)
        probe = backend.probe_for(LIBRARY)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "Lerpwork.dylib")
            with open(path, "wb") as f:
                f.write(broken)
            out = subprocess.run([os.path.join(ROOT, "tools", "lerpwork-host"), "--probe", probe, path],
                                 capture_output=True, text=True)
        self.assertEqual(out.returncode, 2, out.stdout)
        self.assertIn("refuses slice %s (load rule fixup-protection): rebase at __TEXT" % arch, out.stderr)
        self.assertIn("writes into __TEXT", out.stderr)


def without_compressed_info(blob):
    """A copy of the slice whose LC_DYLD_INFO is a command no loader knows
    and none must understand: only the classic information is left."""
    im = macho.Image(blob)
    pos = next(pos for cmd, pos, _ in im.commands if cmd in (macho.LC_DYLD_INFO, macho.LC_DYLD_INFO_ONLY))
    return patched(blob, [(pos, struct.pack("<I", loader_faults.UNKNOWN_COMMAND))])


class ClassicLoading(unittest.TestCase):
    """The loaders of 10.4 and 10.5 read only the classic link-edit
    information (relocations and the indirect symbol table) of every image;
    loaded from it, each slice must give the host what it gives a loader of
    the compressed information."""

    def test_the_host_view_from_the_classic_information_equals_the_compressed_one(self):
        for (label, compressed), (_label, classic) in zip(records(LIBRARY), records(LIBRARY, "classic")):
            with self.subTest(slice=label):
                self.assertEqual(classic[1], {"record": "load", "ok": True})
                self.assertEqual(view.build_view(view.Stream(classic)), view.build_view(view.Stream(compressed)))

    def test_a_slice_with_the_classic_information_alone_loads_the_same(self):
        for (arch, blob), (_label, compressed) in zip(thin_images(), records(LIBRARY)):
            with self.subTest(slice=arch):
                stripped = without_compressed_info(blob)
                refused = records_of(stripped)
                self.assertEqual(refused[1]["ok"], False, "the compressed mode loaded it without LC_DYLD_INFO")
                classic = records_of(stripped, "classic")
                self.assertEqual(view.build_view(view.Stream(classic)), view.build_view(view.Stream(compressed)))

    def test_a_pointer_the_local_relocations_miss_is_caught(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                # Without its local relocations (and nothing to compare them
                # with), the first pointer the image follows is unslid.
                im = macho.Image(blob)
                pos = next(pos for cmd, pos, _ in im.commands if cmd == macho.LC_DYSYMTAB)
                broken = patched(without_compressed_info(blob), [(pos + 8 + 4 * 17, struct.pack("<I", 0))])
                self.assertEqual(macho.load_problems(macho.Image(broken), "classic"), [])
                stream = records_of(broken, "classic")
                failed = [r for r in stream if r.get("crashed") or r.get("ok") is False
                          or r.get("record") == "probe-stopped"]
                self.assertTrue(failed, "an image without its local relocations ran clean")


POOL_SIZE = lists.string_pool_size()


class StringPool(unittest.TestCase):
    """The string pool through what the slices export of it: GetStringPoolBuffer
    and the pool's three statics, read and set as a host or another module
    would."""

    # (cursor before, bytes asked for, offset of the piece or None for null, cursor after)
    CASES = [
        ("first request after load", 0, 10, 0, 10),
        ("0 bytes give the current position", 100, 0, 100, 100),
        ("0 bytes at the end", POOL_SIZE, 0, POOL_SIZE, POOL_SIZE),
        ("ends exactly at the end", POOL_SIZE - 32, 32, POOL_SIZE - 32, POOL_SIZE),
        ("one byte more wraps", POOL_SIZE - 31, 32, 0, 32),
        ("one byte after the end wraps", POOL_SIZE, 1, 0, 1),
        ("the whole pool at once", 0, POOL_SIZE, 0, POOL_SIZE),
        ("the whole pool by wrapping", 100, POOL_SIZE, 0, POOL_SIZE),
        ("one byte more than the pool", 100, POOL_SIZE + 1, None, 100),
        ("one byte more than the pool, at the start", 0, POOL_SIZE + 1, None, 0),
    ]

    def plugin(self, arch, blob):
        pl = Plugin(arch, blob)
        statics = {name: pl.symbol("__ZN4S3DX10AIVariable%d%sE" % (len(name), name))
                   for name in ("pStringPool", "iStringPoolSize", "iStringPoolCursor")}
        get = pl.symbol("__ZN4S3DX10AIVariable19GetStringPoolBufferEj")
        self.assertNotIn(None, list(statics.values()) + [get])
        return pl, statics, get

    def u32(self, pl, address):
        return struct.unpack("<I", pl.p.read(address, 4))[0]

    def test_the_statics_hold_their_values_before_any_code_runs(self):
        for arch, blob in thin_images():
            with self.subTest(slice=arch):
                pl, statics, _get = self.plugin(arch, blob)
                pool = pl.p.ptr(statics["pStringPool"])
                self.assertEqual((self.u32(pl, statics["iStringPoolSize"]), self.u32(pl, statics["iStringPoolCursor"])),
                                 (POOL_SIZE, 0))
                self.assertEqual(pl.p.read(pool, POOL_SIZE), bytes(POOL_SIZE))
                pl.initialise()
                self.assertEqual((pl.p.ptr(statics["pStringPool"]), self.u32(pl, statics["iStringPoolSize"]),
                                  self.u32(pl, statics["iStringPoolCursor"])), (pool, POOL_SIZE, 0))

    def test_requests(self):
        for arch, blob in thin_images():
            pl, statics, get = self.plugin(arch, blob)
            pl.initialise()
            pool = pl.p.ptr(statics["pStringPool"])
            for name, cursor, n, piece, after in self.CASES:
                with self.subTest(slice=arch, case=name):
                    pl.p.write(statics["iStringPoolCursor"], struct.pack("<I", cursor))
                    pl.p.write(pool + POOL_SIZE - 64, b"\x5a" * 64)
                    got = pl.pointer(pl.p.call(get, n))
                    self.assertEqual(got, 0 if piece is None else pool + piece)
                    self.assertEqual(self.u32(pl, statics["iStringPoolCursor"]), after)
                    # The pool hands bytes out and never clears any: a wrap
                    # leaves the skipped tail as it was.
                    if piece is not None and piece + n <= POOL_SIZE - 64:
                        self.assertEqual(pl.p.read(pool + POOL_SIZE - 64, 64), b"\x5a" * 64)


if __name__ == "__main__":
    LIBRARY = emulated_library.LIBRARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
