"""The check of where the plug-in's code writes: only a backend that watches
the host's memory (the emulated Mac) reports it."""

from .base import Context, Outcome, check


def _phase(step: str | None) -> str:
    return 'in step "%s"' % step if step is not None else 'before the first step'


@check('foreign-writes', 'the plug-in\'s code writes nothing into the memory of the host\'s program or libraries',
       needs='foreign-writes')
def _(c: Context) -> Outcome:
    o = Outcome()
    for r in c.s.all('foreign-writes'):
        for w in r['writes']:
            o.fail('%s: %d write%s into %s' % (_phase(r['step']), w['count'], '' if w['count'] == 1 else 's',
                                                 'the program' if w['image'] == 'program' else w['image']))
    return o
