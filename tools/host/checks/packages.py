"""Checks of the packages and their rows: enumeration, the count rule, the
texts, names and lists every row must have (contract), and the rows against
the plug-in's own lists (list)."""

import re
from typing import Callable, Iterator

from .. import lists
from ..view import value
from .base import Context, Outcome, Record, check

ITEM = re.compile(r'^[snbkhtv](Opt)?[A-Z][A-Za-z0-9]*$')
FUNCTION_NAME = re.compile(r'^[a-z][A-Za-z0-9]*$')
CONSTANT_NAME = re.compile(r'^k[A-Z][A-Za-z0-9]*$')
MAX_PACKAGES = lists.probe_inputs()['limits']['MaxPackages']      # the probe reads no further


def number(bits: int) -> dict:
    """The normalized value of a number variable with these float bits."""
    return value(1, bits.to_bytes(4, 'little').hex())


def _record(c: Context, kind: str, **members: object) -> Record | None:
    """The probe's first crashed record of kind with these members, for
    where the fault happened."""
    return next((r for r in c.s.all(kind) if r.get('crashed') and all(r.get(k) == v for k, v in members.items())), None)


def _text(t: str | None) -> str:
    return 'null' if t is None else '"%s"' % t


@check('package-count', 'GetAIPackageCount reports as many packages as GetAIPackageAt hands out below it')
def _(c: Context) -> Outcome:
    o, n = Outcome(), c.v['package_count']
    if n is None:
        return o.skip('no plug-in object')
    if n == 'crashed':
        o.crash('GetAIPackageCount crashed', c.s.one('package-count'))
    elif n > MAX_PACKAGES:
        o.fail('GetAIPackageCount returned %d, more than the %d packages a host reads' % (n, MAX_PACKAGES))
    return o


@check('package-names', 'GetAIPackageAt gives a named package for every index below the count, the same pointer every time')
def _(c: Context) -> Outcome:
    o = Outcome()
    if c.v['package_count'] is None:
        return o.skip('no plug-in object')
    for r in c.s.all('package'):
        if r.get('index', 0) < MAX_PACKAGES and not r.get('null') and not r.get('crashed') and not r.get('same'):
            o.fail('package %d: two calls of GetAIPackageAt returned different pointers' % r['index'])
    seen: dict[str, int] = {}
    for p in c.v['packages']:
        if p['crashed']:
            o.crash('package %d: GetAIPackageAt or GetName crashed' % p['slot'], _record(c, 'package', index=p['slot']))
        elif p['null']:
            o.fail('package %d is null, below the count of %s' % (p['slot'], c.v['package_count']))
        elif p['name'] is None:
            o.fail('package %d has a null name' % p['slot'])
        elif p['name'] in seen:
            o.fail('package %d is named "%s", as package %d is' % (p['slot'], p['name'], seen[p['name']]))
        else:
            seen[p['name']] = p['slot']
    return o


@check('package-out-of-range', 'GetAIPackageAt with an index of the count or more returns null')
def _(c: Context) -> Outcome:
    o = Outcome()
    if not c.v['out_of_range_packages']:
        return o.skip('no plug-in object')
    for index, state in c.v['out_of_range_packages'].items():
        if state == 'crashed':
            o.crash('GetAIPackageAt(%s) crashed' % index, _record(c, 'package', index=int(index)))
        elif state != 'null':
            o.fail('GetAIPackageAt(%s) returned a package' % index)
    return o


@check('count-rule', 'a table reports its full length or 0, decided by its first row\'s name')
def _(c: Context) -> Outcome:
    o = Outcome()
    for p in c.published():
        for kind in ('function', 'constant'):
            count, rows, filler = p[kind + '_count'], p[kind + 's'], p['filler_' + kind]
            label = c.package_label(p['slot'])
            if count == 0:
                if filler and not filler.get('crashed') and filler.get('name') is not None:
                    o.fail('%s reports 0 %ss but its first %s row is named "%s"' % (label, kind, kind, filler['name']))
            elif rows and not rows[0].get('crashed') and rows[0].get('name') is None:
                o.fail('%s reports %d %ss but its first %s row has a null name' % (label, count, kind, kind))
    return o


