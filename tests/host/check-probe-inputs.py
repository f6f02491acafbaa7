#!/usr/bin/python3
"""Requires a backend's record streams to cover every fixed input of the host
probe's list, tools/host/ProbeInputs.inc (through host.lists), and of the
SDK lists the probe hands over, so that no backend drifts from the list:

- a contents-directory record for each path case, in order, with its length;
- a register record for each identifier of the SDK's list, each unknown
  identifier and each registration again, with the sentinel the list gives;
- a package record for each index below the count (up to the limit), the
  count itself and each index past it that the list names;
- a call record for each callback of each row read and each argument count;
- an inherited record for each hand-over, engine event, the back-end count
  and each back-end index;
- an engine-object record for each object of the SDK's constants list.

    check-probe-inputs.py [--probe PATH] LIBRARY
    check-probe-inputs.py --planted [--probe PATH] LIBRARY

The first form checks every stream the library's backend gives (each slice
of a fat file). The second takes the first stream, which must pass, and for
each input of the lists removes its record from a copy, and swaps the first
two records of each family: the check must report each fault by its input. Exit status 0 when all is as required, 1 otherwise.
"""

import argparse
import collections
import functools
import sys

from host import backends, lists


@functools.lru_cache(maxsize=None)
def _sdk_lists():
    return [i for i, _slot in lists.identifiers()], [o['object'] for o in lists.engine_objects()]


def families(records):
    """(family, label of a key, expected keys, key of a record or None, alike)
    for each family of records that answers a list of inputs. The expected
    keys of packages and calls follow what the stream says the plug-in
    publishes. `alike` marks the family of the SDK's identifier list, whose
    records the check treats one like the other (see plants)."""
    inputs = lists.probe_inputs()
    limits = inputs['limits']
    identifiers, objects = _sdk_lists()
    out = []

    def family(name, label, expected, pick, alike=False):
        out.append((name, label, expected, lambda r: pick(r) if r.get('record') == name else None, alike))

    family('contents-directory', 'SetContentsDirectory with the "%s" path (length %s)',
           [(p['case'], p['length']) for p in inputs['paths']],
           lambda r: (r.get('case'), r.get('length')))

    family('register', 'RegisterCallback of known identifier position %d (0x%08x), sentinel %s',
           [(i, identifier, i) for i, identifier in enumerate(identifiers)],
           lambda r: (r.get('position'), r.get('identifier'), r.get('sentinel')) if r.get('case') == 'known' else None,
           alike=True)
    first = len(identifiers)
    family('register', 'RegisterCallback of unknown identifier 0x%08x, sentinel %s',
           [(identifier, first + i) for i, identifier in enumerate(inputs['unknown_identifiers'])],
           lambda r: (r.get('identifier'), r.get('sentinel')) if r.get('case') == 'unknown' else None)
    family('register', 'RegisterCallback "%s" of position %s (0x%08x), sentinel %s',
           [(a['case'], 0, identifiers[0], a['sentinel']) for a in inputs['register_again']],
           lambda r: (r.get('case'), r.get('position'), r.get('identifier'), r.get('sentinel'))
           if r.get('case') not in ('known', 'unknown') else None)

    count = next((r.get('value', 0) for r in records if r.get('record') == 'package-count'), 0)
    listed = min(count, limits['MaxPackages'])
    family('package', 'GetAIPackageAt(%d)',
           [(i,) for i in list(range(listed)) + [count] + inputs['outside_package_indexes']],
           lambda r: (r.get('index'),))

    rows = [(r['package'], r['index']) for r in records
            if r.get('record') == 'function' and not r.get('filler') and r.get('callback')]
    family('call', 'the callback of package %d function %d, called with %d arguments',
           [(package, index, n) for package, index in rows for n in inputs['calls']],
           lambda r: (r.get('package'), r.get('function'), r.get('arguments')))

    family('inherited', '%s%s',
           [(name, '') for name in inputs['hand_overs']]
           + [('OnEngineEvent', '') for _event in inputs['engine_events']]
           + [('GetAudioBackendCount', '')]
           + [('GetAudioBackendAt', '(%d)' % i) for i in inputs['audio_backend_indexes']],
           lambda r: (r.get('operation'), '(%d)' % r['index'] if 'index' in r else ''))

    family('engine-object', 'engine package object S3DX::%s', [(o,) for o in objects], lambda r: (r.get('object'),))
    return out


