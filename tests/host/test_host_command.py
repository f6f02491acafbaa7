#!/usr/bin/python3
"""The options of tools/lerpwork-host, run as a user runs them.

usage: test_host_command.py HOST PROBE GOOD BROKEN [unittest arguments]

GOOD is a library every check passes on, BROKEN one that fails
function-names and function-rows (the duplicated-name fixture)."""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from host import checks, lists

HOST = PROBE = GOOD = BROKEN = None


def host(*args):
    return subprocess.run([HOST, '--probe', PROBE] + list(args), capture_output=True, text=True, timeout=600)


class Options(unittest.TestCase):
    def test_list_checks_names_every_check_with_its_kind_and_description(self):
        done = subprocess.run([HOST, '--list-checks'], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Columns two spaces apart or more: names hold single spaces ("load-rule headers").
        rows = [re.split(r'\s{2,}', line, 2) for line in done.stdout.splitlines()]
        self.assertEqual([(name, description, kind) for name, kind, description in rows], checks.names())
        kinds = {kind for _name, kind, _description in rows}
        self.assertTrue({'contract', 'list', 'file:pe', 'file:pe:lerpwork', 'file:macho', 'file:macho:any'} <= kinds, kinds)
        self.assertIn('ARCH: load-rule both-kinds-agree', [name for name, _kind, _description in rows])

    def test_a_reader_that_stops_early_ends_the_listing_quietly(self):
        # As `lerpwork-host --list-checks | head -0`: the reader's end closes
        # before the command has started, so its first write meets a closed pipe.
        with subprocess.Popen([HOST, '--list-checks'], stdout=subprocess.PIPE, stderr=subprocess.PIPE) as listing:
            listing.stdout.close()
            stderr = listing.stderr.read().decode()
        self.assertEqual(listing.returncode, 141, stderr)
        self.assertEqual(stderr, '')

    def test_check_runs_only_the_named_checks(self):
        done = host('--json', '--check', 'unload', '--check', 'sdk-version', BROKEN)
        self.assertEqual(done.returncode, 0, done.stderr)
        document = json.loads(done.stdout)
        self.assertEqual([c['name'] for c in document['checks']], ['sdk-version', 'unload'])
        self.assertEqual(document['summary']['passed'], 2)

    def test_only_failed_shows_what_failed_and_the_count(self):
        # library, exit status, lines (the title, each failure with its one
        # detail, the seed of the careless calls, the count), texts among them
        seed = "Careless calls: "
        cases = [
            (BROKEN, 1, 7, ['failed   function-names', 'failed   function-rows', '"setDelay" is also the name of row %d' % lists.function_row('setDelay'), seed]),
            (GOOD, 0, 3, [seed]),
        ]
        for library, status, count, wanted in cases:
            with self.subTest(library=library):
                done = host('--only-failed', library)
                self.assertEqual(done.returncode, status, done.stderr)
                lines = done.stdout.splitlines()
                self.assertRegex(lines[-1], r'^\d+ checks: ')
                self.assertFalse([line for line in lines if line.lstrip().startswith(('passed', 'skipped'))], lines)
                for text in wanted:
                    self.assertIn(text, done.stdout)
                self.assertEqual(len(lines), count, lines)

    def test_wrong_command_lines_give_one_line_and_status_2(self):
        cases = [
            (['--check', 'no-such-check', GOOD], 'no check named no-such-check'),
            (['--expect', '/no/such/directory', GOOD], 'not a directory'),
            ([], 'a library is needed'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = host(*args)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertIn(message, done.stderr.splitlines()[-1])


    def test_file_checks_command_lines(self):
        # arguments, exit status, the last line on stderr
        cases = [
            (['--file-checks', GOOD], 2, 'has no file checks'),
            (['--file-checks', '/no/such/library.dll'], 2, 'no such file'),
            (['--file-checks', '--check', 'unload', GOOD], 2, '--file-checks cannot go with --check'),
            (['--any-plugin', GOOD], 2, '--any-plugin goes with --file-checks only'),
            (['--check', 'pe-headers', GOOD], 2, 'no check named pe-headers'),
            # The library as the PE file it is not: refused by the first check.
            (['--file-checks', '--format', 'pe', GOOD], 1, 'not a readable PE file'),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                done = subprocess.run([HOST] + args, capture_output=True, text=True)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(message, done.stderr)

    def test_a_library_is_observed_as_the_loader_reads_it(self):
        # name in a scratch directory, edit of its bytes, the arguments naming it
        def shstrndx(value):
            def edit(data):
                struct.pack_into('<H', data, 62 if data[4] == 2 else 50, value)
            return edit
        cases = [
            # The loader never reads the section headers' string index.
            ('lib.so', shstrndx(0x7777), ['lib.so']),
            ('lib.so', shstrndx(0), ['lib.so']),
            # A path that reads as an option, after "--": nothing takes it for one.
            ('-lib.so', None, ['--', '-lib.so']),
        ]
        with open(GOOD, 'rb') as f:
            good = f.read()
        for name, edit, args in cases:
            with self.subTest(name=name, args=args), tempfile.TemporaryDirectory() as scratch:
                data = bytearray(good)
                if edit:
                    edit(data)
                with open(os.path.join(scratch, name), 'wb') as f:
                    f.write(data)
                done = subprocess.run([HOST, '--probe', os.path.abspath(PROBE), '--json'] + args, capture_output=True,
                                      text=True, timeout=600, cwd=scratch)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(json.loads(done.stdout)['summary']['failed'], 0, done.stdout[-2000:])


if __name__ == '__main__':
    HOST, PROBE, GOOD, BROKEN = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
