"""The project's own lists, read from the files the library is built from.

The host stand-in's expectations come from here and nowhere else: the
function and constant lists of the "Lerpwork" package, the engine package
constants, the engine-function identifiers, the SDK version, the
plug-in's package slots and the host probe's own fixed inputs; and the
build's deliverables with their file checks' options (tools/deliverables.txt).
"""

import functools
import os
import re
import shlex
import struct
from collections.abc import Callable, Collection, Iterator, Sequence
from typing import Any, NoReturn, TypedDict, TypeVar

import inputs

from . import cexpr

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# This project's plug-in source tree: the lists read when no other is given.
SOURCE = os.path.join(ROOT, 'src')


class FunctionRow(TypedDict):
    """A row of a package's function list (functions)."""
    name: str
    inputs: str
    outputs: str
    result: str
    help: str


class ConstantRow(TypedDict):
    """A row of a package's constant list (constants)."""
    name: str
    value: float
    bits: int
    help: str


class EngineObject(TypedDict):
    """An engine package object of the SDK's list (engine_objects)."""
    type: str
    object: str
    count: int
    members: list[tuple[str, int | None]]


class PathCase(TypedDict):
    """One of SetContentsDirectory's cases (probe_inputs)."""
    case: str
    length: int | None
    text: str | None


class RegisterAgain(TypedDict):
    """A registration of test position 0 that follows the first (probe_inputs)."""
    case: str
    sentinel: int | str | None


class ProbeInputs(TypedDict):
    """The host probe's fixed inputs and limits (probe_inputs)."""
    limits: dict[str, Any]                  # each limit's literal (_literal), by its name
    paths: list[PathCase]
    unknown_identifiers: list[int]
    register_again: list[RegisterAgain]
    call_arguments: list[Any]               # literals of the value type's kinds
    calls: list[int]
    hand_overs: list[str]
    engine_events: list[tuple[Any, ...]]
    audio_backend_indexes: list[int]
    outside_package_indexes: list[int]


_Row = TypeVar('_Row')


def _read(relative: str) -> str:
    with open(os.path.join(ROOT, relative), encoding='latin-1') as f:
        return f.read()


# A string or character literal (kept), a line comment or a block comment.
_COMMENT = re.compile(r'("(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\')|//[^\n]*|/\*.*?\*/', re.S)


def _strip_comments(text: str) -> str:
    """text without its comments; a block comment leaves a blank and its
    line ends, so that offsets keep their line numbers."""
    return _COMMENT.sub(lambda m: m.group(1) or (' ' + '\n' * m.group(0).count('\n') if m.group(0)[1] == '*' else ''),
                        text)


class SourceError(ValueError):
    """A file of a source tree written in a form the list reader does not
    read: the message names the file and line."""


# C++'s simple escapes, and the digits of its numeric ones.
SIMPLE_ESCAPES = {'a': 7, 'b': 8, 'f': 12, 'n': 10, 'r': 13, 't': 9, 'v': 11, '\\': 92, "'": 39, '"': 34, '?': 63}
_ESCAPE = re.compile(r'\\(?:([0-7]{1,3})|x([0-9a-fA-F]*)|u([0-9a-fA-F]{4})|U([0-9a-fA-F]{8})|(.)|$)', re.S)
_LITERAL = re.compile(r'\s*"((?:[^"\\\n]|\\.)*)"\s*', re.S)


def _escape(m: re.Match[str]) -> bytes:
    """The bytes of one escape sequence; ValueError when it is malformed."""
    octal, hexadecimal, short, long, other = m.groups()
    if octal:
        return bytes([int(octal, 8)]) if int(octal, 8) < 256 else _malformed('\\' + octal, 'is past 0xff')
    if hexadecimal is not None:
        if not hexadecimal:
            return _malformed('\\x', 'has no hex digit after it')
        digits = hexadecimal.lstrip('0')
        if len(digits) > 2:
            return _malformed('\\x' + hexadecimal[:10], 'is past 0xff')
        return bytes([int(digits or '0', 16)])
    if short or long:
        code = int(short or long, 16)
        if code > 0x10ffff or 0xd800 <= code < 0xe000:
            return _malformed(m.group(0), 'names no character')
        return chr(code).encode('utf-8')
    if other in SIMPLE_ESCAPES:
        return bytes([SIMPLE_ESCAPES[other]])
    return _malformed('\\' + (other or ''), 'is not an escape of C++')


