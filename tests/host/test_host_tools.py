#!/usr/bin/python3
"""The host stand-in's pure parts: the naming rules, value normalization,
float texts, the comparison of views and the literals of calls on request,
each against a table of cases. The file checks' own parts are in
test_file_check_parts.py."""

import random
import struct
import tempfile
import unittest
from fractions import Fraction

from host import backends, calls, checks, lists, render, view


class ItemLists(unittest.TestCase):
    CASES = [
        ('', []),
        ('sAnimationID', []),
        ('sAnimationID, nTime', []),
        ('nParamCount, sApiDotFunction, vParam0, vParam1, ...', []),
        ('hOptCompletionObject, bOptResetParameters, kLoopMode, tGetParamsIndexes', []),
        ('sA,nB', ['"sA,nB" is not separated by ", "']),
        ('sA,  nB', ['" nB" is not separated by ", "']),
        ('..., sA', ['"..." is not the last item']),
        ('sA, sA', ['"sA" appears twice']),
        ('animationID', ['"animationID" does not begin with a kind prefix (s n b k h t v, optionally followed by Opt)']),
        ('xFoo', ['"xFoo" does not begin with a kind prefix (s n b k h t v, optionally followed by Opt)']),
        ('sopt', ['"sopt" does not begin with a kind prefix (s n b k h t v, optionally followed by Opt)']),
        ('s', ['"s" does not begin with a kind prefix (s n b k h t v, optionally followed by Opt)']),
    ]

    def test_cases(self):
        for text, problems in self.CASES:
            with self.subTest(text=text):
                self.assertEqual(checks.item_problems(text), problems)


class Names(unittest.TestCase):
    def test_function_names(self):
        for name, ok in [('setDuration', True), ('pause', True), ('SetDuration', False),
                         ('set_duration', False), ('', False), ('3d', False)]:
            with self.subTest(name=name):
                self.assertEqual(bool(checks.FUNCTION_NAME.match(name)), ok)

    def test_constant_names(self):
        for name, ok in [('kLoopModeOnce', True), ('LoopModeOnce', False), ('kloop', False), ('k', False)]:
            with self.subTest(name=name):
                self.assertEqual(bool(checks.CONSTANT_NAME.match(name)), ok)


class Values(unittest.TestCase):
    CASES = [
        (0x01, '0000803f', {'type': 'number', 'bits': '0x3f800000', 'value': 1.0}),
        (0x01, '0000803f00000000', {'type': 'number', 'bits': '0x3f800000', 'value': 1.0}),
        (0x01, '0000803f01000000', {'type': 'number', 'bits': '0x3f800000', 'value': 1.0, 'high': '01000000'}),
        (0x01, '0000807f', {'type': 'number', 'bits': '0x7f800000', 'value': 'inf'}),
        (0x00, '0000000000000000', {'type': 'nil'}),
        (0x00, '01000000', {'type': 'nil', 'payload': '01000000'}),
        (0x03, '01000000', {'type': 'boolean', 'value': True}),
        (0x02, '00000000', {'type': 'string', 'payload_null': True}),
        (0x80, '10203040', {'type': 'handle', 'payload_null': False}),
        (0x7f, 'a5a5a5a5', {'type': '0x7f', 'payload': 'a5a5a5a5'}),
    ]

    def test_cases(self):
        for tag, payload, expected in self.CASES:
            with self.subTest(tag=tag, payload=payload):
                self.assertEqual(view.value(tag, payload), expected)

    def test_float_texts(self):
        for bits, text in [(0x7f7fffff, '3.4028235e+38'), (0x358637bd, '1e-06'), (0x40490fdb, '3.1415927'),
                           (0x45a75000, '5354'), (0xbf800000, '-1'), (0x00000000, '0'), (0x7f800000, 'inf'), (0x7fc00000, 'nan')]:
            with self.subTest(bits=hex(bits)):
                self.assertEqual(render.float_text(bits), text)


