#!/usr/bin/python3
"""The careless calls' pure parts: the table of values, the calls drawn from
it and from a seed, and the runner that makes calls in isolation, against
a probe played by a table of what each call does."""

import math
import struct
import unittest

from host import calling, calls, careless, lists, view


def bits_value(bits):
    return struct.unpack('<f', struct.pack('<I', bits))[0]


class Table(unittest.TestCase):
    def setUp(self):
        self.table = careless.values()

    def test_every_value_reads_back_from_how_it_is_written(self):
        for v in self.table:
            with self.subTest(name=v.name):
                self.assertEqual(calls.parse_value(calls.value_text(v.value)), v.value)

    def test_one_kind_row_per_kind_of_the_value_type(self):
        kinds = [v.value[0] for v in self.table if v.role == 'kind']
        self.assertEqual(sorted(kinds), sorted(view.TAG_NAMES.values()))
        self.assertEqual(len({v.name for v in self.table}), len(self.table))

    def test_the_odd_values_a_careless_script_sends(self):
        # Pinned on purpose: the values the host tool promises to try.
        values = [v.value for v in self.table]
        strings = [v[1] for v in values if v[0] == 'string']
        numbers = [v[1] for v in values if v[0] == 'number']
        self.assertIn(b'', strings)
        self.assertIn(lists.probe_inputs()['limits']['MaxText'], [len(s) for s in strings])
        self.assertTrue(any(not _utf8(s) for s in strings))
        for bits in (0, 0x80000000, 0x7f800000, 0xff800000, 0x7f7fffff, 0xff7fffff, 1):
            self.assertIn(bits, numbers)
        self.assertTrue(any(math.isnan(bits_value(b)) for b in numbers))

    def test_a_malformed_row_names_its_line(self):
        import tempfile
        for row, message in [('x kind - 1 2\n', 'column 3: unexpected'), ('x odd - 1\n', 'ROLE one of kind, edge'),
                             ('x kind\n', 'expected NAME ROLE PREFIXES LITERAL')]:
            with self.subTest(row=row), tempfile.NamedTemporaryFile('w', suffix='.txt') as f:
                f.write('# comment\n' + row)
                f.flush()
                with self.assertRaises(ValueError) as raised:
                    careless.values(f.name)
                self.assertIn(':2: ', str(raised.exception))
                self.assertIn(message, str(raised.exception))


def _utf8(data):
    try:
        data.decode('utf-8')
        return True
    except UnicodeDecodeError:
        return False


class TableCalls(unittest.TestCase):
    def setUp(self):
        self.table = careless.values()
        self.kind = {v.value[0]: v.value for v in self.table if v.role == 'kind'}

    def arguments(self, inputs):
        return [c.arguments for c in careless.table_calls('p', 'f', inputs, self.table)]

    def test_counts_around_the_list(self):
        # a parameter list, the arguments of calls that must be among its calls
        s, n, h = self.kind['string'], self.kind['number'], self.kind['handle']
        for inputs, wanted in [
                ('', [[], [n]]),
                ('sName', [[], [s], [s, n]]),
                ('sName, nB', [[], [s], [s, n], [s, n, n]]),
                ('hObject, tList, ...', [[], [h], [h, h], [h, h, n]])]:
            with self.subTest(inputs=inputs):
                made = self.arguments(inputs)
                for arguments in wanted:
                    self.assertTrue(arguments in made, arguments)
                self.assertIn(careless.MOST_ARGUMENTS, [len(a) for a in made])
                self.assertTrue(all(len(a) <= careless.MOST_ARGUMENTS for a in made))

    def test_each_value_in_each_position(self):
        made = self.arguments('sName, nB, bC')
        fill = [self.kind['string'], self.kind['number'], self.kind['boolean']]
        for position in range(3):
            for v in self.table:
                with self.subTest(position=position, value=v.name):
                    self.assertTrue(fill[:position] + [v.value] + fill[position + 1:] in made)

    def test_each_call_once_and_as_typed(self):
        for inputs in ('', 'sName, nB', 'nParamCount, sApiDotFunction, vParam0, vParam1, ...'):
            made = careless.table_calls('pkg', 'fn', inputs, self.table)
            with self.subTest(inputs=inputs):
                self.assertEqual(len({str(c) for c in made}), len(made))
                for c in made:
                    again = calls.parse_call(str(c))
                    self.assertEqual((again.arguments, again.token()), (c.arguments, c.token()))


