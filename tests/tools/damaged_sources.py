"""Damaged inputs that are not copies of a deliverable, for
check-damaged-inputs.py: author source trees for `lerpwork-host --expect`,
literals and calls files for `--call` and `--calls`, option files for the
file checks, JSON documents for compare-views and build trees for
build-report. Each maker writes its inputs under a work directory and
returns (name, arguments, the texts of which the one line must name one)."""

import json
import os

# The plug-in object of a tree that publishes the package "Lerpwork" (as
# this project's library does), so that --expect reads the tree's lists.
PLUGIN = ('Plugin::Plugin ( ) {\n    aAIPackages [ 2 ] = new LerpworkPackage ;\n}\n'
          'S3DX_AIPACKAGE_DEFINE_OPERATIONS ( LerpworkPackage, "Lerpwork" )\n')
FUNCTION = 'LERPWORK_FUNCTION ( isInAnimationMode, "", "bInAnimationMode", Nil, %s )\n'
CONSTANT = 'LERPWORK_CONSTANT ( kLoopModeOnce, %s, "help" )\n'

# name, the file of the tree that is damaged, its text (None: a link that
# leads nowhere, to the target given instead).
TREES = [
    ('a help text with \\xZZ', 'LerpworkFunctions.inc', FUNCTION % r'"caf\xZZ"'),
    ('a help text with \\q', 'LerpworkFunctions.inc', FUNCTION % r'"\q"'),
    ('a help text with \\x100', 'LerpworkFunctions.inc', FUNCTION % r'"\x100"'),
    ('a help text that is no string', 'LerpworkFunctions.inc', FUNCTION % 'kHelp'),
    ('a function row of two arguments', 'LerpworkFunctions.inc', 'LERPWORK_FUNCTION ( isInAnimationMode, "" )\n'),
    ('a constant row of four arguments', 'LerpworkConstants.inc', 'LERPWORK_CONSTANT ( kLoopModeOnce, 0, "", 1 )\n'),
    ('an unclosed function row', 'LerpworkFunctions.inc', 'LERPWORK_FUNCTION ( isInAnimationMode, "", ""\n'),
    ('an unclosed constant string', 'LerpworkConstants.inc', 'LERPWORK_CONSTANT ( kLoopModeOnce, 0, "help )\n'),
    ('a constant named, not written', 'LerpworkConstants.inc', CONSTANT % 'kOther'),
    ('a constant of sizeof', 'LerpworkConstants.inc', CONSTANT % 'sizeof ( int )'),
    ('a constant of 5000 digits', 'LerpworkConstants.inc', CONSTANT % ('9' * 5000)),
    ('a constant divided by zero', 'LerpworkConstants.inc', CONSTANT % '1 / 0'),
    ('a constant with the suffix q', 'LerpworkConstants.inc', CONSTANT % '1.5q'),
    ('a constant __builtin_nanf("7")', 'LerpworkConstants.inc', CONSTANT % '__builtin_nanf ( "7" )'),
    ('a package name with \\q', 'Plugin.cpp', PLUGIN.replace('"Lerpwork"', r'"Lerp\qwork"')),
    ('a dangling link as a list', 'LerpworkConstants.inc', None, 'no-such-file'),
    ('a looping link as a list', 'LerpworkFunctions.inc', None, 'LerpworkFunctions.inc'),
    ('a dangling link as a unit', 'Other.cpp', None, 'no-such-file'),
    ('a looping link as a unit', 'Loop.cpp', None, 'Loop.cpp'),
]


def write(path, text, encoding='latin-1'):
    with open(path, 'w', encoding=encoding) as f:
        f.write(text)
    return path


def source_trees(work):
    """(name, the tree, the damaged file's name) per case of TREES."""
    out = []
    for i, (name, damaged, text, *target) in enumerate(TREES):
        tree = os.path.join(work, 'tree-%02d' % i)
        os.makedirs(tree)
        files = {'Plugin.cpp': PLUGIN, 'LerpworkFunctions.inc': FUNCTION % '""', 'LerpworkConstants.inc': CONSTANT % '0'}
        for file, body in files.items():
            if file != damaged:
                write(os.path.join(tree, file), body)
        if text is None:
            os.symlink(target[0], os.path.join(tree, damaged))
        else:
            write(os.path.join(tree, damaged), text)
        out.append((name, tree, damaged))
    return out


# Calls that cannot be made: (name, the literal, what the line names).
CALL_LITERALS = [
    ('a number of 5000 digits', 'Lerpwork.pause(%s)' % ('9' * 5000), '5000 characters'),
    ('a number of 5000 digits after a point', 'Lerpwork.pause(0.%s)' % ('1' * 5000), '5002 characters'),
    ('an exponent of nine digits', 'Lerpwork.pause(1e999999999)', '1e999999999'),
    ('a negative exponent of nine digits and a large one', 'Lerpwork.pause(1e-999999999, -1e999999999)', '-1e999999999'),
]


def calls_files(work):
    """(name, path, what the line names) of calls files that do not parse."""
    out = []
    for i, (name, literal, names) in enumerate(CALL_LITERALS):
        path = write(os.path.join(work, 'calls-%02d.calls' % i), '# a number too long\n%s ->\n' % literal)
        out.append(('a calls file with ' + name, path, names))
    return out


def deep_documents():
    """(name, text) of JSON documents nested deeper than a view."""
    return [('JSON nested 5000 deep', '[' * 5000 + ']' * 5000),
            ('a view nested 200 deep', json.dumps({'view': {'x': 0}, 'build': {}}).replace('0', '[' * 200 + ']' * 200)),
            ('a view of 5000 digits', '{"view": {"x": %s}, "build": {}}' % ('9' * 5000))]


def option_files(work):
    """{option: [(name, path)]} of files the file checks' options name that
    do not read as what the option takes."""
    manifests = [('a manifest that is not XML', write(os.path.join(work, 'not-xml.manifest'), '<assembly')),
                 ('an empty manifest', write(os.path.join(work, 'empty.manifest'), '')),
                 ('a manifest of bytes', write(os.path.join(work, 'bytes.manifest'), '\xff\xfe\x00<', 'latin-1'))]
    functions = [('a function row of two arguments', write(os.path.join(work, 'twoFunctions.inc'), 'X_FUNCTION ( a, "" )\n')),
                 ('an unclosed function row', write(os.path.join(work, 'openFunctions.inc'), 'X_FUNCTION ( a, "", "", Nil\n')),
                 ('a help text with \\xZZ', write(os.path.join(work, 'escapeFunctions.inc'), FUNCTION % r'"\xZZ"'))]
    return {'--manifest': manifests, '--functions': functions}
