"""The file checks of a macOS Mach-O file, universal (x86_64 slice first,
then i386) or, with --thin ARCH, that one thin slice.

The fat header is read as the kernel and the loader validate it
(fat-header), then each slice's headers (readable): a file that fails
either is read no further. Each slice is checked (its checks named
"ARCH: NAME") for the load-time rules of both kinds of macOS loader, that
of the compressed link-edit information and that of the classic one, and
that the two kinds fix every location alike (the same rules, from the same
package, as the emulated loader applies: tools/macho/rules.py); then, of this
project's Lerpwork.dylib, its header, load commands, dependent libraries
and versions, imported symbols, exported and hidden symbols, and the order
of its initialisers. The expected lists below are written out by hand from
the deliverable's symbol families; the callback names and the engine
package objects come from their lists, the one place they are kept
(host/lists.py).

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

import macho
from runtimes import macos as macos_runtime

from .. import lists
from ..backends import plugin_name
from .base import Outcome, check
from .files import OptionError, Refused

MACHO, OWN, ANY = 'file:macho', 'file:macho:lerpwork', 'file:macho:any'

CPU = {name: cputype for cputype, name in macho.CPU_NAMES.items()}
UNIVERSAL_ORDER = ["x86_64", "i386"]

INSTALL_NAME = "/usr/local/lib/Lerpwork.dylib"
DEPENDENT_LIBRARIES = [  # (name, current, compatibility), in load order
    ("/usr/lib/libstdc++.6.dylib", "7.0.0", "7.0.0"),
    ("/usr/lib/libSystem.B.dylib", "1.0.0", "1.0.0"),
    ("/usr/lib/libgcc_s.1.dylib", "1.0.0", "1.0.0"),
]
HEADER_FLAGS = {name: getattr(macho, name) for name in ("MH_NOUNDEFS", "MH_DYLDLINK", "MH_TWOLEVEL",
                                                         "MH_WEAK_DEFINES", "MH_BINDS_TO_WEAK")}
# Of those, what every plug-in's slice carries: the other two depend on
# whether its code defines or uses weak symbols.
REQUIRED_HEADER_FLAGS = ("MH_NOUNDEFS", "MH_DYLDLINK", "MH_TWOLEVEL")
# The names the run-time table lists for the emulated Mac's own calls
# (tools/runtimes/macos.py); no Mac provides them.
EMULATOR_ONLY = re.compile(r"^_emulated_")
# The load commands a slice carries, by kind; any other kind is a fault.
LOAD_COMMANDS = {getattr(macho, name): name for name in (
    "LC_SEGMENT", "LC_SEGMENT_64", "LC_ID_DYLIB", "LC_LOAD_DYLIB", "LC_DYLD_INFO", "LC_SYMTAB", "LC_DYSYMTAB",
    "LC_UUID", "LC_VERSION_MIN_MACOSX", "LC_SOURCE_VERSION", "LC_FUNCTION_STARTS", "LC_DATA_IN_CODE")}

# Imports: each symbol with the library it must bind to. Exit-handler
# registration, unwinding and type-information support, the global new and
# delete; dyld_stub_binder is the loader's own lazy-binding helper.
REQUIRED_IMPORTS = {
    "__cxa_atexit": "libSystem",
    "dyld_stub_binder": "libSystem",
    "_Unwind_Resume": "libgcc_s",
    "__gxx_personality_v0": "libstdc++",
    "vtable for __cxxabiv1::__class_type_info": "libstdc++",
    "vtable for __cxxabiv1::__si_class_type_info": "libstdc++",
    "operator new(unsigned long)": "libstdc++",
    "operator delete(void*)": "libstdc++",
}
# Allowed but not needed: the plug-in copies its contents directory with a
# bounded loop of its own and so needs no string function.
OPTIONAL_IMPORTS = {
    "strcpy": "libSystem",
    "operator delete(void*, unsigned long)": "libstdc++",
    "__cxa_pure_virtual": "libstdc++",
}

CALLBACK_ARGS = "(int, S3DX::AIVariable const*, S3DX::AIVariable*)"


def engine_packages():
    """The engine package objects, from the SDK's list."""
    return [e["object"] for e in lists.engine_objects()]


