"""The file checks of a macOS Mach-O file, universal (x86_64 slice first,
then i386) or, with --thin ARCH, that one thin slice: the file and slice
contexts the checks read, the checks that hold for every Mach-O plug-in,
and the run of a file's checks.

The fat header is read as the kernel and the loader validate it
(fat-header), then each slice's headers (readable): a file that fails
either is read no further. Each slice is checked (its checks named
"ARCH: NAME") for the load-time rules of both kinds of macOS loader, that
of the compressed link-edit information and that of the classic one, and
that the two kinds fix every location alike (the same rules, from the same
package, as the emulated loader applies: tools/macho/rules.py); then, of this
project's Lerpwork.dylib, against its own symbol families
(file_macho_lerpwork.py, whose checks follow these in the registry).

Of any plug-in (--any-plugin) it checks what holds for every plug-in the
build function (build/plugin.cmake) makes: the file's slices, each slice's
load-time rules, kind, required header flags, load commands and minimum
system, the host's entry points (GetPlugin under its plain name, and exactly
one GUID_<plug-in>::__pS3DXEAPIMI), that it loads only libraries of the
run-time table (tools/runtimes/macos.py) with their versions and imports from
each only what the table says it provides, and the install name and
versions the slice was given: those of the options, or the ones the build
function was told, which it records next to the file it makes
(FILE.install-name.json)."""

import functools
import json
import os
import re
import struct
import subprocess
from typing import Any, Callable

import macho.format
from macho.codecs import MachOError
from macho.format import CPU_NAMES, FAT_MAGIC, LC_BUILD_VERSION, MH_DYLIB, S_MOD_INIT_FUNC_POINTERS
from macho.image import Image, slices
from macho.rules import RULES, Problem, Rule, loaders_problems, refusal_text
from runtimes import macos as macos_runtime

from .. import lists
from ..backends import plugin_name
from .base import Outcome, check
from .disassembly import Disassembly
from .file_base import OptionError, Refused, registered, run_checks

MACHO, OWN, ANY = 'file:macho', 'file:macho:lerpwork', 'file:macho:any'

CPU = {name: cputype for cputype, name in CPU_NAMES.items()}
UNIVERSAL_ORDER = ["x86_64", "i386"]

HEADER_FLAGS = {name: getattr(macho.format, name) for name in ("MH_NOUNDEFS", "MH_DYLDLINK", "MH_TWOLEVEL",
                                                         "MH_WEAK_DEFINES", "MH_BINDS_TO_WEAK")}
# Of those, what every plug-in's slice carries: the other two depend on
# whether its code defines or uses weak symbols.
REQUIRED_HEADER_FLAGS = ("MH_NOUNDEFS", "MH_DYLDLINK", "MH_TWOLEVEL")
# The names the run-time table lists for the emulated Mac's own calls
# (tools/runtimes/macos.py); no Mac provides them.
EMULATOR_ONLY = re.compile(r"^_emulated_")
# The load commands a slice carries, by kind; any other kind is a fault.
LOAD_COMMANDS = {getattr(macho.format, name): name for name in (
    "LC_SEGMENT", "LC_SEGMENT_64", "LC_ID_DYLIB", "LC_LOAD_DYLIB", "LC_DYLD_INFO", "LC_SYMTAB", "LC_DYSYMTAB",
    "LC_UUID", "LC_VERSION_MIN_MACOSX", "LC_SOURCE_VERSION", "LC_FUNCTION_STARTS", "LC_DATA_IN_CODE")}


def demangle(names: list[str]) -> dict[str, str]:
    """Mach-O names carry a leading underscore; dyld_stub_binder does not."""
    stripped = [n[1:] if n.startswith("_") else n for n in names]
    out = subprocess.run(["llvm-cxxfilt-19"], input="\n".join(stripped), capture_output=True,
                         text=True, encoding="latin-1", check=True).stdout.split("\n")
    return dict(zip(names, out))


def given_install_name(path: str, options: dict) -> tuple[tuple | None, str]:
    """(the install name and versions the slices must carry, or None; where
    they come from): those of the options, else the build's record."""
    given = (options.get("install_name"), options.get("current_version"), options.get("compatibility_version"))
    if any(given):
        return (given if all(given) else None), "the options"
    record = path + ".install-name.json"
    try:
        with open(record) as f:
            entry = json.load(f)
        return tuple(entry[k] for k in ("name", "current", "compatibility")), record
    except FileNotFoundError:
        return None, f"nothing says what it was given (no options, no {record})"
    except (OSError, ValueError, KeyError, TypeError) as e:
        return None, f"{record} cannot be read: {e}"


