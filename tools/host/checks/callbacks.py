"""Checks of the script callbacks, as the probe called them: with no
arguments and with a few, into a result array filled with a marker."""

from .. import calls as literal_calls
from .. import lists
from ..view import value
from .base import Outcome, check
from .packages import item_problems

RESULT_COUNT = lists.probe_inputs()['limits']['ResultCount']      # the probe's result array


def _label(c, r):
    row = {'index': r['function'], 'name': r.get('name')}
    return '%s, called with %d arguments' % (c.row_label(r['package'], 'function', row), r['arguments'])


def _result(ch):
    return None if ch is None else value(ch['tag'], ch['payload'])


def _calls(c):
    """The calls that returned, with what each changed by result slot."""
    for r in c.s.all('call'):
        if not r.get('crashed'):
            yield r, {ch['slot']: ch for ch in r.get('changed', [])}


def _rows(c):
    """{(package slot, function index): the function row as published}."""
    return {(p['slot'], row['index']): row for p in c.published() for row in p['functions'] if not row.get('crashed')}


def _named_results(outputs):
    """How many results a row's result list names, or None when it sets no
    bound (it ends in "..." or is not a well-formed list)."""
    if outputs is None or item_problems(outputs):
        return None
    items = outputs.split(', ') if outputs else []
    return None if items and items[-1] == '...' else len(items)


def _every_call_crashed(c):
    """[(package slot, function index, name)] of the callbacks none of whose calls returned."""
    calls = {}
    for r in c.s.all('call'):
        calls.setdefault((r['package'], r['function'], r.get('name')), []).append(bool(r.get('crashed')))
    return [key for key, crashed in calls.items() if all(crashed)]


@check('callback-results', 'each callback returns a count it wrote, writes nothing beyond it nor past the host\'s '
                           'result array, a nil result is a clean nil, and more results than its result list names are a warning')
def _(c):
    o = Outcome()
    calls = c.s.all('call')
    if not calls and not c.published():
        return o.skip('no packages')
    for r in calls:
        if r.get('crashed'):
            o.crash('%s: the callback crashed' % _label(c, r), r)
    rows = _rows(c)
    for r, changed in _calls(c):
        label, n = _label(c, r), r.get('returned')
        if n < 0 or n > RESULT_COUNT:
            o.fail('%s: returned %d results, outside 0..%d' % (label, n, RESULT_COUNT))
        row = rows.get((r['package'], r['function']))
        named = _named_results(row.get('outputs')) if row else None
        # Fewer results than named is legal (a script reads nil for the rest);
        # more reach a script that has no name for them.
        if named is not None and n > named:
            o.warn('%s: returned %d results, more than its result list "%s" names (%d)' % (label, n, row['outputs'], named))
        for slot, ch in sorted(changed.items()):
            if slot >= max(n, 0):
                o.fail('%s: returned %d but wrote result %d (%s)' % (label, n, slot, value(ch['tag'], ch['payload'])))
        for ch in r.get('past_results', []):
            o.fail("%s: wrote result %d (%s), past the %d results of the host's array" % (
                label, ch['slot'], literal_calls.value_text(literal_calls.result_value(ch)), RESULT_COUNT))
        for slot in range(min(max(n, 0), RESULT_COUNT)):
            ch = changed.get(slot)
            if ch is None:
                o.fail('%s: returned %d but left result %d untouched' % (label, n, slot))
            elif ch['tag'] == 0 and value(0, ch['payload']) != {'type': 'nil'}:
                o.fail('%s: result %d is nil with a payload of %s' % (label, slot, ch['payload']))
    return o


def _unjudged(c, o, what):
    """Makes the outcome crashed for every callback none of whose calls
    returned: what the check judges was never observed."""
    for slot, index, name in _every_call_crashed(c):
        o.crash('%s: every call crashed, so %s is unchecked' % (
            c.row_label(slot, 'function', {'index': index, 'name': name}), what))


@check('callback-arguments', 'callbacks leave their read-only arguments untouched')
def _(c):
    o = Outcome()
    _unjudged(c, o, 'whether it writes to its arguments')
    for r in c.s.all('call'):
        if r.get('arguments_changed'):
            o.fail('%s: the callback wrote to its arguments' % _label(c, r))
    return o


@check('callback-fixed-results', 'each callback returns the fixed result its list entry names', kind='list')
def _(c):
    o = Outcome()
    published = {p['slot']: p for p in c.published()}
    for slot, index, name in _every_call_crashed(c):
        p = published.get(slot)
        e = c.expected_for(p) if p else None
        want = next((f['result'] for f in (e or {}).get('functions', []) if f['name'] == name), None)
        if want in ('Nil', 'None'):
            o.crash('%s: every call crashed, so its fixed result (%s) is unchecked' % (
                c.row_label(slot, 'function', {'index': index, 'name': name}), want))
    for r, changed in _calls(c):
        p = published.get(r['package'])
        e = c.expected_for(p) if p else None
        want = next((f['result'] for f in (e or {}).get('functions', []) if f['name'] == r.get('name')), None)
        label, n = _label(c, r), r.get('returned')
        if want == 'Nil' and (n != 1 or _result(changed.get(0)) != {'type': 'nil'}):
            o.fail('%s: expected one nil result, got %d result%s%s' % (
                label, n, '' if n == 1 else 's',
                ' with result 0 %s' % _result(changed.get(0)) if changed.get(0) and n >= 1 else ''))
        elif want == 'None' and n != 0:
            o.fail('%s: expected no result, got %d' % (label, n))
    return o
