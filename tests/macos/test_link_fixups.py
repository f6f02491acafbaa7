#!/usr/bin/python3
"""The macOS link step writes classic link-edit information that fixes every
location as the compressed one does, for each kind of fix-up a linker
writes, in both slices: a bind with an addend, a pointer to the image's own
definition (weak and not) in a pointer slot and in data, a weak bind, a lazy
bind, the lazy-binding helper's pointer, and on i386 the 4-byte text
rebases of the stubs. Each object is linked through build/macos/link-dylib.py,
which fails when a loader rule (both-kinds-agree among them) does not hold.
The fixture must give every kind it names, so that it keeps testing them.

  test_link_fixups.py ROOT

Each slice's linker is the one its toolchain file (build/macos-*.cmake) sets.
"""

import os
import re
import subprocess
import sys
import tempfile

import macho

# Unoptimised C++ reaches a weak definition of its own (an inline class's
# virtual table) through a pointer slot: the case -O2 output lacks.
X86_64 = '''
  .section __TEXT,__text,regular,pure_instructions
  .globl _ownFunction
_ownFunction:
  movq _ownData@GOTPCREL(%rip), %rax
  movq _ownWeak@GOTPCREL(%rip), %rcx
  movq _free@GOTPCREL(%rip), %rdx
  callq _memcpy
  retq
'''
I386 = '''
  .section __TEXT,__text,regular,pure_instructions
  .globl _ownFunction
_ownFunction:
  calll L0
L0:
  popl %eax
  movl L_ownData$non_lazy_ptr-L0(%eax), %ecx
  movl L_ownWeak$non_lazy_ptr-L0(%eax), %ecx
  movl L_free$non_lazy_ptr-L0(%eax), %ecx
  calll _memcpy
  retl
  .section __IMPORT,__pointers,non_lazy_symbol_pointers
L_ownData$non_lazy_ptr:
  .indirect_symbol _ownData
  .long 0
L_ownWeak$non_lazy_ptr:
  .indirect_symbol _ownWeak
  .long 0
L_free$non_lazy_ptr:
  .indirect_symbol _free
  .long 0
'''
DATA = '''
  .section __DATA,__data
  .globl _ownData
_ownData:
  {word} _malloc + 8
  {word} _ownFunction
  {word} _ownData + 8
  {word} _ownWeak
  .globl _ownWeak
  .weak_definition _ownWeak
_ownWeak:
  {word} 0
.subsections_via_symbols
'''


def kinds(image):
    """The kinds of fix-up the compressed information holds."""
    out = set()
    for f in image.compressed_fixups():
        if f.kind == 'rebase':
            out.add('text rebase' if f.type == macho.REBASE_TYPE_TEXT_ABSOLUTE32 else 'rebase')
        elif f.symbol == macho.STUB_BINDER:
            out.add('binder')
        else:
            out.add(f.kind + (' with addend' if f.addend else ''))
    return out


def linkers(root):
    """{arch: linker} of the slice toolchain files."""
    out = {}
    for name in ('macos-x64.cmake', 'macos-x86.cmake'):
        with open(os.path.join(root, 'build', name)) as f:
            text = f.read()
        arch = re.search(r'set\(LERPWORK_MACOS_ARCH (\S+)\)', text).group(1)
        out[arch] = re.search(r'set\(LERPWORK_MACOS_LINKER (\S+)\)', text).group(1)
    return out


def main():
    root = sys.argv[1]
    linker = linkers(root)
    want = {'x86_64': {'rebase', 'bind', 'bind with addend', 'weak_bind', 'lazy_bind', 'binder'}}
    want['i386'] = want['x86_64'] | {'text rebase'}
    failed = False
    with tempfile.TemporaryDirectory(prefix='link-fixups-') as work:
        for arch, code, word in (('x86_64', X86_64, '.quad'), ('i386', I386, '.long')):
            source, obj, out = (os.path.join(work, arch + s) for s in ('.s', '.o', '.dylib'))
            with open(source, 'w') as f:
                f.write(code + DATA.format(word=word))
            subprocess.run(['clang-19', '--target=%s-apple-macosx10.4' % arch, '-c', source, '-o', obj], check=True)
            done = subprocess.run(['/usr/bin/python3', os.path.join(root, 'build', 'macos', 'link-dylib.py'),
                                   '--arch', arch, '--linker', linker[arch], '--output', out,
                                   '--install-name=/usr/local/lib/fixups.dylib', '--current-version=1.0.0',
                                   '--compatibility-version=1.0.0', obj],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  env=dict(os.environ, PYTHONPATH=os.path.join(root, 'tools')))
            if done.returncode:
                print('%s: the link failed:\n%s' % (arch, done.stdout))
                failed = True
                continue
            with open(out, 'rb') as f:
                got = kinds(macho.Image(f.read()))
            if want[arch] - got:
                print('%s: the fixture no longer gives %s' % (arch, ', '.join(sorted(want[arch] - got))))
                failed = True
            else:
                print('%s: linked, %s' % (arch, ', '.join(sorted(got))))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