class MachOFile:
    """What the file-level checks read of a Mach-O file.

    options: "functions" (the function list of this project's file),
    "thin" (the one arch of a thin file), and with --any-plugin the
    "install_name", "current_version" and "compatibility_version" given."""

    def __init__(self, path: str, data: bytes, options: dict) -> None:
        self.path, self.data, self.options = path, data, options
        self.thin: str | None = options.get("thin")
        self.arches: list[str] = [self.thin] if self.thin else UNIVERSAL_ORDER
        self.refusal: Refused | None = None

    @functools.cached_property
    def callbacks(self) -> list[str]:
        return [f["name"] for f in lists.functions(self.options.get("functions"))]

    @functools.cached_property
    def fat(self) -> bool:
        return self.data[:4] == struct.pack(">I", FAT_MAGIC)

    @functools.cached_property
    def images(self) -> list[Image]:
        return [Image(blob) for _label, blob in slices(self.data)]

    @functools.cached_property
    def given(self) -> tuple[tuple | None, str]:
        return given_install_name(self.path, self.options)


class Slice:
    """What the checks of one slice read of it, each part read once."""

    def __init__(self, file: MachOFile, image: Image, arch: str) -> None:
        self.file, self.path, self.image, self.arch = file, file.path, image, arch
        self.refusal: Refused | None = None
        problems = self.load_problems
        # The loader's reason is the one to give for a slice it refuses.
        self.load_refusal = problems and refusal_text(arch, problems[0])

    def refusal_for(self, e: Exception) -> Refused:
        """A slice the loader refuses may be past reading: its checks end
        there, for the loader's reason. Otherwise a tool that cannot read
        the file ends all the checks."""
        if self.load_refusal:
            return Refused(self.load_refusal, scope="slice")
        if isinstance(e, subprocess.CalledProcessError):
            last = (e.stderr or "").strip().splitlines()
            return Refused(f"{e.cmd[0]} cannot read it: {last[-1] if last else f'exit status {e.returncode}'}",
                           check="readable")
        return Refused(f"not a readable Mach-O file: slice {self.arch}: {e}", check="readable")

    @functools.cached_property
    def load_problems(self) -> list[Problem]:
        return loaders_problems(self.image)

    def tool(self, *command: str) -> str:
        return subprocess.run(list(command), capture_output=True, text=True, encoding="latin-1", check=True).stdout

    @functools.cached_property
    def rows(self) -> list[tuple[str, str, str | None]]:
        """(name, kind, library) for every symbol of the slice, from llvm-nm -m."""
        out = self.tool("llvm-nm-19", "-m", f"--arch={self.arch}", self.path)
        rows: list[tuple[str, str, str | None]] = []
        for line in out.splitlines():
            m = re.match(r"^\s*(?:[0-9a-f]+\s+)?\((\S+?)(?:,(\S+))?\)\s+(.*?)\s+(\S+)(?:\s+\(from (\S+)\))?$", line)
            if m:
                section, _, kind, name, library = m.groups()
                rows.append((name, "undefined" if section == "undefined" else kind, library))
        return rows

    @functools.cached_property
    def names(self) -> dict[str, str]:
        return demangle([n for n, _, _ in self.rows])

    @functools.cached_property
    def imports(self) -> dict[str, str | None]:
        return {self.names[n]: lib for n, kind, lib in self.rows if kind == "undefined"}

    def demangled_of(self, kinds: tuple[str, ...]) -> set[str]:
        return {self.names[n] for n, kind, _ in self.rows if kind in kinds}

    @functools.cached_property
    def ident(self) -> tuple[str, str, str] | None:
        i = self.image.install_name
        return (i["name"], i["current"], i["compatibility"]) if i else None

    @functools.cached_property
    def defined(self) -> tuple[dict[int, str], dict[str, int]]:
        """({address: first name}, {name: address}) of the defined symbols.
        An indirect symbol (N_INDR) has no address of its own; a name may be
        empty."""
        by_address: dict[int, str] = {}
        address_of: dict[str, int] = {}
        for line in self.tool("llvm-nm-19", f"--arch={self.arch}", "--defined-only", self.path).splitlines():
            m = re.match(r"([0-9a-f]+) \S ?(.*)$", line)
            if m:
                by_address.setdefault(int(m.group(1), 16), m.group(2))
                address_of[m.group(2)] = int(m.group(1), 16)
        return by_address, address_of

    @functools.cached_property
    def initialisers(self) -> list[int]:
        """The __mod_init_func pointers. Raises MachOError for one outside
        what the slice maps."""
        pointer = self.image.pointer_size
        found = []
        for s in self.image.sections_of_type(S_MOD_INIT_FUNC_POINTERS):
            for i in range(0, s.size, pointer):
                word = self.image.word_at(s.addr + i)
                if word is None:
                    raise MachOError(f"the initialiser pointer at {s.addr + i:#x} is outside what the slice maps")
                found.append(word)
        return found

    @functools.cached_property
    def disassembly(self) -> Disassembly:
        return Disassembly(self.tool("llvm-objdump-19", "--macho", f"--arch={self.arch}", "-d", "--no-show-raw-insn",
                                     self.path))


