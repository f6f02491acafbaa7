"""Checks of the script callbacks, as the probe called them: with no
arguments and with a few, into a result array filled with a marker; and as
a careless script calls them (host/careless.py), each such call in the
records as a "careless-call" that names itself and the command that makes
it again."""

from .. import calls as literal_calls
from typing import Any, Iterator

from .. import lists
from ..faults import fault_text
from ..view import stopped_text, value
from .base import Context, Outcome, Record, check
from .packages import item_problems

RESULT_COUNT = lists.probe_inputs()['limits']['ResultCount']      # the probe's result array
CARELESS = 'careless-call'


def _label(c: Context, r: Record) -> str:
    if r.get('record') == CARELESS:
        return r['call']
    row = {'index': r['function'], 'name': r.get('name')}
    return '%s, called with %d arguments' % (c.row_label(r['package'], 'function', row), r['arguments'])


def _again(r: Record) -> str:
    """How to make a careless call again, after what it showed."""
    return ' (reproduce: %s)' % r['reproduce'] if r.get('record') == CARELESS else ''


def _result(ch: Record | None) -> dict | None:
    return None if ch is None else value(ch['tag'], ch['payload'])


def _returned(r: Record) -> bool:
    return not r.get('crashed') and 'returned' in r


def _all_calls(c: Context) -> list[Record]:
    return c.s.all('call') + c.s.all(CARELESS)


def _calls(c: Context) -> Iterator[tuple[Record, dict[int, Record]]]:
    """The calls that returned, the probe's and the careless ones, with what
    each changed by result slot."""
    for r in _all_calls(c):
        if _returned(r):
            yield r, {ch['slot']: ch for ch in r.get('changed', [])}


class _Once:
    """Details of careless calls: the first call that shows a defect of a
    function, not every call that shows it again."""

    def __init__(self, o: Outcome) -> None:
        self.o = o
        self.seen: set[tuple[Any, Any, str]] = set()

    def fail(self, r: Record, kind: str, text: str) -> None:
        if r.get('record') == CARELESS:
            key = (r['package'], r['function'], kind)
            if key in self.seen:
                return
            self.seen.add(key)
        self.o.fail(text + _again(r))


def _rows(c: Context) -> dict[tuple[int, int], Record]:
    """{(package slot, function index): the function row as published}."""
    return {(p['slot'], row['index']): row for p in c.published() for row in p['functions'] if not row.get('crashed')}


def _named_results(outputs: str | None) -> int | None:
    """How many results a row's result list names, or None when it sets no
    bound (it ends in "..." or is not a well-formed list)."""
    if outputs is None or item_problems(outputs):
        return None
    items = outputs.split(', ') if outputs else []
    return None if items and items[-1] == '...' else len(items)


def _unreturned(c: Context) -> list[tuple[int, int, str | None, bool]]:
    """[(package slot, function index, name, whether any call was made)] of
    the published callbacks none of whose calls returned: every call crashed
    or did not return, or none was made."""
    made: dict[tuple[int, int], bool] = {}
    returned: set[tuple[int, int]] = set()
    for r in _all_calls(c):
        key = (r['package'], r['function'])
        made[key] = True
        if _returned(r):
            returned.add(key)
    out = []
    for p in c.published():
        for row in p['functions']:
            key = (p['slot'], row['index'])
            if not row.get('crashed') and row.get('callback') and key not in returned:
                out.append(key + (row.get('name'), made.get(key, False)))
    return out


def _unjudged(c: Context, o: Outcome, what: str, rows: list[tuple[int, int, str | None, bool]] | None = None) -> None:
    """Makes the outcome crashed for every callback none of whose calls
    returned: what the check judges was never observed."""
    for slot, index, name, made in rows if rows is not None else _unreturned(c):
        o.crash('%s: %s, so %s is unchecked' % (
            c.row_label(slot, 'function', {'index': index, 'name': name}),
            'every call crashed' if made else 'it was never called', what))


@check('callback-results', 'each callback returns a count it wrote, writes nothing beyond it, nor past the host\'s '
                           'result array, nor more results than its result list names, and a nil result is a clean nil')