def _malformed(escape: str, why: str) -> NoReturn:
    raise ValueError('the escape %s %s' % (escape, why))


def _c_string(literal: str) -> str:
    """Decodes a sequence of adjacent C string literals into its bytes as a
    str (Latin-1), with C++'s escapes; ValueError when the text is not such
    a sequence or holds a malformed escape."""
    out: list[str] = []
    at = 0
    while at < len(literal) or not out:
        m = _LITERAL.match(literal, at)
        if not m:
            rest = literal[at:].strip()
            raise ValueError('expected a string literal, found %s' % (repr(rest[:30]) if rest else 'nothing'))
        out.append(_ESCAPE.sub(lambda e: _escape(e).decode('latin-1'), m.group(1)))
        at = m.end()
    return ''.join(out)


def float_bits(value: float) -> int:
    """The bits of a value rounded to a 32-bit float, as an integer."""
    return struct.unpack('<I', struct.pack('<f', value))[0]


def _macro_calls(text: str, macro: str, named: bool = False, where: str | None = None) -> Iterator[Any]:
    """Yields the argument text of every call of macro in text (balanced
    parentheses, strings respected); with named, (macro name, argument
    text, line of the call). Raises SourceError, naming `where` and the
    line, for a call that is never closed."""
    text = _strip_comments(text)
    for m in re.finditer(r'\b' + macro + r'\s*\(', text):
        depth, i = 1, m.end()
        in_string = ''
        while depth:
            if i >= len(text):
                raise SourceError('%s:%d: %s is never closed' % (where or 'the text', _line(text, m.start()),
                                                                 m.group(0).split('(')[0].strip()))
            c = text[i]
            if in_string:
                if c == '\\':
                    i += 1
                elif c == in_string:
                    in_string = ''
            elif c in '"\'':
                in_string = c
            elif c == '(':
                depth += 1
            elif c == ')':
                depth -= 1
            i += 1
        yield (m.group(0).split('(')[0].strip(), text[m.end():i - 1], _line(text, m.start())) if named else text[m.end():i - 1]


def _line(text: str, offset: int) -> int:
    return text.count('\n', 0, offset) + 1


def _arguments(arguments: str) -> list[str]:
    """The arguments of a macro call, split at the commas outside strings
    and parentheses."""
    parts: list[str] = []
    current: list[str] = []
    quote = ''
    depth, i = 0, 0
    while i < len(arguments):
        c = arguments[i]
        current.append(c)
        if quote:
            if c == '\\':
                current.append(arguments[i + 1:i + 2])
                i += 1
            elif c == quote:
                quote = ''
        elif c in '"\'':
            quote = c
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif c == ',' and depth == 0:
            current.pop()
            parts.append(''.join(current).strip())
            current = []
        i += 1
    parts.append(''.join(current).strip())
    return parts


class ListsError(ValueError):
    """A source tree whose lists cannot be told apart: the message names
    every candidate found."""


def _list_file(name: str, kind: str, source: str) -> str | None:
    """The path of the list <name>Functions.inc or <name>Constants.inc under
    the source tree, or None when the package has none; ListsError when
    the tree holds several."""
    wanted = '%s%s.inc' % (name, kind)
    found = [os.path.join(directory, wanted) for directory, _dirs, files in sorted(os.walk(source)) if wanted in files]
    if len(found) > 1:
        raise ListsError('%d lists %s for package "%s": %s' % (len(found), wanted, name, ', '.join(found)))
    return found[0] if found else None


