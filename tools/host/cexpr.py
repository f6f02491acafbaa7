"""The value of a constant of a plug-in's list, as a C++ compiler gives it.

A constant row's value initialises a script number, a 32-bit float. This
reads the forms a compiler accepts there: decimal and hexadecimal integers
and floats (`42`, `0x2A`, `1.5e3`, `.5f`, `0x1.8p3`), the suffixes
`f F l L u U` (`ll`, `ul` and the like too), unary `-` and `+`, binary
`+ - * /`, parentheses, and the builtins of BUILTINS. The arithmetic
follows C++: integers stay integers (division truncates toward zero), a
float operand makes the operation float unless the other is a double, and
each operation rounds once to its type. A float literal past the float
range is infinity (the compiler warns), as is a double past the double
range. `long double` reads as double, the type MSVC gives it. Anything
else raises ExpressionError naming the form it does not read.
"""

import math
import re
from typing import Union

from . import floats


# A typed value: ('int', an int) or ('float' | 'double', a Python float).
Typed = tuple[str, Union[int, float]]
# A token: (kind: number, name, text or op; its text); (None, None) past the end.
Token = tuple[Union[str, None], Union[str, None]]


class ExpressionError(ValueError):
    """A constant written in a form this module does not read."""


# Each builtin: (its type, its value); the NaNs take an empty text.
BUILTINS = {
    '__builtin_nanf': ('float', math.nan, True),
    '__builtin_nan': ('double', math.nan, True),
    '__builtin_inff': ('float', math.inf, False),
    '__builtin_inf': ('double', math.inf, False),
    '__builtin_huge_valf': ('float', math.inf, False),
    '__builtin_huge_val': ('double', math.inf, False),
}

TOKEN = re.compile(r'\s*(?:(?P<number>(?:0[xX][0-9a-fA-F.]+(?:[pP][+-]?\d+)?|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)'
                   r'[A-Za-z_0-9]*)|(?P<name>[A-Za-z_]\w*)|(?P<text>"[^"\\]*")|(?P<op>[-+*/(),]))')
FLOATING = ('float', 'double')
INTEGER_SUFFIX = re.compile(r'(?:[uU](?:ll|LL|[lL])?|(?:ll|LL|[lL])[uU]?)?')
MAX_INTEGER = 2 ** 64 - 1


def _tokens(text: str) -> list[Token]:
    at = 0
    out: list[Token] = []
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m:
            if not text[at:].strip():
                break
            raise ExpressionError('"%s" is not part of a constant this tool reads' % text[at:at + 20].strip())
        kind = m.lastgroup or ''          # each of TOKEN's alternatives is a named group
        out.append((kind, m.group(kind)))
        at = m.end()
    return out


def _literal(text: str) -> Typed:
    """(type, value) of a number literal: an int for an integer, else a
    Python float rounded to its type."""
    hexadecimal = text[:2] in ('0x', '0X')
    floating = ('.' in text or re.search('[pP]', text)) if hexadecimal else re.search(r'[.eE]', text)
    found = re.match(r'0[xX][0-9a-fA-F.]*(?:[pP][+-]?\d+)?' if hexadecimal else r'[0-9.]*(?:[eE][+-]?\d+)?', text)
    body = found.group(0) if found else ''    # both patterns match the empty text too
    suffix = text[len(body):]
    try:
        if floating:
            if suffix not in ('', 'f', 'F', 'l', 'L'):
                raise ExpressionError('the suffix "%s" of %s (a float takes f, F, l or L)' % (suffix, text))
            kind = 'float' if suffix in ('f', 'F') else 'double'
            exact = floats.hexadecimal(body) if hexadecimal else floats.decimal(body)
            return kind, floats.rounded(exact, floats.FLOAT if kind == 'float' else floats.DOUBLE)
        if not INTEGER_SUFFIX.fullmatch(suffix):
            raise ExpressionError('the suffix "%s" of %s (an integer takes u, U, l, L, ll, LL)' % (suffix, text))
        if not hexadecimal and len(body) > 1 and body.startswith('0'):
            if re.search('[89]', body):
                raise ExpressionError('%s: an octal integer holds no 8 or 9' % text)
            value = int(body, 8) if len(body) < floats.MAX_TEXT else MAX_INTEGER + 1
        else:
            value = int(floats.hexadecimal(body) if hexadecimal else floats.decimal(body))
    except floats.NumberError as e:
        raise ExpressionError(str(e))
    if value > MAX_INTEGER:
        raise ExpressionError('the integer %s does not fit in 64 bits' % text[:40])
    return 'int', value


