"""The normalized host view: what a host sees of a library, free of anything
build-specific, so that the views of different builds compare equal; and the
comparison of views."""

import json
import math
import struct
from collections.abc import Iterator
from typing import Any

from . import lists

# A JSON object as json.load gives it: one record of the probe's stream
# (tools/host/README.md, "Records"), and the parts of a view built from them.
JSONObject = dict[str, Any]
Record = JSONObject
# The host view of one stream (build_view): a JSON object, as a --json
# document holds it and compare-views reads it back.
View = JSONObject

# What a backend adds to the probe's stream of what it saw itself, and the
# host tool's careless calls (made by other runs of the probe).
BACKEND_RECORDS = ('probe-stopped', 'foreign-writes', 'loaded-copy', 'careless-call')

TAG_NAMES = {0x00: 'nil', 0x01: 'number', 0x02: 'string', 0x03: 'boolean', 0x80: 'handle'}


class Stream:
    """The raw records of one probe run, indexed by kind."""

    def __init__(self, records: list[Record]) -> None:
        self.records = records
        self.by_kind: dict[Any, list[Record]] = {}
        for r in records:
            self.by_kind.setdefault(r.get('record'), []).append(r)

    def all(self, kind: str) -> list[Record]:
        return self.by_kind.get(kind, [])

    def one(self, kind: str) -> Record | None:
        found = self.all(kind)
        return found[0] if found else None

    @property
    def complete(self) -> bool:
        return bool(self.all('end')) and not self.all('probe-stopped')

    @property
    def last(self) -> Record | None:
        """The last record the probe itself wrote."""
        written = [r for r in self.records if r.get('record') not in BACKEND_RECORDS]
        return written[-1] if written else None

    def facts(self) -> JSONObject:
        p = self.one('probe') or {}
        return {'platform': p.get('platform'), 'pointer_size': p.get('pointer_size'),
                'variable_size': p.get('variable_size')}


# The members that name what a record's call was about, in the order a
# message gives them.
CALL_KEYS = ('case', 'stage', 'package', 'index', 'function', 'name', 'arguments', 'operation', 'object')


def record_text(r: Record) -> str:
    """A record as a message names it: its kind and the members naming its call."""
    keys = ', '.join('%s %s' % (k, json.dumps(r[k])) for k in CALL_KEYS if k in r)
    return '"%s" record%s' % (r.get('record'), ' (%s)' % keys if keys else '')


def stop_text(stopped: Record) -> str:
    """Why the probe stopped, with the last line the call it stopped in
    wrote on standard error (a run time's or Wine's last word, say)."""
    text = stopped.get('reason', 'stopped')
    err = (stopped.get('output') or {}).get('stderr', '').strip()
    if err:
        text += ', with standard error ending %s' % json.dumps(err.splitlines()[-1])
    return text


def stopped_text(reason: str) -> str:
    """What a call in which the probe stopped did, from the probe-stopped
    reason: it hung (the time limit) or ended the process."""
    if reason.startswith('timed out'):
        return 'the call hung: %s' % reason
    return 'the call ended the probe: %s' % reason


def printed(records: list[Record]) -> list[JSONObject]:
    """What the process printed, by the record of the calls that printed it:
    a list of {"record", the naming members, "stdout", "stderr"} in stream
    order (probe-stopped for the call the probe stopped in, with its
    "during" record's naming members)."""
    out = []
    for r in records:
        if not r.get('output'):
            continue
        named = r.get('during', {}) if r.get('record') == 'probe-stopped' else r
        entry = {'record': named.get('record', r.get('record'))}
        entry.update((k, named[k]) for k in CALL_KEYS if k in named)
        if r.get('record') == 'probe-stopped':
            entry['stopped'] = True
        entry.update(r['output'])
        out.append(entry)
    return out


def value(tag: int, payload: str | None) -> JSONObject:
    """A variable as a platform-neutral value, from its tag and payload hex."""
    b = bytes.fromhex(payload or '')
    if tag == 0x01:
        bits = int.from_bytes(b[:4], 'little')
        f = struct.unpack('<f', b[:4])[0] if len(b) >= 4 else 0.0
        v: JSONObject = {'type': 'number', 'bits': '0x%08x' % bits, 'value': f if math.isfinite(f) else repr(f)}
        if any(b[4:]):
            v['high'] = b[4:].hex()
        return v
    if tag == 0x00:
        v = {'type': 'nil'}
        if any(b):
            v['payload'] = b.hex()
        return v
    if tag == 0x03:
        v = {'type': 'boolean', 'value': bool(b[:1] and b[0])}
        if any(b[1:]):
            v['payload'] = b.hex()
        return v
    if tag in (0x02, 0x80):
        return {'type': TAG_NAMES[tag], 'payload_null': not any(b)}
    return {'type': '0x%02x' % tag, 'payload': b.hex()}


