"""Calls made in isolation: the calls of --call, --calls and the careless
calls, batched into as few probe runs as the command line allows, each
call that crashed or did not return reported with that call, and the calls
after it made again in a fresh process (tools/host/README.md, "Calls on
request"). Every backend's calls go through `isolated`, whatever runs the
probe."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .calls import Call
    from .view import Record

    # run(tokens, label): the records of a probe run making those calls, per
    # loaded image (isolated).
    Runner = Callable[[list[str], str | None], list[tuple[str | None, list[Record]]]]

# Bytes of call tokens one probe run takes: under Windows' command-line
# limit (32767 characters, less the probe's, the records file's and the
# library's paths) and the emulated Mac's argument area (64 KiB).
CALLS_PER_RUN = 28672


def tokens(wanted: Sequence[Call], made: Sequence[int]) -> list[str]:
    """The probe's tokens of the calls `made` (indexes into wanted), in
    order: a call with arguments of the function the call before it names
    leaves the name out (HostProbe.cpp, CallMode)."""
    out: list[str] = []
    previous = None
    for i in made:
        call = wanted[i]
        name = '%s.%s' % (call.package, call.function)
        token = call.token()
        out.append(token[len(name):] if name == previous and call.arguments else token)
        previous = name
    return out


def batch(queue: Sequence[int], wanted: Sequence[Call]) -> list[int]:
    """The first indexes of queue whose call tokens fit one probe run (at
    least one)."""
    out: list[int] = []
    size = 0
    for i, token in zip(queue, tokens(wanted, queue)):
        if out and size + len(token) + 1 > CALLS_PER_RUN:
            break
        out.append(i)
        size += len(token) + 1
    return out


def _stopped_in(stopped: Record | None, position: int) -> Record:
    """The record of the call a probe stopped in: what it had written of the
    call, the reason and what the call printed."""
    stop = stopped or {}
    during = stop.get('during') or {}
    record = dict(during) if during.get('record') == 'literal-call' else {'record': 'literal-call'}
    record.update(index=position, stopped=stop.get('reason', 'the probe ended without its end record'))
    if stop.get('output'):
        record['output'] = stop['output']
    return record


def absorb(records: Sequence[Record], made: Sequence[int], got: list[Record | None]) -> int | None:
    """Puts the records of a probe run that made the calls `made` (indexes
    into the wanted calls) into got; returns the index of the call that
    crashed or did not return, after which the run's records do not count,
    or None."""
    by_position = {r['index']: r for r in records if r.get('record') == 'literal-call'}
    stopped = next((r for r in records if r.get('record') == 'probe-stopped'), None)
    for position, i in enumerate(made):
        r = by_position.get(position)
        if r is None:
            got[i] = _stopped_in(stopped, position)
            return i
        got[i] = r
        if r.get('crashed'):
            return i
    return None


def isolated(run: Runner, wanted: Sequence[Call], drop_after_fault: bool = False
             ) -> list[tuple[str | None, list[Record | None]]]:
    """[(label, [record of each wanted call, or None])] per loaded image:
    run(tokens, label) runs the probe making those calls in the image of
    that label (all images for None) and returns [(label, records)]. A call
    that crashed or did not return ends its probe run's records: the calls
    after it are made again in a fresh process. With drop_after_fault, the
    rest of the calls of a function that crashed or did not return are not
    made (None)."""
    queue = list(range(len(wanted)))
    first = batch(queue, wanted)
    out = []
    for label, records in run(tokens(wanted, first), None):
        got: list[Record | None] = [None] * len(wanted)
        _continue(run, label, wanted, got, first, records, queue[len(first):], drop_after_fault)
        out.append((label, got))
    return out


def _continue(run: Runner, label: str | None, wanted: Sequence[Call], got: list[Record | None],
              made: list[int], records: list[Record], queue: list[int], drop_after_fault: bool) -> None:
    while True:
        fault = absorb(records, made, got)
        rest = made[made.index(fault) + 1:] if fault is not None else []
        queue = rest + queue
        if fault is not None and drop_after_fault:
            key = (wanted[fault].package, wanted[fault].function)
            queue = [i for i in queue if (wanted[i].package, wanted[i].function) != key]
        if not queue:
            return
        made = batch(queue, wanted)
        queue = queue[len(made):]
        (_label, records), = run(tokens(wanted, made), label)