def packages_with_constants():
    """Those built at load, in alphabetical order of their types."""
    return sorted(e["type"][:-len("Package")] for e in lists.engine_objects() if e["count"])


def class_family(cls, members):
    return ([f"{cls}::{cls}()", f"{cls}::~{cls}()"] + [f"{cls}::{m}" for m in members] +
            [f"vtable for {cls}", f"typeinfo for {cls}", f"typeinfo name for {cls}"])


def expected_exports(callbacks):
    package_ops = ["GetName() const", "GetFunctionCount() const", "GetConstantCount() const",
                   "GetFunctionAt(unsigned int) const", "GetConstantAt(unsigned int) const"]
    names = ["GetPlugin"]
    names += class_family("Lerpwork", [
        "GetAIEngineAPI()", "GetSDKVersion() const", "SetContentsDirectory(char const*)",
        "GetAIPackageCount() const", "GetAIPackageAt(unsigned int) const", "__oInstance"])
    names += ["Lerpwork::__AIEngineAPI::__AIEngineAPI()",
              "Lerpwork::__AIEngineAPI::RegisterCallback(unsigned int, int (*)" + CALLBACK_ARGS + ")",
              "vtable for Lerpwork::__AIEngineAPI", "typeinfo for Lerpwork::__AIEngineAPI",
              "typeinfo name for Lerpwork::__AIEngineAPI"]
    for cls in ("instPackage", "instantPackage", "LerpworkPackage"):
        names += class_family(cls, package_ops)
    names += [f"Callback_Lerpwork_{n}{CALLBACK_ARGS}" for n in callbacks]
    names += [f"{kind} for S3DX::{cls}" for cls in ("AIEngineAPI", "Plugin", "AIPackage")
              for kind in ("typeinfo", "typeinfo name")]
    names += ["S3DX::AIVariable::GetStringPoolBuffer(unsigned int)", "S3DX::AIVariable::pStringPool",
              "S3DX::AIVariable::iStringPoolSize", "S3DX::AIVariable::iStringPoolCursor"]
    names += ["GUID_Lerpwork::__pS3DXEAPIMI", "Lerpwork", "inst", "instant"]
    names += [f"S3DX::{p}" for p in engine_packages()]
    return set(names)


EXPECTED_WEAK_EXPORTS = {f"{kind} for S3DX::{cls}" for cls in ("AIEngineAPI", "Plugin", "AIPackage")
                         for kind in ("typeinfo", "typeinfo name")}


def expected_hidden():
    return ({"Lerpwork::__AIEngineAPI::~__AIEngineAPI()"} |
            {f"S3DX::Plugin::{m}" for m in (
                "SetJavaVM(void*)", "SetDirect3DDevice(void*)", "SetXAudio2(void*)",
                "OnEngineEvent(unsigned int, unsigned int, S3DX::AIVariable*)",
                "SetNaClModuleInstance(void*)", "GetAudioBackendCount() const",
                "GetAudioBackendAt(unsigned int)")} |
            {f"S3DX::AIEngineAPI::{p}Package::{p}Package()" for p in packages_with_constants()})


# Virtual tables: the functions their slots must hold, in slot order.
PACKAGE_SLOTS = ["~{0}()", "~{0}()", "GetName() const", "GetFunctionCount() const", "GetConstantCount() const",
                 "GetFunctionAt(unsigned int) const", "GetConstantAt(unsigned int) const"]