def _list_text(path: str) -> str:
    """A file of a source tree as text; SourceError naming it when it is no
    regular file of a source's size (a FIFO named *.cpp, say: tools/inputs.py)."""
    try:
        return inputs.read_text(path, 'source')
    except inputs.InputError as e:
        raise SourceError('%s: cannot be read: %s' % (path, e))
    except OSError as e:
        raise SourceError('%s: cannot be read: %s' % (path, e.strerror or e))


def _rows(path: str, macro: str, fields: Sequence[str], read: Callable[[dict[str, str]], _Row]) -> list[_Row]:
    """The rows of a list: read(arguments) of every call of macro, which
    must have the given fields; SourceError names the file and line of a
    row that does not read."""
    text = _list_text(path)
    rows = []
    for name, arguments, line in _macro_calls(text, macro, named=True, where=path):
        parts = _arguments(arguments)
        where = '%s:%d: %s' % (path, line, name)
        if len(parts) != len(fields):
            raise SourceError('%s has %d argument%s, not the %d of a row (%s)' % (
                where, len(parts), '' if len(parts) == 1 else 's', len(fields), ', '.join(fields)))
        try:
            rows.append(read(dict(zip(fields, parts))))
        except ValueError as e:
            raise SourceError('%s ( %s, ... ): %s' % (where, parts[0], e))
    return rows


def functions(path: str | None = None) -> list[FunctionRow]:
    """The function rows of a package's list (default: the "Lerpwork" list):
    dicts of name, inputs, outputs, result ('Nil' or 'None'), help. A list
    holds one <PREFIX>_FUNCTION ( name, inputs, outputs, result, help ) per row."""
    def read(row: dict[str, str]) -> FunctionRow:
        return {'name': row['name'], 'inputs': _c_string(row['inputs']), 'outputs': _c_string(row['outputs']),
                'result': row['result'], 'help': _c_string(row['help'])}
    return _rows(path or os.path.join(ROOT, 'src/Lerpwork/LerpworkFunctions.inc'), r'[A-Z][A-Z0-9_]*_FUNCTION',
                 ('name', 'inputs', 'outputs', 'result', 'help'), read)


def constants(path: str | None = None) -> list[ConstantRow]:
    """The constant rows of a package's list (default: the "Lerpwork" list):
    dicts of name, bits (of the float value), value, help. A list holds one
    <PREFIX>_CONSTANT ( name, value, help ) per row, the value written as
    a compiler reads it (host.cexpr)."""
    def read(row: dict[str, str]) -> ConstantRow:
        number = cexpr.evaluate(row['value'])
        return {'name': row['name'], 'value': number, 'bits': float_bits(number), 'help': _c_string(row['help'])}
    return _rows(path or os.path.join(ROOT, 'src/Lerpwork/LerpworkConstants.inc'), r'[A-Z][A-Z0-9_]*_CONSTANT',
                 ('name', 'value', 'help'), read)


def engine_objects() -> list[EngineObject]:
    """The engine package objects in list order: dicts of object, type, members.

    A member is ('number', bits) or ('nil', None).
    """
    objects: list[EngineObject] = []
    text = _strip_comments(_read('sdk/S3DXAIEngineConstants.inc'))
    pattern = re.compile(r'S3DX_ENGINE_(PACKAGE_BEGIN|NUMBER|NIL|PACKAGE_END|EMPTY_PACKAGE)\s*\(([^)]*)\)')
    current: EngineObject | None = None
    for kind, args in pattern.findall(text):
        parts = [p.strip() for p in args.split(',')]
        if kind in ('NUMBER', 'NIL', 'PACKAGE_END') and current is None:
            raise ValueError('engine constant row S3DX_ENGINE_%s (%s) outside a package' % (kind, args.strip()))
        if kind == 'PACKAGE_BEGIN':
            current = {'type': parts[0] + 'Package', 'object': parts[1], 'count': int(parts[2]), 'members': []}
        elif kind == 'NUMBER' and current is not None:
            if int(parts[1]) != len(current['members']):
                raise ValueError('engine constant %s position %s out of order' % (current['object'], parts[1]))
            current['members'].append(('number', float_bits(float(parts[2].rstrip('fF')))))
        elif kind == 'NIL' and current is not None:
            current['members'].append(('nil', None))
        elif kind == 'PACKAGE_END' and current is not None:
            if len(current['members']) != current['count']:
                raise ValueError('engine object %s: %d members, count %d' % (current['object'], len(current['members']), current['count']))
            objects.append(current)
            current = None
        elif kind == 'EMPTY_PACKAGE':
            objects.append({'type': parts[0] + 'Package', 'object': parts[1], 'count': 0, 'members': []})
    return objects


