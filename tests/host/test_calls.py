#!/usr/bin/python3
"""Calls on request (lerpwork-host --call, --calls) on a build of the
sample plug-in, in every slice the backend gives, as an author runs them.

usage: test_calls.py HOST SAMPLE CALLS [unittest arguments]
       test_calls.py --crash HOST LIBRARY CALL
       test_calls.py --note HOST LIBRARY CALL NOTE
       test_calls.py --hang HOST LIBRARY HANGS RETURNS

SAMPLE is a build of tests/host/sample, CALLS its calls file, which must
pass; planted wrong expectations must each fail with their difference.
With --crash, CALL must crash in LIBRARY: one line per slice saying so,
exit status 1. With --note, CALL must return (exit status 0) with the note
NOTE (a regular expression) under its results. With --hang, the call HANGS
never returns in LIBRARY and the call RETURNS does: --call HANGS says the
call hung, in one line per slice, and a calls file of HANGS, RETURNS and
HANGS again reports each where it is, the call after a hang made in a fresh
process."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HOST = SAMPLE = CALLS = None


def host(*args):
    return subprocess.run([HOST] + list(args), capture_output=True, text=True, encoding='latin-1', timeout=900)


def slices(text):
    """The slice labels the lines of --call's output begin with (None for a thin file)."""
    return [m.group(1) for m in re.finditer(r'^(?:(\w+): )?sample\.', text, re.M)]


class Calls(unittest.TestCase):
    def test_the_calls_file_passes_line_by_line(self):
        with open(CALLS, encoding='latin-1') as f:
            cases = [line for line in f if line.strip() and not line.startswith('#')]
        done = host('--calls', CALLS, SAMPLE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        passed = [line for line in done.stdout.splitlines() if line.startswith('passed  ')]
        totals = re.findall(r'^(?:\w+: )?sample\.calls: (\d+) passed, 0 failed$', done.stdout, re.M)
        self.assertTrue(totals, done.stdout)
        self.assertEqual([int(t) for t in totals], [len(cases)] * len(totals))
        self.assertEqual(len(passed), len(cases) * len(totals))

    def test_call_prints_each_result_with_its_kind_and_value(self):
        # call, the line after "->", the result lines (kind, value, note)
        cases = [
            ('sample.add(1, 2)', '3', [r'1  number  3  \(bits 0x40400000\)']),
            ('sample.add(1.5, -0.25)', '1.25', [r'1  number  1\.25  \(bits 0x3fa00000\)']),
            ('sample.greet("caf\\xc3\\xa9\\n\\"x\\"")', r'"Hello, caf\xc3\xa9\n\"x\"!"',
             [r'1  string  "Hello, caf\\xc3\\xa9\\n\\"x\\"!"  \(17 bytes\)']),
            ('sample.reset()', '', []),
        ]
        for call, line, results in cases:
            with self.subTest(call=call):
                done = host('--call', call, SAMPLE)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                labels = slices(done.stdout)
                self.assertTrue(labels, done.stdout)
                expected = ''.join('%s%s -> %s\n%s' % (label + ': ' if label else '', re.escape(call), re.escape(line),
                                                       ''.join('  %s\n' % r for r in results))
                                   for label in labels)
                self.assertRegex(done.stdout, '^' + expected.replace(' \n', '\n') + '$')

    def test_json_gives_kind_value_and_note(self):
        done = host('--json', '--call', 'sample.greet("a")', SAMPLE)
        self.assertEqual(done.returncode, 0, done.stderr)
        documents = json.loads(done.stdout)
        for d in documents if isinstance(documents, list) else [documents]:
            self.assertEqual(d['results'], [{'kind': 'string', 'value': '"Hello, a!"', 'note': '9 bytes'}])
            self.assertEqual(d['text'], '"Hello, a!"')

    def test_planted_wrong_expectations_fail_with_their_difference(self):
        # a line of a calls file, the difference it must be reported with
        planted = [
            ('sample.add(1, 2) -> 4', 'expected 4, got 3 (result 1 differs)'),
            ('sample.add(1, 2) -> 3, nil', 'expected 3, nil, got 3 (1 result instead of 2)'),
            ('sample.add(0, -0) -> -0', 'expected -0, got 0 (result 1 differs)'),
            ('sample.reset() -> nil', 'expected nil, got no result (0 results instead of 1)'),
            ('sample.greet("b") -> "Hello, a!"', 'expected "Hello, a!", got "Hello, b!" (result 1 differs)'),
            ('sample.greet("b") -> "Hello, b! "', 'expected "Hello, b! ", got "Hello, b!" (result 1 differs)'),
            ('sample.add(1, 2) -> "3"', 'expected "3", got 3 (result 1 differs)'),
            ('sample.nothing() ->', 'package "sample" has no function "nothing"'),
            ('other.add() ->', 'the plug-in publishes no package "other"'),
        ]
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, 'planted.calls')
            with open(path, 'w') as f:
                f.write('# planted faults\nsample.add(2, 2) -> 4\n' + ''.join(line + '\n' for line, _ in planted))
            done = host('--calls', path, SAMPLE)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        for number, (line, difference) in enumerate(planted, 3):
            call = line.split(' ->')[0]
            with self.subTest(line=line):
                self.assertRegex(done.stdout, r'(?m)^FAILED  (\w+: )?planted\.calls:%d: %s: %s$' % (
                    number, re.escape(call), re.escape(difference)))
        self.assertRegex(done.stdout, r'(?m)^passed  (\w+: )?planted\.calls:2: sample\.add\(2, 2\) -> 4$')
        self.assertRegex(done.stdout, r'(?m)^(\w+: )?planted\.calls: 1 passed, %d failed$' % len(planted))

    def test_what_cannot_be_called_is_one_line_and_a_non_zero_status(self):
        # arguments, exit status, the last line on stderr
        cases = [
            (['--call', 'sample.add(1, 2'], 2, r"--call sample\.add\(1, 2: column 16: expected '\)', found the end$"),
            (['--call', 'sample.add(1e39)'], 2, r'column 12: 1e39 is beyond the range of the value type\'s numbers'),
            (['--call', 'sample.greet("a\\q")'], 2, r'column 16: unknown escape \\q'),
            (['--call', 'sample.greet("a\\0b")'], 2, r'holds a zero byte'),
            (['--call', 'sample.add(tru)'], 2, r'column 12: expected a literal'),
            (['--call', 'sample.nothing()'], 1, r': sample\.nothing\(\): package "sample" has no function "nothing"$'),
            (['--call', 'other.add()'], 1, r': other\.add\(\): the plug-in publishes no package "other"$'),
            (['--call', 'sample.add()', '--markdown'], 2, r'--call cannot go with --markdown$'),
            # a second --call would otherwise replace the first, unseen
            (['--call', 'sample.add(1)', '--call', 'sample.add(2)'], 2, r'--call: given 2 times; .* for --calls$'),
        ]
        with tempfile.TemporaryDirectory() as scratch:
            bad = os.path.join(scratch, 'bad.calls')
            with open(bad, 'w') as f:
                f.write('sample.add(1, 2) -> 3\n\nsample.add(1, 2) => 3\n')
            cases.append((['--calls', bad], 2, r'bad\.calls: line 3: column 18: expected -> and the results'))
            for args, status, message in cases:
                with self.subTest(args=args):
                    done = host(*args, SAMPLE)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertEqual(done.stdout, '')
                    lines = done.stderr.splitlines()
                    self.assertTrue(lines and all(line.startswith('lerpwork-host: ') for line in lines), lines)
                    self.assertRegex(lines[-1], message)


