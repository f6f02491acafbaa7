#!/usr/bin/python3
"""Runs lerpwork-host on one library and requires a specific outcome.

  expect.py HOST [--probe PROBE] LIBRARY --all-pass
  expect.py HOST [--probe PROBE] LIBRARY --contract-pass
  expect.py HOST [--probe PROBE] LIBRARY --check NAME --result RESULT --detail REGEX
  expect.py HOST [--probe PROBE] LIBRARY --error REGEX
  ... --text PACKAGE ROW FIELD HEX
  ... --printed REGEX
  ... --timeout SECONDS

A fat file's document per slice must each show the outcome. --text also
requires the field of that function row in the host view to be exactly the
bytes HEX (texts in the view decode as Latin-1). --printed also requires the
lines of the listing's "Printed by the plug-in" section, joined by newlines,
to match REGEX (re.search), in the listing and as rendered from the JSON
document's "output". --timeout is passed on to the host. ROW is a number or a
function's name in the "Lerpwork" list; in REGEX, "{row NAME}" stands for
that function's row number (host/lists.py, beside HOST).

--all-pass: exit status 0 and every check passed. --contract-pass: exit
status 0, every contract check passed and every list check skipped, saying
why. In both, a check the backend does not observe ("unobserved") may be
skipped. --check: the host runs the named check alone; exit status 1 (0 for the
result "warning", which fails nothing) and the check has that result with a
detail matching REGEX (re.search).
--error: exit status 2 and exactly one line on stderr, matching REGEX. In
every mode the readable listing must come out too, with the same status, and
no run may end in a Python traceback.
"""

import argparse
import json
import re
import subprocess
import sys


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, encoding='latin-1', timeout=600)
    if 'Traceback' in done.stderr:
        sys.exit('lerpwork-host ended in a traceback:\n' + done.stderr)
    return done


def main():
    p = argparse.ArgumentParser()
    p.add_argument('host')
    p.add_argument('library')
    p.add_argument('--probe')
    mode = p.add_mutually_exclusive_group(required=True)
    mode.add_argument('--all-pass', action='store_true')
    mode.add_argument('--contract-pass', action='store_true')
    mode.add_argument('--check')
    mode.add_argument('--error')
    p.add_argument('--result', default='failed')
    p.add_argument('--detail', default='')
    p.add_argument('--text', nargs=4, metavar=('PACKAGE', 'ROW', 'FIELD', 'HEX'))
    p.add_argument('--expect', help='passed on to the host: the plug-in source tree to compare with')
    p.add_argument('--printed', metavar='REGEX')
    p.add_argument('--timeout', help='passed on to the host: the time limit of each call')
    a = p.parse_args()
    from host import lists
    if a.detail:
        a.detail = lists.expand_rows(a.detail)
    if a.printed:
        a.printed = lists.expand_rows(a.printed)
    if a.text and not a.text[1].isdigit():
        a.text[1] = str(lists.function_row(a.text[1]))
    # --check runs that check alone: its result and the exit status are what
    # is judged, and no careless call is made for a check that judges none.
    base = [a.host] + (['--probe', a.probe] if a.probe else []) + (['--expect', a.expect] if a.expect else []) + (
        ['--timeout', a.timeout] if a.timeout else []) + (['--check', a.check] if a.check else [])

    listing = run(base + [a.library])
    if a.error:
        lines = listing.stderr.splitlines()
        if listing.returncode != 2 or len(lines) != 1 or not re.search(a.error, lines[0]):
            sys.exit('expected exit status 2 and one line matching %r, got status %d and:\n%s%s' % (
                a.error, listing.returncode, listing.stderr, listing.stdout))
        print(lines[0])
        return

    done = run(base + ['--json', a.library])
    if done.returncode != listing.returncode:
        sys.exit('--json exited %d, the listing %d' % (done.returncode, listing.returncode))
    try:
        document = json.loads(done.stdout)
    except ValueError:
        sys.exit('no JSON document (status %d):\n%s' % (done.returncode, done.stderr))
    # A fat file gives one document per slice: each must show the outcome.
    documents = document if isinstance(document, list) else [document]
    if a.printed:
        from host import render
        # One section per document (slice), in order; it ends at a blank line.
        sections = [t.split('\n\n', 1)[0].splitlines() for t in listing.stdout.split('Printed by the plug-in:\n')[1:]]
        for d, shown in zip(documents, sections + [[]] * len(documents)):
            rendered = render._printed(d.get('output', []))[1:]
            if rendered != shown[:len(rendered)] or not re.search(a.printed, '\n'.join(rendered)):
                sys.exit('expected the printed lines to match %r, got in the JSON:\n%s\nand in the listing:\n%s' % (
                    a.printed, '\n'.join(rendered), '\n'.join(shown)))
    for d in documents:
        line = judge(a, d, done.returncode)
        slice_ = d['build'].get('slice')
        print(('%s: ' % slice_ if slice_ else '') + (line or listing.stdout.splitlines()[-1]))


def judge(a, document, status):
    """Exits with the reason when the document does not show the outcome a
    asks for; returns the line to print (None: the listing's last line)."""
    checks = {c['name']: c for c in document['checks']}
    if a.text:
        package, row, field, want = a.text
        got = document['view']['packages'][int(package)]['functions'][int(row)][field]
        if got is None or got.encode('latin-1').hex() != want:
            sys.exit('function row %s of package %s: %s is %r, expected the bytes %s' % (row, package, field, got, want))

    if a.all_pass or a.contract_pass:
        wanted = {'contract': 'passed', 'list': 'skipped' if a.contract_pass else 'passed'}
        bad = [c for c in document['checks']
               if (c['result'] != wanted[c['kind']] and not (c['result'] == 'skipped' and c.get('unobserved')))
               or (c['result'] == 'skipped' and not c['details'])]
        if status != 0 or bad or not document['checks']:
            sys.exit('expected %s (status %d):\n%s' % (
                'every contract check to pass and every list check to be skipped' if a.contract_pass
                else 'every check to pass', status, '\n'.join('%s %s: %s' % (c['result'], c['name'], c['details'][:3]) for c in bad)))
        return None

    c = checks.get(a.check)
    if c is None:
        sys.exit('no check named %s' % a.check)
    want_status = 0 if a.result == 'warning' else 1
    if status != want_status:
        sys.exit('expected exit status %d, got %d' % (want_status, status))
    if c['result'] != a.result or not any(re.search(a.detail, d) for d in c['details']):
        sys.exit('expected %s %s with a detail matching %r, got %s:\n%s' % (
            a.result, a.check, a.detail, c['result'], '\n'.join(c['details'][:10])))
    return '%s %s: %s' % (c['result'], c['name'], next(d for d in c['details'] if re.search(a.detail, d)))

if __name__ == '__main__':
    main()