@check('rows', 'rows read without a crash, the same row on every call; every function row has a callback')
def _(c: Context) -> Outcome:
    o = Outcome()
    for p in c.published():
        for kind in ('function', 'constant'):
            for row in p[kind + 's'] + ([p['filler_' + kind]] if p['filler_' + kind] else []):
                if row.get('crashed'):
                    filler = row is p['filler_' + kind]
                    o.crash('%s: reading the %srow crashed' % (c.row_label(p['slot'], kind, row),
                                                               'filler ' if filler else ''),
                            _record(c, kind, package=p['slot'], index=row.get('index')))
        for row in p['functions']:
            if not row.get('crashed') and not row['callback']:
                o.fail('%s: the callback is null' % c.row_label(p['slot'], 'function', row))
    for kind in ('function', 'constant'):
        for r in c.s.all(kind):
            if not r.get('crashed') and not r.get('same'):
                o.fail('%s: two calls of Get%sAt(%d) returned different rows' % (
                    c.row_label(r['package'], kind, r), kind.capitalize(), r['index']))
    return o


@check('texts-non-null', 'every published row\'s texts are non-null; the filler rows of empty tables are null')
def _(c: Context) -> Outcome:
    o = Outcome()
    for p in c.published():
        for kind, fields in (('function', ('name', 'outputs', 'inputs', 'help')), ('constant', ('name', 'help'))):
            for row in p[kind + 's']:
                if row.get('crashed'):
                    continue
                for field in fields:
                    if row[field] is None:
                        o.fail('%s: %s is null' % (c.row_label(p['slot'], kind, row), field))
            f = p['filler_' + kind]
            if f and not f.get('crashed'):
                label = '%s %s filler row' % (c.package_label(p['slot']), kind)
                for field in fields:
                    if f[field] is not None:
                        o.fail('%s: %s is %s, expected null' % (label, field, _text(f[field])))
                if kind == 'function' and f['callback']:
                    o.fail('%s: the callback is not null' % label)
                if kind == 'constant' and f['value'] != number(0):
                    o.fail('%s: value is %s, expected the number 0' % (label, f['value']))
                if f['flags'] != 0:
                    o.fail('%s: flags are 0x%x, expected 0' % (label, f['flags']))
    return o


def _names_outcome(c: Context, kind: str, pattern: re.Pattern, rule: str) -> Outcome:
    """Each published row of `kind` has a name matching `pattern` and unique in its package."""
    o = Outcome()
    for p in c.published():
        seen: dict[str, int] = {}
        for row in p[kind + 's']:
            name = row.get('name')
            if row.get('crashed') or name is None:
                continue
            label = c.row_label(p['slot'], kind, row)
            if not pattern.match(name):
                o.fail('%s: "%s" %s' % (label, name, rule))
            if name in seen:
                o.fail('%s: "%s" is also the name of row %d' % (label, name, seen[name]))
            seen.setdefault(name, row['index'])
    return o


@check('function-names', 'function names are lowerCamelCase and unique within their package')
def _(c: Context) -> Outcome:
    return _names_outcome(c, 'function', FUNCTION_NAME, 'is not lowerCamelCase')


@check('constant-names', 'constant names begin with k and are unique within their package')
def _(c: Context) -> Outcome:
    return _names_outcome(c, 'constant', CONSTANT_NAME, 'does not begin with k and a capital letter')


def item_problems(text: str | None) -> list[str]:
    """What is wrong with a parameter or result list, as a list of texts."""
    if text is None or text == '':
        return []
    problems = []
    items = text.split(', ')
    seen = set()
    for i, item in enumerate(items):
        if item == '...':
            if i != len(items) - 1:
                problems.append('"..." is not the last item')
            continue
        if item != item.strip() or ',' in item:
            problems.append('"%s" is not separated by ", "' % item)
        elif not ITEM.match(item):
            problems.append('"%s" does not begin with a kind prefix (s n b k h t v, optionally followed by Opt)' % item)
        if item in seen:
            problems.append('"%s" appears twice' % item)
        seen.add(item)
    return problems


@check('item-lists', 'parameter and result lists are kind-prefixed names separated by ", ", "..." only last, no duplicates')
def _(c: Context) -> Outcome:
    o = Outcome()
    for p in c.published():
        for row in p['functions']:
            if row.get('crashed'):
                continue
            for field, what in (('inputs', 'parameter'), ('outputs', 'result')):
                for problem in item_problems(row.get(field)):
                    o.fail('%s: %s list: %s' % (c.row_label(p['slot'], 'function', row), what, problem))
    return o


