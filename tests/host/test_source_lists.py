#!/usr/bin/python3
"""How lerpwork-host reads an author's source tree (host.lists, host.cexpr,
host.floats): a constant's value as a C++ compiler gives it, help texts
with C++'s escapes, and one line naming the file and line for what it does
not read."""

import os
import struct
import tempfile
import unittest

from host import backends, calls, cexpr, floats, lists


def bits(value):
    return struct.unpack('<I', struct.pack('<f', value))[0]


# A value as written in a constant row, and the bits of the float it gives.
CONSTANTS = [
    ('42', 0x42280000),
    ('0x2A', 0x42280000),
    ('052', 0x42280000),                    # octal
    ('42u', 0x42280000),
    ('42ull', 0x42280000),
    ('-0.0f', 0x80000000),
    ('.5', 0x3f000000),
    ('1.f', 0x3f800000),
    ('0x1.8p3', 0x41400000),
    ('0x1p-149f', 0x00000001),              # the smallest subnormal
    ('1.0f / 3.0f', 0x3eaaaaab),
    ('1 / 3', 0x00000000),                  # integer division
    ('7 / -2', 0xc0400000),                 # truncates toward zero
    ('-(2 + 3) * 4', 0xc1a00000),
    ('+1.5L', 0x3fc00000),
    ('0x7fffffffu', 0x4f000000),
    ('16777217', 0x4b800000),               # ties to even
    # A float operation rounds each step to float; a double one keeps 2^24 + 2.
    ('(16777216.0f + 1.0f) + 1.0f', 0x4b800000),
    ('(16777216.0 + 1.0) + 1.0', 0x4b800001),
    # Just above the tie 1 + 2^-24: a float literal rounds once, up; a double
    # literal rounds to the tie itself, which then goes to even.
    ('1.00000005960464477539062500001f', 0x3f800001),
    ('1.00000005960464477539062500001', 0x3f800000),
    ('3.4028235e38f', 0x7f7fffff),
    ('1e40f', 0x7f800000),                  # overflow: the compiler warns, the float is inf
    ('-1e40', 0xff800000),
    ('1e999999999f', 0x7f800000),
    ('1e-50f', 0x00000000),
    ('__builtin_nanf ( "" )', 0x7fc00000),
    ('__builtin_inff()', 0x7f800000),
    ('-__builtin_huge_valf()', 0xff800000),
    ('1.0f / 0.0f', 0x7f800000),
    ('1.0f / -0.0f', 0xff800000),
]

# A value the reader does not read, and what its line says.
REFUSED_VALUES = [
    ('kValue', 'the name kValue'),
    ('sizeof ( int )', 'the name sizeof'),
    ('1.5q', 'the suffix "q"'),
    ('1 % 2', '"% 2" is not part of a constant'),
    ('( 1 + )', "')' where a value belongs"),
    ('1 +', 'expected a value'),
    ('09', 'octal'),
    ('0x1.8', 'not a hexadecimal number'),
    ('1 / 0', 'integer division by zero'),
    ('18446744073709551616', 'does not fit in 64 bits'),
    ('__builtin_nanf ( "1" )', 'takes ""'),
    ('9' * 900, 'a number of 900 characters'),
]

# Help texts with C++'s escapes, and the bytes they stand for.
ESCAPES = [
    (r'"\a\b\f\n\r\t\v"', '\a\b\f\n\r\t\v'),
    (r'"\\ \' \" \?"', '\\ \' " ?'),
    (r'"\101\0\7"', 'A\0\7'),
    (r'"\x41\x7" "B"', 'A\x07B'),
    (r'"caf\u00e9"', 'caf\xc3\xa9'),
    ('"a" /* between */ "b"', 'ab'),
    ('"see http://example.com"', 'see http://example.com'),
]

REFUSED_ESCAPES = [
    (r'"\xZZ"', r'\x has no hex digit'),
    (r'"\x100"', r'\x100 is past 0xff'),
    (r'"\400"', r'\400 is past 0xff'),
    (r'"\q"', r'\q is not an escape of C++'),
    (r'"\uD800"', 'names no character'),
    ('"a" b', "expected a string literal, found 'b'"),
]

