#!/usr/bin/python3
"""How lerpwork-host ends on a plug-in that never returns, on any backend.

check-ending.py signals HOST LOOPING-LIBRARY SIGNAL... [-- HOST-OPTION...]
    For each signal (TERM, INT, HUP): runs HOST on the library, whose
    callback loops for ever, waits until the probe is in that call, sends
    the signal to the tool alone and requires: exit status 128 + the signal,
    one line on standard error and no traceback; 5 s later no process of the
    run left (each carries a marker in its environment) and no lerpwork-probe-*
    directory in the run's temporary directory.

check-ending.py cached HOST LIBRARY
    Runs HOST on the library with the default time limit (a run the
    emulated Mac keeps), then with --timeout SHORT_LIMIT, shorter than some
    of its calls take: the second run must time out rather than replay the
    first.

check-ending.py flood HOST FLOODING-LIBRARY [-- HOST-OPTION...]
    Runs HOST --timeout 3 on the library, whose callback prints without end,
    and requires what it printed to be kept as a head and a tail with the
    count of bytes dropped, and the peak resident memory of the tool and all
    it ran to stay under PEAK_MB.
"""

import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import uuid

from host.backends import capture

# The peak memory, in MB, a run may reach on any input (the tool, its probe
# and the emulator or Wine it runs), beyond the library's own size.
PEAK_MB = 500
# Seconds the probe may take to reach the looping call (the emulated Mac's start-up included).
REACH_TIME = 600
# Seconds after the tool ended by which nothing of the run may be left.
LEFT_TIME = 5


def marked(marker):
    """PIDs of the processes whose environment holds the marker."""
    found = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/environ' % pid, 'rb') as f:
                if marker in f.read():
                    found.append(int(pid))
        except OSError:
            continue
    return found


def in_the_call(temp):
    """Whether the probe of the run in temp has written the record of the looping call."""
    for name in os.listdir(temp):
        path = os.path.join(temp, name, 'records')
        if name.startswith('lerpwork-probe-') and os.path.exists(path):
            with open(path, 'rb') as f:
                if b'"name": "pause"' in f.read():
                    return True
    return False


def end_by(host, library, options, name):
    """The problems of one run ended by SIGname, [] when none."""
    number = getattr(signal, 'SIG' + name)
    marker = 'LERPWORK_ENDING_TEST=%s' % uuid.uuid4().hex
    with tempfile.TemporaryDirectory() as temp:
        env = dict(os.environ, TMPDIR=temp, LERPWORK_ENDING_TEST=marker.split('=', 1)[1])
        tool = subprocess.Popen([host, '--timeout', '600'] + options + ['--', library], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + REACH_TIME
        while not in_the_call(temp) and tool.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        if tool.poll() is not None or not in_the_call(temp):
            tool.kill()
            return ['the probe never reached the looping call (exit status %s)' % tool.poll()]
        time.sleep(1)
        tool.send_signal(number)
        try:
            err = tool.communicate(timeout=60)[1].decode('latin-1')
        except subprocess.TimeoutExpired:
            tool.kill()
            return ['still running 60 s after SIG%s' % name]
        time.sleep(LEFT_TIME)
        problems = []
        lines = [line for line in err.splitlines() if line.strip()]
        if tool.returncode != 128 + number:
            problems.append('exit status %d, not %d' % (tool.returncode, 128 + number))
        if 'Traceback' in err or len(lines) != 1:
            problems.append('standard error is not one line: %r' % err[-400:])
        left = marked(marker.encode())
        if left:
            problems.append('%d processes of the run left %d s later: %s' % (len(left), LEFT_TIME, left))
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        kept = [n for n in os.listdir(temp) if n.startswith('lerpwork-probe-')]
        if kept:
            problems.append('temporary directories left: %s' % kept)
        return problems


def signals(host, library, names, options):
    failed = 0
    for name in names:
        problems = end_by(host, library, options, name)
        print('SIG%s: %s' % (name, '; '.join(problems) or 'ended, nothing left'))
        failed += bool(problems)
    return failed


# Seconds: shorter than some call of any library takes in the emulated Mac.
SHORT_LIMIT = 0.01


def cached(host, library, options):
    first = subprocess.run([host] + options + ['--', library], capture_output=True)
    second = subprocess.run([host, '--timeout', '%g' % SHORT_LIMIT] + options + ['--', library], capture_output=True)
    # Stopped in a call (a crashed check, status 1) or while loading (one line, status 2).
    out = (second.stdout + second.stderr).decode('latin-1')
    print('default limit: exit status %d; --timeout %g: exit status %d' % (first.returncode, SHORT_LIMIT, second.returncode))
    problems = []
    if first.returncode != 0:
        problems.append('the first run did not pass: %s' % first.stderr.decode('latin-1')[-400:])
    if second.returncode not in (1, 2) or 'timed out after %g s' % SHORT_LIMIT not in out:
        problems.append('the run with --timeout %g did not time out: %s' % (SHORT_LIMIT, out[-400:]))
    for p in problems:
        print('  ' + p)
    return bool(problems)


def flood(host, library, options):
    started = time.monotonic()
    done = subprocess.run([host, '--json', '--timeout', '3'] + options + ['--', library], capture_output=True)
    seconds = time.monotonic() - started
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    out = done.stdout.decode('latin-1')
    dropped = [int(n) for n in re.findall(r'"stdout-dropped": (\d+)', out)]
    kept = max((len(e.get('stdout', '')) for d in documents(out) for e in d.get('output', [])), default=0)
    print('flood: exit status %d in %.1f s, peak %.0f MB, %s bytes dropped' % (done.returncode, seconds, peak, dropped))
    problems = []
    if done.returncode not in (0, 1) or b'Traceback' in done.stderr:
        problems.append('exit status %d: %s' % (done.returncode, done.stderr.decode('latin-1')[-400:]))
    if not dropped or min(dropped) <= 0:
        problems.append('no call\'s output says how many bytes it dropped')
    if kept > 2 * capture.KEPT:
        problems.append('a call\'s output keeps %d bytes, more than a head and a tail of %d' % (kept, capture.KEPT))
    if peak > PEAK_MB + os.path.getsize(library) / 2 ** 20:
        problems.append('peak memory %.0f MB, over %d MB' % (peak, PEAK_MB))
    for p in problems:
        print('  ' + p)
    return bool(problems)


def documents(text):
    """The --json documents of a run (one, or one per slice)."""
    try:
        found = json.loads(text)
    except ValueError:
        return []
    return found if isinstance(found, list) else [found]


def main(argv):
    options = argv[argv.index('--') + 1:] if '--' in argv else []
    argv = argv[:argv.index('--')] if '--' in argv else argv
    if len(argv) >= 4 and argv[0] == 'signals':
        return 1 if signals(argv[1], argv[2], argv[3:], options) else 0
    if len(argv) == 3 and argv[0] in ('flood', 'cached'):
        return 1 if {'flood': flood, 'cached': cached}[argv[0]](argv[1], argv[2], options) else 0
    sys.exit(__doc__)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
