"""The macOS run time as the builds here see it: each library a Mach-O image
built here may link against, by install name, with its versions and the
symbols it provides (Mach-O names, with their leading underscore).

One table, read by the link step (build/macos/link-dylib.py), which makes
stub libraries of it to link against and builds each stand-in library of the
emulated Mac (tools/emu/mac/standins) under its entry, and by the
emulated loader, which finds a stand-in library by its install name. The
stand-in's source file is `standins/<source>`; its built file is
`<key>.dylib` in the run-time directory next to the probe."""

import os
import re
from typing import Any

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(TOOLS, "emu", "mac", "standins")

# One entry of LIBRARIES: key, install_name, current, compatibility, source,
# symbols, and the optional needs and emulator.
Library = dict[str, Any]


def math_symbols() -> list[str]:
    """The math functions of the stand-in libSystem, from its own table
    (standins/MathFunctions.inc), as Mach-O names."""
    with open(os.path.join(STANDINS, "MathFunctions.inc")) as f:
        return ["_" + name for name in re.findall(r"^STANDIN_MATH \( (\w+),", f.read(), re.M)]


def traps() -> list[tuple[int, str]]:
    """(number, name) of each trap of the emulated Mac, in the order of
    their one list (standins/Traps.inc), which the stand-ins compile."""
    with open(os.path.join(STANDINS, "Traps.inc")) as f:
        return [(int(n), name) for n, name in re.findall(r"^EMULATED_TRAP \(\s*(\d+), (\w+) \)", f.read(), re.M)]


# dyld_stub_binder (no leading underscore) is the loader's lazy-binding
# helper that every image with lazy bindings refers to.
LIBRARIES: list[Library] = [
    {"key": "libstdc++", "install_name": "/usr/lib/libstdc++.6.dylib", "current": "7.0.0", "compatibility": "7.0.0",
     "source": "Cxx.cpp", "symbols": [
         "__Znwm", "__Znam", "__ZdlPv", "__ZdaPv", "__ZdlPvm", "__ZdaPvm",
         "___gxx_personality_v0", "___cxa_pure_virtual",
         "___cxa_allocate_exception", "___cxa_free_exception", "___cxa_throw", "___cxa_rethrow",
         "___cxa_begin_catch", "___cxa_end_catch", "___cxa_get_exception_ptr", "__ZSt9terminatev",
         "___cxa_guard_acquire", "___cxa_guard_release", "___cxa_guard_abort",
         "___dynamic_cast", "___cxa_bad_cast", "___cxa_bad_typeid",
         "__ZTVN10__cxxabiv117__class_type_infoE",
         "__ZTVN10__cxxabiv120__si_class_type_infoE",
         "__ZTVN10__cxxabiv121__vmi_class_type_infoE",
         "__ZTVN10__cxxabiv123__fundamental_type_infoE",
         "__ZTVN10__cxxabiv119__pointer_type_infoE",
         "__ZTIi", "__ZTIj", "__ZTIl", "__ZTIm", "__ZTIx", "__ZTIy", "__ZTIf", "__ZTId", "__ZTIb", "__ZTIc",
         "__ZTIPKc", "__ZTIPc",
     ],
     # The C++ run time unwinds through the unwinder of libgcc_s.
     "needs": ["libSystem", "libgcc_s"]},
    {"key": "libSystem", "install_name": "/usr/lib/libSystem.B.dylib", "current": "1.0.0", "compatibility": "1.0.0",
     "source": "System.cpp", "symbols": [
         "_memcpy", "_memmove", "_memset", "_bzero", "___bzero", "_memcmp", "_memchr", "_strlen", "_strcpy", "_strcmp",
         "_malloc", "_free", "_snprintf", "_vsnprintf", "_strtod",
         # Texts, numbers in text, sorting and the character classes (standins/Texts.h).
         "_strncmp", "_strncpy", "_strcat", "_strncat", "_strchr", "_strrchr", "_strstr", "_strspn", "_strcspn",
         "_strtol", "_strtoul", "_atoi", "_atof", "_abs", "_labs", "_qsort", "_bsearch",
         "_isalpha", "_isdigit", "_isalnum", "_isspace", "_isupper", "_islower", "_isxdigit", "_ispunct",
         "_isprint", "_toupper", "_tolower",
         "_puts", "_putchar",
         "___stdoutp", "___stderrp", "_fflush", "_fputs", "_fputc", "_fwrite",
         "_fopen", "_fread", "_fclose", "_setvbuf",
         "_abort", "_exit", "__Exit", "___stack_chk_fail", "___stack_chk_guard",
         "___cxa_atexit", "___cxa_finalize",
         "_dlopen", "_dlsym", "_dlclose", "_dlerror", "_dladdr",
         "_mmap", "_mprotect", "_getpagesize",
         "dyld_stub_binder",
         # The compiler's 64-bit division helpers (i386 code calls them).
         "___divdi3", "___moddi3", "___udivdi3", "___umoddi3",
         *math_symbols(),
     ],
     # The emulator's own calls (standins/Emulated.h), which no Mac has: the
     # stand-in exports them, but only the emulator's own images (the probe,
     # the other stand-ins) link against a stub that lists them, so that no
     # deliverable can import one.
     "emulator": [
         "_emulated_observe_frees", "_emulated_note_free",
         *["_emulated_trap_" + name for _number, name in traps()],
         "_emulated_guard_enter", "_emulated_guard_leave", "_emulated_guard_current",
     ]},
    {"key": "libgcc_s", "install_name": "/usr/lib/libgcc_s.1.dylib", "current": "1.0.0", "compatibility": "1.0.0",
     "source": "Gcc.cpp", "symbols": [
         "__Unwind_RaiseException", "__Unwind_Resume", "__Unwind_DeleteException",
         "__Unwind_GetGR", "__Unwind_SetGR", "__Unwind_GetIP", "__Unwind_GetIPInfo", "__Unwind_SetIP",
         "__Unwind_GetCFA", "__Unwind_GetRegionStart", "__Unwind_GetLanguageSpecificData",
     ]},
]

# The library every other one needs: it holds dyld_stub_binder.
SYSTEM = "libSystem"


def needs(entry: Library) -> list[str]:
    """The keys of the run-time libraries a stand-in links against: its
    entry's "needs", else libSystem (which itself needs none)."""
    return [] if entry["key"] == SYSTEM else entry.get("needs", [SYSTEM])


def stub_symbols(entry: Library, emulator: bool = False) -> list[str]:
    """What the stub of entry lists: what a Mac's library provides, and for
    an image of the emulator's own also the emulator's calls."""
    return entry["symbols"] + (entry.get("emulator", []) if emulator else [])


def library(key: str) -> Library:
    return next(entry for entry in LIBRARIES if entry["key"] == key)


def by_install_name(install_name: str) -> Library | None:
    return next((entry for entry in LIBRARIES if entry["install_name"] == install_name), None)


def file_name(entry: Library) -> str:
    """The built stand-in's file name in a run-time directory."""
    return entry["key"] + ".dylib"