VTABLES = {
    "Lerpwork": ["Lerpwork::~Lerpwork()", "Lerpwork::~Lerpwork()", "Lerpwork::GetSDKVersion() const",
                 "Lerpwork::SetContentsDirectory(char const*)", "Lerpwork::GetAIEngineAPI()",
                 "Lerpwork::GetAIPackageCount() const", "Lerpwork::GetAIPackageAt(unsigned int) const"] +
                [f"S3DX::Plugin::{m}" for m in (
                    "SetJavaVM(void*)", "SetDirect3DDevice(void*)", "SetXAudio2(void*)",
                    "OnEngineEvent(unsigned int, unsigned int, S3DX::AIVariable*)", "SetNaClModuleInstance(void*)",
                    "GetAudioBackendCount() const", "GetAudioBackendAt(unsigned int)")],
    "Lerpwork::__AIEngineAPI": ["Lerpwork::__AIEngineAPI::~__AIEngineAPI()"] * 2 +
                               ["Lerpwork::__AIEngineAPI::RegisterCallback(unsigned int, int (*)" + CALLBACK_ARGS + ")"],
}
for _cls in ("instPackage", "instantPackage", "LerpworkPackage"):
    VTABLES[_cls] = [f"{_cls}::" + m.format(_cls) for m in PACKAGE_SLOTS]

# The four units' initialisers, in link order.
INITIALISERS = ["_GLOBAL__sub_I_Plugin.cpp", "_GLOBAL__sub_I_instPackage.cpp",
                "_GLOBAL__sub_I_instantPackage.cpp", "_GLOBAL__sub_I_LerpworkPackage.cpp"]
# Objects that must be zero storage with no initialiser writing them.
DIRECT_CALL_OBJECTS = ["Lerpwork", "inst", "instant"]


def demangle(names):
    """Mach-O names carry a leading underscore; dyld_stub_binder does not."""
    stripped = [n[1:] if n.startswith("_") else n for n in names]
    out = subprocess.run(["llvm-cxxfilt-19"], input="\n".join(stripped), capture_output=True,
                         text=True, encoding="latin-1", check=True).stdout.split("\n")
    return dict(zip(names, out))


def given_install_name(path, options):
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
        return self.data[:4] == struct.pack(">I", macho.FAT_MAGIC)

    @functools.cached_property
    def images(self) -> list:
        return [macho.Image(blob) for _label, blob in macho.slices(self.data)]

    @functools.cached_property
    def given(self) -> tuple:
        return given_install_name(self.path, self.options)


class Slice:
    """What the checks of one slice read of it, each part read once."""

    def __init__(self, file: MachOFile, image, arch: str) -> None:
        self.file, self.path, self.image, self.arch = file, file.path, image, arch
        self.refusal: Refused | None = None
        problems = self.load_problems
        # The loader's reason is the one to give for a slice it refuses.
        self.load_refusal = problems and macho.refusal_text(arch, problems[0])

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
    def load_problems(self) -> list:
        return macho.loaders_problems(self.image)

    def tool(self, *command) -> str:
        return subprocess.run(list(command), capture_output=True, text=True, encoding="latin-1", check=True).stdout

    @functools.cached_property
    def rows(self) -> list[tuple]:
        """(name, kind, library) for every symbol of the slice, from llvm-nm -m."""
        out = self.tool("llvm-nm-19", "-m", f"--arch={self.arch}", self.path)
        rows = []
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
    def imports(self) -> dict[str, str]:
        return {self.names[n]: lib for n, kind, lib in self.rows if kind == "undefined"}

    def demangled_of(self, kinds) -> set[str]:
        return {self.names[n] for n, kind, _ in self.rows if kind in kinds}

    @functools.cached_property
    def ident(self):
        i = self.image.install_name
        return i and tuple(i[k] for k in ("name", "current", "compatibility"))

    @functools.cached_property
    def defined(self) -> tuple[dict, dict]:
        """({address: first name}, {name: address}) of the defined symbols.
        An indirect symbol (N_INDR) has no address of its own; a name may be
        empty."""
        by_address, address_of = {}, {}
        for line in self.tool("llvm-nm-19", f"--arch={self.arch}", "--defined-only", self.path).splitlines():
            m = re.match(r"([0-9a-f]+) \S ?(.*)$", line)
            if m:
                by_address.setdefault(int(m.group(1), 16), m.group(2))
                address_of[m.group(2)] = int(m.group(1), 16)
        return by_address, address_of

    @functools.cached_property
    def initialisers(self) -> list[int]:
        """The __mod_init_func pointers."""
        pointer = self.image.pointer_size
        return [self.image.word_at(s.addr + i) for s in self.image.sections_of_type(macho.S_MOD_INIT_FUNC_POINTERS)
                for i in range(0, s.size, pointer)]

    @functools.cached_property
    def disassembly(self) -> str:
        return self.tool("llvm-objdump-19", "--macho", f"--arch={self.arch}", "-d", "--no-show-raw-insn", self.path)


