"""The check of where the plug-in's code writes: only a backend that watches
the host's memory (the emulated Mac) reports it."""

from .base import Outcome, check


def _phase(step):
    return 'in step "%s"' % step if step is not None else 'before the first step'


@check('foreign-writes', 'the plug-in\'s code writes nothing into the memory of the host\'s program or libraries')
def _(c):
    o = Outcome()
    seen = c.s.all('foreign-writes')
    if not seen:
        return o.skip('this backend cannot observe where the plug-in\'s code writes (only the emulated Mac watches it)')
    for r in seen:
        for w in r['writes']:
            o.fail('%s: %d write%s into %s' % (_phase(r['step']), w['count'], '' if w['count'] == 1 else 's',
                                                 'the program' if w['image'] == 'program' else w['image']))
    return o
