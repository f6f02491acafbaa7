"""Checks of the engine callback table: the table the plug-in hands out, its
global pointer, and registration by identifier against the SDK's list."""

from .. import lists
from .base import Context, Outcome, Record, check, opening, records


def hexid(i: int) -> str:
    return '0x%08x' % i


def _slot_text(s: Record) -> str:
    return 'null' if s is None else ('a foreign address' if s == 'foreign' else 'sentinel %d' % s)


def _change_text(ch: Record) -> str:
    return 'slot %d: %s -> %s' % (ch['slot'], _slot_text(ch['from']), _slot_text(ch['to']))


def _changes_text(changes: list[Record] | None) -> str:
    return ', '.join(_change_text(ch) for ch in changes or []) or 'no slot changed'


@check('engine-api', 'GetAIEngineAPI returns one table, the one the plug-in\'s GUID_<plug-in>::__pS3DXEAPIMI designates')
def _(c: Context) -> Outcome:
    o, r = opening(c, 'engine-api', 'no plug-in object', 'GetAIEngineAPI crashed')
    if r is None:
        return o
    if r.get('null'):
        o.fail('GetAIEngineAPI returned null')
    if not r.get('same'):
        o.fail('two calls of GetAIEngineAPI returned different tables')
    name = 'GUID_%s::__pS3DXEAPIMI' % r['plugin'] if r.get('plugin') else None
    if name is None:
        o.fail('the library exports no GUID_<plug-in>::__pS3DXEAPIMI')
    elif not r.get('global_found'):
        o.fail('%s is not exported' % name)
    elif not r.get('equals_global'):
        o.fail('%s does not hold the table that GetAIEngineAPI returns' % name)
    return o


@check('engine-slots-initial', 'every slot of the engine table is null before registration')
def _(c: Context) -> Outcome:
    o, r = opening(c, 'engine-slots', 'no engine table', 'reading the engine table crashed',
                   pick=lambda x: x.get('stage') == 'before')
    if r is None:
        return o
    slots = r.get('slots') or []
    if len(slots) != c.slot_count:
        o.fail('the probe read %d slots, expected %d' % (len(slots), c.slot_count))
    for i, s in enumerate(slots):
        if s is not None:
            o.fail('slot %d holds %s before any registration' % (i, _slot_text(s)))
    return o


@check('register-known', 'RegisterCallback puts every identifier into its own slot and changes nothing else')
def _(c: Context) -> Outcome:
    o, known = records(c, 'register', 'no engine table', pick=lambda r: r.get('case') == 'known')
    if not known:
        return o
    if len(known) != len(c.identifiers):
        o.fail('%d identifiers registered, the list has %d' % (len(known), len(c.identifiers)))
    for r in known:
        identifier, slot = c.identifiers[r['position']]
        label = 'identifier %s (test position %d)' % (hexid(identifier), r['position'])
        if r.get('crashed'):
            o.crash('RegisterCallback crashed on %s' % label, r)
            continue
        if r.get('changed') != [{'slot': slot, 'from': None, 'to': r['sentinel']}]:
            o.fail('%s: expected slot %d to take sentinel %d, got %s' % (
                label, slot, r['sentinel'], _changes_text(r.get('changed'))))
    return o


@check('register-unknown', 'RegisterCallback with an identifier outside the list changes no slot')
def _(c: Context) -> Outcome:
    o, unknown = records(c, 'register', 'no engine table', pick=lambda r: r.get('case') == 'unknown')
    for r in unknown:
        if r.get('crashed'):
            o.crash('RegisterCallback crashed on unknown identifier %s' % hexid(r['identifier']), r)
        elif r.get('changed'):
            o.fail('unknown identifier %s changed %s' % (hexid(r['identifier']), _changes_text(r['changed'])))
    return o


@check('register-again', 'a second address for an identifier replaces the first, a null address clears the slot')
def _(c: Context) -> Outcome:
    cases = [again['case'] for again in lists.probe_inputs()['register_again']]
    o, rs = records(c, 'register', 'no engine table', pick=lambda r: r.get('case') in cases)
    if not rs:
        return o
    calls = {r['case']: r for r in rs}
    slot = c.identifiers[0][1]
    previous = 0
    for case in cases:
        r = calls.get(case)
        if r is None:
            continue
        if r.get('crashed'):
            o.crash('RegisterCallback crashed on the %s registration of %s' % (case, hexid(r['identifier'])), r)
            continue
        if r.get('changed') != [{'slot': slot, 'from': previous, 'to': r['sentinel']}]:
            o.fail('%s registration of %s: expected slot %d: %s -> %s, got %s' % (
                case, hexid(r['identifier']), slot, _slot_text(previous), _slot_text(r['sentinel']),
                _changes_text(r.get('changed'))))
        previous = r['sentinel']
    return o


@check('engine-slots-final', 'after registration every slot holds the address of its own identifier')
def _(c: Context) -> Outcome:
    o, r = opening(c, 'engine-slots', 'no engine table', 'reading the engine table crashed',
                   pick=lambda x: x.get('stage') == 'after')
    if r is None:
        return o
    slots = r.get('slots') or []
    expected: list[int | None] = [None] * c.slot_count
    for position, (_identifier, slot) in enumerate(c.identifiers):
        expected[slot] = position
    for i in range(max(len(slots), len(expected))):
        got = _slot_text(slots[i]) if i < len(slots) else '<missing>'
        want = _slot_text(expected[i]) if i < len(expected) else '<missing>'
        if got != want:
            o.fail('slot %d holds %s, expected %s' % (i, got, want))
    return o
