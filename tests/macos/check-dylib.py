#!/usr/bin/python3
"""Checks a built Lerpwork.dylib against what the macOS deliverable must be.

check-dylib.py [--thin ARCH] --functions LerpworkFunctions.inc DYLIB
check-dylib.py [--thin ARCH] --any-plugin [--install-name PATH --current-version X.Y.Z
               --compatibility-version X.Y.Z] DYLIB

Without --thin the file must be universal, x86_64 slice first, then i386;
with --thin ARCH it must be that one thin slice. A fat header is read as
the kernel and the loader validate it (fat-header), then each slice's
headers (readable): a file that fails either is read no further. A file
the loader refuses, or that fails a check, is named in one line on standard
error with the reason. Each slice is checked for
the load-time rules of both kinds of macOS loader, that of the compressed
link-edit information and that of the classic one, and that the two kinds
fix every location alike (the same rules, from the same package, as the
emulated loader applies: tools/macho/rules.py), its header, load
commands, dependent libraries and versions, imported symbols, exported and
hidden symbols, and the order of its initialisers. The expected lists below
are written out by hand from the deliverable's symbol families; the
callback names and the engine package objects come from their lists, the
one place they are kept (read through host/lists.py). Exit code 1 on any failure.

With --any-plugin it checks only what holds for every plug-in that the build
function (build/plugin.cmake) makes, Lerpwork's or another's: the file's
slices, each slice's load-time rules, kind, required header flags, load
commands and minimum system, the host's entry points (GetPlugin under its
plain name, and exactly one GUID_<plug-in>::__pS3DXEAPIMI), that it loads
only libraries of the run-time table (tools/host/macos_runtime.py) with their
versions and imports from each only what the table says it provides, and the
install name and versions the slice was given: those of the options, or the
ones the build function was told, which it records next to the file it makes
(DYLIB.install-name.json).

tools/ must be on the module path, for the package host (the test sets PYTHONPATH).
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys

import macho
from host import lists, macos_runtime
from host.backends import plugin_name
from host.report import Report

CPU = {name: cputype for cputype, name in macho.CPU_NAMES.items()}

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
# (tools/host/macos_runtime.py); no Mac provides them.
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

# The engine package objects, from the SDK's list; those that hold constants
# are built at load, in alphabetical order of their types.
ENGINE_PACKAGES = [e["object"] for e in lists.engine_objects()]
PACKAGES_WITH_CONSTANTS = sorted(e["type"][:-len("Package")] for e in lists.engine_objects() if e["count"])

CALLBACK_ARGS = "(int, S3DX::AIVariable const*, S3DX::AIVariable*)"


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
    names += [f"S3DX::{p}" for p in ENGINE_PACKAGES]
    return set(names)


EXPECTED_WEAK_EXPORTS = {f"{kind} for S3DX::{cls}" for cls in ("AIEngineAPI", "Plugin", "AIPackage")
                         for kind in ("typeinfo", "typeinfo name")}

EXPECTED_HIDDEN = (
    {"Lerpwork::__AIEngineAPI::~__AIEngineAPI()"} |
    {f"S3DX::Plugin::{m}" for m in (
        "SetJavaVM(void*)", "SetDirect3DDevice(void*)", "SetXAudio2(void*)",
        "OnEngineEvent(unsigned int, unsigned int, S3DX::AIVariable*)",
        "SetNaClModuleInstance(void*)", "GetAudioBackendCount() const",
        "GetAudioBackendAt(unsigned int)")} |
    {f"S3DX::AIEngineAPI::{p}Package::{p}Package()" for p in PACKAGES_WITH_CONSTANTS})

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
                         text=True, check=True).stdout.split("\n")
    return dict(zip(names, out))


def symbols(path, arch):
    """(name, kind, library) for every symbol of the slice, from llvm-nm -m."""
    out = subprocess.run(["llvm-nm-19", "-m", f"--arch={arch}", path], capture_output=True,
                         text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"^\s*(?:[0-9a-f]+\s+)?\((\S+?)(?:,(\S+))?\)\s+(.*?)\s+(\S+)(?:\s+\(from (\S+)\))?$", line)
        if m:
            section, _, kind, name, library = m.groups()
            rows.append((name, "undefined" if section == "undefined" else kind, library))
    return rows


def check_slice_format(r, p, image, arch):
    """What every slice the build makes must be, Lerpwork's or another
    plug-in's; returns (the install name as (name, current, compatibility),
    the dependent libraries as such tuples)."""
    # The loaders' rules first: a slice that breaks one does not load at
    # all. Every rule of both kinds of loader (a rule they share once),
    # among them the one that compares the two kinds of link-edit
    # information location by location (both-kinds-agree).
    problems = [q for mode in macho.MODES for q in macho.load_problems(image, mode)]
    for rule in macho.RULES:
        broken = list(dict.fromkeys(q.reason for q in problems if q.rule == rule.name))
        r.check(p + "load-rule " + rule.name, not broken, "; ".join(broken))

    r.check(p + "cpu-type", image.cputype == CPU[arch], f"cputype {image.cputype:#x}")
    r.check(p + "file-type-dylib", image.filetype == macho.MH_DYLIB, f"filetype {image.filetype}")

    kinds = [LOAD_COMMANDS.get(cmd, f"{cmd:#x}") for cmd, _, _ in image.commands]
    minimum = image.min_os and (image.min_os["minimum"], image.min_os["sdk"])
    unknown = sorted(k for k in set(kinds) if k.startswith("0x"))
    r.check(p + "load-command-kinds", not unknown, f"unexpected {unknown}")
    r.check(p + "minimum-system", minimum == ("10.4.0", "10.13.0") and kinds.count("LC_VERSION_MIN_MACOSX") == 1,
            f"got {minimum}")
    r.check(p + "no-build-version", macho.LC_BUILD_VERSION not in [cmd for cmd, _, _ in image.commands])
    ident = image.install_name and tuple(image.install_name[k] for k in ("name", "current", "compatibility"))
    return ident, [(d["name"], d["current"], d["compatibility"]) for d in image.dylibs]


def check_any_plugin_slice(r, path, image, arch, given):
    """The checks of any plug-in's slice; given is the install name and
    versions it must carry, (name, current, compatibility), and where they
    were read."""
    p = f"{arch}: "
    ident, dylibs = check_slice_format(r, p, image, arch)
    required = sum(HEADER_FLAGS[f] for f in REQUIRED_HEADER_FLAGS)
    r.check(p + "header-flags", image.flags & required == required and not image.flags & ~sum(HEADER_FLAGS.values()),
            f"flags {image.flags:#x}: want {', '.join(REQUIRED_HEADER_FLAGS)} and no other than {', '.join(HEADER_FLAGS)}")
    want, source = given
    r.check(p + "install-name", want is not None and ident == want,
            f"got {ident}, expected {want} ({source})" if want else f"got {ident}; {source}")

    table = {e["install_name"]: e for e in macos_runtime.LIBRARIES}
    unknown = [d for d in dylibs if d[0] not in table or d[1:] != (table[d[0]]["current"], table[d[0]]["compatibility"])]
    r.check(p + "dependent-libraries-supported", not unknown,
            f"loads {unknown}, not a library of tools/host/macos_runtime.py with its versions")

    rows = symbols(path, arch)
    by_key = {os.path.basename(e["install_name"]).split(".")[0]: e for e in macos_runtime.LIBRARIES}
    stray = sorted(f"{name} from {library}" for name, kind, library in rows if kind == "undefined" and (
        library not in by_key or name not in by_key[library]["symbols"] or EMULATOR_ONLY.match(name)))
    r.check(p + "imports-supported", not stray,
            f"imports {stray}, which tools/host/macos_runtime.py does not list for that library")

    exported = [name for name, kind, _ in rows if kind in ("external", "weak external")]
    r.check(p + "entry-point", "_GetPlugin" in exported, "GetPlugin is not exported under its plain name")
    tables = [n for n in exported if "__pS3DXEAPIMI" in n]
    r.check(p + "engine-table-pointer", plugin_name(exported) is not None,
            f"exports {tables or 'none'}, not one GUID_<plug-in>::__pS3DXEAPIMI")


def check_slice(r, path, image, arch, callbacks):
    p = f"{arch}: "
    ident, dylibs = check_slice_format(r, p, image, arch)
    want = sum(HEADER_FLAGS.values())
    r.check(p + "header-flags", image.flags == want, f"flags {image.flags:#x}, want {want:#x}")
    r.check(p + "install-name", ident == (INSTALL_NAME, "1.0.0", "1.0.0"), f"got {ident}")
    r.check(p + "dependent-libraries", dylibs == DEPENDENT_LIBRARIES, f"got {dylibs}")

    rows = symbols(path, arch)
    names = demangle([n for n, _, _ in rows])
    imports = {names[n]: lib for n, kind, lib in rows if kind == "undefined"}
    allowed = dict(OPTIONAL_IMPORTS, **REQUIRED_IMPORTS)
    wrong = {n: lib for n, lib in imports.items() if allowed.get(n) != lib}
    missing = sorted(set(REQUIRED_IMPORTS) - set(imports))
    r.check(p + "imports", not wrong and not missing, f"unexpected {wrong}, missing {missing}")
    # The contents directory is copied with a bounded loop of the plug-in's
    # own; an imported strcpy would mean an unbounded copy into the member.
    r.check(p + "contents-directory-copy-bounded", "strcpy" not in imports, "strcpy is imported")

    exported = {names[n] for n, kind, _ in rows if kind in ("external", "weak external")}
    weak = {names[n] for n, kind, _ in rows if kind == "weak external"}
    # Hidden: local to the image. The i386 compile step makes a hidden inline
    # function each unit's own (build/macos/compile-unit.sh), which the
    # symbol table shows as a plain local symbol.
    hidden = {names[n] for n, kind, _ in rows if kind in ("non-external (was a private external)", "non-external")}
    # Every reference to the SDK's weak type information is a weak bind, so
    # the loader can make the host's and the library's copies one.
    bound = {f.symbol for f in image.binds("weak_bind") if image.segments[f.segment].writable}
    bound = set(demangle(sorted(bound)).values())
    r.check(p + "weak-binds", bound == EXPECTED_WEAK_EXPORTS, f"weak binds to {sorted(bound)}")
    want_exports = expected_exports(callbacks)
    r.check(p + "exports", exported == want_exports,
            f"extra {sorted(exported - want_exports)}, missing {sorted(want_exports - exported)}")
    r.check(p + "weak-exports", weak == EXPECTED_WEAK_EXPORTS,
            f"extra {sorted(weak - EXPECTED_WEAK_EXPORTS)}, missing {sorted(EXPECTED_WEAK_EXPORTS - weak)}")
    r.check(p + "hidden-members", hidden >= EXPECTED_HIDDEN and not (hidden & want_exports),
            f"missing {sorted(EXPECTED_HIDDEN - hidden)}")
    # No other member of the SDK classes may exist, hidden or not.
    sdk_members = {n for n in names.values()
                   if re.match(r"^(?:(?:vtable|typeinfo|typeinfo name) for )?S3DX::(AIVariable|Plugin|AIEngineAPI|AIPackage)\b", n)}
    stray = sorted(sdk_members - want_exports - EXPECTED_HIDDEN)
    r.check(p + "no-other-sdk-members", not stray, f"stray {stray}")

    check_storage(r, p, path, arch)

    # Initialisers: the __mod_init_func pointers, mapped to the units'
    # initialiser functions, must be the four units in link order.
    pointer = 8 if arch == "x86_64" else 4
    by_address, address_of = {}, {}
    for line in subprocess.run(["llvm-nm-19", f"--arch={arch}", "--defined-only", path],
                               capture_output=True, text=True, check=True).stdout.splitlines():
        address, _, name = line.split(None, 2)
        by_address.setdefault(int(address, 16), name)
        address_of[name] = int(address, 16)
    entries = [image.word_at(s.addr + i) for s in image.sections_of_type(macho.S_MOD_INIT_FUNC_POINTERS)
               for i in range(0, s.size, pointer)]
    order = [by_address.get(a, hex(a)).lstrip("_") for a in entries]
    r.check(p + "initialiser-order", order == [n.lstrip("_") for n in INITIALISERS], f"got {order}")

    names_at = {}
    for name, address in address_of.items():
        names_at.setdefault(address, set()).add(name)
    demangled_at = {a: {names.get(n) or demangle([n])[n] for n in ns} for a, ns in names_at.items()}
    check_vtables(r, p, image, address_of, demangled_at)
    text = subprocess.run(["llvm-objdump-19", "--macho", f"--arch={arch}", "-d", "--no-show-raw-insn", path],
                          capture_output=True, text=True, check=True).stdout
    check_plugin_initialiser(r, p, text, by_address, entries)
    if arch == "x86_64":
        check_no_direct_call_stores(r, p, path, arch, by_address, address_of, entries)


def check_vtables(r, p, image, address_of, demangled_at):
    """Each virtual-table slot holds the function the class's declaration
    puts there (a linker that resolves a reference wrongly fills slots with
    unrelated addresses)."""
    size = image.pointer_size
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
            value = image.word_at(start + (2 + i) * size)
            got = demangled_at.get(value, {hex(value) if value is not None else "unreadable"})
            if want not in got:
                wrong.append(f"{cls} slot {i}: {sorted(got)}")
    r.check(p + "virtual-table-slots", not wrong, "; ".join(wrong))


def check_plugin_initialiser(r, p, text, by_address, entries):
    """The Plugin unit's initialiser builds the 23 engine package objects in
    alphabetical order, then the plug-in object, and last registers its
    destructor through __cxa_atexit, once."""
    name = by_address.get(entries[0]) if entries else None
    calls, inside = [], False
    for line in text.splitlines():
        if re.match(r"^\S+:$", line):
            inside = line[:-1] == name
        elif inside:
            m = re.match(r"^\s*[0-9a-f]+:\s+call[lq]\s+(\S+)(?:\s+## (.*))?$", line)
            if m:
                calls.append(m.group(2) or m.group(1))
    packages = [c for c in calls if re.fullmatch(r"S3DX::AIEngineAPI::(\w+)Package::\1Package\(\)", c)]
    want = [f"S3DX::AIEngineAPI::{n}Package::{n}Package()" for n in PACKAGES_WITH_CONSTANTS]
    r.check(p + "engine-objects-in-order", packages == want, f"got {packages}")
    atexit = [i for i, c in enumerate(calls) if c.endswith("___cxa_atexit")]
    plugin = [i for i, c in enumerate(calls) if c in ("Lerpwork::Lerpwork()", "symbol stub for: __Znwm")]
    last_package = max((i for i, c in enumerate(calls) if c in packages), default=-1)
    r.check(p + "plugin-object-after-engine-objects", plugin and min(plugin) > last_package, f"calls {calls}")
    r.check(p + "destructor-registered-last-once", len(atexit) == 1 and atexit[0] == len(calls) - 1 and
            plugin and atexit[0] > max(plugin), f"calls {calls}")


def check_storage(r, p, path, arch):
    """What the initialisers fill starts as zero storage: the engine package
    objects, the three constant tables and the direct-call objects; the main
    package's function table is initialised data."""
    out = subprocess.run(["llvm-nm-19", "-m", f"--arch={arch}", "--defined-only", path],
                         capture_output=True, text=True, check=True).stdout
    sections = {}
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ \((\S+),(\S+)\) .* (\S+)$", line)
        if m:
            sections.setdefault(m.group(3), []).append(m.group(2))
    zero = ["_" + n for n in DIRECT_CALL_OBJECTS] + [
        "__ZN4S3DX" + f"{len(n)}{n}" + "E" for n in ENGINE_PACKAGES]
    wrong = [f"{n} in {sections.get(n)}" for n in zero if sections.get(n) not in (["__bss"], ["__common"])]
    tables = sections.get("__ZL12aMyConstants", [])
    if len(tables) != 3 or any(t not in ("__bss", "__common") for t in tables):
        wrong.append(f"constant tables in {tables}")
    if sections.get("__ZL12aMyFunctions", []).count("__const") < 1:
        wrong.append(f"function tables in {sections.get('__ZL12aMyFunctions')}")
    r.check(p + "zero-storage-filled-at-load", not wrong, "; ".join(wrong))