PLUGIN = ('Plugin::Plugin ( ) {\n    aAIPackages [ 0 ] = new XPackage ;\n}\n'
          'S3DX_AIPACKAGE_DEFINE_OPERATIONS ( XPackage, "x" )\n')


class SourceTree:
    """A plug-in source tree in a temporary directory: one package "x" with
    the given function and constant lists."""

    def __init__(self, functions='', constants='', plugin=PLUGIN):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        for name, text in (('Plugin.cpp', plugin), ('xFunctions.inc', functions), ('xConstants.inc', constants)):
            with open(os.path.join(self.root, name), 'w', encoding='latin-1') as f:
                f.write(text)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.scratch.cleanup()

    def package(self):
        return lists.packages(self.root)[0]


def constant_row(value):
    return '// a list\n\nX_CONSTANT ( kValue, %s, "help" )\n' % value


def help_row(help_text):
    return 'X_FUNCTION ( fn, "", "", Nil, %s )\n' % help_text


class Constants(unittest.TestCase):
    def test_values_read_as_the_compiler_reads_them(self):
        for text, expected in CONSTANTS:
            with self.subTest(value=text):
                self.assertEqual('0x%08x' % bits(cexpr.evaluate(text)), '0x%08x' % expected)

    def test_a_list_row_carries_the_value(self):
        with SourceTree(constants=constant_row('0x2A')) as tree:
            self.assertEqual([(c['name'], c['bits']) for c in tree.package()['constants']], [('kValue', 0x42280000)])

    def test_values_it_does_not_read_get_one_line_with_file_and_line(self):
        for text, why in REFUSED_VALUES:
            with self.subTest(value=text[:30]), SourceTree(constants=constant_row(text)) as tree:
                with self.assertRaises(lists.SourceError) as caught:
                    tree.package()
                message = str(caught.exception)
                self.assertIn(os.path.join(tree.root, 'xConstants.inc') + ':3: X_CONSTANT ( kValue, ... ): ', message)
                self.assertIn(why, message)
                self.assertNotIn('\n', message)


class HelpTexts(unittest.TestCase):
    def test_escapes_follow_cplusplus(self):
        for literal, text in ESCAPES:
            with self.subTest(literal=literal), SourceTree(functions=help_row(literal)) as tree:
                self.assertEqual(tree.package()['functions'][0]['help'], text)

    def test_a_malformed_escape_names_the_file_and_line(self):
        for literal, why in REFUSED_ESCAPES:
            with self.subTest(literal=literal), SourceTree(functions='\n' + help_row(literal)) as tree:
                with self.assertRaises(lists.SourceError) as caught:
                    tree.package()
                self.assertIn(os.path.join(tree.root, 'xFunctions.inc') + ':2: X_FUNCTION ( fn, ... ): ', str(caught.exception))
                self.assertIn(why, str(caught.exception))