class Literals(unittest.TestCase):
    # decimal text, the 32-bit float's bits it rounds to (once, ties to even)
    NUMBERS = [
        ('1', 0x3f800000), ('-0', 0x80000000), ('0.1', 0x3dcccccd), ('.5', 0x3f000000), ('5.', 0x40a00000),
        ('+2.5e-3', 0x3b23d70a), ('16777217', 0x4b800000), ('16777219', 0x4b800002),
        ('3.4028235e38', 0x7f7fffff), ('1e-45', 0x00000001), ('7e-46', 0x00000000), ('8e-46', 0x00000001),
        # 2^24 + 1 + 2^-30: a double rounds it to the tie 2^24 + 1, which the
        # float would round down to even; rounded once it goes up.
        ('16777217.000000000931322574615478515625', 0x4b800001),
        ('inf', 0x7f800000), ('-inf', 0xff800000), ('nan', 0x7fc00000),
    ]

    def test_numbers_round_once_to_the_nearest_float(self):
        for text, bits in self.NUMBERS:
            with self.subTest(text=text):
                self.assertEqual(calls.float32_bits(text), bits)

    def test_rounding_through_the_double_is_rounding_once(self):
        # Texts at, just off and far from the halfway points between floats.
        generator = random.Random(29)
        for _ in range(3000):
            bits = generator.getrandbits(31) % 0x7f7fffff
            halfway = (Fraction(calls._bits_value(bits)) + Fraction(calls._bits_value(bits + 1))) / 2
            off = Fraction(generator.choice([0, 1, -1, generator.getrandbits(40)]), 10 ** generator.randint(20, 60))
            value = halfway + off * halfway
            text = '%d.%0100d' % (value.numerator // value.denominator, value.numerator % value.denominator * 10 ** 100 // value.denominator)
            with self.subTest(text=text):
                self.assertEqual(calls.float32_bits(text), calls.rounded_once(text))

    # bits, text
    TEXTS = [(0x447a0000, '1000'), (0xc47a0000, '-1000'), (0x80000000, '-0'), (0x3b23d70a, '0.0025'),
             (0x3727c5ac, '1e-5'), (0x3fc00000, '1.5'), (0x4b800000, '16777216'), (0x7f7fffff, '3.4028235e38'),
             (0x00000001, '1e-45'), (0x5a0e1bca, '1e16'), (0x7f800000, 'inf'), (0xffc00000, '-nan')]

    def test_number_texts_are_shortest_and_repr_like(self):
        for bits, text in self.TEXTS:
            with self.subTest(bits=hex(bits)):
                self.assertEqual(calls.number_text(bits), text)

    def test_number_texts_read_back_as_the_same_float(self):
        generator = random.Random(22)
        for bits in [generator.getrandbits(32) for _ in range(2000)] + [0x7f7fffff, 1, 0x80000000]:
            if bits & 0x7f800000 == 0x7f800000:
                continue
            with self.subTest(bits=hex(bits)):
                self.assertEqual(calls.float32_bits(calls.number_text(bits)), bits)

    # call text, the call as printed back, the probe's token
    CALLS = [
        ('pkg.fn()', 'pkg.fn()', 'pkg.fn'),
        (' pkg . fn ( 1.5 , "a" , true , false , nil ) ', 'pkg.fn(1.5, "a", true, false, nil)', 'pkg.fn/n3fc00000/s61/b1/b0/z'),
        (r'p_1.f2("\\\"\n\t\r\x01\xff ~")', r'p_1.f2("\\\"\n\t\r\x01\xff ~")', 'p_1.f2/s5c220a090d01ff207e'),
        ('p.f("")', 'p.f("")', 'p.f/s'),
        ('p.f(-1e3)', 'p.f(-1000)', 'p.f/nc47a0000'),
        ('p.f(-0, nan, -inf, 3.4028235e38, 1e-45)', 'p.f(-0, nan, -inf, 3.4028235e38, 1e-45)',
         'p.f/n80000000/n7fc00000/nff800000/n7f7fffff/n00000001'),
        ('p.f(handle(0x10), handle( 7 ), handle(4294967295))', 'p.f(handle(0x10), handle(0x7), handle(0xffffffff))',
         'p.f/h00000010/h00000007/hffffffff'),
        # A text of a unit repeated at least REPEATED_FROM times is written
        # and sent as the unit and the count.
        ('p.f("ab" * 20)', 'p.f("ab" * 20)', 'p.f/r000000146162'),
        ('p.f("%s")' % ('a' * calls.REPEATED_FROM), 'p.f("a" * %d)' % calls.REPEATED_FROM,
         'p.f/r%08x61' % calls.REPEATED_FROM),
        ('p.f("a" * 3, "\\xff" * %d)' % calls.MAX_TEXT, 'p.f("aaa", "\\xff" * %d)' % calls.MAX_TEXT,
         'p.f/s616161/r%08xff' % calls.MAX_TEXT),
    ]

    def test_calls_read_print_and_encode(self):
        for text, printed, token in self.CALLS:
            with self.subTest(text=text):
                call = calls.parse_call(text)
                self.assertEqual(str(call), printed)
                self.assertEqual(call.token(), token)
                self.assertEqual(str(calls.parse_call(printed)), printed)

    # call text, a part of the error's text
    BAD_CALLS = [
        ('pkg.fn(', "column 8: expected a literal"),
        ('pkg.fn(1', "column 9: expected ')', found the end"),
        ('pkg fn()', "column 5: expected '.'"),
        ('.fn()', 'column 1: expected a package name'),
        ('pkg.fn(1,)', 'column 10: expected a literal'),
        ('pkg.fn(1 2)', "column 10: expected ')'"),
        ('pkg.fn(1.2.3)', 'column 8: expected a literal'),
        ('pkg.fn(0x10)', 'column 8: expected a literal'),
        ('pkg.fn(True)', 'column 8: expected a literal'),
        ('pkg.fn(1e39)', "column 8: 1e39 is beyond the range of the value type's numbers"),
        ('pkg.fn(-3.4028236e38)', 'column 8: -3.4028236e38 is beyond the range'),
        ('pkg.fn("a)', 'column 8: a string without its closing quote'),
        (r'pkg.fn("\q")', r'column 9: unknown escape \q'),
        (r'pkg.fn("\x4")', r'column 9: unknown escape \x'),
        (r'pkg.fn("\x00")', 'holds a zero byte'),
        ('pkg.fn("é")', r"column 9: a string holds 'é': write it as \xHH"),
        ('pkg.fn() x', "column 10: unexpected 'x'"),
        ('pkg.fn(%s)' % ', '.join(['1'] * (calls.MAX_ARGUMENTS + 1)), 'arguments: the probe passes at most'),
        ('pkg.fn(handle(4294967296))', 'column 8: handle(4294967296) is beyond 32 bits'),
        ('pkg.fn(handle(-1))', 'column 8: expected a literal'),
        ('pkg.fn(handle)', 'column 8: expected a literal'),
        ('pkg.fn("ab" * %d)' % (calls.MAX_TEXT // 2 + 1), 'column 12: a repeated text of %d bytes' % (calls.MAX_TEXT + 2)),
        ('pkg.fn("a" * 0)', 'a repeated text of 0 bytes'),
        ('pkg.fn("a" * )', "column 12: expected ')'"),
    ]

    def test_bad_calls_say_where(self):
        for text, message in self.BAD_CALLS:
            with self.subTest(text=text):
                with self.assertRaises(calls.LiteralError) as raised:
                    calls.parse_call(text)
                self.assertIn(message, str(raised.exception))

    def test_calls_files(self):
        text = ('# a comment\n\n'
                'p.f(1) -> 2   # the answer\n'
                'p.g("#") -> "#", nil, true\n'
                'p.h() ->\n')
        cases = calls.parse_calls_file(text)
        self.assertEqual([(c.line, str(c.call), [calls.value_text(v) for v in c.expected]) for c in cases],
                         [(3, 'p.f(1)', ['2']), (4, 'p.g("#")', ['"#"', 'nil', 'true']), (5, 'p.h()', [])])
        for bad, message in [('p.f(1) 2\n', 'line 1: column 8: expected ->'),
                             ('\np.f(1) -> 2,\n', 'line 2: column 13: expected a literal'),
                             ('p.f(1) -> "a\n', 'line 1: column 11: a string without its closing quote')]:
            with self.subTest(bad=bad):
                with self.assertRaises(calls.LiteralError) as raised:
                    calls.parse_calls_file(bad)
                self.assertIn(message, str(raised.exception))

    def test_results_compare_by_kind_and_bits(self):
        number = lambda text: ('number', calls.float32_bits(text))  # noqa: E731
        # expected, got, equal
        cases = [
            (number('0.1'), number('0.1'), True), (number('0'), number('-0'), False),
            (number('nan'), ('number', 0xffc00001), True), (number('1'), ('string', b'1'), False),
            (('string', b'a'), ('string', b'a'), True), (('string', b'a'), ('string', None), False),
            (('boolean', True), ('boolean', True), True), (('nil',), ('unset',), False),
        ]
        for expected, got, equal in cases:
            with self.subTest(expected=expected, got=got):
                self.assertEqual(calls.same(expected, got), equal)

    def test_result_records_give_values_and_notes(self):
        payload = lambda bits: struct.pack('<I', bits).hex() + '00000000'  # noqa: E731
        record = {'record': 'literal-call', 'index': 0, 'package': 'p', 'function': 'f', 'returned': 3, 'changed': [
            {'slot': 0, 'tag': 1, 'payload': payload(0x40400000)},
            {'slot': 1, 'tag': 2, 'payload': 'ffffffff00000000', 'text': 'caf\u00c3\u00a9\n'},
            {'slot': 3, 'tag': 3, 'payload': '0100000000000000'}], 'arguments_changed': True}
        outcome = calls.Outcome(record)
        self.assertEqual(outcome.text(), '3, "caf\\xc3\\xa9\\n", <unset>')
        self.assertEqual(outcome.notes, ['wrote result 4 (true) beyond the 3 it returned', 'the callback wrote to its arguments'])
        self.assertEqual(outcome.difference([('number', 0x40400000)]), 'expected 3, got 3, "caf\\xc3\\xa9\\n", <unset> (3 results instead of 1)')
        for changes, error in [({'missing': 'function'}, 'package "p" has no function "f"'),
                               ({'missing': 'package'}, 'the plug-in publishes no package "p"'),
                               ({'crashed': True, 'stage': 'call'}, 'the callback crashed'),
                               ({'crashed': True, 'stage': 'call', 'fault': {'function': '_ZN12_GLOBAL__N_15CrashEv', 'image': 'x.so',
                                                                             'reason': None}},
                                'the callback crashed in (anonymous namespace)::Crash() (x.so)'),
                               ({'crashed': True, 'stage': 'lookup'}, 'the plug-in crashed while the function was looked up'),
                               ({'returned': 9}, 'the callback returned 9, outside 0..8')]:
            with self.subTest(changes=changes):
                self.assertEqual(calls.Outcome(dict(record, **changes)).error, error)


class Differences(unittest.TestCase):
    def test_cases(self):
        cases = [
            ({'a': 1}, {'a': 1}, []),
            ({'a': 1}, {'a': 2}, [('.a', 1, 2)]),
            ({'a': 1}, {'a': 1.0}, [('.a', 1, 1.0)]),
            ({'a': [1, 2]}, {'a': [1]}, [('.a[1]', 2, '<missing>')]),
            ({'a': {'b': None}}, {'a': {}}, [('.a.b', None, '<missing>')]),
            ({'a': True}, {'a': 1}, [('.a', True, 1)]),
        ]
        for left, right, expected in cases:
            with self.subTest(left=left, right=right):
                self.assertEqual(list(view.differences(left, right)), expected)


class HelpTexts(unittest.TestCase):
    # the help of a function and a constant row, the list's (None: no
    # list), the result and the detail
    CASES = [
        ('Adds.', 'A mode.', None, 'passed', None),
        ('', 'A mode.', None, 'warning', '"p" function row 0 (f): the help text is empty, so script writers see no help'),
        ('Adds.', ' \t\n', None, 'warning', '"p" constant row 0 (kA): the help text is blank (" \t\n"), so'),
        (None, 'A mode.', None, 'passed', None),
        ('', 'A mode.', ('', 'A mode.'), 'passed', None),
        ('', 'A mode.', ('Adds.', 'A mode.'), 'warning', 'function row 0 (f): the help text is empty'),
    ]

    def test_cases(self):
        fn = next(c.fn for c in checks.CHECKS if c.name == 'help-texts')
        for function_help, constant_help, listed, result, detail in self.CASES:
            with self.subTest(help=(function_help, constant_help), listed=listed):
                package = {'slot': 0, 'null': False, 'crashed': False, 'name': 'p',
                           'functions': [{'index': 0, 'name': 'f', 'help': function_help}],
                           'constants': [{'index': 0, 'name': 'kA', 'help': constant_help}]}
                expected = None if listed is None else [{'name': 'p', 'functions': [{'name': 'f', 'help': listed[0]}],
                                                         'constants': [{'name': 'kA', 'help': listed[1]}]}]
                got, details = fn(checks.base.Context(view.Stream([]), {'packages': [package]}, expected)).result()
                self.assertEqual(got, result, details)
                if detail:
                    self.assertTrue(any(detail in d for d in details), details)


class FaultTexts(unittest.TestCase):
    """Where a crashed call faulted, as the checks quote the probe's record."""

    def test_cases(self):
        from host.faults import fault_text
        cases = [
            ({'crashed': True}, ''),
            ({'fault': {'function': 'FixtureStoreThroughNull', 'image': 'a.so', 'reason': 'SIGSEGV'}},
             ' in FixtureStoreThroughNull (a.so): SIGSEGV'),
            ({'fault': {'function': '_ZN12_GLOBAL__N_113CallbackCrashEiPKN4S3DX10AIVariableEPS1_', 'image': 'a.dylib',
                        'reason': None}},
             ' in (anonymous namespace)::CallbackCrash(int, S3DX::AIVariable const*, S3DX::AIVariable*) (a.dylib)'),
            ({'fault': {'function': 'GetPlugin+0x1c5', 'image': 'a.dll', 'reason': 'access violation',
                        'offset': 0x11c5, 'nearest_export': True}},
             ' near export GetPlugin+0x1c5 (a.dll): access violation'),
            ({'fault': {'function': '?Hidden@?A0x5B3FF31B@@YAHPAH@Z+0x2', 'image': 'a.dll', 'reason': 'access violation',
                        'offset': 0x1022}},
             " in int __cdecl `anonymous namespace'::Hidden(int *)+0x2 (a.dll): access violation"),
            ({'fault': {'function': None, 'image': 'a.so', 'reason': 'SIGILL'}}, ' in a.so: SIGILL'),
            ({'fault': {'function': None, 'image': None, 'reason': 'snprintf: the stand-in has no conversion %p'}},
             ': snprintf: the stand-in has no conversion %p'),
        ]
        for record, expected in cases:
            with self.subTest(record=record):
                self.assertEqual(fault_text(record), expected)


class FileKinds(unittest.TestCase):
    CASES = [
        (b'\x7fELF\x01\x01\x01', ('elf', 'ELF 32-bit')),
        (b'\x7fELF\x02\x01\x01', ('elf', 'ELF 64-bit')),
        (b'MZ\x90\x00', ('pe', 'PE')),
        (b'\xca\xfe\xba\xbe\x00\x00\x00\x02', ('macho', 'Mach-O universal')),
        (b'\xcf\xfa\xed\xfe\x07\x00\x00\x01', ('macho', 'Mach-O')),
        (b'\xce\xfa\xed\xfe\x07\x00\x00\x00', ('macho', 'Mach-O')),
        (b'#!/bin/sh\n', None),
        (b'', None),
    ]

    def test_cases(self):
        import tempfile
        for head, expected in self.CASES:
            with self.subTest(head=head), tempfile.NamedTemporaryFile() as f:
                f.write(head + b'\0' * 60)
                f.flush()
                if expected is None:
                    with self.assertRaises(backends.BackendError):
                        backends.file_kind(f.name)
                else:
                    self.assertEqual(backends.file_kind(f.name), expected)

    def test_missing_backend_is_one_line(self):
        with self.assertRaises(backends.BackendError) as e:
            backends.load('nosuchformat')
        self.assertEqual(str(e.exception), 'no backend for nosuchformat files (tools/host/backends/nosuchformat.py is missing)')


class ProbeRunner(unittest.TestCase):
    """How backends.run_probe reads a probe's records file and its output,
    limits each call and says why a probe stopped. The fake probes are shell
    scripts, given --records FILE --mark TOKEN as the real one is."""
    R = 'r="$2"; t="$4"; '
    END = R + 'echo \'{"record": "probe"}\' >"$r"; echo \'{"record": "end"}\' >>"$r"'
    ONE = R + 'echo \'{"record": "probe"}\' >"$r"'
    # A record cut short before a call, as the probe writes it.
    PENDING = ONE + '; printf \'{"record": "call", "package": 2, "function": 5, "name": "loop", "arguments": 3\' >>"$r"'
    CALL = {'record': 'call', 'package': 2, 'function': 5, 'name': 'loop', 'arguments': 3}
    CASES = [
        # shell script, records kept, stop reason (None: no probe-stopped record), the record it stopped in
        (END, ['probe', 'end'], None, None),
        (END + '; exit 3', ['probe', 'end'], 'exit status 3', None),
        (ONE + '; exit 3', ['probe'], 'exit status 3', None),
        (ONE, ['probe'], 'exit status 0', None),
        (ONE + '; kill -SEGV $$', ['probe'], 'signal 11 (SIGSEGV)', None),
        (ONE + '; exec sleep 30', ['probe'], 'timed out after 1 s', None),
        (ONE + '; printf \'{"record": "en\' >>"$r"; exit 1', ['probe'], 'exit status 1', None),
        (PENDING + '; exec sleep 30', ['probe'], 'timed out after 1 s', CALL),
        (PENDING + '; kill -SEGV $$', ['probe'], 'signal 11 (SIGSEGV)', CALL),
        # The emulated Mac ends a cut line to put its last record after it.
        (PENDING + '; echo >>"$r"; echo \'{"record": "foreign-writes"}\' >>"$r"; exit 3', ['probe', 'foreign-writes'],
         'exit status 3', CALL),
        # Records every 0.6 s for 3 s: each call stays within the limit of 1 s.
        (ONE + '; for i in 1 2 3 4 5; do sleep 0.6; echo \'{"record": "step"}\' >>"$r"; done; '
         'echo \'{"record": "end"}\' >>"$r"', ['probe'] + ['step'] * 5 + ['end'], None, None),
    ]

    def run_script(self, script, timeout):
        with tempfile.NamedTemporaryFile('w', suffix='.sh') as f:
            f.write(script)
            f.flush()
            return backends.run_probe(['sh'], f.name, [], name='fake', timeout=timeout)

    def test_stop_reasons(self):
        for script, kinds, reason, during in self.CASES:
            with self.subTest(script=script):
                records = self.run_script(script, 1)
                stopped = [r for r in records if r['record'] == 'probe-stopped']
                self.assertEqual([r['record'] for r in records if r['record'] != 'probe-stopped'], kinds)
                self.assertEqual([r['reason'] for r in stopped], [reason] if reason else [])
                if stopped:
                    self.assertIs(records[-1], stopped[0])
                    self.assertEqual(stopped[0].get('during'), during)

    def test_output_goes_to_the_record_that_printed_it(self):
        """What comes after a mark belongs to the record of that number;
        what comes before the first, to the first record; what the record
        the probe stopped in printed, to probe-stopped."""
        mark = chr(lists.probe_inputs()['limits']['OutputMark'])
        script = (self.ONE + '; echo \'{"record": "load", "ok": true}\' >>"$r"; '
                  'printf "wine says hi\\n" >&2; '
                  'printf "\\036$t:%d\\036" 1; printf "\\036$t:%d\\036" 1 >&2; printf "at load"; printf "warn" >&2; '
                  'printf "\\036$t:%d\\036" 2; printf "\\036$t:%d\\036" 2 >&2; '
                  'printf \'{"record": "entry", "name": "GetPlugin"\' >>"$r"; printf "dying" >&2; kill -SEGV $$')
        records = self.run_script(script, 5)
        self.assertEqual(mark, '\x1e')
        self.assertEqual([r.get('output') for r in records], [
            {'stderr': 'wine says hi\n'}, {'stdout': 'at load', 'stderr': 'warn'}, {'stderr': 'dying'}])
        self.assertEqual(records[-1]['during'], {'record': 'entry', 'name': 'GetPlugin'})
        self.assertEqual(view.stop_text(records[-1]), 'signal 11 (SIGSEGV), with standard error ending "dying"')

    def test_output_cannot_forge_a_mark(self):
        """Marks without the run's token, or with a number of 5000 digits,
        are the plug-in's own output, kept where it printed them."""
        forged = '\\036%d\\036'
        script = (self.ONE + '; echo \'{"record": "load", "ok": true}\' >>"$r"; '
                  'printf "\\036$t:%d\\036" 1; printf "' + forged + '" 0; printf "\\036$t:' + '9' * 5000 + '\\036"; '
                  'echo \'{"record": "end"}\' >>"$r"')
        records = self.run_script(script, 5)
        text = records[1]['output']['stdout']
        self.assertTrue(text.startswith('\x1e0\x1e\x1e'), text[:20])
        self.assertTrue(text.endswith('9' * 5000 + '\x1e'))
        self.assertNotIn('output', records[0])

    def test_flooding_output_keeps_a_head_and_a_tail(self):
        """A call that prints without end keeps capture.KEPT bytes from the
        start and from the end, and says how many it dropped."""
        from host.backends import capture
        total = 8 * capture.KEPT + 5
        script = (self.ONE + '; echo \'{"record": "load", "ok": true}\' >>"$r"; printf "\\036$t:%d\\036" 1; '
                  'printf S; head -c ' + str(total - 2) + ' /dev/zero | tr "\\0" x; printf E; '
                  'echo \'{"record": "end"}\' >>"$r"')
        records = self.run_script(script, 5)
        output = records[1]['output']
        self.assertEqual(len(output['stdout']), 2 * capture.KEPT)
        self.assertEqual(output['stdout-dropped'], total - 2 * capture.KEPT)
        self.assertEqual((output['stdout'][0], output['stdout'][-1]), ('S', 'E'))

    def test_nothing_written_is_one_line(self):
        for script, detail in [('echo usage >&2; exit 2', 'usage'), ('exit 2', 'exit status 2'),
                               ('echo dying >&2; kill -KILL $$', 'signal 9 (SIGKILL)')]:
            with self.subTest(script=script):
                with self.assertRaises(backends.BackendError) as e:
                    self.run_script(script, 5)
                self.assertEqual(str(e.exception), 'fake wrote nothing (%s)' % detail)

    def test_missing_probe_is_one_line(self):
        with self.assertRaises(backends.BackendError) as e:
            backends.run_probe([], '/nonexistent/lerpwork-probe', [], name='fake')
        self.assertEqual(str(e.exception), 'cannot run /nonexistent/lerpwork-probe: no such file')


class Ending(unittest.TestCase):
    """A tool ended by a signal while its probe runs: the probe's process
    group ends with it, its temporary directory goes, and the tool says so
    in one line with status 128 + the signal."""
    # The fake probe starts a child of its own, then waits for ever.
    PROBE = 'echo \'{"record": "probe"}\' >"$2"; sleep 1000 & sleep 1000'
    TOOL = ('import sys, host\nfrom host import backends\n'
            'host.run_command(lambda: backends.run_probe(["sh"], sys.argv[1], [], name="fake", timeout=600))\n')

    def run_ended(self, number):
        import os
        import subprocess
        import time
        with tempfile.TemporaryDirectory() as temp:
            probe = os.path.join(temp, 'probe.sh')
            with open(probe, 'w') as f:
                f.write(self.PROBE)
            work = os.path.join(temp, 'tmp')
            os.mkdir(work)
            tool = subprocess.Popen(['/usr/bin/python3', '-c', self.TOOL, probe], stderr=subprocess.PIPE, text=True,
                                    env=dict(host_environment(), TMPDIR=work))
            deadline = time.monotonic() + 60
            while not any(os.path.exists(os.path.join(work, d, 'records')) for d in os.listdir(work)):
                self.assertLess(time.monotonic(), deadline, 'the fake probe never started')
                time.sleep(0.05)
            sleepers = children_named(tool.pid, 'sleep')
            tool.send_signal(number)
            err = tool.communicate(timeout=30)[1]
            return tool.returncode, err, os.listdir(work), [p for p in sleepers if running(p)]

    def test_signals(self):
        import signal
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                status, err, left, alive = self.run_ended(number)
                self.assertEqual((status, err), (128 + number, '-c: ended by %s\n' % number.name))
                self.assertEqual((left, alive), ([], []))


def host_environment():
    import host
    return host.child_environment()


def running(pid):
    """Whether the process runs: it exists and is no zombie."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def children_named(pid, name):
    """PIDs of the descendants of pid whose command is name."""
    import os
    found, parents = [], {pid}
    for _ in range(4):
        for entry in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open('/proc/%s/stat' % entry) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                with open('/proc/%s/comm' % entry) as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if int(fields[1]) in parents:
                parents.add(int(entry))
                if comm == name and int(entry) not in found:
                    found.append(int(entry))
    return found


class RunPlaces(unittest.TestCase):
    """Where runs put things: the Wine prefix in the user's cache, whatever
    the probe; the emulated Mac's cache keeps only complete runs, keyed on
    the path too, and only the newest."""

    def test_wine_prefix(self):
        from host import wine
        from unittest import mock
        for env, want in [({'XDG_CACHE_HOME': '/c', 'HOME': '/h'}, '/c/lerpwork/wine-prefix'),
                          ({'HOME': '/h'}, '/h/.cache/lerpwork/wine-prefix'),
                          ({'WINEPREFIX': '/p', 'HOME': '/h'}, '/p')]:
            with self.subTest(env=env), mock.patch.dict('os.environ', env, clear=True):
                self.assertEqual(wine.prefix(), want)
                self.assertEqual(wine.environment()['WINEPREFIX'], want)
                self.assertIn('winedbg.exe=d', wine.environment()['WINEDLLOVERRIDES'])
        with mock.patch.dict('os.environ', {}, clear=True), self.assertRaises(OSError):
            wine.prefix()

    def test_only_complete_runs_are_kept(self):
        from host.backends import macho
        good = [{'record': 'probe'}, {'record': 'load', 'ok': True}, {'record': 'end'}]
        for records, kept in [(good, True),
                              (good[:2] + [{'record': 'probe-stopped', 'reason': 'timed out after 10 s'}], False),
                              (good + [{'record': 'probe-stopped', 'reason': 'exit status 3'}], False),
                              ([{'record': 'probe'}, {'record': 'load', 'ok': False, 'error': 'x'}, {'record': 'end'}], False),
                              (good[:2], False)]:
            with self.subTest(records=records):
                self.assertEqual(macho._complete(records), kept)

    def test_kept_run_holds_the_time_limit(self):
        """A kept run whose probe took 5 s between two records is replayed
        for a limit of 5 s or more and run again for a shorter one."""
        from unittest import mock
        from host.backends import macho
        good = [{'record': 'probe'}, {'record': 'load', 'ok': True}, {'record': 'end'}]
        made = []

        def fake_run(*arguments):
            made.append(arguments[6])
            arguments[-1]['longest'] = 5.0
            return good
        with tempfile.TemporaryDirectory() as d, mock.patch.dict('os.environ', {'XDG_CACHE_HOME': d}), \
                mock.patch.object(macho, 'run', fake_run), mock.patch.object(macho, '_inputs_digest', lambda *a: 'key'):
            for timeout in (10, 10, 5, 3, 4.9, 20):
                self.assertEqual(macho.cached_run(None, 'probe', 'lib', 'i386', 'P', 'compressed', timeout), good)
        self.assertEqual(made, [10, 3, 4.9])

    def test_cache_is_bounded_and_keyed_on_the_path(self):
        import os
        import shutil
        from host.backends import macho
        from emu.mac import process
        with tempfile.TemporaryDirectory() as d:
            for i in range(5):
                with open(os.path.join(d, '%d.json' % i), 'w') as f:
                    f.write('[]')
                os.utime(f.name, (i, i))
            macho._prune(d, kept=2)
            self.assertEqual(sorted(os.listdir(d)), ['3.json', '4.json'])
            tree = os.path.join(d, 'tree', 'tools')
            os.makedirs(os.path.join(tree, macho.RUNTIME))
            probe = os.path.join(tree, 'lerpwork-probe')
            for path in (probe, os.path.join(d, 'a.dylib')):
                with open(path, 'wb') as f:
                    f.write(b'same bytes')
            shutil.copy(os.path.join(d, 'a.dylib'), os.path.join(d, 'b.dylib'))
            digest = lambda name: macho._inputs_digest(process, probe, os.path.join(d, name), 'i386', 'P', 'compressed')
            self.assertNotEqual(digest('a.dylib'), digest('b.dylib'))
            self.assertEqual(digest('a.dylib'), digest('a.dylib'))


class Lists(unittest.TestCase):
    """The lists as lerpwork-host reads them agree with the library's own shape."""

    def test_shapes(self):
        functions, constants, objects = lists.functions(), lists.constants(), lists.engine_objects()
        self.assertTrue(functions and constants and objects)
        self.assertEqual(len({f['name'] for f in functions}), len(functions))
        self.assertEqual([m for o in objects for m in o['members'] if m[0] == 'nil'], [('nil', None)])
        ids = lists.identifiers()
        self.assertEqual(len({i for i, _ in ids}), lists.slot_count())
        self.assertEqual(sorted(s for _, s in ids), list(range(lists.slot_count())))
        self.assertEqual([(p['slot'], p['name']) for p in lists.packages()], [(0, 'instant'), (1, 'inst'), (2, 'Lerpwork')])

    def test_rows_by_name(self):
        """Expected messages name rows through {row NAME}; a name the list
        does not hold once, or a row before the first, is an error, never a
        number that matches by chance."""
        import tempfile
        with tempfile.NamedTemporaryFile('w', suffix='.inc') as f:
            f.write('// a list\nX_FUNCTION ( first, "", "", None, "" )\nX_FUNCTION ( second, "nA", "", Nil, "(x)" )\n'
                    'X_FUNCTION ( twice, "", "", None, "" )\nX_FUNCTION ( twice, "", "", None, "" )\n')
            f.flush()
            self.assertEqual(lists.expand_rows('row {row second} \\(x\\) {row second-1} {name second-1} {rows}', f.name),
                             'row 1 \\(x\\) 0 first {rows}')
            for text in ['{row third}', '{row twice}', '{row first-1}', '{name second-2}']:
                with self.subTest(text=text), self.assertRaises(ValueError):
                    lists.expand_rows(text, f.name)

    def test_c_strings(self):
        for literal, text in [('"a" "b"', 'ab'), (r'"q\"x\\"', 'q"x\\'), (r'"\x41\t"', 'A\t'), ('""', '')]:
            with self.subTest(literal=literal):
                self.assertEqual(lists._c_string(literal), text)


if __name__ == '__main__':
    unittest.main()
