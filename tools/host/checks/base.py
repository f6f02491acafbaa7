"""What every check shares: the registry, the outcome of one check, the
context a check reads, the opening most checks begin with, and the runner.

A check is a function of the Context returning an Outcome, registered with
a short kebab-case name, a one-line description and its kind:

- "contract" checks hold for any plug-in built on sdk/: they judge what the
  host sees against the SDK's own rules and lists (the engine identifiers,
  the engine constants, the SDK version) and nothing of this project;
- "list" checks compare what the plug-in publishes with a plug-in's own
  lists: this project's by default, and then only when the plug-in publishes
  one of this project's packages; or the lists `lerpwork-host --expect` names.
  Without lists to compare with they end skipped, saying why.

A check registered with `needs` judges records that only some backends
write (an observation of the emulated Mac, say): on a stream without any
record of that kind it ends skipped, saying so, and its result carries
"unobserved": true, so that a caller can tell it from a skip for cause.

The file checks (files.py, file_pe.py, file_macho.py) are checks of the same
registry with the same outcomes; they read a library file rather than the
probe's records, and their kinds say which file: "file:pe", "file:macho",
with ":lerpwork" those of this project's own file only, with ":any" those
run only on another plug-in's file (lerpwork-host --file-checks --any-plugin).
"""

import sys
from typing import Any, Callable, Collection, NamedTuple, Sequence, TypeVar

from .. import lists
from ..faults import fault_text

# The kinds of the checks of the probe's records.
HOST_KINDS = ('contract', 'list')
# The kinds of the file checks: of every plug-in's file of the format, of
# this project's file only, and of another plug-in's file only.
FILE_KINDS = ('file:pe', 'file:pe:lerpwork', 'file:pe:any', 'file:macho', 'file:macho:lerpwork', 'file:macho:any')
KINDS = HOST_KINDS + FILE_KINDS


class Check(NamedTuple):
    """One registered check. fn takes the check's context (a Context for a
    host check, a file context for a file check) and returns an Outcome."""
    name: str
    description: str
    kind: str
    fn: Callable[[Any], 'Outcome | None']
    # A host check's record kind that only some backends write (see above).
    needs: str | None = None
    # A file check of a Mach-O file's slices runs in each slice; its result
    # is named "ARCH: NAME".
    per_slice: bool = False
    # File checks of one stage run to the stage's end before a file the
    # checks refused (files.Refused) is read no further.
    stage: str | None = None

    def shown_name(self) -> str:
        return 'ARCH: ' + self.name if self.per_slice else self.name


# A record of the probe's stream, or a member of one, as its JSON reads
# (tools/host/README.md): its shape is the records' documented form, which
# the checks read member by member; a record not in that form fails the
# check that reads it (run).
Record = Any

CHECKS: list[Check] = []
# {check name: the record kind it needs}, for the checks registered with `needs`.
NEEDS: dict[str, str] = {}


def register(entry: Check) -> Check:
    assert entry.kind in KINDS, entry.kind
    assert (entry.kind, entry.shown_name()) not in [(c.kind, c.shown_name()) for c in CHECKS], entry.name
    assert entry.kind in FILE_KINDS or entry.name not in [c.name for c in CHECKS if c.kind in HOST_KINDS], entry.name
    CHECKS.append(entry)
    if entry.needs:
        NEEDS[entry.name] = entry.needs
    return entry


# A check's function: a host check returns an Outcome; a file check may
# return None where it does not apply.
CheckFunction = TypeVar('CheckFunction', bound=Callable[[Any], 'Outcome | None'])


def check(name: str, description: str, kind: str = 'contract', needs: str | None = None, per_slice: bool = False,
          stage: str | None = None) -> Callable[[CheckFunction], CheckFunction]:
    """Registers the decorated function as the check `name`."""
    def decorate(fn: CheckFunction) -> CheckFunction:
        register(Check(name, description, kind, fn, needs, per_slice, stage))
        return fn
    return decorate