class RandomCalls(unittest.TestCase):
    ROWS = [('pkg', 'a', 'sName'), ('pkg', 'b', ''), ('pkg', 'c', 'nA, nB, ...')]

    def texts(self, rows, seed, count=30):
        return [str(c) for c in careless.plan(rows, seed, count, table_too=False)]

    def test_a_seed_gives_the_same_calls_and_another_seed_others(self):
        self.assertEqual(self.texts(self.ROWS, 7), self.texts(self.ROWS, 7))
        self.assertNotEqual(self.texts(self.ROWS, 7), self.texts(self.ROWS, 8))

    def test_a_function_draws_the_same_calls_whatever_the_others(self):
        alone = self.texts(self.ROWS[2:], 7)
        self.assertEqual(self.texts(self.ROWS, 7)[-len(alone):], alone)

    def test_random_calls_are_calls_a_person_can_type(self):
        for c in careless.plan(self.ROWS, 3, 200, table_too=False):
            with self.subTest(call=str(c)):
                self.assertLessEqual(len(c.arguments), careless.MOST_ARGUMENTS)
                self.assertEqual(calls.parse_call(str(c)).token(), c.token())


class FakeProbe:
    """A probe run in call mode, played from a table {token: what the call
    does in each image}: "ok", "crash" (the probe goes on) or "hang" (the
    probe is stopped there). Records every run it is asked for."""

    LABELS = ('x86_64', 'i386')

    def __init__(self, does):
        self.does, self.runs = does, []

    def __call__(self, tokens, label):
        self.runs.append((label, list(tokens)))
        return [(lab, self.records(tokens, lab)) for lab in (self.LABELS if label is None else (label,))]

    def records(self, tokens, label):
        out, name = [{'record': 'get-plugin', 'null': False}], None
        for position, token in enumerate(tokens):
            # A token that leaves out the name calls the function of the one before.
            token = name + token if token.startswith('/') else token
            name = token.split('/')[0]
            does = self.does.get(token, 'ok')
            does = does.get(label, 'ok') if isinstance(does, dict) else does
            if does == 'hang':
                return out + [{'record': 'probe-stopped', 'reason': 'timed out after 3 s',
                               'during': {'record': 'literal-call', 'index': position, 'package': 'p'}}]
            out.append({'record': 'literal-call', 'index': position, 'crashed': does == 'crash', 'token': token}
                       if does == 'crash' else {'record': 'literal-call', 'index': position, 'returned': 0, 'token': token})
        return out + [{'record': 'end'}]


def wanted(*texts):
    return [calls.parse_call(t) for t in texts]


class Isolation(unittest.TestCase):
    def test_a_crash_or_a_hang_is_that_call_and_the_next_runs_in_a_fresh_process(self):
        made = wanted('p.f(1)', 'p.f(2)', 'p.g()', 'p.h(3)', 'p.h(4)')
        tokens = [c.token() for c in made]
        probe = FakeProbe({tokens[1]: 'crash', tokens[3]: {'i386': 'hang'}})
        out = dict(calling.isolated(probe, made))
        self.assertEqual(list(out), list(FakeProbe.LABELS))
        self.assertEqual([r.get('token') for r in out['x86_64']], tokens)
        self.assertTrue(out['x86_64'][1]['crashed'])
        self.assertEqual(out['i386'][3]['stopped'], 'timed out after 3 s')
        self.assertEqual(out['i386'][4]['token'], tokens[4])
        # every image starts again after the crash, and i386 after its hang
        sent = lambda *made_now: calling.tokens(made, made_now)  # noqa: E731
        self.assertEqual(probe.runs, [(None, sent(0, 1, 2, 3, 4)), ('x86_64', sent(2, 3, 4)), ('i386', sent(2, 3, 4)),
                                      ('i386', sent(4))])
        self.assertEqual(probe.runs[0][1][:2], [tokens[0], '/n40000000'])
        self.assertEqual(calls.Outcome(out['i386'][3]).error, 'the call hung: timed out after 3 s')

    def test_after_a_fault_the_rest_of_that_function_can_be_left(self):
        made = wanted('p.f(1)', 'p.f(2)', 'p.g()', 'p.f(3)')
        probe = FakeProbe({made[0].token(): 'hang'})
        out = dict(calling.isolated(probe, made, drop_after_fault=True))
        for label in FakeProbe.LABELS:
            self.assertEqual([r and (r.get('stopped') or r.get('token')) for r in out[label]],
                             ['timed out after 3 s', None, made[2].token(), None])
        self.assertIn('not made', calls.Outcome(None).error)

    def test_calls_go_in_batches_the_command_line_takes(self):
        made = wanted(*['p.f("%s")' % ('%06d' % i) for i in range(3000)])
        probe = FakeProbe({})
        out = dict(calling.isolated(probe, made))
        self.assertTrue(all(r['returned'] == 0 for r in out['i386']))
        self.assertGreater(len(probe.runs), 2)
        for _label, tokens in probe.runs:
            self.assertLessEqual(sum(len(t) + 1 for t in tokens), calling.CALLS_PER_RUN)
            self.assertEqual(tokens[0], 'p.f/s' + tokens[0][-12:])
            self.assertTrue(all(t.startswith('/s') for t in tokens[1:]))


if __name__ == '__main__':
    unittest.main()
