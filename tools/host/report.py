"""The one report format of the file checks (the DLL's and the dylib's):
a line per named check, `passed  NAME` or `FAILED  NAME: DETAIL`, and a last
line that counts them. The exit status is 1 when any check failed."""

import sys


class Report:
    def __init__(self, out=sys.stdout):
        self.out = out
        self.passed = self.failed = 0

    def check(self, name, ok, detail=''):
        """Records one check; detail says what was found when it failed."""
        if ok:
            self.passed += 1
            print('passed  %s' % name, file=self.out)
        else:
            self.failed += 1
            print('FAILED  %s%s' % (name, ': %s' % detail if detail else ''), file=self.out)
        return ok

    def finish(self):
        """Prints the count and returns the exit status."""
        print('%d checks: %d passed, %d failed' % (self.passed + self.failed, self.passed, self.failed), file=self.out)
        return 1 if self.failed else 0
