#!/usr/bin/python3
"""A defect found from a seed alone: lerpwork-host's random careless calls
(--random-only --seed SEED --fuzz COUNT) find it in LIBRARY, as check NAME
with a detail matching REGEX, and two runs with the same seed make the same
calls and give the same report.

usage: test_seed.py HOST LIBRARY SEED COUNT NAME REGEX [HOST OPTION...]"""

import json
import re
import sys

from expect import run as report


def main():
    host, library, seed, count, name, pattern = sys.argv[1:7]
    command = [host] + sys.argv[7:] + ['--random-only', '--seed', seed, '--fuzz', count, '--json', library]
    first, second = report(command), report(command)
    if first.stdout != second.stdout or first.returncode != second.returncode:
        sys.exit('two runs with --seed %s differ:\n%s\n---\n%s' % (seed, first.stdout[-3000:], second.stdout[-3000:]))
    documents = json.loads(first.stdout)
    for d in documents if isinstance(documents, list) else [documents]:
        check = next(c for c in d['checks'] if c['name'] == name)
        found = [line for line in check['details'] if re.search(pattern, line)]
        if first.returncode != 1 or check['result'] != 'failed' or not found:
            sys.exit('expected %s failed with a detail matching %r, got %s (status %d):\n%s' % (
                name, pattern, check['result'], first.returncode, '\n'.join(check['details'])))
        if d['careless'] != dict(d['careless'], seed=int(seed), random_per_function=int(count), table=False):
            sys.exit('the report does not give the seed and count: %s' % d['careless'])
        print('%s%s' % ('%s: ' % d['build']['slice'] if d['build'].get('slice') else '', found[0]))
    listing = report([host] + sys.argv[7:] + ['--random-only', '--seed', seed, '--fuzz', count, '--only-failed', library])
    if not re.search(r'(?m)^Careless calls: \d+ made, %s random per function drawn with --seed %s$' % (count, seed), listing.stdout):
        sys.exit('the listing does not end with the seed:\n' + listing.stdout)


if __name__ == '__main__':
    main()
