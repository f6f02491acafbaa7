#!/usr/bin/python3
"""Runs tools/build-report on a planted build tree and requires its outcome.

  test_build_report.py CASE --report BUILD-REPORT --library LIB --fixtures DIR --probe PROBE
                      --sample LIB --sample-lists DIR --work DIR

Each case plants a tree in the work directory: every deliverable is a copy
of the real library, of a fixture plug-in (DIR/broken-NAME.so) or of the
sample plug-in (whose lists are --sample-lists), with the
native probe linked into the preset's tools/ as a real build tree has it.
The report must end with the case's exit status, print lines matching each
of the case's patterns, fit one screen, and leave exactly the listed files.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

SCREEN_LINES = 30

# tree: deliverable -> 'real', 'sample', a fixture defect, or None (not planted).
# arguments: more arguments of the report; <SAMPLE-LISTS> stands for the
# sample's source tree.
# In patterns, <ALL> stands for the number of host checks that the Linux
# backend judges (those lerpwork-host --list-checks lists, less the ones that
# need an observation only the emulated Mac makes), <ALL-1> for one less,
# <UNOBSERVED> for the skips of those others as the table shows them, and
# {row NAME} for the row number of the function NAME (host/lists.py, beside
# the report step).
# stale: files planted before the run that must be gone after it.
CASES = {
    'passing': {
        'tree': {'linux-x64/Lerpwork.so': 'real', 'linux-x86/Lerpwork.so': 'none'},
        'status': 0,
        'patterns': [r'linux-x64/Lerpwork\.so +ELF 64-bit +[\d,]+ bytes +<ALL> passed, 0 failed, 0 crashed<UNOBSERVED> +equals the others',
                     r'linux-x86/Lerpwork\.so +ELF 64-bit .* +equals the others',
                     r'^OK: 2 deliverables'],
        'absent': [r'Problems:', r'FAILED'],
        'written': ['linux-x64/host-view.txt', 'linux-x64/host-view.json', 'linux-x86/host-view.json', 'script-api.md'],
        'stale': ['view-differences.txt'],
    },
    'failed-check': {
        'tree': {'linux-x64/Lerpwork.so': 'wrong_sdk_version'},
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so +ELF 64-bit .* <ALL-1> passed, 1 failed, 0 crashed<UNOBSERVED> +no other view',
                     r'linux-x64/Lerpwork\.so: sdk-version failed: GetSDKVersion returned 0x01000000, expected 0x02000000',
                     r'^FAILED: linux-x64$'],
        'written': ['linux-x64/host-view.txt', 'linux-x64/host-view.json', 'script-api.md'],
    },
    'crashed-check': {
        'tree': {'linux-x64/Lerpwork.so': 'callback_crash'},
        'status': 1,
        'patterns': [r' 0 failed, 1 crashed<UNOBSERVED> ',
                     r'callback-results crashed: "Lerpwork" function row {row pause} \(pause\), called with 0 arguments: the callback crashed',
                     r'^FAILED: linux-x64$'],
        'written': ['linux-x64/host-view.txt', 'linux-x64/host-view.json'],
    },
    'views-differ': {
        'tree': {'a/Lerpwork.so': 'real', 'b/Lerpwork.so': 'none', 'c/Lerpwork.so': 'duplicate_name'},
        'status': 1,
        'patterns': [r'a/Lerpwork\.so .* DIFFERS from c$', r'b/Lerpwork\.so .* DIFFERS from c$',
                     r'c/Lerpwork\.so .* DIFFERS from a, b$',
                     r'a/Lerpwork\.so and c/Lerpwork\.so: views differ',
                     r'\.packages\[2\]\.functions\[{row setDuration}\]\.name: .*"setDuration" != "setDelay"',
                     r'All view differences: .*view-differences\.txt', r'^FAILED: a, b, c$'],
        'written': ['view-differences.txt'],
    },
    'missing': {
        'tree': {'linux-x64/Lerpwork.so': 'real', 'linux-x86/Lerpwork.so': None},
        'status': 1,
        'patterns': [r'linux-x86/Lerpwork\.so +- +- +missing', r'^FAILED: linux-x86$'],
        'written': ['linux-x64/host-view.txt'],
        'stale': ['linux-x86/host-view.txt', 'linux-x86/host-view.json'],
    },
    'not-observed': {
        'tree': {'linux-x64/Lerpwork.so': 'no_get_plugin'},
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so +- +- +not observed',
                     r'linux-x64/Lerpwork\.so: cannot be observed: .*GetPlugin is not exported$', r'^FAILED: linux-x64$'],
        'stale': ['linux-x64/host-view.txt', 'linux-x64/host-view.json', 'script-api.md'],
    },
    'other-plugin': {
        'tree': {'linux-x64/sample.so': 'sample'},
        'arguments': ['--expect', '<SAMPLE-LISTS>'],
        'status': 0,
        'patterns': [r'linux-x64/sample\.so +ELF 64-bit .* <ALL> passed, 0 failed, 0 crashed<UNOBSERVED> +no other view to compare$',
                     r'^OK: 1 deliverables'],
    },
    'probe-passed': {
        'tree': {'linux-x64/Lerpwork.so': 'real'},
        'arguments': ['--probe', '/nonexistent/lerpwork-probe'],
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so: cannot be observed: .*cannot run /nonexistent/lerpwork-probe']
    },
    'build-failed': {
        'tree': {'linux-x64/Lerpwork.so': 'real'},
        'arguments': ['--build-failed', 'linux-x64'],
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so +- +- +build failed',
                     r'linux-x64/Lerpwork\.so: the build failed, see .*linux-x64/build\.log', r'^FAILED: linux-x64$'],
        'stale': ['linux-x64/host-view.txt', 'linux-x64/host-view.json'],
    },
}


def plant(case, work, a):
    shutil.rmtree(work, ignore_errors=True)
    for deliverable, source in case['tree'].items():
        preset_dir = os.path.join(work, os.path.dirname(deliverable))
        os.makedirs(os.path.join(preset_dir, 'tools'))
        os.symlink(a.probe, os.path.join(preset_dir, 'tools', os.path.basename(a.probe)))
        if source:
            library = {'real': a.library, 'sample': a.sample}.get(source) or os.path.join(a.fixtures, 'broken-%s.so' % source)
            shutil.copy(library, os.path.join(work, deliverable))
    for stale in case.get('stale', []):
        with open(os.path.join(work, stale), 'w') as f:
            f.write('left by an earlier run\n')


def main():
    p = argparse.ArgumentParser()
    p.add_argument('case', choices=sorted(CASES))
    for option in ('--report', '--library', '--fixtures', '--probe', '--sample', '--sample-lists', '--work'):
        p.add_argument(option, required=True)
    a = p.parse_args()
    case = CASES[a.case]
    plant(case, a.work, a)

    deliverables = [arg for d in case['tree'] for arg in ('--deliverable', d)]
    arguments = [arg.replace('<SAMPLE-LISTS>', a.sample_lists) for arg in case.get('arguments', [])]
    done = subprocess.run([a.report, a.work] + deliverables + arguments,
                          capture_output=True, text=True, cwd=a.work)
    print(done.stdout + done.stderr)
    lines = done.stdout.splitlines()
    problems = []
    if done.returncode != case['status']:
        problems.append('exit status %d, expected %d' % (done.returncode, case['status']))
    if done.stderr:
        problems.append('output on stderr')
    listed = subprocess.run([os.path.join(os.path.dirname(a.report), 'lerpwork-host'), '--list-checks'],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    sys.path.insert(0, os.path.dirname(os.path.abspath(a.report)))
    from host import checks, lists
    judged = len(listed) - len(checks.NEEDS)
    unobserved = ', %d skipped' % len(checks.NEEDS) if checks.NEEDS else ''
    patterns = [lists.expand_rows(pattern.replace('<ALL-1>', str(judged - 1)).replace('<ALL>', str(judged)).replace('<UNOBSERVED>', unobserved))
                for pattern in case['patterns']]
    problems += ['no line matches %r' % pattern for pattern in patterns
                 if not any(re.search(pattern, line) for line in lines)]
    problems += ['a line matches %r' % pattern for pattern in case.get('absent', [])
                 if any(re.search(pattern, line) for line in lines)]
    if len(lines) > SCREEN_LINES:
        problems.append('%d lines, more than a screen' % len(lines))
    problems += ['%s was not written' % f for f in case.get('written', []) if not os.path.isfile(os.path.join(a.work, f))]
    problems += ['%s was left behind' % f for f in case.get('stale', []) if os.path.exists(os.path.join(a.work, f))]
    for problem in problems:
        print('FAIL: ' + problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
