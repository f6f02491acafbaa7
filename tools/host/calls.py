"""Calls on request: the literal syntax of `lerpwork-host --call` and of a
calls file (`--calls`), the probe's encoding of a call, and the results as
the probe reports them (tools/host/README.md, "Calls on request").

A value is a tuple: ('number', bits) with the 32-bit float's bits as an
integer, ('string', bytes), ('boolean', bool), ('nil',), ('handle', payload
hex) (an argument's payload is an integer below 2 ** 32, written
handle(0x10), the same on every width); for a result only: ('tag', tag,
payload hex) for any other tag, ('unset',) for a result slot the callback
counted but left as the probe filled it.
"""

import math
import re
import struct
from typing import Any, NoReturn

from . import floats, lists, view
from .faults import fault_text

MAX_ARGUMENTS = lists.probe_inputs()['limits']['MaxCallArguments']
RESULT_COUNT = lists.probe_inputs()['limits']['ResultCount']

NAME = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
NUMBER = re.compile(r'[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?(?![A-Za-z0-9_.])')
SPECIAL = re.compile(r'([+-]?)(inf|nan)(?![A-Za-z0-9_])')
HANDLE = re.compile(r'handle\(\s*(0x[0-9a-fA-F]{1,8}|\d{1,10})\s*\)')
# A text repeated: "ab" * 32768 (a count of at least REPEATED_FROM, written
# so when printed; the probe gets the unit and the count, not every byte).
REPEAT = re.compile(r'\s*\*\s*(\d{1,7})(?![0-9])')
REPEATED_FROM = 16
MAX_TEXT = lists.probe_inputs()['limits']['MaxText']
ESCAPES = {'\\': 0x5c, '"': 0x22, 'n': 0x0a, 't': 0x09, 'r': 0x0d, '0': 0x00}
ESCAPED = {v: k for k, v in ESCAPES.items()}
FLOAT_MAX_DOUBLE = struct.unpack('<f', struct.pack('<I', 0x7f7fffff))[0]

# A value: a tuple whose first item names its kind and whose others depend
# on it (the module's first lines).
Value = tuple[Any, ...]


class LiteralError(ValueError):
    """A call or a result list that is not written in the literal syntax; the
    message says where."""


def _bits_value(bits: int) -> float:
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def _through_double(text: str) -> int | None:
    """The magnitude's float bits, rounded through the double nearest the
    text, or None where that could differ from rounding once: the double is
    the nearest double, so only a double that lies exactly halfway between
    two floats can have crossed a tie (or is beyond the floats)."""
    a = abs(float(text))
    if not a < FLOAT_MAX_DOUBLE:
        return None
    near = struct.unpack('<I', struct.pack('<f', a))[0]
    v = _bits_value(near)
    if v == a:
        return near
    other = _bits_value(near + 1 if v < a else near - 1)
    return None if a == (v + other) / 2 else near


def float32_bits(text: str) -> int:
    """The bits of the 32-bit float nearest the decimal text (ties to even),
    rounded once from the exact value. Raises LiteralError beyond the range."""
    m = SPECIAL.fullmatch(text)
    if m:
        if m.group(2) == 'nan':
            return 0x7fc00000 | (0x80000000 if m.group(1) == '-' else 0)
        return 0x7f800000 | (0x80000000 if m.group(1) == '-' else 0)
    sign = 0x80000000 if text.lstrip().startswith('-') else 0
    fast = _through_double(text) if len(text) <= floats.MAX_TEXT else None
    return sign | (fast if fast is not None else rounded_once(text))


def rounded_once(text: str) -> int:
    """The magnitude's float bits, rounded once from the exact value of the
    decimal text (the slow way, which float32_bits takes where the double
    could mislead it). Raises LiteralError beyond the range or for a text
    the number reader refuses."""
    try:
        value = floats.rounded(floats.decimal(text.lstrip().lstrip('+-')), floats.FLOAT)
    except floats.NumberError as e:
        raise LiteralError(str(e))
    if math.isinf(value):
        raise LiteralError('%s is beyond the range of the value type\'s numbers (32-bit floats)' % text)
    return struct.unpack('<I', struct.pack('<f', value))[0]


