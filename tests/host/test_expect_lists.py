#!/usr/bin/python3
"""lerpwork-host --expect DIR reads exactly the lists of the packages the
plug-in publishes, names the files it read, and refuses a directory that
holds several candidates for one package, naming them.

usage: test_expect_lists.py HOST SAMPLE SOURCE [unittest arguments]

SAMPLE is a build of the sample plug-in, SOURCE this project's source tree
(whose tests/host/ holds the sample's sources beside other plug-ins')."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HOST = SAMPLE = SOURCE = None
SAMPLE_FILES = ['SamplePlugin.cpp', 'sampleFunctions.inc', 'sampleConstants.inc']


def host(*args):
    return subprocess.run([HOST] + list(args), capture_output=True, text=True, timeout=600)


class ExpectDirectory(unittest.TestCase):
    def sample_tree(self):
        return os.path.join(SOURCE, 'tests', 'host', 'sample')

    def test_a_parent_directory_gives_only_the_published_packages_lists(self):
        # tests/host also holds BrokenPlugin.cpp (Lerpwork's packages) and the
        # source tree this project's plug-in: neither's lists are read.
        for directory in (os.path.join(SOURCE, 'tests', 'host'), SOURCE):
            with self.subTest(directory=directory):
                done = host('--json', '--expect', directory, SAMPLE)
                self.assertEqual(done.returncode, 0, done.stderr)
                document = json.loads(done.stdout)
                for d in document if isinstance(document, list) else [document]:
                    self.assertEqual(d['lists'], [os.path.join(os.path.abspath(self.sample_tree()), f) for f in SAMPLE_FILES])
                    self.assertEqual({c['result'] for c in d['checks']} - {'skipped'}, {'passed'}, d['checks'])
                done = host('--expect', directory, SAMPLE)
                paths = [os.path.abspath(os.path.join(self.sample_tree(), f)) for f in SAMPLE_FILES]
                shown = [p if os.path.relpath(p).startswith('..') else os.path.relpath(p) for p in paths]
                self.assertIn('Lists compared with: %s\n' % ', '.join(shown), done.stdout)

    def test_an_ambiguous_directory_is_an_error_naming_what_it_found(self):
        with tempfile.TemporaryDirectory() as scratch:
            first, second = os.path.join(scratch, 'one'), os.path.join(scratch, 'two')
            shutil.copytree(self.sample_tree(), first)
            # Two plug-in objects publishing "sample".
            shutil.copytree(self.sample_tree(), second)
            done = host('--expect', scratch, SAMPLE)
            self.assertEqual(done.returncode, 2, done.stdout)
            self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
            self.assertRegex(done.stderr, r'cannot tell which lists are the plug-in\'s: 2 plug-in objects publish "sample": '
                             r'.*/one/SamplePlugin\.cpp \("sample"\), .*/two/SamplePlugin\.cpp \("sample"\)$')
            # One plug-in object, two function lists for its package.
            os.remove(os.path.join(second, 'SamplePlugin.cpp'))
            done = host('--expect', scratch, SAMPLE)
            self.assertEqual(done.returncode, 2, done.stdout)
            self.assertRegex(done.stderr, r'2 lists sampleFunctions\.inc for package "sample": '
                             r'.*/one/sampleFunctions\.inc, .*/two/sampleFunctions\.inc$')
            # The stray copy gone, the directory reads as the sample's own.
            shutil.rmtree(second)
            done = host('--expect', scratch, SAMPLE)
            self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_tree_without_lists_is_said_so(self):
        # Comparing with no lists would blame the library for every package it publishes.
        with open(os.path.join(self.sample_tree(), 'SamplePlugin.cpp'), encoding='latin-1') as f:
            other_plugin = f.read().replace('"sample"', '"other"')
        cases = [('an empty directory', {}, 'no .cpp file under it'),
                 ('a unit without a plug-in object', {'Other.cpp': 'int other ( ) { return 0 ; }\n'},
                  'no unit stores a package (aAIPackages [ slot ] = new Class)'),
                 ('another plug-in\'s object', {'OtherPlugin.cpp': other_plugin},
                  'no plug-in object stores a package the library publishes ("sample")')]
        with tempfile.TemporaryDirectory() as scratch:
            for i, (name, files, reason) in enumerate(cases):
                with self.subTest(case=name):
                    tree = os.path.join(scratch, str(i))
                    os.makedirs(tree)
                    for file_name, text in files.items():
                        with open(os.path.join(tree, file_name), 'w', encoding='latin-1') as f:
                            f.write(text)
                    done = host('--expect', tree, SAMPLE)
                    self.assertEqual(done.returncode, 2, done.stdout)
                    self.assertEqual(done.stderr.splitlines(), ['lerpwork-host: %s: cannot tell which lists are the'
                                                                ' plug-in\'s: found no lists: %s' % (tree, reason)])

    def with_answer(self, scratch, value, help_text='"The answer the sample package gives."'):
        """A copy of the sample's tree in scratch whose constant kAnswer is
        written as value, with help_text."""
        tree = os.path.join(scratch, 'sample')
        shutil.rmtree(tree, ignore_errors=True)
        shutil.copytree(self.sample_tree(), tree)
        with open(os.path.join(tree, 'sampleConstants.inc'), 'w') as f:
            f.write('// kAnswer as another form\n\nSAMPLE_CONSTANT ( kAnswer, %s, %s )\n' % (value, help_text))
        return tree

    def test_a_constant_in_each_form_a_compiler_reads(self):
        """The sample's constant 42 written in other forms equals the
        library's; 1e40f is infinity, and the row check says so."""
        with tempfile.TemporaryDirectory() as scratch:
            for value in ('0x2A', '052', '42u', '42.0f', '(84.0f / 2)', '0x1.5p5', '-(-42)', '42.000000001f'):
                with self.subTest(value=value):
                    done = host('--check', 'constant-rows', '--expect', self.with_answer(scratch, value), SAMPLE)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            for value, expected in (('1e40f', 0x7f800000), ('__builtin_nanf ( "" )', 0x7fc00000), ('1.0f / 3.0f', 0x3eaaaaab)):
                with self.subTest(value=value):
                    done = host('--check', 'constant-rows', '--expect', self.with_answer(scratch, value), SAMPLE)
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    self.assertRegex(done.stdout, r"kAnswer\): value is .*'bits': '0x42280000'.*, expected .*'bits': '0x%08x'" % expected)

    def test_a_malformed_list_is_one_line_naming_file_and_line(self):
        with tempfile.TemporaryDirectory() as scratch:
            for value, help_text, why in (('kOther', '""', 'the name kOther'), ('42', r'"\xZZ"', r'the escape \x has no hex digit')):
                with self.subTest(why=why):
                    tree = self.with_answer(scratch, value, help_text)
                    done = host('--expect', tree, SAMPLE)
                    self.assertEqual(done.returncode, 2, done.stdout)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertIn('%s:3: SAMPLE_CONSTANT ( kAnswer, ... ): %s' % (os.path.join(tree, 'sampleConstants.inc'), why),
                                  done.stderr)


if __name__ == '__main__':
    HOST, SAMPLE, SOURCE = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
