#!/usr/bin/python3
"""The file checks' parts that need no built file: how the runner goes
through a file's checks and stages (host/checks/file_base.py), what the
Mach-O checks read of a disassembly, and a slice whose initialisers the
file does not map."""

import unittest

from host import checks

class FileCheckRunner(unittest.TestCase):
    """How the file checks run (host/checks/files.py): a stage runs to its
    end once a check of it finds the file refused, a Refused ends the
    checks at once and names its failed check, a check that does not apply
    leaves no result, and a slice's checks carry its name."""

    class Context:
        refusal = None

        def refusal_for(self, e):
            return checks.file_base.Refused('the tool cannot read it: %s' % e, check='readable')

    @staticmethod
    def made(name, fn, stage=None):
        return checks.base.Check(name, '', 'file:pe', fn, stage=stage)

    def names_and_results(self, table, prefix=''):
        results = []
        refusal = checks.file_base.run_checks(table, self.Context(), results, prefix, errors=(ValueError,))
        return [(r['name'], r['result']) for r in results], refusal and refusal.reason

    def test_stages_refusals_and_prefixes(self):
        ok = lambda c: checks.base.Outcome()  # noqa: E731

        def refuse_pending(c):
            c.refusal = checks.file_base.Refused('the loader refuses it')
            return checks.base.Outcome().require(False, 'broken')

        def refuse_now(c):
            raise checks.file_base.Refused('not readable', check='headers')

        def cannot_read(c):
            raise ValueError('short file')
        # table, results, refusal
        cases = [
            ([self.made('a', ok), self.made('b', lambda c: None), self.made('c', ok)], [('a', 'passed'), ('c', 'passed')], None),
            ([self.made('rule-1', refuse_pending, 'rules'), self.made('rule-2', ok, 'rules'), self.made('after', ok)],
             [('rule-1', 'failed'), ('rule-2', 'passed')], 'the loader refuses it'),
            ([self.made('headers', refuse_now, 'headers'), self.made('more', ok, 'headers')], [('headers', 'failed')],
             'not readable'),
            ([self.made('a', ok), self.made('symbols', cannot_read), self.made('c', ok)],
             [('a', 'passed'), ('readable', 'failed')], 'the tool cannot read it: short file'),
        ]
        for table, results, refusal in cases:
            with self.subTest(checks=[c.name for c in table]):
                self.assertEqual(self.names_and_results(table), (results, refusal))
        self.assertEqual(self.names_and_results([self.made('cpu-type', ok)], 'i386: '), ([('i386: cpu-type', 'passed')], None))

    def test_each_mode_runs_its_kinds(self):
        kinds = {mode: {c.kind for c in checks.file_base.registered('pe', mode, False)} for mode in checks.file_base.CHECK_MODES}
        self.assertEqual(kinds, {'lerpwork': {'file:pe', 'file:pe:lerpwork'}, 'any-plugin': {'file:pe', 'file:pe:any'}})
        self.assertTrue(all(c.per_slice for c in checks.file_base.registered('macho', 'lerpwork', True)))


class DisassemblyReader(unittest.TestCase):
    """What the Mach-O checks read of llvm-objdump's text
    (host/checks/disassembly.py): a function's calls, named by the comment
    when there is one, and the address each RIP-relative move writes, by
    displacement from the next instruction or by symbol and signed offset;
    a label seen twice keeps both parts."""

    TEXT = '\n'.join([
        '/tmp/Lerpwork.dylib:',
        '(__TEXT,__text) section',
        '_init:',
        '    1000:\tpushq\t%rbp',
        '    1001:\tmovq\t%rax, 0x10(%rip)\t## 0x1018',
        '    1008:\tmovl\t$0x1, _table(%rip)',
        '    1012:\tmovl\t$0x2, _table+0x8(%rip)',
        '    101c:\tmovl\t$0x3, _table-0x8(%rip)',
        '    1026:\tmovl\t$0x4, _unknown(%rip)',
        '    1030:\tleaq\t_table(%rip), %rdi',
        '    1037:\tmovq\t_table(%rip), %rax',
        '    103e:\tcallq\t0x2000 ## symbol stub for: ___cxa_atexit',
        '    1043:\tcallq\t_helper',
        '_other:',
        '    1050:\tcallq\t_x',
        '_init:',
        '    1060:\tmovq\t%rcx, -0x8(%rip)',
    ])

    def test_calls_and_stores(self):
        from host.checks.disassembly import Disassembly
        d = Disassembly(self.TEXT)
        cases = [('_init', ['symbol stub for: ___cxa_atexit', '_helper']), ('_other', ['_x']), ('_missing', []), (None, [])]
        for function, made in cases:
            with self.subTest(function=function):
                self.assertEqual(d.calls(function), made)
        # The last store has no next instruction: its displacement counts from itself.
        self.assertEqual(d.global_stores('_init', {'_table': 0x3000}), [0x1018, 0x3000, 0x3008, 0x2ff8, -1, 0x1058])
        self.assertEqual(d.global_stores('_other', {}), [])


class MachOSliceReading(unittest.TestCase):
    """An initialiser pointer the slice does not map ends the slice's checks
    as unreadable (a MachOError, which the runner makes a refusal), rather
    than reaching the checks as a missing address."""

    class Image:
        pointer_size = 8

        def sections_of_type(self, _kind):
            return [type('Section', (), {'addr': 0x1000, 'size': 16})()]

        def word_at(self, address):
            return {0x1000: 0x2000}.get(address)

    def test_unmapped_initialiser(self):
        from host.checks.file_macho import Slice
        from macho.codecs import MachOError
        one = Slice.__new__(Slice)
        one.image = self.Image()
        with self.assertRaisesRegex(MachOError, '0x1008'):
            one.initialisers


if __name__ == '__main__':
    unittest.main()