def number_text(bits: int) -> str:
    """The shortest decimal text that reads back as these float bits, laid
    out as Python's repr lays out a float (positional from 1e-4 to below
    1e16, else with an exponent), or inf, -inf, nan, -nan."""
    f = _bits_value(bits)
    if math.isnan(f):
        return '-nan' if bits & 0x80000000 else 'nan'
    if math.isinf(f):
        return '-inf' if f < 0 else 'inf'
    for count in range(1, 10):
        text = '%.*e' % (count - 1, f)
        try:
            if float32_bits(text) == bits:
                break
        except LiteralError:        # rounded up past the largest float
            continue
    mantissa, exponent_text = text.split('e')
    digits, exponent = mantissa.lstrip('-').replace('.', ''), int(exponent_text)
    sign = '-' if bits & 0x80000000 else ''
    if not -4 <= exponent < 16:
        return '%s%s%se%d' % (sign, digits[0], '.' + digits[1:] if len(digits) > 1 else '', exponent)
    if exponent < 0:
        return '%s0.%s%s' % (sign, '0' * (-exponent - 1), digits)
    if exponent >= len(digits) - 1:
        return sign + digits + '0' * (exponent - len(digits) + 1)
    return '%s%s.%s' % (sign, digits[:exponent + 1], digits[exponent + 1:])


def repetition(data: bytes) -> tuple[bytes, int] | None:
    """(unit, count) when data is a unit of at most 8 bytes repeated at
    least REPEATED_FROM times, else None."""
    for size in range(1, 9):
        count = len(data) // size
        if count >= REPEATED_FROM and len(data) % size == 0 and data[:size] * count == data:
            return data[:size], count
    return None


def string_text(data: bytes) -> str:
    """A text as a double-quoted literal: printable ASCII as itself, \\\\ \\" \\n \\t \\r
    \\0 for those bytes, \\xHH for every other byte; a repeated unit as
    "UNIT" * COUNT."""
    repeated = repetition(data)
    if repeated:
        return '%s * %d' % (string_text(repeated[0]), repeated[1])
    out = []
    for b in data:
        if b in ESCAPED:
            out.append('\\' + ESCAPED[b])
        elif 0x20 <= b < 0x7f:
            out.append(chr(b))
        else:
            out.append('\\x%02x' % b)
    return '"%s"' % ''.join(out)


def value_text(v: Value) -> str:
    """A value as a literal (a result of another kind in angle brackets)."""
    kind = v[0]
    if kind == 'number':
        return number_text(v[1])
    if kind == 'string':
        return 'null-string' if v[1] is None else string_text(v[1])
    if kind == 'boolean':
        return 'true' if v[1] else 'false'
    if kind == 'nil':
        return 'nil'
    if kind == 'handle':
        return 'handle(0x%x)' % v[1] if isinstance(v[1], int) else '<handle %s>' % v[1]
    if kind == 'tag':
        return '<tag 0x%02x %s>' % (v[1], v[2])
    return '<%s>' % kind


def same(expected: Value, got: Value) -> bool:
    """Whether a result equals an expected literal: numbers by their bits (a
    nan matches any NaN), the rest by kind and value."""
    if expected[0] == 'number' and got[0] == 'number':
        if math.isnan(_bits_value(expected[1])):
            return math.isnan(_bits_value(got[1]))
        return expected[1] == got[1]
    return expected == got