def check_no_direct_call_stores(r, p, path, arch, by_address, address_of, entries):
    """No initialiser writes into a direct-call object: what the plug-in
    object's construction puts there must stay. Read from the x86_64 code,
    where every store to a global is RIP-relative."""
    # Mach-O records no sizes: an object ends where the next symbol starts.
    starts = sorted(by_address)
    ranges = {}
    for name in DIRECT_CALL_OBJECTS:
        if "_" + name in address_of:
            start = address_of["_" + name]
            later = [a for a in starts if a > start]
            ranges[name] = (start, later[0] if later else start + 4096)
    r.check(p + "direct-call-objects-present", set(ranges) == set(DIRECT_CALL_OBJECTS), f"got {sorted(ranges)}")

    # The whole __text, cut into functions at their labels.
    text = subprocess.run(["llvm-objdump-19", "--macho", f"--arch={arch}", "-d", "--no-show-raw-insn", path],
                          capture_output=True, text=True, check=True).stdout
    functions, current = {}, None
    for line in text.splitlines():
        label = re.match(r"^(\S+):$", line)
        insn = re.match(r"^\s*([0-9a-f]+):\t(\S+)\t?([^#]*)", line)
        if label:
            current = functions.setdefault(label.group(1), [])
        elif insn and current is not None:
            current.append((int(insn.group(1), 16), insn.group(2), insn.group(3).strip()))

    bad, stores = [], 0
    for address in entries:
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
    # The initialisers do store (the constant tables), so a reader that saw
    # no store at all would prove nothing.
    r.check(p + "initialiser-stores-read", stores > 0, "no store found in the initialisers")
    r.check(p + "direct-call-objects-not-initialised", not bad, "; ".join(sorted(set(bad))))


