"""What every file check shares, below the format modules (file_pe.py,
file_macho.py) and the runner of a file's checks (files.py), which import
it: the check modes, how a format's checks are found in the registry and
run on a file context, and the two ways they stop (Refused for a file past
reading, OptionError for an option that does not read)."""

from typing import Any, Iterable

from .base import CHECKS, Check, Outcome, result_entry

# The check modes: "lerpwork", this project's deliverable against its own
# lists; "any-plugin", what holds for every plug-in the build function
# (build/plugin.cmake) makes. (Not the loader modes of macho.MODES.)
CHECK_MODES = ('lerpwork', 'any-plugin')
# The file kinds (backends.file_kind) that have file checks, and the kind of their checks.
FORMATS = {'pe': 'file:pe', 'macho': 'file:macho'}


class Refused(Exception):
    """The file (scope "file") or the slice (scope "slice") is read no
    further: reason, one line, says why; `check`, when given, is recorded as
    a failed check with `detail` (default: the reason)."""

    def __init__(self, reason: str, check: str | None = None, scope: str = 'file', detail: str | None = None) -> None:
        super().__init__(reason)
        self.reason, self.check, self.scope = reason, check, scope
        self.detail = detail or reason


class OptionError(ValueError):
    """A file an option names (--manifest, --functions) that does not read
    as what the option takes: `option` and one line saying why."""

    def __init__(self, option: str, reason: str) -> None:
        super().__init__(reason)
        self.option = option


def modes_of(kind: str) -> tuple[str, ...]:
    """The check modes that run the checks of a kind."""
    if kind.endswith(':lerpwork'):
        return ('lerpwork',)
    if kind.endswith(':any'):
        return ('any-plugin',)
    return CHECK_MODES


def registered(file_format: str, mode: str, per_slice: bool) -> list[Check]:
    """The checks of a format ("pe", "macho") that a mode runs, in run order."""
    kind = FORMATS[file_format]
    return [c for c in CHECKS if (c.kind == kind or c.kind.startswith(kind + ':')) and mode in modes_of(c.kind)
            and c.per_slice == per_slice]


def run_checks(checks: Iterable[Check], context: Any, results: list[dict], prefix: str = '',
               errors: tuple[type[Exception], ...] = ()) -> Refused | None:
    """Runs the checks on the context, appending their result entries to
    results (each name after prefix); returns the refusal that ended them,
    or None. An exception of `errors` that a check raises goes to
    context.refusal_for, which makes it a Refused."""
    refusal: Refused | None = None
    stage: str | None = None
    for c in checks:
        if refusal is not None and (stage is None or c.stage != stage):
            break
        try:
            outcome = c.fn(context)
        except Refused as e:
            stopped = e
        except errors as e:
            stopped = context.refusal_for(e)
        else:
            pending = getattr(context, 'refusal', None)
            if pending is not None and refusal is None:
                refusal, stage = pending, c.stage
            if outcome is not None:
                results.append(result_entry(c, outcome, prefix))
            continue
        refusal, stage = stopped, None
        if stopped.check:
            failed = Outcome()
            failed.fail(stopped.detail)
            # The check named, of the same kind, where it is another than the one that ran.
            named = next((k for k in CHECKS if k.name == stopped.check and k.kind == c.kind), c)
            results.append(dict(result_entry(named, failed), name=stopped.check))
    return refusal
