"""The link step's last check of a Linux plug-in: it may import only what
the Windows and macOS builds provide as well, so that a plug-in that builds
on Linux also links there. On failure, one line per symbol, in the form the
cross builds' link steps use, and the library is removed (the link failed):
a symbol of the plug-in's own (link/names.py) is named with its
sources, one of a run-time library with the lists below.

  python3 -m link.check_imports LIBRARY [--entry-point NAME]

With --entry-point NAME ("-": none), a library that does not export NAME
fails as well (link/names.entry_point_line).

What the cross builds provide is read where it is written:
  - a C name: declared in the headers of both build/windows/include and
    build/macos/include, and there defined (an inline function or a macro)
    or importable: a name of build/windows/lib/*.def, a symbol of the
    run-time table tools/runtimes/macos.py;
  - a reserved name (leading underscore: the C++ run time, the compiler's
    helpers): a symbol of the macOS run-time table, whose C++ names are
    those of Linux (both use the Itanium ABI). The Windows build provides
    the same services under MSVC names.
Besides these, the weak references of the Linux start files, which the
library gets from the toolchain and not from its code, pass; and so does a
function that g++ calls in place of several the code calls (LINUX_SUBSTITUTES)
when those pass.
"""

import glob
import os
import re
import subprocess
import sys

from runtimes import macos as macos_runtime

from . import names as link_names

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# The Linux start files' (crtbegin, crti) own weak references.
START_FILES = {"_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable", "__gmon_start__"}

# What g++ calls on Linux in place of functions of the code: sin and cos of
# one argument become one sincos. The cross builds' compilers do not.
LINUX_SUBSTITUTES = {"sincos": ("sin", "cos"), "sincosf": ("sinf", "cosf")}

WINDOWS_LISTS = os.path.join("build", "windows", "lib", "*.def")
SOURCES = "%s, %s and the headers of build/windows/include and build/macos/include" % (
    WINDOWS_LISTS, os.path.relpath(os.path.abspath(macos_runtime.__file__), ROOT))

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
FUNCTION = re.compile(r"^\s*(?:static\s+|inline\s+|extern\s+)*\w[\w\s*]*?[\s*]+(\w+)\s*\(")
DATA = re.compile(r"^\s*extern\s+\w[\w\s*]*?[\s*]+(\w+)\s*(?:,\s*\**\s*(\w+)\s*)*;")
MACRO = re.compile(r"^\s*#\s*define\s+(\w+)(?:\s|$)")

# What the cross builds provide (provided()): the Windows C names, the
# macOS C names, the macOS names.
Lists = tuple[set[str], set[str], set[str]]


def header_names(directory: str) -> dict[str, bool]:
    """{name: defined here} of what the headers declare: functions, data and
    object-like macros; a macro or an inline function needs no import."""
    names: dict[str, bool] = {}
    for path in sorted(glob.glob(os.path.join(ROOT, directory, "*.h"))):
        with open(path) as f:
            text = COMMENT.sub("", f.read())
        for line in text.split("\n"):
            line = re.sub(r"__declspec\s*\(\s*\w+\s*\)|\[\[\w+\]\]", "", line)
            m = MACRO.match(line)
            if m:
                names[m.group(1)] = True
                continue
            m = FUNCTION.match(line) or DATA.match(line)
            if m:
                for name in filter(None, m.groups()):
                    names[name] = names.get(name, False) or "inline" in line
    return names


def windows_imports() -> set[str]:
    names: set[str] = set()
    for path in glob.glob(os.path.join(ROOT, WINDOWS_LISTS)):
        with open(path) as f:
            text = f.read()
        exports = text.split("EXPORTS", 1)[1] if "EXPORTS" in text else ""
        for line in exports.split("\n"):
            line = line.split(";", 1)[0].strip()
            if line:
                names.add(line.split()[0].split("@", 1)[0])
    return names


def macos_imports() -> set[str]:
    """The run-time table's symbols under their C names (one leading
    underscore less)."""
    return {s[1:] for entry in macos_runtime.LIBRARIES for s in entry["symbols"] if s.startswith("_")}