class Outcome:
    """What one check found: failures, crashes, warnings, or a reason to skip."""

    def __init__(self) -> None:
        self.failed: list[str] = []
        self.crashed: list[str] = []
        self.warnings: list[str] = []
        self.skipped: str | None = None

    def fail(self, text: str) -> None:
        self.failed.append(text)

    def require(self, ok: Any, detail: str = '') -> 'Outcome':
        """Fails with detail (what was found) unless ok holds."""
        if not ok:
            self.fail(str(detail) or 'not as required')
        return self

    def crash(self, text: str, record: dict | None = None) -> None:
        """A call that crashed; `record`, the probe's record of it, adds
        where the fault happened when the probe could tell."""
        self.crashed.append(text + fault_text(record))

    def warn(self, text: str) -> None:
        self.warnings.append(text)

    def skip(self, text: str) -> 'Outcome':
        self.skipped = text
        return self

    def result(self) -> tuple[str, list[str]]:
        if self.crashed:
            return 'crashed', self.crashed + self.failed
        if self.failed:
            return 'failed', self.failed
        if self.skipped:
            return 'skipped', [self.skipped]
        if self.warnings:
            return 'warning', self.warnings
        return 'passed', []


def records(c: 'Context', kind: str, missing: str, pick: Callable[[Record], Any] | None = None
            ) -> tuple['Outcome', list[Record]]:
    """The start of a check that judges every record of `kind` (those `pick`
    accepts): (Outcome, the records). When there are none the outcome is
    skipped for `missing` and the check returns it as it is."""
    o = Outcome()
    found = [r for r in c.s.all(kind) if pick is None or pick(r)]
    if not found:
        o.skip(missing)
    return o, found


def opening(c: 'Context', kind: str, missing: str, crashed: str, pick: Callable[[Record], Any] | None = None
            ) -> tuple['Outcome', Record | None]:
    """The start most checks share: (Outcome, the record of `kind` to judge).
    When the probe wrote no such record the outcome is skipped for `missing`;
    when the call crashed it is crashed with `crashed`; either way the record
    returned is None and the check returns the outcome as it is. `pick`
    chooses among several records of the kind."""
    o, found = records(c, kind, missing, pick)
    if not found:
        return o, None
    r = found[0]
    if r.get('crashed'):
        o.crash(crashed, r)
        return o, None
    return o, r


class Context:
    """The stream, its view and the expectations, shared by every check.

    expected: the packages the lists describe, in slot order (lists.packages),
    or None when there are none to compare with; why_not says why."""

    def __init__(self, stream: Any, view: dict, expected: list[dict] | None, why_not: str | None = None) -> None:
        self.s, self.v = stream, view
        self.expected, self.why_not = expected, why_not
        self.identifiers = lists.identifiers()
        self.slot_count = lists.slot_count()

    def package_label(self, slot: int) -> str:
        for p in self.v['packages']:
            if p['slot'] == slot and p.get('name'):
                return '"%s"' % p['name']
        return 'package %d' % slot

    def row_label(self, slot: int, kind: str, row: Record) -> str:
        name = row.get('name')
        return '%s %s row %d%s' % (self.package_label(slot), kind, row.get('index'),
                                   ' (%s)' % name if name else '')

    def published(self) -> list[dict]:
        """Every package the plug-in hands out (not null, not crashed), in slot order."""
        return [p for p in self.v['packages'] if not p['null'] and not p['crashed']]

    def expected_for(self, p: dict) -> dict | None:
        """The expected package of a published one, by name, or None."""
        return next((e for e in self.expected or [] if e['name'] == p['name']), None)