def verdict(ok, detail=""):
    return Outcome().require(ok, detail)


def file_check(name, description, kind=MACHO, stage=None):
    return check(name, description, kind, stage=stage)


def slice_check(name, description, kind=MACHO, stage=None):
    return check(name, description, kind, per_slice=True, stage=stage)


# -- The file ------------------------------------------------------------------

@file_check("callback-list", "the function list names its callbacks once each (it reads --functions, not the file: a "
            "damaged list fails it, no damaged file)", OWN)
def _(c):
    names = c.callbacks
    return verdict(names and len(set(names)) == len(names), f"{len(names)} names, {len(set(names))} distinct")


@file_check("universal", "the file is universal (not with --thin)")
def _(c):
    return None if c.thin else verdict(c.fat, "thin file")


@file_check("thin", "the file is one thin slice (with --thin ARCH)")
def _(c):
    return verdict(not c.fat, "fat file") if c.thin else None


@file_check("fat-header", "the fat header is what the kernel and the loader accept", stage="fat-header")
def _(c):
    try:
        macho.slices(c.data)
    except macho.MachOError as e:
        raise Refused(f"not a readable Mach-O file: {e}", check="fat-header")
    return Outcome()


@file_check("readable", "every slice's headers can be read", stage="readable")
def _(c):
    try:
        c.images
    except macho.MachOError as e:
        raise Refused(f"not a readable Mach-O file: {e}", check="readable")
    return Outcome()


@file_check("slice-order", "the slices are x86_64 then i386 (with --thin ARCH, that one)")
def _(c):
    got = [image.arch for image in c.images]
    return verdict(got == c.arches, f"got {got}")


# -- Each slice: what every plug-in's slice must be --------------------------------

def load_rule(rule):
    """Every rule of both kinds of loader (a rule they share once), among
    them the one that compares the two kinds of link-edit information
    location by location (both-kinds-agree)."""
    def run(c):
        broken = list(dict.fromkeys(q.reason for q in c.load_problems if q.rule == rule.name))
        return verdict(not broken, "; ".join(broken))
    slice_check("load-rule " + rule.name, "the loader of its kind loads it: " + rule.description)(run)


for _rule in macho.RULES:
    load_rule(_rule)


@slice_check("cpu-type", "the CPU type is the slice's (a slice of another fails fat-header or slice-order first, and "
             "its checks do not run: no damaged file fails this one)")
def _(c):
    return verdict(c.image.cputype == CPU[c.arch], f"cputype {c.image.cputype:#x}")


@slice_check("file-type-dylib", "the file type is a dynamic library")
def _(c):
    return verdict(c.image.filetype == macho.MH_DYLIB, f"filetype {c.image.filetype}")


def command_kinds(c):
    return [LOAD_COMMANDS.get(cmd, f"{cmd:#x}") for cmd, _, _ in c.image.commands]


@slice_check("load-command-kinds", "every load command is of a kind the build writes")
def _(c):
    unknown = sorted(k for k in set(command_kinds(c)) if k.startswith("0x"))
    return verdict(not unknown, f"unexpected {unknown}")


@slice_check("minimum-system", "one LC_VERSION_MIN_MACOSX: macOS 10.4.0, SDK 10.13.0")
def _(c):
    minimum = c.image.min_os and (c.image.min_os["minimum"], c.image.min_os["sdk"])
    return verdict(minimum == ("10.4.0", "10.13.0") and command_kinds(c).count("LC_VERSION_MIN_MACOSX") == 1,
                   f"got {minimum}")