def provided() -> Lists:
    """(Windows C names, macOS C names, macOS names) the cross builds provide."""
    windows, macos = windows_imports(), macos_imports()
    in_windows = header_names(os.path.join("build", "windows", "include"))
    in_macos = header_names(os.path.join("build", "macos", "include"))
    return ({n for n, defined in in_windows.items() if defined or n in windows},
            {n for n, defined in in_macos.items() if defined or n in macos},
            macos)


def itanium_name(name: str, is64: bool) -> str:
    """The name the 64-bit Itanium ABI of macOS gives: on 32-bit Linux size_t
    is unsigned int (j), where macOS i386 has unsigned long (m)."""
    return name if is64 else re.sub(r"^(_Zn[wa]|_Zd[la]Pv)j(.*)$", r"\1m\2", name)


def undefined(path: str) -> list[str]:
    """The dynamic symbols the library leaves to the loader, without their
    version."""
    done = subprocess.run(["nm", "-D", "--undefined-only", "--format=posix", "--", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="latin-1")
    if done.returncode:
        sys.exit(f"{path}: nm failed: {done.stderr.strip()}")
    return sorted({line.split()[0].split("@", 1)[0] for line in done.stdout.split("\n") if line.strip()})


def refusal(name: str, is64: bool, lists: Lists) -> str | None:
    """None when the cross builds provide the imported name, else why not;
    lists is provided()."""
    windows, macos_c, macos = lists
    if name in START_FILES:
        return None
    if name in LINUX_SUBSTITUTES:
        return next(filter(None, (refusal(n, is64, lists) for n in LINUX_SUBSTITUTES[name])), None)
    if name.startswith("_"):
        return None if itanium_name(name, is64) in macos else "the macOS build does not provide it"
    if name in windows and name in macos_c:
        return None
    if name not in windows and name not in macos_c:
        return "neither provides it"
    return "the %s build does not provide it" % ("Windows" if name not in windows else "macOS")


def defined(path: str) -> set[str]:
    """The dynamic symbols the library exports, without their version."""
    done = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode:
        sys.exit(f"{path}: nm failed: {done.stderr.strip()}")
    return {line.split()[0].split("@", 1)[0] for line in done.stdout.split("\n") if line.strip()}


def main() -> None:
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--entry-point"):
        sys.exit(__doc__)
    path = sys.argv[1]
    entry = sys.argv[3] if len(sys.argv) == 4 else link_names.NO_ENTRY_POINT
    with open(path, "rb") as f:
        head = f.read(5)
    if head[:4] != b"\x7fELF":
        sys.exit(f"{path}: not an ELF file")
    is64 = head[4] == 2
    lists = provided()
    missing = [(name, why) for name in undefined(path) for why in [refusal(name, is64, lists)] if why]
    target = os.path.basename(path).split(".", 1)[0]
    if not missing and entry != link_names.NO_ENTRY_POINT and entry not in defined(path):
        os.remove(path)
        sys.exit(link_names.entry_point_line(target, entry))
    if not missing:
        return
    shown = subprocess.run(["c++filt"], input="\n".join(n for n, _ in missing),
                           stdout=subprocess.PIPE, text=True, encoding="latin-1").stdout.split("\n")
    os.remove(path)
    sys.exit("\n".join(line(name, shown[i] or name, why, target, lists) for i, (name, why) in enumerate(missing)))


def line(name: str, shown: str, why: str, target: str, lists: Lists) -> str:
    """The link's line for an import the cross builds lack: a run-time
    library's names the lists; the plug-in's own, its sources."""
    if not link_names.is_runtime(name, shown, lists[0] | lists[1]):
        return link_names.own_symbol_line(shown, target)
    return (f"undefined symbol {shown}: no object defines it, and the Linux build imports only "
            f"the functions the Windows and macOS builds provide, listed in {SOURCES} ({why})")


if __name__ == "__main__":
    main()