def problems(records):
    """What the stream lacks of the lists' inputs, as texts naming each input."""
    out = []
    if not records or records[-1].get('record') != 'end':
        out.append('the stream does not end with its end record (last: %s)' % (records[-1] if records else None))
    for name, label, expected, pick, _alike in families(records):
        got = [k for k in map(pick, records) if k is not None]
        missing = collections.Counter(expected) - collections.Counter(got)
        extra = collections.Counter(got) - collections.Counter(expected)
        for key in expected:
            if missing[key]:
                missing[key] -= 1
                out.append('no %s record for %s' % (name, label % key))
        for key in got:
            if extra[key]:
                extra[key] -= 1
                out.append('an unexpected %s record, for %s' % (name, label % key))
        if not missing and not extra and expected != got:
            out.append('the %s records for %s are not in the order of the lists' % (name, label % expected[0]))
    return out


def plants(records):
    """(what the check must report, a copy of the records with one fault)
    for each input the stream answers: without the n-th record of a key, for
    its n-th expected place; and for each family, its first two records
    swapped.
    Of a family whose records are all alike to the check (the SDK's
    identifiers), the first, the middle and the last input."""
    for _name, label, expected, pick, alike in families(records):
        places = collections.defaultdict(list)
        for i, r in enumerate(records):
            key = pick(r)
            if key is not None:
                places[key].append(i)
        seen = collections.Counter()
        chosen = {0, len(expected) // 2, len(expected) - 1} if alike else range(len(expected))
        for n, key in enumerate(expected):
            seen[key] += 1
            if n not in chosen:
                continue
            if len(places[key]) >= seen[key]:
                cut = places[key][seen[key] - 1]
                yield label % key, records[:cut] + records[cut + 1:]
        # The family's first two inputs, recorded the other way round.
        if len(set(expected[:2])) == 2 and places[expected[0]] and places[expected[1]]:
            i, j = places[expected[0]][0], places[expected[1]][0]
            swapped = list(records)
            swapped[i], swapped[j] = records[j], records[i]
            yield 'records for %s are not in the order' % (label % expected[0]), swapped


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--probe', help='the probe to run (default: the backend finds it)')
    parser.add_argument('--planted', action='store_true', help='plant each omission and require it to be named')
    parser.add_argument('library')
    args = parser.parse_args()
    try:
        kind, _description = backends.file_kind(args.library)
        streams = backends.load(kind).records(args.library, probe=args.probe)
    except backends.BackendError as e:
        print('FAILED: %s: %s' % (args.library, e))
        return 1

    failed = False
    for label, records in streams if not args.planted else streams[:1]:
        where = ' (slice %s)' % label if label else ''
        found = problems(records)
        for p in found:
            print('FAILED%s: %s' % (where, p))
        failed = failed or bool(found)
        if not found:
            print('every input of the lists has its record%s: %d records' % (where, len(records)))
    if not args.planted or failed:
        return 1 if failed else 0

    planted = 0
    for needle, broken in plants(streams[0][1]):
        planted += 1
        found = problems(broken)
        if not any(needle in p for p in found):
            print('FAILED: a fault that must report "%s" reports %s' % (needle, found or 'nothing'))
            failed = True
    print('%d faults planted, %s' % (planted, 'one not reported' if failed else 'each reported'))
    return 1 if failed or not planted else 0


if __name__ == '__main__':
    sys.exit(main())