class _Reader:
    def __init__(self, text: str) -> None:
        self.text, self.at = text, 0

    def error(self, what: str) -> NoReturn:
        raise LiteralError('column %d: %s' % (self.at + 1, what))

    def space(self) -> None:
        while self.at < len(self.text) and self.text[self.at] in ' \t':
            self.at += 1

    def peek(self) -> str:
        self.space()
        return self.text[self.at] if self.at < len(self.text) else ''

    def expect(self, c: str) -> None:
        if self.peek() != c:
            self.error('expected %s, found %s' % (repr(c), repr(self.text[self.at:self.at + 10]) if self.peek() else 'the end'))
        self.at += 1

    def name(self, what: str) -> str:
        self.space()
        m = NAME.match(self.text, self.at)
        if not m:
            self.error('expected a %s name' % what)
        self.at = m.end()
        return m.group(0)

    def value(self) -> Value:
        self.space()
        t, at = self.text, self.at
        if t.startswith('"', at):
            return self.repeated(self.string())
        m = HANDLE.match(t, at)
        if m:
            payload = int(m.group(1), 0)
            if payload >= 2 ** 32:
                self.error('handle(%s) is beyond 32 bits, the payload every build can hold' % m.group(1))
            self.at = m.end()
            return ('handle', payload)
        for word, v in (('true', ('boolean', True)), ('false', ('boolean', False)), ('nil', ('nil',))):
            if re.match(word + r'(?![A-Za-z0-9_])', t[at:]):
                self.at += len(word)
                return v
        m = SPECIAL.match(t, at) or NUMBER.match(t, at)
        if not m:
            self.error('expected a literal (number, "string", true, false, nil or handle(N)), found %s' % repr(t[at:at + 10] or 'the end'))
        try:
            bits = float32_bits(m.group(0))
        except LiteralError as e:
            self.error(str(e))
        self.at = m.end()
        return ('number', bits)

    def repeated(self, value: Value) -> Value:
        """A string, or "UNIT" * COUNT when the count follows."""
        m = REPEAT.match(self.text, self.at)
        if not m:
            return value
        count = int(m.group(1))
        if not 1 <= count or len(value[1]) * count > MAX_TEXT:
            self.error('a repeated text of %d bytes: 1 to %d are read' % (len(value[1]) * count, MAX_TEXT))
        self.at = m.end()
        return ('string', value[1] * count)

    def string(self) -> Value:
        start, out = self.at, bytearray()
        self.at += 1
        while True:
            if self.at >= len(self.text):
                self.at = start
                self.error('a string without its closing quote')
            c = self.text[self.at]
            if c == '"':
                self.at += 1
                return ('string', bytes(out))
            if c != '\\':
                if not 0x20 <= ord(c) < 0x7f:
                    self.error('a string holds %s: write it as \\xHH' % repr(c))
                out.append(ord(c))
                self.at += 1
                continue
            e = self.text[self.at + 1:self.at + 2]
            if e in ESCAPES:
                out.append(ESCAPES[e])
                self.at += 2
            elif e == 'x' and re.fullmatch(r'[0-9a-fA-F]{2}', self.text[self.at + 2:self.at + 4]):
                out.append(int(self.text[self.at + 2:self.at + 4], 16))
                self.at += 4
            else:
                self.error('unknown escape \\%s (known: \\\\ \\" \\n \\t \\r \\0 \\xHH)' % e)

    def values(self, close: str = '') -> list[Value]:
        """A comma-separated list of literals up to `close` (or the end)."""
        found: list[Value] = []
        if self.peek() == close:
            return found
        while True:
            found.append(self.value())
            if self.peek() != ',':
                return found
            self.at += 1

    def end(self) -> None:
        if self.peek():
            self.error('unexpected %s' % repr(self.text[self.at:self.at + 10]))