def crash(host_path, library, call):
    done = subprocess.run([host_path, '--call', call, library], capture_output=True, text=True, timeout=900)
    lines = done.stderr.splitlines()
    # The fault's place follows where the platform layer can tell it.
    wanted = re.compile(r'^lerpwork-host: .*: (\w+: )?%s: the callback crashed( (in|at) .+)?$' % re.escape(call))
    if done.returncode != 1 or not lines or not all(wanted.match(line) for line in lines) or done.stdout:
        sys.exit('expected exit status 1 and one line per slice saying the callback crashed, got %d:\n%s%s'
                 % (done.returncode, done.stdout, done.stderr))
    print('\n'.join(lines))


def note(host_path, library, call, text):
    done = subprocess.run([host_path, '--call', call, library], capture_output=True, text=True, timeout=900)
    if done.returncode != 0 or not re.search(r'(?m)^  note: %s$' % text, done.stdout):
        sys.exit('expected exit status 0 and the note %r, got %d:\n%s%s' % (text, done.returncode, done.stdout, done.stderr))
    print(done.stdout)


def hang(host_path, library, hangs, returns):
    limit = ['--timeout', '2']
    done = subprocess.run([host_path] + limit + ['--call', hangs, library], capture_output=True, text=True, timeout=900)
    lines = done.stderr.splitlines()
    wanted = re.compile(r'^lerpwork-host: .*: (\w+: )?%s: the call hung: timed out after 2 s$' % re.escape(hangs))
    if done.returncode != 1 or not lines or not all(wanted.match(line) for line in lines):
        sys.exit('expected exit status 1 and one line per slice saying the call hung, got %d:\n%s%s'
                 % (done.returncode, done.stdout, done.stderr))
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, 'hang.calls')
        with open(path, 'w') as f:
            f.write('%s -> nil\n%s -> nil\n%s -> nil\n' % (hangs, returns, hangs))
        done = subprocess.run([host_path] + limit + ['--calls', path, library], capture_output=True, text=True, timeout=900)
    for pattern in (r'(?m)^FAILED  (\w+: )?hang\.calls:1: %s: the call hung: timed out after 2 s$' % re.escape(hangs),
                    r'(?m)^passed  (\w+: )?hang\.calls:2: %s -> nil$' % re.escape(returns),
                    r'(?m)^FAILED  (\w+: )?hang\.calls:3: %s: the call hung' % re.escape(hangs),
                    r'(?m)^(\w+: )?hang\.calls: 1 passed, 2 failed$'):
        if done.returncode != 1 or not re.search(pattern, done.stdout):
            sys.exit('expected status 1 and a line matching %r, got %d:\n%s%s' % (pattern, done.returncode, done.stdout, done.stderr))
    print(lines[0])
    print(done.stdout)


if __name__ == '__main__':
    if sys.argv[1:2] == ['--crash']:
        crash(*sys.argv[2:5])
        sys.exit(0)
    if sys.argv[1:2] == ['--note']:
        note(*sys.argv[2:6])
        sys.exit(0)
    if sys.argv[1:2] == ['--hang']:
        hang(*sys.argv[2:6])
        sys.exit(0)
    HOST, SAMPLE, CALLS = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