def identifiers() -> list[tuple[int, int]]:
    """The engine-function identifiers in test order: (identifier, slot) pairs."""
    text = _strip_comments(_read('sdk/S3DXAIEngineIdentifiers.inc'))
    return [(int(i, 0), int(s, 0)) for i, s in
            re.findall(r'S3DX_ENGINE_FUNCTION\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)', text)]


def _literal(text: str) -> int | float | str | bool:
    """A C literal of a list row: an integer, a float, a string or a bool."""
    text = text.strip()
    if text.startswith('"'):
        return _c_string(text)
    if text in ('true', 'false'):
        return text == 'true'
    if re.match(r'^-?(0x[0-9a-fA-F]+|\d+)[uU]?$', text):
        return int(text.rstrip('uU'), 0)
    return float(text.rstrip('fF'))


_PROBE_ROWS = ('LIMIT', 'PATH_TEXT', 'PATH_MADE', 'PATH_NULL', 'UNKNOWN_IDENTIFIER', 'REGISTER_FRESH',
               'REGISTER_NULL', 'REGISTER_SENTINEL', 'CALL_ARGUMENT', 'CALL', 'HAND_OVER', 'ENGINE_EVENT',
               'AUDIO_BACKEND_INDEX', 'OUTSIDE_PACKAGE_INDEX')


@functools.lru_cache(maxsize=None)
def probe_inputs() -> ProbeInputs:
    """The host probe's fixed inputs and limits, from tools/host/ProbeInputs.inc
    (which the probe compiles in), as a dict:

    limits: {Name: value} of the PROBE_LIMIT rows;
    paths: SetContentsDirectory's cases in order, dicts of case, length
        (None for the null pointer) and text (None for the null pointer);
    unknown_identifiers: in order; their sentinels follow the SDK list's;
    register_again: the registrations of test position 0 that follow, dicts
        of case and sentinel (None for a null address);
    call_arguments: the argument values; calls: the argument counts, in order;
    hand_overs: the operation names; engine_events: (event, argument) pairs;
    audio_backend_indexes; outside_package_indexes: past the count, after
        the index equal to it.

    The dict is shared between callers: read it, never change it.
    """
    text = _strip_comments(_read('tools/host/ProbeInputs.inc'))
    inputs: ProbeInputs = {'limits': {}, 'paths': [], 'unknown_identifiers': [], 'register_again': [], 'call_arguments': [],
              'calls': [], 'hand_overs': [], 'engine_events': [], 'audio_backend_indexes': [],
              'outside_package_indexes': []}
    fresh = len(identifiers())
    for macro, arguments, _at in _macro_calls(text, r'PROBE_(?:%s)' % '|'.join(_PROBE_ROWS), named=True):
        kind, parts = macro[len('PROBE_'):], _arguments(arguments)
        if kind == 'HAND_OVER':
            inputs['hand_overs'].append(parts[0])
            continue
        if kind == 'LIMIT':
            inputs['limits'][parts[0]] = _literal(parts[1])
            continue
        # Each literal of the kind its row takes (PATH_MADE: case, length; ...).
        args: list[Any] = [_literal(a) for a in parts]
        if kind == 'PATH_TEXT':
            inputs['paths'].append({'case': args[0], 'length': len(args[1]), 'text': args[1]})
        elif kind == 'PATH_MADE':
            inputs['paths'].append({'case': args[0], 'length': args[1],
                                    'text': ''.join('/' if i == 0 else chr(ord('a') + i % 26) for i in range(args[1]))})
        elif kind == 'PATH_NULL':
            inputs['paths'].append({'case': args[0], 'length': None, 'text': None})
        elif kind == 'UNKNOWN_IDENTIFIER':
            inputs['unknown_identifiers'].append(args[0])
        elif kind in ('REGISTER_FRESH', 'REGISTER_NULL', 'REGISTER_SENTINEL'):
            inputs['register_again'].append({'case': args[0], 'sentinel': (
                None if kind == 'REGISTER_NULL' else args[1] if kind == 'REGISTER_SENTINEL' else 'fresh')})
        elif kind == 'CALL_ARGUMENT':
            inputs['call_arguments'].append(args[0])
        elif kind == 'CALL':
            inputs['calls'].append(args[0])
        elif kind == 'ENGINE_EVENT':
            inputs['engine_events'].append(tuple(args))
        elif kind == 'AUDIO_BACKEND_INDEX':
            inputs['audio_backend_indexes'].append(args[0])
        else:
            inputs['outside_package_indexes'].append(args[0])
    fresh += len(inputs['unknown_identifiers'])
    for again in inputs['register_again']:
        if again['sentinel'] == 'fresh':
            again['sentinel'], fresh = fresh, fresh + 1
    return inputs