class Call:
    """One call: package, function, arguments (values)."""

    def __init__(self, package: str, function: str, arguments: list[Value]) -> None:
        self.package, self.function, self.arguments = package, function, arguments

    def __str__(self) -> str:
        return '%s.%s(%s)' % (self.package, self.function, ', '.join(value_text(a) for a in self.arguments))

    def token(self) -> str:
        """The call as the probe takes it (HostProbe.cpp, LiteralCall)."""
        parts = ['%s.%s' % (self.package, self.function)]
        for kind, *rest in self.arguments:
            if kind == 'number':
                parts.append('n%08x' % rest[0])
            elif kind == 'string' and (repeated := repetition(rest[0])):
                unit, count = repeated
                parts.append('r%08x%s' % (count, unit.hex()))
            elif kind == 'string':
                parts.append('s' + rest[0].hex())
            elif kind == 'handle':
                parts.append('h%08x' % rest[0])
            elif kind == 'boolean':
                parts.append('b%d' % rest[0])
            else:
                parts.append('z')
        return '/'.join(parts)


def _call(reader: _Reader) -> Call:
    package = reader.name('package')
    reader.expect('.')
    function = reader.name('function')
    reader.expect('(')
    arguments = reader.values(')')
    reader.expect(')')
    if len(arguments) > MAX_ARGUMENTS:
        raise LiteralError('%d arguments: the probe passes at most %d' % (len(arguments), MAX_ARGUMENTS))
    for a in arguments:
        if a[0] == 'string' and 0 in a[1]:
            raise LiteralError('the string argument %s holds a zero byte: the value type\'s texts end at the first'
                               % value_text(a))
    return Call(package, function, arguments)


def parse_value(text: str) -> Value:
    """One literal as a value; raises LiteralError."""
    reader = _Reader(text)
    value = reader.value()
    reader.end()
    return value


def parse_call(text: str) -> Call:
    """A Call from `pkg.fn(literal, ...)`; raises LiteralError."""
    reader = _Reader(text)
    call = _call(reader)
    reader.end()
    return call


def _strip_comment(line: str) -> str:
    """The line without its comment (# outside a string)."""
    in_string, i = False, 0
    while i < len(line):
        c = line[i]
        if in_string and c == '\\':
            i += 2
            continue
        if c == '"':
            in_string = not in_string
        elif c == '#' and not in_string:
            return line[:i]
        i += 1
    return line


class Case:
    """A line of a calls file: the call and the results it must give."""

    def __init__(self, line: int, call: Call, expected: list[Value]) -> None:
        self.line, self.call, self.expected = line, call, expected


def parse_calls_file(text: str) -> list[Case]:
    """[Case] of a calls file: one `pkg.fn(literals) -> literals` per line
    (`->` with nothing after it: no results), # comments, blank lines.
    Raises LiteralError naming the line."""
    cases = []
    # Lines end at \n (or \r\n) only: a NEL or form feed in a comment is
    # the comment's.
    for number, line in enumerate(text.split('\n'), 1):
        body = _strip_comment(line[:-1] if line.endswith('\r') else line)
        if not body.strip():
            continue
        reader = _Reader(body)
        try:
            call = _call(reader)
            reader.space()
            if not body.startswith('->', reader.at):
                reader.error('expected -> and the results the call must give')
            reader.at += 2
            expected = reader.values()
            reader.end()
        except LiteralError as e:
            raise LiteralError('line %d: %s' % (number, e))
        cases.append(Case(number, call, expected))
    return cases


def result_value(changed: dict[str, Any]) -> Value:
    """A value from a result slot of a literal-call record (normalized as
    the host view normalizes a variable, view.value)."""
    tag, payload = changed['tag'], changed['payload']
    v = view.value(tag, payload)
    if v['type'] == 'number':
        return ('number', int(v['bits'], 16))
    if v['type'] == 'string':
        text = changed.get('text')
        return ('string', None if text is None else text.encode('latin-1'))
    if v['type'] == 'boolean':
        return ('boolean', v['value'])
    if v == {'type': 'nil'}:
        return ('nil',)
    if v['type'] == 'handle':
        return ('handle', int.from_bytes(bytes.fromhex(payload), 'little'))
    return ('tag', tag, payload)