@slice_check("no-build-version", "no LC_BUILD_VERSION, which the loaders of 10.4 to 10.13 do not know")
def _(c):
    return verdict(macho.LC_BUILD_VERSION not in [cmd for cmd, _, _ in c.image.commands])


@slice_check("header-flags", "the header carries " + ", ".join(REQUIRED_HEADER_FLAGS) + " and no flag but the weak ones",
             ANY)
def _(c):
    required = sum(HEADER_FLAGS[f] for f in REQUIRED_HEADER_FLAGS)
    flags = c.image.flags
    return verdict(flags & required == required and not flags & ~sum(HEADER_FLAGS.values()),
                   f"flags {flags:#x}: want {', '.join(REQUIRED_HEADER_FLAGS)} and no other than {', '.join(HEADER_FLAGS)}")


@slice_check("install-name", "the install name and versions are those the build function was given (or the options)", ANY)
def _(c):
    want, source = c.file.given
    return verdict(want is not None and c.ident == want,
                   f"got {c.ident}, expected {want} ({source})" if want else f"got {c.ident}; {source}")


@slice_check("dependent-libraries-supported", "it loads only libraries of the run-time table, with their versions", ANY)
def _(c):
    table = {e["install_name"]: e for e in macos_runtime.LIBRARIES}
    dylibs = [(d["name"], d["current"], d["compatibility"]) for d in c.image.dylibs]
    unknown = [d for d in dylibs if d[0] not in table or d[1:] != (table[d[0]]["current"], table[d[0]]["compatibility"])]
    return verdict(not unknown, f"loads {unknown}, not a library of tools/runtimes/macos.py with its versions")


@slice_check("imports-supported", "it imports from each library only what the run-time table says it provides", ANY)
def _(c):
    by_key = {os.path.basename(e["install_name"]).split(".")[0]: e for e in macos_runtime.LIBRARIES}
    stray = sorted(f"{name} from {library}" for name, kind, library in c.rows if kind == "undefined" and (
        library not in by_key or name not in by_key[library]["symbols"] or EMULATOR_ONLY.match(name)))
    return verdict(not stray, f"imports {stray}, which tools/runtimes/macos.py does not list for that library")


def exported_names(c):
    return [name for name, kind, _ in c.rows if kind in ("external", "weak external")]


@slice_check("entry-point", "GetPlugin is exported under its plain name", ANY)
def _(c):
    return verdict("_GetPlugin" in exported_names(c), "GetPlugin is not exported under its plain name")


@slice_check("engine-table-pointer", "exactly one GUID_<plug-in>::__pS3DXEAPIMI is exported", ANY)
def _(c):
    exported = exported_names(c)
    tables = [n for n in exported if "__pS3DXEAPIMI" in n]
    return verdict(plugin_name(exported) is not None, f"exports {tables or 'none'}, not one GUID_<plug-in>::__pS3DXEAPIMI")


# -- Each slice of this project's file ------------------------------------------------

@slice_check("header-flags", "the header flags are " + ", ".join(HEADER_FLAGS), OWN)
def _(c):
    want = sum(HEADER_FLAGS.values())
    return verdict(c.image.flags == want, f"flags {c.image.flags:#x}, want {want:#x}")


@slice_check("install-name", f"the install name is {INSTALL_NAME}, versions 1.0.0", OWN)
def _(c):
    return verdict(c.ident == (INSTALL_NAME, "1.0.0", "1.0.0"), f"got {c.ident}")


@slice_check("dependent-libraries", "the dependent libraries, their versions and their order", OWN)
def _(c):
    dylibs = [(d["name"], d["current"], d["compatibility"]) for d in c.image.dylibs]
    return verdict(dylibs == DEPENDENT_LIBRARIES, f"got {dylibs}")


@slice_check("imports", "the imports are the required ones and allowed ones, each from its library", OWN)
def _(c):
    allowed = dict(OPTIONAL_IMPORTS, **REQUIRED_IMPORTS)
    wrong = {n: lib for n, lib in c.imports.items() if allowed.get(n) != lib}
    missing = sorted(set(REQUIRED_IMPORTS) - set(c.imports))
    return verdict(not wrong and not missing, f"unexpected {wrong}, missing {missing}")