def _declared(relative: str, name: str, number: str = r'\d+') -> int:
    """The number a header of the tree declares as `name = NUMBER`;
    ValueError when it declares none."""
    found = re.search(name + r'\s*=\s*(' + number + ')', _read(relative))
    if not found:
        raise ValueError('%s declares no %s' % (relative, name))
    return int(found.group(1), 0)


def slot_count() -> int:
    return _declared('sdk/S3DXAIEngineAPI.h', 'kCallbackCount')


def sdk_version() -> int:
    return _declared('sdk/S3DXPlugin.h', 'kSDKVersion', r'0x[0-9a-fA-F]+|\d+')


def packages(source: str | None = None, published: Collection[str] | None = None) -> list[dict[str, Any]]:
    """The packages a plug-in's source tree publishes, in slot order: dicts
    of slot, class, name, functions, constants, and missing: for a list the
    tree does not have ('function', 'constant'), what was looked for.
    read_lists gives the files too."""
    return read_lists(source, published)[0]


def read_lists(source: str | None = None, published: Collection[str] | None = None
               ) -> tuple[list[dict[str, Any]], list[str]]:
    """(packages as packages() gives them, the files read: the plug-in
    object's unit, then each package's lists).

    source is the plug-in's source directory (default: this project's src/),
    written the SDK's way: the plug-in object's constructor stores each
    package with `aAIPackages [ slot ] = new Class`, each package defines its
    operations with `S3DX_AIPACKAGE_DEFINE_OPERATIONS ( Class, "name" )`, and
    a package's rows are listed in <name>Functions.inc and <name>Constants.inc
    (a package without them has no rows).

    The tree may hold more than one plug-in: the one read is the plug-in
    object whose packages include one of the `published` names (the
    packages a library hands out; default: any). Raises ListsError, naming
    what it found, when several plug-in objects qualify, a class is named
    twice, or a package has several lists of one kind."""
    root = source or SOURCE
    units = {}
    for directory, _dirs, files in sorted(os.walk(root)):
        for f in sorted(files):
            if f.endswith('.cpp'):
                units[os.path.join(directory, f)] = _strip_comments(_list_text(os.path.join(directory, f)))
    names: dict[str, dict[str, str]] = {}
    for path, text in units.items():
        for m in re.finditer(r'S3DX_AIPACKAGE_DEFINE_OPERATIONS\s*\(\s*(\w+)\s*,\s*("[^"\n]*")\s*\)', text):
            try:
                names.setdefault(m.group(1), {})[_c_string(m.group(2))] = path
            except ValueError as e:
                raise SourceError('%s:%d: the name of package class %s: %s' % (path, _line(text, m.start()), m.group(1), e))
    for cls, found in names.items():
        if len(found) > 1:
            raise ListsError('class %s is named %s' % (cls, ', '.join('"%s" in %s' % (n, p) for n, p in sorted(found.items()))))
    name_of = {cls: next(iter(found)) for cls, found in names.items()}
    # Each plug-in object: its unit and its (slot, class) pairs.
    plugins = {path: sorted({(int(s), c) for s, c in re.findall(r'aAIPackages\s*\[\s*(\d{1,9})\s*\]\s*=\s*new\s+(\w+)', text)})
               for path, text in units.items()}
    plugins = {path: slots for path, slots in plugins.items() if slots}
    # A tree without the plug-in's lists is said so, not compared with no lists.
    if not plugins:
        raise ListsError('found no lists: %s' % ('no unit stores a package (aAIPackages [ slot ] = new Class)'
                                                  if units else 'no .cpp file under it'))
    if published is not None:
        plugins = {path: slots for path, slots in plugins.items()
                   if {name_of.get(cls) for _slot, cls in slots} & set(published)}
        if not plugins:
            raise ListsError('found no lists: no plug-in object stores a package the library publishes (%s)'
                             % ', '.join('"%s"' % n for n in sorted(published)))
    if len(plugins) > 1:
        raise ListsError('%d plug-in objects%s: %s' % (
            len(plugins), ' publish %s' % ', '.join('"%s"' % n for n in sorted(published)) if published is not None else '',
            ', '.join('%s (%s)' % (path, ', '.join('"%s"' % name_of.get(cls, cls) for _s, cls in slots))
                      for path, slots in sorted(plugins.items()))))
    files = list(plugins)
    result = []
    for slot, cls in next(iter(plugins.values()), []):
        name = name_of.get(cls)
        row_lists = {kind: _list_file(name, kind, root) if name else None for kind in ('Functions', 'Constants')}
        files += [path for path in row_lists.values() if path]
        result.append({'slot': slot, 'class': cls, 'name': name,
                       'functions': functions(row_lists['Functions']) if row_lists['Functions'] else [],
                       'constants': constants(row_lists['Constants']) if row_lists['Constants'] else [],
                       'missing': {kind.lower()[:-1]: 'no %s%s.inc under %s' % (name, kind, root)
                                   for kind, path in row_lists.items() if name and not path}})
    return result, files