def verdict(ok: Any, detail: str = "") -> Outcome:
    return Outcome().require(ok, detail)


CheckFunction = Callable[[Any], Outcome | None]


def file_check(name: str, description: str, kind: str = MACHO, stage: str | None = None
               ) -> Callable[[CheckFunction], CheckFunction]:
    return check(name, description, kind, stage=stage)


def slice_check(name: str, description: str, kind: str = MACHO, stage: str | None = None
                ) -> Callable[[CheckFunction], CheckFunction]:
    return check(name, description, kind, per_slice=True, stage=stage)


# -- The file ------------------------------------------------------------------

# Of this project's file, but here and first: it judges the function list the
# options give (MachOFile.callbacks), before the file is read.
@file_check("callback-list", "the function list names its callbacks once each (it reads --functions, not the file: a "
            "damaged list fails it, no damaged file)", OWN)
def _(c: MachOFile) -> Outcome | None:
    names = c.callbacks
    return verdict(names and len(set(names)) == len(names), f"{len(names)} names, {len(set(names))} distinct")


@file_check("universal", "the file is universal (not with --thin)")
def _(c: MachOFile) -> Outcome | None:
    return None if c.thin else verdict(c.fat, "thin file")


@file_check("thin", "the file is one thin slice (with --thin ARCH)")
def _(c: MachOFile) -> Outcome | None:
    return verdict(not c.fat, "fat file") if c.thin else None


@file_check("fat-header", "the fat header is what the kernel and the loader accept", stage="fat-header")
def _(c: MachOFile) -> Outcome | None:
    try:
        slices(c.data)
    except MachOError as e:
        raise Refused(f"not a readable Mach-O file: {e}", check="fat-header")
    return Outcome()


@file_check("readable", "every slice's headers can be read", stage="readable")
def _(c: MachOFile) -> Outcome | None:
    try:
        c.images
    except MachOError as e:
        raise Refused(f"not a readable Mach-O file: {e}", check="readable")
    return Outcome()


@file_check("slice-order", "the slices are x86_64 then i386 (with --thin ARCH, that one)")
def _(c: MachOFile) -> Outcome | None:
    got = [image.arch for image in c.images]
    return verdict(got == c.arches, f"got {got}")


# -- Each slice: what every plug-in's slice must be --------------------------------

def load_rule(rule: Rule) -> None:
    """Every rule of both kinds of loader (a rule they share once), among
    them the one that compares the two kinds of link-edit information
    location by location (both-kinds-agree)."""
    def run(c: Slice) -> Outcome:
        broken = list(dict.fromkeys(q.reason for q in c.load_problems if q.rule == rule.name))
        return verdict(not broken, "; ".join(broken))
    slice_check("load-rule " + rule.name, "the loader of its kind loads it: " + rule.description)(run)


for _rule in RULES:
    load_rule(_rule)


@slice_check("cpu-type", "the CPU type is the slice's (a slice of another fails fat-header or slice-order first, and "
             "its checks do not run: no damaged file fails this one)")
def _(c: Slice) -> Outcome | None:
    return verdict(c.image.cputype == CPU[c.arch], f"cputype {c.image.cputype:#x}")


@slice_check("file-type-dylib", "the file type is a dynamic library")
def _(c: Slice) -> Outcome | None:
    return verdict(c.image.filetype == MH_DYLIB, f"filetype {c.image.filetype}")


def command_kinds(c: Slice) -> list[str]:
    return [LOAD_COMMANDS.get(cmd, f"{cmd:#x}") for cmd, _, _ in c.image.commands]


@slice_check("load-command-kinds", "every load command is of a kind the build writes")
def _(c: Slice) -> Outcome | None:
    unknown = sorted(k for k in set(command_kinds(c)) if k.startswith("0x"))
    return verdict(not unknown, f"unexpected {unknown}")