@slice_check("contents-directory-copy-bounded", "strcpy is not imported: the contents directory is copied with a bounded loop",
             OWN)
def _(c):
    # An imported strcpy would mean an unbounded copy into the member.
    return verdict("strcpy" not in c.imports, "strcpy is imported")


@slice_check("weak-binds", "every reference to the SDK's weak type information is a weak bind", OWN)
def _(c):
    # So that the loader can make the host's and the library's copies one.
    bound = {f.symbol for f in c.image.binds("weak_bind") if c.image.segments[f.segment].writable}
    bound = set(demangle(sorted(bound)).values())
    return verdict(bound == EXPECTED_WEAK_EXPORTS, f"weak binds to {sorted(bound)}")


@slice_check("exports", "the exports are the deliverable's symbol families", OWN)
def _(c):
    exported, want = c.demangled_of(("external", "weak external")), expected_exports(c.file.callbacks)
    return verdict(exported == want, f"extra {sorted(exported - want)}, missing {sorted(want - exported)}")


@slice_check("weak-exports", "the weak exports are the SDK's type information", OWN)
def _(c):
    weak = c.demangled_of(("weak external",))
    return verdict(weak == EXPECTED_WEAK_EXPORTS,
                   f"extra {sorted(weak - EXPECTED_WEAK_EXPORTS)}, missing {sorted(EXPECTED_WEAK_EXPORTS - weak)}")


def hidden(c):
    # Hidden: local to the image. The i386 compile step makes a hidden inline
    # function each unit's own (build/macos/compile-unit.sh), which the
    # symbol table shows as a plain local symbol.
    return c.demangled_of(("non-external (was a private external)", "non-external"))


@slice_check("hidden-members", "the SDK members the library defines but does not export are hidden", OWN)
def _(c):
    want, got = expected_hidden(), hidden(c)
    return verdict(got >= want and not (got & expected_exports(c.file.callbacks)), f"missing {sorted(want - got)}")


@slice_check("no-other-sdk-members", "no other member of the SDK classes exists, hidden or not", OWN)
def _(c):
    sdk_members = {n for n in c.names.values()
                   if re.match(r"^(?:(?:vtable|typeinfo|typeinfo name) for )?S3DX::(AIVariable|Plugin|AIEngineAPI|AIPackage)\b", n)}
    stray = sorted(sdk_members - expected_exports(c.file.callbacks) - expected_hidden())
    return verdict(not stray, f"stray {stray}")


@slice_check("zero-storage-filled-at-load", "what the initialisers fill starts as zero storage; the function tables are "
             "initialised data", OWN)
def _(c):
    """The engine package objects, the three constant tables and the
    direct-call objects are zero storage; the main package's function table
    is initialised data."""
    out = c.tool("llvm-nm-19", "-m", f"--arch={c.arch}", "--defined-only", c.path)
    sections = {}
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ \((\S+),(\S+)\) .* (\S+)$", line)
        if m:
            sections.setdefault(m.group(3), []).append(m.group(2))
    zero = ["_" + n for n in DIRECT_CALL_OBJECTS] + [
        "__ZN4S3DX" + f"{len(n)}{n}" + "E" for n in engine_packages()]
    wrong = [f"{n} in {sections.get(n)}" for n in zero if sections.get(n) not in (["__bss"], ["__common"])]
    tables = sections.get("__ZL12aMyConstants", [])
    if len(tables) != 3 or any(t not in ("__bss", "__common") for t in tables):
        wrong.append(f"constant tables in {tables}")
    if sections.get("__ZL12aMyFunctions", []).count("__const") < 1:
        wrong.append(f"function tables in {sections.get('__ZL12aMyFunctions')}")
    return verdict(not wrong, "; ".join(wrong))


@slice_check("initialiser-order", "the __mod_init_func pointers are the four units' initialisers, in link order", OWN)
def _(c):
    by_address, _address_of = c.defined
    order = [by_address.get(a, hex(a)).lstrip("_") for a in c.initialisers]
    return verdict(order == [n.lstrip("_") for n in INITIALISERS], f"got {order}")


