#!/usr/bin/python3
"""Keeps the READMEs' paths and figures true to the tree and the build.

  check-readme.py paths
      Every path a README names in backticks, whose first part is an entry of
      the repository's root (or, for a README below it, of its own directory
      or one above), exists, but for what a build makes (out/); and the sample summary of tools/host/README.md
      counts every host check as passed (lerpwork-host --list-checks).
  check-readme.py deliverable PRESET/FILE BUILT_FILE
      The sample report of README.md has a line for out/PRESET/FILE whose
      size is BUILT_FILE's, whose file checks are those that the deliverable's
      file check (tools/deliverables.txt) makes, all passed ("none" when it
      has none), and whose host checks are the ones lerpwork-host runs on
      BUILT_FILE, all passed.

Prints what it compared; exit status 1 on the first README line that does
not hold, naming it.
"""

import importlib.machinery
import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
TOOLS = os.path.join(ROOT, 'tools')
HOST = os.path.join(TOOLS, 'lerpwork-host')
# Parts of a backticked token that make it a pattern or a placeholder, not a path.
NOT_A_PATH = re.compile(r'[<>*{}$ ]|\.\.\.')


def readmes():
    listed = subprocess.run(['git', 'ls-files', '*README.md'], cwd=ROOT, capture_output=True, text=True)
    if listed.returncode == 0 and listed.stdout.strip():
        return sorted(set(listed.stdout.split()))  # a file in conflict is listed once per side
    return [os.path.relpath(os.path.join(d, 'README.md'), ROOT)
            for d, dirs, files in os.walk(ROOT) if 'README.md' in files
            and not os.path.relpath(d, ROOT).split(os.sep)[0] in ('out', '.git')]


def check_paths():
    problems = []
    for readme in readmes():
        here = os.path.dirname(readme)
        bases = [ROOT]
        while here:
            bases.append(os.path.join(ROOT, here))
            here = os.path.dirname(here)
        with open(os.path.join(ROOT, readme)) as f:
            for number, line in enumerate(f, 1):
                for token in re.findall(r'`([^`\s]+/[^`\s]*)`', line):
                    # Absolute paths are the target machine's; out/ holds what a build makes.
                    if NOT_A_PATH.search(token) or token.startswith(('/', 'out/')):
                        continue
                    first = token.split('/')[0]
                    base = next((b for b in bases if first and os.path.exists(os.path.join(b, first))), None)
                    if base is None:
                        continue
                    if not os.path.exists(os.path.join(base, token)):
                        problems.append('%s:%d: `%s` does not exist' % (readme, number, token))
    listed = subprocess.run([HOST, '--list-checks'], capture_output=True, text=True, check=True).stdout.splitlines()
    host_readme = os.path.join('tools', 'host', 'README.md')
    with open(os.path.join(ROOT, host_readme)) as f:
        summaries = re.findall(r'"summary": \{"passed": (\d+), "failed": 0, "crashed": 0, "skipped": (\d+)', f.read())
    counted = [int(passed) + int(skipped) for passed, skipped in summaries]
    if counted != [len(listed)]:
        problems.append('%s: the sample summary counts %s passed and skipped checks; lerpwork-host --list-checks lists %d'
                        % (host_readme, ', '.join(map(str, counted)) or 'no', len(listed)))
    else:
        print('%s: the sample summary counts the %d host checks' % (host_readme, len(listed)))
    return problems


def file_check_command(name):
    """The deliverable's file check, read from tools/deliverables.txt as the
    report step reads it; None when it has none."""
    path = os.path.join(TOOLS, 'build-report')
    found = importlib.util.spec_from_file_location(
        'build_report', path, loader=importlib.machinery.SourceFileLoader('build_report', path))
    build_report = importlib.util.module_from_spec(found)
    found.loader.exec_module(build_report)
    return build_report.listed_deliverables()[name]


def check_deliverable(name, built):
    with open(os.path.join(ROOT, 'README.md')) as f:
        lines = [line.rstrip('\n') for line in f if line.startswith('out/%s ' % name)]
    if len(lines) != 1:
        return ['README.md has %d sample report lines for out/%s, not one' % (len(lines), name)]
    line = lines[0]
    m = re.match(r'^out/\S+ +.+? +([\d,]+) bytes +(none|\d+ passed) +(\d+ passed, 0 failed, 0 crashed(?:, \d+ skipped)?)'
                 r' +equals the others$',
                 line)
    if not m:
        return ['README.md: the sample report line of out/%s is not a sound deliverable\'s: %s' % (name, line)]
    size, file_checks, host_checks = m.groups()
    problems = []

    actual_size = '{:,}'.format(os.path.getsize(built))
    if size != actual_size:
        problems.append('README.md: out/%s is %s bytes in the sample report, %s built' % (name, size, actual_size))

    command = file_check_command(name)
    if command:
        with tempfile.TemporaryDirectory() as scratch:
            results_path = os.path.join(scratch, 'results.json')
            env = dict(os.environ, FILE_CHECK_RESULTS=results_path, PYTHONPATH=TOOLS)
            subprocess.run([built if word == '{}' else word for word in command], cwd=ROOT, env=env,
                           capture_output=True)
            with open(results_path) as f:
                actual_file_checks = '%d passed' % len(json.load(f))
    else:
        actual_file_checks = 'none'
    if file_checks != actual_file_checks:
        problems.append('README.md: out/%s has file checks "%s" in the sample report; its file check makes "%s"'
                        % (name, file_checks, actual_file_checks))

    done = subprocess.run([HOST, '--json', built], capture_output=True, text=True)
    documents = json.loads(done.stdout)
    documents = documents if isinstance(documents, list) else [documents]
    passed, skipped = (sum(d['summary'].get(result, 0) for d in documents) for result in ('passed', 'skipped'))
    actual_host_checks = '%d passed, 0 failed, 0 crashed' % passed + (', %d skipped' % skipped if skipped else '')
    if host_checks != actual_host_checks:
        problems.append('README.md: out/%s has host checks "%s" in the sample report; lerpwork-host gives "%s"'
                        % (name, host_checks, actual_host_checks))
    if not problems:
        print('README.md: the sample report line of out/%s holds: %s bytes, file checks %s, host checks %s'
              % (name, size, file_checks, host_checks))
    return problems


def main():
    if sys.argv[1:2] == ['paths'] and len(sys.argv) == 2:
        problems = check_paths()
    elif sys.argv[1:2] == ['deliverable'] and len(sys.argv) == 4:
        problems = check_deliverable(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
    for problem in problems:
        print('FAILED: ' + problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