def function_row(r: Record) -> JSONObject:
    return {k: r.get(k) for k in ('index', 'name', 'callback', 'outputs', 'inputs', 'help', 'flags')}


def constant_row(r: Record) -> JSONObject:
    row = {k: r.get(k) for k in ('index', 'name', 'help', 'flags')}
    row['value'] = value(r['tag'], r.get('payload')) if 'tag' in r else None
    return row


def _crash(r: Record) -> JSONObject:
    return {'index': r.get('index'), 'crashed': True}


def build_view(stream: Stream) -> View:
    """The host view of one record stream (tools/host/README.md, "The host view").
    Each part is read in the order the view lists it, so that a stream broken
    in several places is refused for the first."""
    complete = stream.complete
    get_plugin, sdk_version, contents_directory = _entry(stream)
    engine_api, registration = _engine_table(stream)
    pc = stream.one('package-count')
    package_count = None if pc is None else pc.get('value', 'crashed')
    packages, outside = _packages(stream, package_count if isinstance(package_count, int) else 0)
    _attach_calls(stream, packages)
    inherited = _inherited(stream)
    engine_objects = _engine_objects(stream)
    u = stream.one('unload')
    return {'complete': complete, 'get_plugin': get_plugin, 'sdk_version': sdk_version,
            'contents_directory': contents_directory, 'engine_api': engine_api, 'registration': registration,
            'package_count': package_count, 'packages': packages, 'out_of_range_packages': outside,
            'inherited': inherited, 'engine_objects': engine_objects,
            'unload': None if u is None else {k: x for k, x in u.items() if k != 'record'}}


def _entry(stream: Stream) -> tuple[JSONObject | None, Any, list[JSONObject]]:
    """(GetPlugin, GetSDKVersion, SetContentsDirectory's calls) of the view."""
    gp = stream.one('get-plugin')
    get_plugin = None if gp is None else {'null': gp.get('null'), 'same': gp.get('same'), 'crashed': gp.get('crashed', False)}
    sv = stream.one('sdk-version')
    sdk_version = None if sv is None else sv.get('value', 'crashed')
    # "changed" is an optional observation: it enters the view only when
    # something did change, so views of backends without it still compare.
    contents_directory = [dict({'case': r.get('case'), 'crashed': r.get('crashed', False)},
                               **({'changed': True} if r.get('changed') else {}))
                          for r in stream.all('contents-directory')]
    return get_plugin, sdk_version, contents_directory


def _engine_table(stream: Stream) -> tuple[JSONObject | None, JSONObject]:
    """(the engine table handed over, what registration did to it) of the view."""
    ea = stream.one('engine-api')
    engine_api = None if ea is None else {k: ea.get(k) for k in ('null', 'same', 'equals_global')}
    slots = {r.get('stage'): r.get('slots') for r in stream.all('engine-slots')}
    regs = stream.all('register')
    registration = {
        'slots_before_non_null': [i for i, s in enumerate(slots.get('before') or []) if s is not None],
        'calls': [{k: r.get(k) for k in ('case', 'position', 'identifier', 'sentinel', 'changed', 'crashed')} for r in regs if r.get('case') != 'known'],
        'known_changes': [r.get('changed', 'crashed') for r in regs if r.get('case') == 'known'],
        'slots_after': slots.get('after'),
    }
    return engine_api, registration


def _packages(stream: Stream, count: int) -> tuple[list[JSONObject], dict[str, str]]:
    """(the packages below the count, each with its rows; {index: what the
    plug-in gave} for the indexes read past it)."""
    packages, outside = [], {}
    for r in stream.all('package'):
        # A JSON value: a record without an integer index raises TypeError
        # here, and lerpwork-host refuses the stream as not in its form.
        idx: Any = r.get('index')
        if idx >= count or idx >= lists.probe_inputs()['limits']['MaxPackages']:
            outside[str(idx)] = 'crashed' if r.get('crashed') else ('null' if r.get('null') else 'non-null')
            continue
        packages.append(_package(stream, r))
    return packages, outside