def given_install_name(args):
    """(the install name and versions the slices must carry, or None; where
    they come from)."""
    options = (args.install_name, args.current_version, args.compatibility_version)
    if any(options):
        return (options if all(options) else None), "the options"
    record = args.dylib + ".install-name.json"
    try:
        with open(record) as f:
            entry = json.load(f)
        return tuple(entry[k] for k in ("name", "current", "compatibility")), record
    except FileNotFoundError:
        return None, f"nothing says what it was given (no options, no {record})"
    except (OSError, ValueError, KeyError, TypeError) as e:
        return None, f"{record} cannot be read: {e}"


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--thin", choices=sorted(CPU))
    a.add_argument("--functions")
    a.add_argument("--any-plugin", action="store_true")
    a.add_argument("--install-name")
    a.add_argument("--current-version")
    a.add_argument("--compatibility-version")
    a.add_argument("dylib")
    args = a.parse_args()
    if bool(args.functions) == args.any_plugin:
        a.error("give either --functions (Lerpwork's file) or --any-plugin")

    r = Report(subject=args.dylib)
    if args.any_plugin:
        given = given_install_name(args)
    else:
        callbacks = [f["name"] for f in lists.functions(args.functions)]
        r.check("callback-list", callbacks and len(set(callbacks)) == len(callbacks), f"{len(callbacks)} names, {len(set(callbacks))} distinct")

    try:
        with open(args.dylib, "rb") as f:
            data = f.read()
        fat = data[:4] == struct.pack(">I", macho.FAT_MAGIC)
        arches = [args.thin] if args.thin else ["x86_64", "i386"]
        r.check("universal" if not args.thin else "thin", fat != bool(args.thin),
                "fat file" if fat else "thin file")
        # The fat header as the kernel and the loader validate it, then each slice's headers.
        for name, read in (("fat-header", lambda: macho.slices(data)),
                           ("readable", lambda: [macho.Image(blob) for _label, blob in macho.slices(data)])):
            try:
                images = read()
            except macho.MachOError as e:
                r.refuse(name, f"not a readable Mach-O file: {e}")
                return r.finish()
            r.check(name, True)
        got = [image.arch for image in images]
        r.check("slice-order", got == arches, f"got {got}")
        if got == arches:
            for image, arch in zip(images, arches):
                problems = [q for mode in macho.MODES for q in macho.load_problems(image, mode)]
                refusal = problems and f"the loader refuses slice {arch}: {problems[0].reason}"
                try:
                    if args.any_plugin:
                        check_any_plugin_slice(r, args.dylib, image, arch, given)
                    else:
                        check_slice(r, args.dylib, image, arch, callbacks)
                except (subprocess.CalledProcessError, macho.MachOError):
                    # A slice the loader refuses may be past reading; the
                    # loader's reason is the one to give.
                    if not refusal:
                        raise
                r.refusal = r.refusal or refusal
    except OSError as e:
        r.refuse("readable", f"cannot be read: {e.strerror or e}")
    except subprocess.CalledProcessError as e:
        last = (e.stderr or "").strip().splitlines()
        r.refuse("readable", f"{e.cmd[0]} cannot read it: {last[-1] if last else f'exit status {e.returncode}'}")
    return r.finish()


if __name__ == "__main__":
    sys.exit(main())
