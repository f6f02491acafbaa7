"""Whose is a symbol that no object of a plug-in's link defines: a run-time
library's (the link then names the lists of what the build may import) or
the plug-in's own (a function it declares and none of its sources defines,
most often a source file left out of SOURCES). The three link steps ask it:
tools/link/check_imports.py (Linux), build/windows/link-module.py and
build/macos/link-dylib.py.

A name belongs to a run-time library when it is
  - reserved (a leading underscore; on Windows also the MSVC forms ? and @):
    the compiler's helpers and the C++ run time;
  - a C++ name of the run time's namespaces (std::, __cxxabiv1::,
    __gnu_cxx::), operator new or delete, or their type information;
  - a C name that the build machine's C and C++ libraries define, or that the
    cross builds provide (check_imports.provided()).
Everything else is the plug-in's own.
"""

import functools
import re
import subprocess
from collections.abc import Collection

# The build machine's C and C++ libraries, whose C names are the C library's.
SYSTEM_LIBRARIES = ("libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1")
RUNTIME_SCOPES = ("std::", "__cxxabiv1::", "__gnu_cxx::", "operator new", "operator delete", "operator new[]",
                  "operator delete[]")
SPECIAL = re.compile(r"^(?:vtable|typeinfo|typeinfo name|VTT|construction vtable) for ")
# What S3DX_AIVARIABLE_DEFINE_STRING_POOL (sdk/S3DXAIVariable.h) defines.
STRING_POOL = ("S3DX::AIVariable::GetStringPoolBuffer", "S3DX::AIVariable::pStringPool",
               "S3DX::AIVariable::iStringPoolSize", "S3DX::AIVariable::iStringPoolCursor")
# A demangled MSVC name: what precedes the name (result type, calling
# convention, access) ends at its last blank before the argument list.
CALLING = re.compile(r"^.*\b__(?:cdecl|stdcall|fastcall|thiscall|vectorcall) ")


@functools.lru_cache(maxsize=None)
def system_names() -> frozenset[str]:
    """The names the build machine's C and C++ libraries define (empty when
    none can be found or read)."""
    names: set[str] = set()
    for library in SYSTEM_LIBRARIES:
        try:
            path = subprocess.run(["gcc", "-print-file-name=" + library], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True).stdout.strip()
            done = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", path], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        except OSError:
            continue
        names |= {line.split()[0].split("@", 1)[0] for line in done.stdout.split("\n") if line.strip()}
    return frozenset(names)


def qualified(shown: str) -> str:
    """The qualified name of a demangled C++ name, without its result type,
    calling convention and arguments: 'int __cdecl f(int)' and 'f(int)' give 'f'."""
    name = CALLING.sub("", shown)
    depth, end = 0, len(name)
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and not name[:i].endswith("operator"):
            end = i
            break
    is_data = end == len(name)
    name = name[:end].strip()
    if is_data and " " in name and not SPECIAL.match(name):
        # A demangled MSVC data name: its type, then the name.
        name = name.rsplit(" ", 1)[1]
    for prefix in ("public: ", "private: ", "protected: ", "static ", "virtual "):
        name = name.replace(prefix, "")
    return name


def is_runtime(c_name: str, shown: str, provided: Collection[str] = ()) -> bool:
    """Whether the symbol belongs to a run-time library: c_name is the name
    without the platform's leading underscore, shown its demangled form
    (c_name again for a C name); provided, the C names the builds import."""
    if shown != c_name or "(" in shown:
        name = SPECIAL.sub("", qualified(shown))
        return name.startswith(RUNTIME_SCOPES)
    if c_name.startswith("_") or c_name[:1] in "?@":
        return True
    return c_name in provided or c_name in system_names()


def own_symbol_line(shown: str, target: str) -> str:
    """The line of a link that lacks one of the plug-in's own symbols."""
    name = qualified(shown)
    short = name + "(...)" if "(" in CALLING.sub("", shown) and not SPECIAL.match(name) else name
    if name.startswith(STRING_POOL):
        return (f"no object of {target} defines {short}: the value type's string pool, which one source file "
                f"of a plug-in that makes text defines with S3DX_AIVARIABLE_DEFINE_STRING_POOL ( Size )")
    return f"no object of {target} defines {short}; is its source file in SOURCES?"


# The option each link step takes for the entry point a plug-in must export
# (build/<platform>/plugin.cmake passes it), its value "-" for a target that
# is no plug-in or plants the mistake on purpose (the target property
# LERPWORK_NO_GET_PLUGIN).
NO_ENTRY_POINT = "-"


def entry_point_line(target: str, name: str) -> str:
    """The line of a plug-in's link that exports no entry point."""
    return (f"no object of {target} defines {name}, the function a host looks up first (sdk/S3DXPlugin.h); "
            f"is its source file in SOURCES?")
