#!/usr/bin/python3
"""Runs a test of the final stage once the builds it reads are there.

  needs.py PRESET=FILE... -- COMMAND...

Each PRESET=FILE is a file of PRESET's build that the test reads (empty when
the preset's build tree had no out/PRESET/across-inputs.cmake as the final
stage was configured). When one is missing the test fails with one line per
preset saying what to build; otherwise COMMAND runs in its place, with its
exit status.
"""

import os
import sys

BUILD = 'cmake --preset {0} && cmake --build --preset {0}'


def main(argv):
    if '--' not in argv:
        print('usage: needs.py PRESET=FILE... -- COMMAND...', file=sys.stderr)
        return 2
    split = argv.index('--')
    needs, command = argv[:split], argv[split + 1:]
    problems = {}
    for need in needs:
        preset, _, path = need.partition('=')
        if not path:
            problems.setdefault(preset, 'out/%s had no build (no across-inputs.cmake) when the final stage '
                                'was configured: %s, then configure the final stage again (cmake --preset across)'
                                % (preset, BUILD.format(preset)))
        elif not os.path.exists(path):
            problems.setdefault(preset, '%s is missing: build the %s preset first (%s)'
                                % (path, preset, BUILD.format(preset)))
    if problems:
        for preset in sorted(problems):
            print('FAILED: ' + problems[preset])
        return 1
    sys.stdout.flush()
    os.execv(command[0], command)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