def _package(stream: Stream, r: Record) -> JSONObject:
    """One package of the view, with its function and constant rows."""
    idx = r.get('index')
    p: JSONObject = {'slot': idx, 'null': r.get('null'), 'crashed': r.get('crashed', False), 'name': r.get('name'),
                     'function_count': r.get('function_count'), 'constant_count': r.get('constant_count'),
                     'functions': [], 'constants': [], 'filler_function': None, 'filler_constant': None}
    for f in stream.all('function'):
        if f.get('package') == idx:
            row = _crash(f) if f.get('crashed') else function_row(f)
            if f.get('filler'):
                p['filler_function'] = row
            else:
                p['functions'].append(row)
    for c in stream.all('constant'):
        if c.get('package') == idx:
            row = _crash(c) if c.get('crashed') else constant_row(c)
            if c.get('filler'):
                p['filler_constant'] = row
            else:
                p['constants'].append(row)
    return p


def _attach_calls(stream: Stream, packages: list[JSONObject]) -> None:
    """Puts each call record's outcome on the function row it called, under
    its argument count ("calls")."""
    for r in stream.all('call'):
        p = next((p for p in packages if p['slot'] == r.get('package')), None)
        row = next((f for f in p['functions'] if f.get('index') == r.get('function')), None) if p else None
        if row is None:
            continue
        if r.get('crashed'):
            outcome: JSONObject = {'crashed': True}
        else:
            outcome = {'returned': r.get('returned'),
                       'changed': [{'slot': c['slot'], 'value': value(c['tag'], c['payload'])} for c in r.get('changed', [])],
                       'arguments_changed': r.get('arguments_changed')}
        row.setdefault('calls', {})[str(r.get('arguments'))] = outcome


def _inherited(stream: Stream) -> dict[str, JSONObject]:
    """What the operations a package inherits gave, by operation (and index)."""
    inherited = {}
    for r in stream.all('inherited'):
        key = r['operation'] + ('(%d)' % r['index'] if 'index' in r else '')
        inherited[key] = {k: x for k, x in r.items() if k not in ('record', 'operation', 'index')}
    return inherited


def _engine_objects(stream: Stream) -> dict[str, Any]:
    """{object: its members' values, 'crashed', or None when not found}."""
    objects: dict[str, Any] = {}
    for r in stream.all('engine-object'):
        if not r.get('found'):
            objects[r['object']] = None
        elif r.get('crashed'):
            objects[r['object']] = 'crashed'
        else:
            objects[r['object']] = [value(m['tag'], m['payload']) for m in r.get('members', [])]
    return objects


def differences(a: Any, b: Any, path: str = '') -> Iterator[tuple[str, Any, Any]]:
    """Yields (path, left, right) for every difference between two JSON values."""
    if isinstance(a, dict) and isinstance(b, dict):
        for k in list(a) + [k for k in b if k not in a]:
            if k not in a or k not in b:
                yield path + '.' + k, a.get(k, '<missing>'), b.get(k, '<missing>')
            else:
                yield from differences(a[k], b[k], path + '.' + k)
    elif isinstance(a, list) and isinstance(b, list):
        for i in range(max(len(a), len(b))):
            if i >= len(a) or i >= len(b):
                yield '%s[%d]' % (path, i), a[i] if i < len(a) else '<missing>', b[i] if i < len(b) else '<missing>'
            else:
                yield from differences(a[i], b[i], '%s[%d]' % (path, i))
    elif a != b or type(a) is not type(b):
        yield path, a, b


def views_of(document: Any) -> list[tuple[str | None, View]]:
    """The views in a --json document: one per stream (a fat file's document
    is a list), as (slice label, view). ValueError, with a one-line reason,
    when the document is not of that form."""
    items = document if isinstance(document, list) else [document]
    if not items:
        raise ValueError('an empty list, with no view in it')
    out = []
    for item in items:
        build = item.get('build', {}) if isinstance(item, dict) else None
        if not isinstance(build, dict) or not isinstance(item.get('view'), dict):
            raise ValueError('%s holds no "view" object' % (
                'a %s' % type(item).__name__ if not isinstance(item, dict) else 'an object'))
        if nesting(item['view']) > MAX_NESTING:
            raise ValueError('its view is nested more than %d deep' % MAX_NESTING)
        out.append((build.get('slice'), item['view']))
    return out


# Deeper than any host view: its comparison recurses once per level.
MAX_NESTING = 100


def nesting(value: Any) -> int:
    """How deep lists and objects nest in a JSON value, counted without
    recursion."""
    deepest, level = 0, [(value, 1)]
    while level:
        v, depth = level.pop()
        if isinstance(v, (list, dict)):
            deepest = max(deepest, depth)
            level.extend((item, depth + 1) for item in (v.values() if isinstance(v, dict) else v))
    return deepest
