"""The one report format of the file checks (the DLL's and the dylib's):
a line per named check, `passed  NAME` or `FAILED  NAME: DETAIL`, and a last
line that counts them. The exit status is 1 when any check failed.

A name may itself hold ': ' (a slice's checks are `x86_64: NAME`), so a
program reads the results from the file that the environment variable
FILE_CHECK_RESULTS names, if it is set: finish() writes there a JSON list of
{"name", "result" ("passed" or "failed"), "detail"}, one per check, in order."""

import json
import os
import sys


class Report:
    def __init__(self, out=sys.stdout, subject=None):
        """subject: the file checked; when a check failed, finish() names it
        in one line on standard error with the first failure, or with the
        reason the checks stopped (refuse)."""
        self.out = out
        self.subject = subject
        self.passed = self.failed = 0
        self.results = []
        self.refusal = None

    def check(self, name, ok, detail=''):
        """Records one check; detail says what was found when it failed."""
        if ok:
            self.passed += 1
            print('passed  %s' % name, file=self.out)
        else:
            self.failed += 1
            print('FAILED  %s%s' % (name, ': %s' % detail if detail else ''), file=self.out)
        self.results.append({'name': name, 'result': 'passed' if ok else 'failed', 'detail': '' if ok else str(detail)})
        return ok

    def refuse(self, name, reason):
        """The file cannot be checked further: reason, one line, says why;
        name, when given, is recorded as a failed check with it."""
        if name:
            self.check(name, False, reason)
        self.refusal = reason

    def finish(self):
        """Prints the count, writes the results for a program, and returns the exit status."""
        print('%d checks: %d passed, %d failed' % (self.passed + self.failed, self.passed, self.failed), file=self.out)
        if self.subject and (self.failed or self.refusal):
            first = next((r for r in self.results if r['result'] == 'failed'), None)
            reason = self.refusal or '%d of %d checks failed, first %s: %s' % (
                self.failed, self.passed + self.failed, first['name'], first['detail'].splitlines()[0][:200]
                if first['detail'] else '')
            print('%s: %s: %s' % (os.path.basename(sys.argv[0]), self.subject, reason), file=sys.stderr)
        if os.environ.get('FILE_CHECK_RESULTS'):
            with open(os.environ['FILE_CHECK_RESULTS'], 'w') as f:
                json.dump(self.results, f, indent=1)
        return 1 if self.failed or self.refusal else 0