# What a blank help text holds: blanks, tabs and line ends only.
BLANKS = ' \t\r\n\v\f'


@check('help-texts', 'every function and constant has a help text: an empty or blank one is a warning, unless '
                     'the plug-in\'s own list writes it so')
def _(c: Context) -> Outcome:
    o = Outcome()
    for p in c.published():
        e = c.expected_for(p) or {}
        for kind in ('function', 'constant'):
            # An empty help its list gives too is as the author wrote it.
            listed = {r['name']: r.get('help') for r in e.get(kind + 's', [])}
            for row in p[kind + 's']:
                text = None if row.get('crashed') else row.get('help')
                if text is None or text.strip(BLANKS) or listed.get(row.get('name'), 0) == text:
                    continue
                o.warn('%s: the help text is %s, so script writers see no help' % (
                    c.row_label(p['slot'], kind, row), 'empty' if not text else 'blank (%s)' % _text(text)))
    return o


@check('package-list', 'the plug-in publishes the listed packages, by name, in slot order, and no others', kind='list')
def _(c: Context) -> Outcome:
    o = Outcome()
    n = c.v['package_count']
    if n is None:
        return o.skip('no plug-in object')
    if n == 'crashed':
        return o.skip('GetAIPackageCount crashed')
    expected = c.expected or []     # a list check runs only with lists (base.run)
    if n != len(expected):
        o.fail('GetAIPackageCount returned %d, expected %d' % (n, len(expected)))
    got = {p['slot']: p for p in c.v['packages']}
    for e in expected:
        p = got.get(e['slot'])
        if p is None:
            o.fail('package %d ("%s") is missing' % (e['slot'], e['name']))
        elif not p['crashed'] and not p['null'] and p['name'] != e['name']:
            o.fail('package %d is named %s, expected "%s"' % (e['slot'], _text(p['name']), e['name']))
    for slot, p in got.items():
        if slot >= len(expected) and not p['null'] and not p['crashed']:
            o.fail('package %d (%s) is not one of the listed packages' % (slot, _text(p['name'])))
    return o


def _rows_against_list(c: Context, kind: str, compare: Callable[[Record, Record], Iterator[str]]) -> Outcome:
    o = Outcome()
    for p in c.published():
        e = c.expected_for(p)
        if e is None:
            continue
        want_rows, label = e[kind + 's'], c.package_label(p['slot'])
        if p[kind + '_count'] != len(want_rows):
            o.fail('%s reports %d %ss, its list has %d%s' % (label, p[kind + '_count'], kind, len(want_rows),
                                                           ' (%s)' % e['missing'][kind] if kind in e.get('missing', {}) else ''))
        for row, want in zip(p[kind + 's'], want_rows):
            if not row.get('crashed'):
                for problem in compare(row, want):
                    o.fail('%s: %s' % (c.row_label(p['slot'], kind, row), problem))
    return o


def _function_problems(row: Record, want: Record) -> Iterator[str]:
    for field in ('name', 'inputs', 'outputs', 'help'):
        if row[field] != want[field]:
            yield '%s is %s, expected %s' % (field, _text(row[field]), _text(want[field]))
    if row['flags'] != 0:
        yield 'flags are 0x%x, expected 0' % row['flags']


def _constant_problems(row: Record, want: Record) -> Iterator[str]:
    for field in ('name', 'help'):
        if row[field] != want[field]:
            yield '%s is %s, expected %s' % (field, _text(row[field]), _text(want[field]))
    if row['value'] != number(want['bits']):
        yield 'value is %s, expected %s' % (row['value'], number(want['bits']))
    if row['flags'] != 0:
        yield 'flags are 0x%x, expected 0' % row['flags']


@check('function-rows', 'every function row carries the name, lists, help and flags of its list entry', kind='list')
def _(c: Context) -> Outcome:
    return _rows_against_list(c, 'function', _function_problems)


@check('constant-rows', 'every constant row carries the name, value (bit for bit), help and flags of its list entry',
       kind='list')
def _(c: Context) -> Outcome:
    return _rows_against_list(c, 'constant', _constant_problems)