def string_pool_size() -> int:
    """The temporary string pool's size in bytes, as the SDK declares it."""
    return _declared('sdk/S3DXAIVariable.h', 'kStringPoolSize')


def function_row(name: str, path: str | None = None) -> int:
    """The row number of the function called name in a package's list (default: the "Lerpwork" list)."""
    names = [f['name'] for f in functions(path)]
    if names.count(name) != 1:
        raise ValueError('the function list holds %d rows called %s' % (names.count(name), name))
    return names.index(name)


def expand_rows(text: str, path: str | None = None) -> str:
    """text with every "{row NAME}" replaced by the row number of the function
    NAME (function_row), and every "{row NAME-K}" and "{name NAME-K}" by the
    number and name of the row K rows before it, so that an expected message
    finds its rows by name."""
    names = [f['name'] for f in functions(path)]

    def expand(m: re.Match[str]) -> str:
        row = function_row(m.group(2), path) - int(m.group(3) or 0)
        if row < 0:
            raise ValueError('no row %s before %s' % (m.group(3), m.group(2)))
        return str(row) if m.group(1) == 'row' else names[row]
    return re.sub(r'\{(row|name) (\w+)(?:-(\d+))?\}', expand, text)


def deliverables() -> dict[str, list[str] | None]:
    """{deliverable: the options of its file checks (lerpwork-host
    --file-checks) as a list, or None}, in the order of
    tools/deliverables.txt."""
    listed: dict[str, list[str] | None] = {}
    for line in _read('tools/deliverables.txt').splitlines():
        if line.strip() and not line.startswith('#'):
            name, *check = shlex.split(line)
            listed[name] = check or None
    return listed