class Outcome:
    """What one call gave: results (values), or an error (one line) when it
    gave none; notes: what else was wrong with what it wrote."""

    def __init__(self, record: dict[str, Any] | None) -> None:
        self.results: list[Value] | None = None
        self.error: str | None = None
        self.notes: list[str] = []
        if record is None:
            self.error = 'not made: an earlier call of the function crashed or did not return'
        elif record.get('stopped'):
            self.error = view.stopped_text(record['stopped'])
        elif record.get('error'):
            self.error = 'the probe could not read the call (%s)' % record['error']
        elif record.get('missing'):
            self.error = {'package': 'the plug-in publishes no package "%s"' % record['package'],
                          'function': 'package "%s" has no function "%s"' % (record['package'], record['function']),
                          'callback': 'function "%s.%s" has a null callback' % (record['package'], record['function'])
                          }[record['missing']]
        elif record.get('crashed'):
            self.error = ('the callback crashed' if record.get('stage') == 'call'
                          else 'the plug-in crashed while the function was looked up') + fault_text(record)
        else:
            n = record['returned']
            changed = {c['slot']: c for c in record.get('changed', [])}
            if n < 0 or n > RESULT_COUNT:
                self.error = 'the callback returned %d, outside 0..%d' % (n, RESULT_COUNT)
                return
            self.results = [result_value(changed[i]) if i in changed else ('unset',) for i in range(n)]
            for slot in sorted(s for s in changed if s >= n):
                self.notes.append('wrote result %d (%s) beyond the %d it returned' % (
                    slot + 1, value_text(result_value(changed[slot])), n))
            for c in record.get('past_results', []):
                self.notes.append("wrote result %d (%s) past the %d results of the host's array" % (
                    c['slot'] + 1, value_text(result_value(c)), RESULT_COUNT))
            for slot, c in sorted(changed.items()):
                if c.get('text_crashed'):
                    self.notes.append('reading the text of result %d crashed' % (slot + 1))
                elif c.get('truncated'):
                    self.notes.append('the text of result %d is longer than the %d bytes read'
                                      % (slot + 1, lists.probe_inputs()['limits']['MaxText']))
            if record.get('arguments_changed'):
                self.notes.append('the callback wrote to its arguments')

    def given(self) -> list[Value]:
        """The results; an outcome with an error has none (ValueError)."""
        if self.results is None:
            raise ValueError('the call gave no results: %s' % self.error)
        return self.results

    def text(self) -> str:
        """The results as a literal list (what a calls file's line gives after ->)."""
        return ', '.join(value_text(v) for v in self.given())

    def difference(self, expected: list[Value]) -> str | None:
        """None when the results are the expected ones, else a line saying how they differ."""
        if self.error:
            return self.error
        got = self.given()
        if len(got) == len(expected) and all(same(e, g) for e, g in zip(expected, got)):
            return None
        want = ', '.join(value_text(v) for v in expected) or 'no result'
        text = 'expected %s, got %s' % (want, self.text() or 'no result')
        if len(got) != len(expected):
            return text + ' (%d result%s instead of %d)' % (len(got), '' if len(got) == 1 else 's', len(expected))
        first = next(i for i, (e, g) in enumerate(zip(expected, got)) if not same(e, g))
        return text + ' (result %d differs)' % (first + 1)




def describe(v: Value) -> tuple[str, Any, str]:
    """(kind, the value's text, a note) of a result, for --call's listing."""
    kind = v[0]
    if kind == 'number':
        return 'number', number_text(v[1]), 'bits 0x%08x' % v[1]
    if kind == 'string':
        if v[1] is None:
            return 'string', 'null', 'a null text pointer'
        return 'string', string_text(v[1]), '%d byte%s' % (len(v[1]), '' if len(v[1]) == 1 else 's')
    if kind == 'unset':
        return 'unset', '-', 'counted but left as the probe filled it'
    if kind == 'tag':
        return 'tag 0x%02x' % v[1], v[2], ''
    return kind, value_text(v) if kind != 'handle' else v[1], ''
