"""Number texts to binary floating point, rounded once and bounded.

Reading a number must not depend on how long it is written or how large
its exponent is: a text of thousands of digits, or an exponent of nine
digits, would otherwise trip Python's limit on integer digits or have it
build a power of ten of a billion digits. Texts longer than MAX_TEXT are
refused; a value far outside every format's range is replaced by one that
rounds the same way in each (to infinity or to zero), so that the exact
arithmetic stays small.
"""

import math
import re
from fractions import Fraction

MAX_TEXT = 800                  # characters of one number text
BEYOND = 400                    # 10**BEYOND overflows, 10**-BEYOND underflows, every format below


class Format:
    """A binary format: `digits` bits of significand (the hidden one
    included), exponents of normal numbers from `emin` to `emax`."""

    def __init__(self, name: str, digits: int, emin: int, emax: int) -> None:
        self.name, self.digits, self.emin, self.emax = name, digits, emin, emax


FLOAT = Format('float', 24, -126, 127)
DOUBLE = Format('double', 53, -1022, 1023)


class NumberError(ValueError):
    """A number text this module does not read; the message says why."""


DECIMAL = re.compile(r'([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?')
HEXADECIMAL = re.compile(r'0[xX]([0-9a-fA-F]*)(?:\.([0-9a-fA-F]*))?(?:[pP]([+-]?[0-9]+))?')


def _bounded(text: str) -> None:
    if len(text) > MAX_TEXT:
        raise NumberError('a number of %d characters (at most %d)' % (len(text), MAX_TEXT))


def _scaled(mantissa: int, base: int, exponent: int, limit: int) -> Fraction:
    """mantissa * base**exponent exactly, with a magnitude past base**limit
    (either way) replaced by base**(±limit), which rounds alike."""
    if mantissa == 0:
        return Fraction(0)
    size = len(str(mantissa)) if base == 10 else mantissa.bit_length()
    if size + exponent > limit:
        return Fraction(base) ** limit
    if size + exponent < -limit:
        return Fraction(1, base ** (limit + 1))
    return mantissa * Fraction(base) ** exponent


def decimal(text: str) -> Fraction:
    """The exact value of an unsigned decimal text (`12`, `1.5e-3`, `.5`),
    bounded as the module says; raises NumberError."""
    _bounded(text)
    m = DECIMAL.fullmatch(text)
    if not m or not (m.group(1) or m.group(2)):
        raise NumberError('%s is not a decimal number' % text)
    whole, fraction = m.group(1), m.group(2) or ''
    exponent = int(m.group(3) or 0) - len(fraction)
    return _scaled(int((whole + fraction).lstrip('0') or '0'), 10, exponent, BEYOND)


def hexadecimal(text: str) -> Fraction:
    """The exact value of an unsigned hexadecimal text: an integer `0x2A` or
    a float `0x1.8p3` (the binary exponent is required when there is a
    point, as in C); raises NumberError."""
    _bounded(text)
    m = HEXADECIMAL.fullmatch(text)
    if not m or not (m.group(1) or m.group(2)) or (m.group(2) is not None and m.group(3) is None):
        raise NumberError('%s is not a hexadecimal number' % text)
    fraction = m.group(2) or ''
    exponent = int(m.group(3) or 0) - 4 * len(fraction)
    digits = (m.group(1) + fraction).lstrip('0') or '0'
    return _scaled(int(digits, 16), 2, exponent, BEYOND * 4)


def rounded(value: Fraction | int | float, fmt: Format) -> float:
    """value (a Fraction, an int or a float) rounded to the
    nearest number of fmt, ties to even, as a Python float (every float and
    double is one exactly); past the largest finite number, infinity."""
    if isinstance(value, float) and not math.isfinite(value):
        return value
    if value == 0:
        return math.copysign(0.0, value) if isinstance(value, float) else 0.0
    value = Fraction(value)
    sign, a = (-1 if value < 0 else 1), abs(value)
    top = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** top > a:
        top -= 1
    step = max(top, fmt.emin) - (fmt.digits - 1)
    units = a / Fraction(2) ** step
    whole = units.numerator // units.denominator
    rest = units - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2):
        whole += 1
    if whole.bit_length() + step > fmt.emax + 1:
        return sign * math.inf
    return sign * math.ldexp(whole, step)
