"""Checks of the entry point and the plug-in object's own operations."""

from .. import lists
from ..view import record_text, stop_text
from .base import Context, Outcome, check, opening, records


@check('stream-complete', 'the probe got through every step and closed its stream')
def _(c: Context) -> Outcome:
    o = Outcome()
    if not c.s.complete:
        last = c.s.last or {}
        steps = c.s.all('step')
        where = steps[-1]['name'] if steps else 'start'
        stopped = c.s.one('probe-stopped')
        if stopped and stopped.get('during'):
            place = 'in the call of its %s' % record_text(stopped['during'])
        else:
            place = 'after a %s' % record_text(last)
        o.crash('the probe stopped in step "%s" %s%s' % (where, place, ' (%s)' % stop_text(stopped) if stopped else ''))
    return o


@check('get-plugin', 'GetPlugin returns the same non-null plug-in object on every call')
def _(c: Context) -> Outcome:
    o, r = opening(c, 'get-plugin', 'GetPlugin was not called', 'GetPlugin crashed')
    if r is None:
        return o
    if r.get('null'):
        o.fail('GetPlugin returned null')
    elif not r.get('same'):
        o.fail('two calls of GetPlugin returned different pointers')
    return o


@check('sdk-version', 'GetSDKVersion reports the SDK version the headers describe')
def _(c: Context) -> Outcome:
    o, r = opening(c, 'sdk-version', 'no plug-in object', 'GetSDKVersion crashed')
    if r is not None and r.get('value') != lists.sdk_version():
        o.fail('GetSDKVersion returned 0x%08x, expected 0x%08x' % (r.get('value'), lists.sdk_version()))
    return o


@check('contents-directory', 'SetContentsDirectory takes empty, long, over-long and null paths and changes nothing else')
def _(c: Context) -> Outcome:
    o, rs = records(c, 'contents-directory', 'no plug-in object')
    for r in rs:
        if r.get('crashed'):
            o.crash('SetContentsDirectory crashed on the %s path (length %s)' % (r.get('case'), r.get('length')), r)
        elif r.get('changed'):
            o.fail('SetContentsDirectory with the %s path (length %s) changed what a host observes of the library' % (
                r.get('case'), r.get('length')))
    return o


@check('inherited-operations', 'the platform hand-overs and OnEngineEvent change nothing; no audio back-ends')
def _(c: Context) -> Outcome:
    o, rs = records(c, 'inherited', 'no plug-in object')
    for r in rs:
        op = r['operation'] + ('(%d)' % r['index'] if 'index' in r else '')
        if r.get('crashed'):
            o.crash('%s crashed' % op, r)
        elif r.get('changed'):
            o.fail('%s changed what a host observes of the plug-in' % op)
        elif r.get('touched'):
            o.fail('%s wrote to the event values %s' % (op, ', '.join(str(i) for i in r['touched'])))
        elif 'value' in r and r['value'] != 0:
            o.fail('%s returned %d, expected 0' % (op, r['value']))
        elif r['operation'] == 'GetAudioBackendAt' and not r.get('null'):
            o.fail('%s returned a back-end, expected null' % op)
    return o
