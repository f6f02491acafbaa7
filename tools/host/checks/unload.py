"""The check of unloading: what the library releases when it goes."""

from .base import Context, Outcome, Record, check, opening


def _text(f: Record) -> str:
    return 'package %d' % f['package'] if f.get('package') is not None else 'a block of %s bytes' % f.get('size')


@check('unload', 'unloading destroys the published packages once each, in slot order, and releases nothing else')
def _(c: Context) -> Outcome:
    o, r = opening(c, 'unload', 'the probe did not unload the library', 'unloading the library crashed')
    if r is None:
        return o
    if not r.get('ok'):
        o.fail('the loader failed to unload the library: %s' % r.get('error'))
        return o
    frees = r.get('frees', [])
    want = [{'package': p['slot']} for p in c.published()]
    ordered = r.get('ordered', True)
    got = frees if ordered else sorted(frees, key=lambda f: (f.get('package') is None, f.get('package') or 0))
    if got != want:
        o.fail('released %s; expected %s' % (', '.join(_text(f) for f in frees) or 'nothing',
                                           ', '.join(_text(f) for f in want) or 'nothing'))
    if not ordered:
        o.warn('the platform does not report the order of the releases')
    return o