@slice_check("virtual-table-slots", "each virtual-table slot holds the function the class's declaration puts there", OWN)
def _(c):
    """A linker that resolves a reference wrongly fills slots with
    unrelated addresses."""
    _by_address, address_of = c.defined
    names_at = {}
    for name, address in address_of.items():
        names_at.setdefault(address, set()).add(name)
    demangled_at = {a: {c.names.get(n) or demangle([n])[n] for n in ns} for a, ns in names_at.items()}
    size = c.image.pointer_size
    wrong = []
    for cls, slots in VTABLES.items():
        mangled = "__ZTV" + "".join(f"{len(part)}{part}" for part in cls.split("::"))
        if "::" in cls:
            mangled = "__ZTVN" + mangled[5:] + "E"
        start = address_of.get(mangled)
        if start is None:
            wrong.append(f"no vtable for {cls}")
            continue
        for i, want in enumerate(slots):
            value = c.image.word_at(start + (2 + i) * size)
            got = demangled_at.get(value, {hex(value) if value is not None else "unreadable"})
            if want not in got:
                wrong.append(f"{cls} slot {i}: {sorted(got)}")
    return verdict(not wrong, "; ".join(wrong))


def plugin_initialiser_calls(c):
    """The calls the Plugin unit's initialiser (the first) makes, in order."""
    by_address, _address_of = c.defined
    name = by_address.get(c.initialisers[0]) if c.initialisers else None
    calls, inside = [], False
    for line in c.disassembly.splitlines():
        if re.match(r"^\S+:$", line):
            inside = line[:-1] == name
        elif inside:
            m = re.match(r"^\s*[0-9a-f]+:\s+call[lq]\s+(\S+)(?:\s+## (.*))?$", line)
            if m:
                calls.append(m.group(2) or m.group(1))
    packages = [call for call in calls if re.fullmatch(r"S3DX::AIEngineAPI::(\w+)Package::\1Package\(\)", call)]
    plugin = [i for i, call in enumerate(calls) if call in ("Lerpwork::Lerpwork()", "symbol stub for: __Znwm")]
    return calls, packages, plugin


@slice_check("engine-objects-in-order", "the Plugin unit's initialiser builds the engine package objects in alphabetical "
             "order", OWN)
def _(c):
    _calls, packages, _plugin = plugin_initialiser_calls(c)
    want = [f"S3DX::AIEngineAPI::{n}Package::{n}Package()" for n in packages_with_constants()]
    return verdict(packages == want, f"got {packages}")


@slice_check("plugin-object-after-engine-objects", "the Plugin unit's initialiser builds the plug-in object after the "
             "engine package objects", OWN)
def _(c):
    calls, packages, plugin = plugin_initialiser_calls(c)
    last_package = max((i for i, call in enumerate(calls) if call in packages), default=-1)
    return verdict(plugin and min(plugin) > last_package, f"calls {calls}")


@slice_check("destructor-registered-last-once", "the Plugin unit's initialiser registers the plug-in object's destructor "
             "through __cxa_atexit last, once", OWN)
def _(c):
    calls, _packages, plugin = plugin_initialiser_calls(c)
    atexit = [i for i, call in enumerate(calls) if call.endswith("___cxa_atexit")]
    return verdict(len(atexit) == 1 and atexit[0] == len(calls) - 1 and plugin and atexit[0] > max(plugin), f"calls {calls}")


def _direct_call_ranges(c):
    """{object: (start, end)} of the direct-call objects: Mach-O records no
    sizes, so an object ends where the next symbol starts."""
    by_address, address_of = c.defined
    starts = sorted(by_address)
    ranges = {}
    for name in DIRECT_CALL_OBJECTS:
        if "_" + name in address_of:
            start = address_of["_" + name]
            later = [a for a in starts if a > start]
            ranges[name] = (start, later[0] if later else start + 4096)
    return ranges