def _(c: Context) -> Outcome:
    o = Outcome()
    calls = c.s.all('call')
    if not calls and not c.published():
        return o.skip('no packages')
    reported = set()
    for r in calls:
        if r.get('crashed'):
            o.crash('%s: the callback crashed' % _label(c, r), r)
            reported.add((r['package'], r['function']))
    _unjudged(c, o, 'what it returns', [u for u in _unreturned(c) if u[:2] not in reported])
    rows, once = _rows(c), _Once(o)
    for r, changed in _calls(c):
        _judge_results(c, once, r, changed, rows.get((r['package'], r['function'])))
    return o


def _judge_results(c: Context, once: _Once, r: Record, changed: dict[int, Record], row: Record) -> None:
    label, n = _label(c, r), r.get('returned')
    if n < 0 or n > RESULT_COUNT:
        once.fail(r, 'count', '%s: returned %d results, outside 0..%d' % (label, n, RESULT_COUNT))
    named = _named_results(row.get('outputs')) if row else None
    # Fewer results than named is legal (a script reads nil for the rest);
    # more are written where the host sized no room for them.
    if named is not None and n > named:
        once.fail(r, 'named', '%s: returned %d results, more than its result list "%s" names (%d)' % (
            label, n, row['outputs'], named))
    for slot, ch in sorted(changed.items()):
        if slot >= max(n, 0):
            once.fail(r, 'beyond', '%s: returned %d but wrote result %d (%s)' % (label, n, slot, value(ch['tag'], ch['payload'])))
    for ch in r.get('past_results', []):
        once.fail(r, 'past', "%s: wrote result %d (%s), past the %d results of the host's array" % (
            label, ch['slot'], literal_calls.value_text(literal_calls.result_value(ch)), RESULT_COUNT))
    for slot in range(min(max(n, 0), RESULT_COUNT)):
        ch = changed.get(slot)
        if ch is None:
            once.fail(r, 'untouched', '%s: returned %d but left result %d untouched' % (label, n, slot))
        elif ch['tag'] == 0 and value(0, ch['payload']) != {'type': 'nil'}:
            once.fail(r, 'dirty', '%s: result %d is nil with a payload of %s' % (label, slot, ch['payload']))


@check('careless-calls', 'every callback returns from the calls a careless script makes: nil, the wrong kinds, odd texts '
                         'and numbers, too few and too many arguments')
def _(c: Context) -> Outcome:
    o = Outcome()
    made = c.s.all(CARELESS)
    if not made:
        return o.skip('no careless calls were made: no published function has a callback')
    for r in made:
        if r.get('crashed'):
            o.fail('%s crashed%s%s' % (r['call'], fault_text(r), _again(r)))
        elif r.get('stopped'):
            o.fail('%s: %s%s' % (r['call'], stopped_text(r['stopped']), _again(r)))
        elif r.get('missing') or r.get('error'):
            o.fail('%s: the probe could not make the call (%s)' % (r['call'], r.get('missing') or r.get('error')))
    return o


@check('callback-arguments', 'callbacks leave their read-only arguments untouched')
def _(c: Context) -> Outcome:
    o = Outcome()
    _unjudged(c, o, 'whether it writes to its arguments')
    once = _Once(o)
    for r in _all_calls(c):
        if r.get('arguments_changed'):
            once.fail(r, 'arguments', '%s: the callback wrote to its arguments' % _label(c, r))
    return o


@check('callback-fixed-results', 'each callback returns the fixed result its list entry names', kind='list')
def _(c: Context) -> Outcome:
    o = Outcome()
    published = {p['slot']: p for p in c.published()}

    def wanted(slot: int, name: str | None) -> str | None:
        p = published.get(slot)
        e = c.expected_for(p) if p else None
        return next((f['result'] for f in (e or {}).get('functions', []) if f['name'] == name), None)

    for u in _unreturned(c):
        if wanted(u[0], u[2]) in ('Nil', 'None'):
            _unjudged(c, o, 'its fixed result (%s)' % wanted(u[0], u[2]), [u])
    once = _Once(o)
    for r, changed in _calls(c):
        want, label, n = wanted(r['package'], r.get('name')), _label(c, r), r.get('returned')
        if want == 'Nil' and (n != 1 or _result(changed.get(0)) != {'type': 'nil'}):
            once.fail(r, 'fixed', '%s: expected one nil result, got %d result%s%s' % (
                label, n, '' if n == 1 else 's',
                ' with result 0 %s' % _result(changed.get(0)) if changed.get(0) and n >= 1 else ''))
        elif want == 'None' and n != 0:
            once.fail(r, 'fixed', '%s: expected no result, got %d' % (label, n))
    return o
