"""Careless calls: every callback called as a careless script calls it, with
nil, the wrong kinds, odd texts and numbers, too few and too many
arguments, then with random calls drawn from a seed (lerpwork-host
--fuzz N, --seed N). The values come from one table,
tools/host/careless-values.txt, written as --call literals, so that every
call made is a call a person can type and make again (tools/host/README.md,
"Careless calls")."""

import os
import random
from collections.abc import Iterable, Sequence
from typing import NamedTuple

from . import calls

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'careless-values.txt')
# Random calls per function when --fuzz does not say (the whole check stays
# near a minute per slice of the sample in the emulated Mac), and the seed
# they are drawn with when --seed does not say: fixed, so that a run repeats.
DEFAULT_RANDOM = 20
DEFAULT_SEED = 1
# The most arguments a call passes: what the probe passes at most.
MOST_ARGUMENTS = calls.MAX_ARGUMENTS
ROLES = ('kind', 'edge')


class Value(NamedTuple):
    name: str
    role: str
    prefixes: tuple[str, ...]
    value: calls.Value


def values(path: str = TABLE) -> list[Value]:
    """[Value] of the table, in its order; raises ValueError naming the line
    of one that is malformed."""
    out = []
    with open(path, encoding='latin-1') as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith('#'):
                continue
            fields = line.split(None, 3)
            if len(fields) != 4 or fields[1] not in ROLES:
                raise ValueError('%s:%d: expected NAME ROLE PREFIXES LITERAL, ROLE one of %s' % (path, number, ', '.join(ROLES)))
            try:
                value = calls.parse_value(fields[3].strip())
            except calls.LiteralError as e:
                raise ValueError('%s:%d: %s' % (path, number, e))
            prefixes = () if fields[2] == '-' else tuple(fields[2].split(','))
            out.append(Value(fields[0], fields[1], prefixes, value))
    return out


def parameters(inputs: str) -> tuple[list[str], bool]:
    """(the parameter names a row's parameter list names, whether it sets a
    bound: it does not end in "...")."""
    items = inputs.split(', ') if inputs else []
    if items and items[-1] == '...':
        return items[:-1], False
    return items, True


def _filler(name: str, table: Sequence[Value]) -> calls.Value:
    """The kind value put in parameter `name`: the one of its kind prefix,
    else the first kind value."""
    kinds = [v for v in table if v.role == 'kind']
    return next((v.value for v in kinds if name[:1] in v.prefixes), kinds[0].value)


def table_calls(package: str, function: str, inputs: str, table: Sequence[Value]) -> list[calls.Call]:
    """The calls of the table for one function row: no arguments, as many as
    the list names and every count below, one more and the most the probe
    passes (nil after the named ones); then each value of the table in each named position (position 0
    of a function without parameters), the others holding their kind's
    value. Each call once, in this order."""
    named, _bounded = parameters(inputs)
    fill = [_filler(n, table) for n in named]
    first = next(v.value for v in table if v.role == 'kind')
    # The most arguments padded with nil: as careless, and a short command line.
    lists = [fill[:count] for count in range(len(fill) + 1)]
    lists += [fill + [first], (fill + [('nil',)] * MOST_ARGUMENTS)[:MOST_ARGUMENTS]]
    for position in range(max(len(fill), 1)):
        for v in table:
            arguments = list(fill) or [v.value]
            arguments[position] = v.value
            lists.append(arguments)
    seen: set[tuple[calls.Value, ...]] = set()
    out: list[calls.Call] = []
    for arguments in lists:
        key = tuple(arguments)
        if key not in seen:
            seen.add(key)
            out.append(calls.Call(package, function, list(arguments)))
    return out


def _random_value(rng: random.Random, table: Sequence[Value]) -> calls.Value:
    """A table value, a finite float of random bits, or a short random text."""
    draw = rng.random()
    if draw < 0.7:
        return rng.choice(table).value
    if draw < 0.85:
        bits = rng.getrandbits(32)
        if bits >> 23 & 0xff == 0xff:      # inf and NaN are the table's
            bits &= ~0x00800000
        return ('number', bits)
    return ('string', bytes(rng.randint(1, 255) for _ in range(rng.randint(1, 8))))


def random_calls(package: str, function: str, inputs: str, seed: int, count: int,
                 table: Sequence[Value]) -> list[calls.Call]:
    """`count` calls of one function drawn with `seed`: the same seed gives
    the same calls, whatever else is drawn for other functions."""
    rng = random.Random('%d:%s.%s' % (seed, package, function))
    named, _bounded = parameters(inputs)
    out = []
    for _ in range(count):
        n = rng.randint(0, len(named) + 2) if rng.random() < 0.9 else rng.randint(0, MOST_ARGUMENTS)
        out.append(calls.Call(package, function, [_random_value(rng, table) for _ in range(n)]))
    return out


def plan(rows: Iterable[tuple[str, str, str | None]], seed: int = DEFAULT_SEED, count: int = DEFAULT_RANDOM,
         table_too: bool = True, table: Sequence[Value] | None = None) -> list[calls.Call]:
    """The careless calls of the function rows [(package name, function
    name, parameter list)]: per row the table's calls (unless table_too is
    false) and then `count` random ones."""
    table = table or values()
    out = []
    for package, function, inputs in rows:
        if table_too:
            out += table_calls(package, function, inputs or '', table)
        out += random_calls(package, function, inputs or '', seed, count, table)
    return out