def initialiser_stores(c):
    if "_stores" not in c.__dict__:
        c._stores = _initialiser_stores(c)
    return c._stores


def _initialiser_stores(c):
    """(the number of stores to a global the initialisers make, "F writes
    OBJECT" for each that writes a direct-call object). Read from the x86_64
    code, where every store to a global is RIP-relative."""
    by_address, address_of = c.defined
    ranges = _direct_call_ranges(c)
    functions, current = {}, None
    for line in c.disassembly.splitlines():
        label = re.match(r"^(\S+):$", line)
        insn = re.match(r"^\s*([0-9a-f]+):\t(\S+)\t?([^#]*)", line)
        if label:
            current = functions.setdefault(label.group(1), [])
        elif insn and current is not None:
            current.append((int(insn.group(1), 16), insn.group(2), insn.group(3).strip()))
    bad, stores = [], 0
    for address in c.initialisers:
        name = by_address.get(address, hex(address))
        insns = functions.get(name, [])
        for i, (at, mnemonic, operands) in enumerate(insns):
            destination = operands.rsplit(",", 1)[-1].strip()
            m = re.fullmatch(r"(-?0x[0-9a-f]+|[\w.$]+(?:[+-]0x[0-9a-f]+)?)\(%rip\)", destination)
            if not mnemonic.startswith("mov") or "," not in operands or not m:
                continue
            stores += 1
            base = m.group(1)
            if re.fullmatch(r"-?0x[0-9a-f]+", base):
                following = insns[i + 1][0] if i + 1 < len(insns) else at
                target = following + int(base, 16)
            else:
                sym, _, offset = re.match(r"([\w.$]+)(?:([+-])(0x[0-9a-f]+))?", base).group(1, 2, 3)
                target = address_of.get(sym, -1) + (int(offset, 16) if offset else 0)
            bad += [f"{name} writes {o}" for o, (lo, hi) in ranges.items() if lo <= target < hi]
    return stores, sorted(set(bad))


@slice_check("direct-call-objects-present", "the direct-call objects are defined (x86_64)", OWN)
def _(c):
    if c.arch != "x86_64":
        return None
    ranges = _direct_call_ranges(c)
    return verdict(set(ranges) == set(DIRECT_CALL_OBJECTS), f"got {sorted(ranges)}")


@slice_check("initialiser-stores-read", "the initialisers' stores to globals are read (x86_64)", OWN)
def _(c):
    # The initialisers do store (the constant tables), so a reader that saw
    # no store at all would prove nothing.
    if c.arch != "x86_64":
        return None
    stores, _bad = initialiser_stores(c)
    return verdict(stores > 0, "no store found in the initialisers")


@slice_check("direct-call-objects-not-initialised", "no initialiser writes into a direct-call object: what the plug-in "
             "object's construction puts there must stay (x86_64)", OWN)
def _(c):
    if c.arch != "x86_64":
        return None
    _stores, bad = initialiser_stores(c)
    return verdict(not bad, "; ".join(bad))


def run(path: str, data: bytes, mode: str, options: dict) -> tuple[list[dict], Refused | None]:
    """The results of the mode's checks of a Mach-O file, and the refusal
    that ended them (or, for a slice the loader refuses, its reason).
    Raises OptionError when the function list given does not read."""
    from .files import registered, run_checks
    if options.get("functions"):
        try:
            lists.functions(options["functions"])
        except lists.SourceError as e:
            raise OptionError("--functions", str(e))
    results = []
    file = MachOFile(path, data, options)
    refusal = run_checks(registered("macho", mode, False), file, results)
    if refusal is not None or [image.arch for image in file.images] != file.arches:
        return results, refusal
    for image, arch in zip(file.images, file.arches):
        one = Slice(file, image, arch)
        stopped = run_checks(registered("macho", mode, True), one, results, f"{arch}: ",
                             errors=(subprocess.CalledProcessError, macho.MachOError))
        if stopped is not None and stopped.scope == "file":
            return results, stopped
        refusal = refusal or (Refused(one.load_refusal) if one.load_refusal else None)
    return results, refusal