def _round(kind: str, value: int | float) -> float:
    return floats.rounded(value, floats.FLOAT if kind == 'float' else floats.DOUBLE)


def _common(a: Typed, b: Typed) -> str:
    kinds = {a[0], b[0]}
    return 'double' if 'double' in kinds else 'float' if 'float' in kinds else 'int'


def _divide(x: float, y: float) -> float:
    if y:
        return x / y
    if math.isnan(x) or x == 0:
        return math.nan
    return math.copysign(math.inf, x) * math.copysign(1, y)


def _apply(op: str, a: Typed, b: Typed) -> Typed:
    kind = _common(a, b)
    x, y = a[1], b[1]
    if kind == 'int':
        if op == '/':
            if y == 0:
                raise ExpressionError('an integer division by zero')
            quotient = abs(x) // abs(y)
            return 'int', quotient if (x < 0) == (y < 0) else -quotient
        result = {'+': x + y, '-': x - y, '*': x * y}[op]
        if abs(result) > MAX_INTEGER:
            raise ExpressionError('the integer arithmetic overflows 64 bits')
        return 'int', result
    x, y = _round(kind, x), _round(kind, y)
    # A double operation rounds once; a float one rounds the double result,
    # which is exact enough that the two roundings give the float's own.
    result = _divide(x, y) if op == '/' else {'+': x + y, '-': x - y, '*': x * y}[op]
    return kind, _round(kind, result)


class _Parser:
    def __init__(self, text: str) -> None:
        self.tokens, self.at = _tokens(text), 0

    def peek(self) -> Token:
        return self.tokens[self.at] if self.at < len(self.tokens) else (None, None)

    def take(self, value: str | None = None) -> tuple[str, str]:
        kind, text = self.peek()
        if kind is None or text is None or (value is not None and text != value):
            raise ExpressionError('expected %s, found %s' % (repr(value) if value else 'a value',
                                                             repr(text) if text else 'the end'))
        self.at += 1
        return kind, text

    def expression(self) -> Typed:
        value = self.term()
        while self.peek()[1] in ('+', '-'):
            value = _apply(self.take()[1], value, self.term())
        return value

    def term(self) -> Typed:
        value = self.unary()
        while self.peek()[1] in ('*', '/'):
            value = _apply(self.take()[1], value, self.unary())
        return value

    def unary(self) -> Typed:
        if self.peek()[1] in ('+', '-'):
            op = self.take()[1]
            kind, value = self.unary()
            return kind, value if op == '+' else -value
        return self.primary()

    def primary(self) -> Typed:
        kind, text = self.take()
        if kind == 'number':
            return _literal(text)
        if text == '(':
            value = self.expression()
            self.take(')')
            return value
        if kind == 'name' and text in BUILTINS:
            return self.builtin(text)
        if kind == 'name':
            raise ExpressionError('the name %s (only numbers and the builtins %s)' % (text, ', '.join(sorted(BUILTINS))))
        raise ExpressionError('%s where a value belongs' % repr(text))

    def builtin(self, name: str) -> Typed:
        kind, value, takes_text = BUILTINS[name]
        self.take('(')
        if takes_text:
            if self.take()[1] != '""':
                raise ExpressionError('%s takes "" (another text picks a payload this tool does not model)' % name)
        self.take(')')
        return kind, value


def evaluate(text: str) -> float:
    """The 32-bit float a constant written as text initialises (a Python
    float); raises ExpressionError."""
    parser = _Parser(text)
    if not parser.tokens:
        raise ExpressionError('an empty value')
    kind, value = parser.expression()
    if parser.at < len(parser.tokens):
        raise ExpressionError('%s after the value' % repr(parser.peek()[1]))
    return floats.rounded(value, floats.FLOAT)
