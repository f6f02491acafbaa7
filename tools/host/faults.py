"""How a crash reads: the "fault" member of a crashed call's record
(tools/host/README.md, Crashes) in words, with the faulting function's name
demangled. The call parser and the checks both print it, so it sits below
both and imports nothing of theirs."""

import functools
import shutil
import subprocess


@functools.lru_cache(maxsize=None)
def readable(name: str) -> str:
    """A decorated function name as its toolchain's demangler reads it
    (Itanium or MSVC), or as it is when none can; a suffix "+0x..." (a
    nearest export, Windows) is kept."""
    base, plus, offset = name.partition('+')
    tool = ['llvm-cxxfilt-19', 'c++filt'] if base.startswith('_Z') else ['llvm-undname-19'] if base.startswith('?') else []
    for t in tool:
        if shutil.which(t):
            out = subprocess.run([t], input=base + '\n', capture_output=True, text=True, encoding='latin-1').stdout.strip().splitlines()
            # llvm-undname echoes the name before its reading.
            out = [line for line in out if line and line != base]
            if out and not out[-1].startswith('error'):
                return out[-1] + plus + offset
    return name


def fault_text(record: dict | None) -> str:
    """Where a crashed call faulted, from the "fault" member of its record:
    " in FUNCTION (IMAGE): REASON" (" near export EXPORT+0x... (IMAGE)"
    where only the nearest export below it is known), each part left out
    when the probe could not tell it; "" without one."""
    f = (record or {}).get('fault') or {}
    out = ''
    if f.get('function'):
        out += (' near export %s' if f.get('nearest_export') else ' in %s') % readable(f['function'])
        if f.get('image'):
            out += ' (%s)' % f['image']
    elif f.get('image'):
        out += ' in %s' % f['image']
    if f.get('reason'):
        out += ': %s' % f['reason']
    return out