@slice_check("minimum-system", "one LC_VERSION_MIN_MACOSX: macOS 10.4.0, SDK 10.13.0")
def _(c: Slice) -> Outcome | None:
    minimum = c.image.min_os and (c.image.min_os["minimum"], c.image.min_os["sdk"])
    return verdict(minimum == ("10.4.0", "10.13.0") and command_kinds(c).count("LC_VERSION_MIN_MACOSX") == 1,
                   f"got {minimum}")


@slice_check("no-build-version", "no LC_BUILD_VERSION, which the loaders of 10.4 to 10.13 do not know")
def _(c: Slice) -> Outcome | None:
    return verdict(LC_BUILD_VERSION not in [cmd for cmd, _, _ in c.image.commands])


@slice_check("header-flags", "the header carries " + ", ".join(REQUIRED_HEADER_FLAGS) + " and no flag but the weak ones",
             ANY)
def _(c: Slice) -> Outcome | None:
    required = sum(HEADER_FLAGS[f] for f in REQUIRED_HEADER_FLAGS)
    flags = c.image.flags
    return verdict(flags & required == required and not flags & ~sum(HEADER_FLAGS.values()),
                   f"flags {flags:#x}: want {', '.join(REQUIRED_HEADER_FLAGS)} and no other than {', '.join(HEADER_FLAGS)}")


@slice_check("install-name", "the install name and versions are those the build function was given (or the options)", ANY)
def _(c: Slice) -> Outcome | None:
    want, source = c.file.given
    return verdict(want is not None and c.ident == want,
                   f"got {c.ident}, expected {want} ({source})" if want else f"got {c.ident}; {source}")


@slice_check("dependent-libraries-supported", "it loads only libraries of the run-time table, with their versions", ANY)
def _(c: Slice) -> Outcome | None:
    table = {e["install_name"]: e for e in macos_runtime.LIBRARIES}
    dylibs = [(d["name"], d["current"], d["compatibility"]) for d in c.image.dylibs]
    unknown = [d for d in dylibs if d[0] not in table or d[1:] != (table[d[0]]["current"], table[d[0]]["compatibility"])]
    return verdict(not unknown, f"loads {unknown}, not a library of tools/runtimes/macos.py with its versions")


@slice_check("imports-supported", "it imports from each library only what the run-time table says it provides", ANY)
def _(c: Slice) -> Outcome | None:
    by_key = {os.path.basename(str(e["install_name"])).split(".")[0]: e for e in macos_runtime.LIBRARIES}
    stray = sorted(f"{name} from {library}" for name, kind, library in c.rows if kind == "undefined" and (
        library not in by_key or name not in by_key[library]["symbols"] or EMULATOR_ONLY.match(name)))
    return verdict(not stray, f"imports {stray}, which tools/runtimes/macos.py does not list for that library")


def exported_names(c: Slice) -> list[str]:
    return [name for name, kind, _ in c.rows if kind in ("external", "weak external")]


@slice_check("entry-point", "GetPlugin is exported under its plain name", ANY)
def _(c: Slice) -> Outcome | None:
    return verdict("_GetPlugin" in exported_names(c), "GetPlugin is not exported under its plain name")


@slice_check("engine-table-pointer", "exactly one GUID_<plug-in>::__pS3DXEAPIMI is exported", ANY)
def _(c: Slice) -> Outcome | None:
    exported = exported_names(c)
    tables = [n for n in exported if "__pS3DXEAPIMI" in n]
    return verdict(plugin_name(exported) is not None, f"exports {tables or 'none'}, not one GUID_<plug-in>::__pS3DXEAPIMI")



def run(path: str, data: bytes, mode: str, options: dict) -> tuple[list[dict], Refused | None]:
    """The results of the mode's checks of a Mach-O file, and the refusal
    that ended them (or, for a slice the loader refuses, its reason).
    Raises OptionError when the function list given does not read."""
    if options.get("functions"):
        try:
            lists.functions(options["functions"])
        except lists.SourceError as e:
            raise OptionError("--functions", str(e))
    results: list[dict] = []
    file = MachOFile(path, data, options)
    refusal = run_checks(registered("macho", mode, False), file, results)
    if refusal is not None or [image.arch for image in file.images] != file.arches:
        return results, refusal
    for image, arch in zip(file.images, file.arches):
        one = Slice(file, image, arch)
        stopped = run_checks(registered("macho", mode, True), one, results, f"{arch}: ",
                             errors=(subprocess.CalledProcessError, MachOError))
        if stopped is not None and stopped.scope == "file":
            return results, stopped
        refusal = refusal or (Refused(one.load_refusal) if one.load_refusal else None)
    return results, refusal
