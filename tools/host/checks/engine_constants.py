"""Checks of the engine package objects: the SDK's constants, compiled into
every plug-in that carries the SDK's support code."""

from .. import lists
from ..view import value
from .base import Context, Outcome, check
from .packages import number


@check('engine-constants', 'the engine package objects hold the SDK\'s constants, value for value and bit for bit')
def _(c: Context) -> Outcome:
    o = Outcome()
    got = {r['object']: r for r in c.s.all('engine-object')}
    if not got:
        return o.skip('the probe did not reach the engine package objects')
    if not any(r.get('found') for r in got.values()):
        return o.skip('the library exports no engine package object: it carries none of the SDK\'s support code')
    for e in lists.engine_objects():
        r = got.get(e['object'])
        label = 'S3DX::%s' % e['object']
        if r is None:
            o.fail('%s was not read' % label)
            continue
        if not r.get('found'):
            o.fail('%s is not exported' % label)
            continue
        if r.get('crashed'):
            o.crash('reading %s crashed' % label, r)
            continue
        members = r.get('members', [])
        for i, (kind, bits) in enumerate(e['members']):
            if i >= len(members):
                o.fail('%s: member %d was not read' % (label, i))
                break
            got_value = value(members[i]['tag'], members[i]['payload'])
            # A nil member has no bits; every other member has its number's.
            want = {'type': 'nil'} if kind == 'nil' or bits is None else number(bits)
            if got_value != want:
                o.fail('%s position %d is %s, expected %s' % (label, i, got_value, want))
    return o