def expectations(view: dict, source: str | None = None) -> tuple[list[dict] | None, str | None, list[str]]:
    """(expected packages or None, why not, the files read) for a view: the
    lists of the plug-in source tree `source` when one is named (of the
    plug-in object there that publishes one of the view's packages), else
    this project's lists when the plug-in publishes one of this project's
    packages. Raises lists.ListsError for a source tree that does not tell
    which lists are the plug-in's."""
    published = {p['name'] for p in view['packages'] if not p['null'] and not p['crashed']}
    if source is not None:
        expected, files = lists.read_lists(source, published)
        return expected, None, files
    project, files = lists.read_lists()
    if published & {e['name'] for e in project}:
        return project, None, files
    names = ', '.join('"%s"' % e['name'] for e in project)
    return None, ('the plug-in publishes none of this project\'s packages (%s); '
                  '--expect names the lists to compare with' % names), []


def names(kinds: tuple[str, ...] = KINDS) -> list[tuple[str, str, str]]:
    """[(name, description, kind)] of every check of those kinds, in run
    order; a file check of each slice is named "ARCH: NAME"."""
    return [(c.shown_name(), c.description, c.kind) for c in CHECKS if c.kind in kinds]


def run(stream: Any, view: dict, source: str | None = None, only: Collection[str] | None = None,
        expected: tuple[list[dict] | None, str | None, list[str]] | None = None) -> list[dict]:
    """Runs the checks (those named in `only`, or all); returns a list of
    {name, description, kind, result, details}. `expected` is what
    expectations gives for the view and source, when already had."""
    listed, why_not, _files = expected or expectations(view, source)
    c = Context(stream, view, listed, why_not)
    results: list[dict] = []
    for name, description, kind, fn, *_rest in CHECKS:
        if kind not in HOST_KINDS or only is not None and name not in only:
            continue
        unobserved = name in NEEDS and not stream.all(NEEDS[name])
        details: Sequence[str | None]
        if kind == 'list' and listed is None:
            result, details = 'skipped', [why_not]
        elif unobserved:
            result, details = 'skipped', ['this backend does not observe it: it writes no "%s" records' % NEEDS[name]]
        else:
            try:
                outcome = fn(c)
                # Only a file check may leave a file it does not apply to.
                assert outcome is not None, name
                result, details = outcome.result()
            except (KeyError, TypeError, IndexError, ValueError, AttributeError) as e:
                result, details = 'failed', ['the records are not in the documented form (%s: %s)' % (type(e).__name__, e)]
        results.append({'name': name, 'description': description, 'kind': kind, 'result': result, 'details': details})
        if unobserved:
            results[-1]['unobserved'] = True
    return results


def result_entry(c: Check, outcome: Outcome, prefix: str = '') -> dict:
    """A check's result as the documents hold it."""
    result, details = outcome.result()
    return {'name': prefix + c.name, 'description': c.description, 'kind': c.kind, 'result': result, 'details': details}


def summary(results: list[dict]) -> dict[str, int]:
    counts = {k: 0 for k in ('passed', 'failed', 'crashed', 'skipped', 'warning')}
    for r in results:
        counts[r['result']] += 1
    return counts


class Tally:
    """Named checks made one at a time, by a test rather than from the
    registry: each is printed as it is made, in the listings' form, and
    finish() prints the count. The results are those of the check model."""

    def __init__(self, out: Any = None) -> None:
        self.out = out or sys.stdout
        self.results: list[dict] = []

    def check(self, name: str, ok: Any, detail: Any = '') -> bool:
        """Records one check; detail says what was found when it failed."""
        outcome = Outcome().require(ok, str(detail))
        result, details = outcome.result()
        self.results.append({'name': name, 'description': '', 'kind': 'test', 'result': result, 'details': details})
        print('  %-8s %s' % (result, name), file=self.out)
        for d in details:
            print('  %-8s - %s' % ('', d), file=self.out)
        return not details

    def failed(self, name: str) -> bool:
        return any(r['name'] == name and r['result'] == 'failed' for r in self.results)

    def finish(self) -> int:
        """Prints the count; the exit status, 1 when a check failed."""
        counts = summary(self.results)
        print('%d checks: %s' % (len(self.results), ', '.join('%d %s' % (n, k) for k, n in counts.items())), file=self.out)
        return 1 if counts['failed'] else 0