class MalformedSources(unittest.TestCase):
    """Rows and units that do not read: each one line naming the file and
    line, never a traceback or a row made up."""

    CASES = [
        ('a row of two arguments', {'functions': 'X_FUNCTION ( fn, "" )\n'},
         'xFunctions.inc:1: X_FUNCTION has 2 arguments, not the 5 of a row (name, inputs, outputs, result, help)'),
        ('a row of six arguments', {'functions': 'X_FUNCTION ( fn, "", "", Nil, "", 0 )\n'},
         'xFunctions.inc:1: X_FUNCTION has 6 arguments'),
        ('a constant of one argument', {'constants': '\n\nX_CONSTANT ( k )\n'},
         'xConstants.inc:3: X_CONSTANT has 1 argument, not the 3'),
        ('an unclosed row', {'functions': 'X_FUNCTION ( fn, "", "", Nil, "" )\nX_FUNCTION ( gn, "", ""\n'},
         'xFunctions.inc:2: X_FUNCTION is never closed'),
        ('an unclosed string', {'constants': 'X_CONSTANT ( k, 1, "help )\n'}, 'xConstants.inc:1: X_CONSTANT is never closed'),
        ('an escape in the package name', {'plugin': PLUGIN.replace('"x"', r'"x\q"')},
         r'Plugin.cpp:4: the name of package class XPackage: the escape \q'),
    ]

    def test_each_gets_one_line(self):
        for name, files, message in self.CASES:
            with self.subTest(name), SourceTree(**files) as tree:
                with self.assertRaises(lists.SourceError) as caught:
                    tree.package()
                self.assertIn(os.path.join(tree.root, message), str(caught.exception))
                self.assertNotIn('\n', str(caught.exception))

    def test_links_that_lead_nowhere(self):
        for name, make in (('dangling', lambda path: os.symlink('no-such-file', path)),
                           ('looping', lambda path: os.symlink(os.path.basename(path), path))):
            for list_name in ('Unit.cpp', 'xConstants.inc'):
                with self.subTest(name, file=list_name), SourceTree() as tree:
                    path = os.path.join(tree.root, list_name)
                    if os.path.exists(path):
                        os.remove(path)
                    make(path)
                    with self.assertRaises(lists.SourceError) as caught:
                        tree.package()
                    self.assertRegex(str(caught.exception), '^%s: cannot be read: ' % path)

    def test_comments_and_strings(self):
        """A comment marker inside a string is text; a comment around a row
        hides it; a block comment keeps the lines below it counted."""
        functions = ('/* X_FUNCTION ( hidden, "", "", Nil, "" )\n */\n'
                     'X_FUNCTION ( fn, "", "", Nil, "a // b /* c" ) // a comment\n'
                     'X_FUNCTION ( gn, "", ""\n')
        with SourceTree(functions=functions) as tree:
            with self.assertRaises(lists.SourceError) as caught:
                tree.package()
            self.assertIn('xFunctions.inc:4: X_FUNCTION is never closed', str(caught.exception))
        with SourceTree(functions=functions.rsplit('X_FUNCTION ( gn', 1)[0]) as tree:
            self.assertEqual([(f['name'], f['help']) for f in tree.package()['functions']], [('fn', 'a // b /* c')])


class BoundedNumbers(unittest.TestCase):
    """A number's length and exponent cost nothing: no Python digit limit,
    no power of ten of a billion digits."""

    def test_call_literals(self):
        cases = [
            ('9' * 5000, 'a number of 5000 characters (at most %d)' % floats.MAX_TEXT),
            ('1e999999999', 'beyond the range'),
            ('-1e999999999', 'beyond the range'),
            ('3.5e38', 'beyond the range'),
        ]
        for literal, why in cases:
            with self.subTest(literal=literal[:20]):
                with self.assertRaises(calls.LiteralError) as caught:
                    calls.parse_call('sample.add(%s)' % literal)
                self.assertIn(why, str(caught.exception))
        for literal, expected in (('1e-999999999', 0), ('-1e-999999999', 0x80000000), ('0.' + '0' * 700 + '1', 0),
                                  ('1' + '0' * 38, 0x7e967699), ('3.4028235e38', 0x7f7fffff)):
            with self.subTest(literal=literal[:20]):
                self.assertEqual(calls.parse_call('sample.add(%s)' % literal).arguments, [('number', expected)])

    def test_digits_between_output_marks(self):
        """What a plug-in prints between two marks is a record number only
        when it is short: 5000 digits are text of the record before."""
        digits = b'9' * 5000
        data = b'\x1e3\x1ehello \x1e' + digits + b'\x1e4\x1eworld'
        self.assertEqual(backends.split_output(data, 0x1e), {3: b'hello \x1e' + digits, 4: b'world'})

    def test_rounding_to_double_agrees_with_python(self):
        import random
        rng = random.Random(30)
        for _ in range(2000):
            text = '%d.%de%d' % (rng.randrange(10), rng.randrange(10 ** rng.randrange(1, 30)), rng.randrange(-345, 330))
            with self.subTest(text=text):
                self.assertEqual(floats.rounded(floats.decimal(text), floats.DOUBLE), float(text))


if __name__ == '__main__':
    unittest.main()
