"""The file checks of this project's own Mach-O file, Lerpwork.dylib, in
each slice: its header, install name, dependent libraries and versions,
imported symbols, exported and hidden symbols, virtual tables, and what its
initialisers do, in order. The expected lists below are written out by hand
from the deliverable's symbol families; the callback names and the engine
package objects come from their lists, the one place they are kept
(host/lists.py). The file and slice contexts, and the checks of any
plug-in's file that run before these, are file_macho.py's; the initialisers'
code is read through disassembly.py."""

import re

from .. import lists
from .base import Outcome
from .file_macho import HEADER_FLAGS, OWN, Slice, demangle, slice_check, verdict

INSTALL_NAME = "/usr/local/lib/Lerpwork.dylib"
DEPENDENT_LIBRARIES = [  # (name, current, compatibility), in load order
    ("/usr/lib/libstdc++.6.dylib", "7.0.0", "7.0.0"),
    ("/usr/lib/libSystem.B.dylib", "1.0.0", "1.0.0"),
    ("/usr/lib/libgcc_s.1.dylib", "1.0.0", "1.0.0"),
]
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


def engine_packages() -> list[str]:
    """The engine package objects, from the SDK's list."""
    return [e["object"] for e in lists.engine_objects()]


def packages_with_constants() -> list[str]:
    """Those built at load, in alphabetical order of their types."""
    return sorted(e["type"][:-len("Package")] for e in lists.engine_objects() if e["count"])


def class_family(cls: str, members: list[str]) -> list[str]:
    return ([f"{cls}::{cls}()", f"{cls}::~{cls}()"] + [f"{cls}::{m}" for m in members] +
            [f"vtable for {cls}", f"typeinfo for {cls}", f"typeinfo name for {cls}"])


def expected_exports(callbacks: list[str]) -> set[str]:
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


def expected_hidden() -> set[str]:
    return ({"Lerpwork::__AIEngineAPI::~__AIEngineAPI()"} |
            {f"S3DX::Plugin::{m}" for m in (
                "SetJavaVM(void*)", "SetDirect3DDevice(void*)", "SetXAudio2(void*)",
                "OnEngineEvent(unsigned int, unsigned int, S3DX::AIVariable*)",
                "SetNaClModuleInstance(void*)", "GetAudioBackendCount() const",
                "GetAudioBackendAt(unsigned int)")} |
            {f"S3DX::AIEngineAPI::{p}Package::{p}Package()" for p in packages_with_constants()})


# Virtual tables: the functions their slots must hold, in slot order. The
# slots follow the offset to the top and the type information (the Itanium
# C++ ABI's layout), this many pointers after the table's symbol.
SLOTS_AFTER = 2
PACKAGE_SLOTS = ["~{0}()", "~{0}()", "GetName() const", "GetFunctionCount() const", "GetConstantCount() const",
                 "GetFunctionAt(unsigned int) const", "GetConstantAt(unsigned int) const"]
VTABLES: dict[str, list[str]] = {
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
# Mach-O records no sizes: an object is taken to end where the next symbol
# starts, the last one this many bytes on.
LAST_OBJECT_SIZE = 4096


# -- Each slice of this project's file ------------------------------------------------

@slice_check("header-flags", "the header flags are " + ", ".join(HEADER_FLAGS), OWN)
def _(c: Slice) -> Outcome | None:
    want = sum(HEADER_FLAGS.values())
    return verdict(c.image.flags == want, f"flags {c.image.flags:#x}, want {want:#x}")


@slice_check("install-name", f"the install name is {INSTALL_NAME}, versions 1.0.0", OWN)
def _(c: Slice) -> Outcome | None:
    return verdict(c.ident == (INSTALL_NAME, "1.0.0", "1.0.0"), f"got {c.ident}")


@slice_check("dependent-libraries", "the dependent libraries, their versions and their order", OWN)
def _(c: Slice) -> Outcome | None:
    dylibs = [(d["name"], d["current"], d["compatibility"]) for d in c.image.dylibs]
    return verdict(dylibs == DEPENDENT_LIBRARIES, f"got {dylibs}")


@slice_check("imports", "the imports are the required ones and allowed ones, each from its library", OWN)
def _(c: Slice) -> Outcome | None:
    allowed = dict(OPTIONAL_IMPORTS, **REQUIRED_IMPORTS)
    wrong = {n: lib for n, lib in c.imports.items() if allowed.get(n) != lib}
    missing = sorted(set(REQUIRED_IMPORTS) - set(c.imports))
    return verdict(not wrong and not missing, f"unexpected {wrong}, missing {missing}")


@slice_check("contents-directory-copy-bounded", "strcpy is not imported: the contents directory is copied with a bounded loop",
             OWN)
def _(c: Slice) -> Outcome | None:
    # An imported strcpy would mean an unbounded copy into the member.
    return verdict("strcpy" not in c.imports, "strcpy is imported")


@slice_check("weak-binds", "every reference to the SDK's weak type information is a weak bind", OWN)
def _(c: Slice) -> Outcome | None:
    # So that the loader can make the host's and the library's copies one.
    symbols = [f.symbol for f in c.image.binds("weak_bind") if c.image.segments[f.segment].writable]
    bound = set(demangle(sorted({s for s in symbols if s is not None})).values())
    if None in symbols:
        bound.add("a weak bind without a symbol")
    return verdict(bound == EXPECTED_WEAK_EXPORTS, f"weak binds to {sorted(bound)}")


@slice_check("exports", "the exports are the deliverable's symbol families", OWN)
def _(c: Slice) -> Outcome | None:
    exported, want = c.demangled_of(("external", "weak external")), expected_exports(c.file.callbacks)
    return verdict(exported == want, f"extra {sorted(exported - want)}, missing {sorted(want - exported)}")


@slice_check("weak-exports", "the weak exports are the SDK's type information", OWN)
def _(c: Slice) -> Outcome | None:
    weak = c.demangled_of(("weak external",))
    return verdict(weak == EXPECTED_WEAK_EXPORTS,
                   f"extra {sorted(weak - EXPECTED_WEAK_EXPORTS)}, missing {sorted(EXPECTED_WEAK_EXPORTS - weak)}")


def hidden(c: Slice) -> set[str]:
    # Hidden: local to the image. The i386 compile step makes a hidden inline
    # function each unit's own (build/macos/compile-unit.sh), which the
    # symbol table shows as a plain local symbol.
    return c.demangled_of(("non-external (was a private external)", "non-external"))


@slice_check("hidden-members", "the SDK members the library defines but does not export are hidden", OWN)
def _(c: Slice) -> Outcome | None:
    want, got = expected_hidden(), hidden(c)
    return verdict(got >= want and not (got & expected_exports(c.file.callbacks)), f"missing {sorted(want - got)}")


@slice_check("no-other-sdk-members", "no other member of the SDK classes exists, hidden or not", OWN)
def _(c: Slice) -> Outcome | None:
    sdk_members = {n for n in c.names.values()
                   if re.match(r"^(?:(?:vtable|typeinfo|typeinfo name) for )?S3DX::(AIVariable|Plugin|AIEngineAPI|AIPackage)\b", n)}
    stray = sorted(sdk_members - expected_exports(c.file.callbacks) - expected_hidden())
    return verdict(not stray, f"stray {stray}")


@slice_check("zero-storage-filled-at-load", "what the initialisers fill starts as zero storage; the function tables are "
             "initialised data", OWN)
def _(c: Slice) -> Outcome | None:
    """The engine package objects, the three constant tables and the
    direct-call objects are zero storage; the main package's function table
    is initialised data."""
    out = c.tool("llvm-nm-19", "-m", f"--arch={c.arch}", "--defined-only", c.path)
    sections: dict[str, list[str]] = {}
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
def _(c: Slice) -> Outcome | None:
    by_address, _address_of = c.defined
    order = [by_address.get(a, hex(a)).lstrip("_") for a in c.initialisers]
    return verdict(order == [n.lstrip("_") for n in INITIALISERS], f"got {order}")


@slice_check("virtual-table-slots", "each virtual-table slot holds the function the class's declaration puts there", OWN)
def _(c: Slice) -> Outcome | None:
    """A linker that resolves a reference wrongly fills slots with
    unrelated addresses."""
    _by_address, address_of = c.defined
    names_at: dict[int, set[str]] = {}
    for name, address in address_of.items():
        names_at.setdefault(address, set()).add(name)
    demangled_at = {a: {c.names.get(n) or demangle([n])[n] for n in ns} for a, ns in names_at.items()}
    size = c.image.pointer_size
    wrong = []
    for cls, slots in VTABLES.items():
        parts = "".join(f"{len(part)}{part}" for part in cls.split("::"))
        mangled = f"__ZTVN{parts}E" if "::" in cls else f"__ZTV{parts}"
        start = address_of.get(mangled)
        if start is None:
            wrong.append(f"no vtable for {cls}")
            continue
        for i, want in enumerate(slots):
            value = c.image.word_at(start + (SLOTS_AFTER + i) * size)
            got = demangled_at.get(value, {hex(value)}) if value is not None else {"unreadable"}
            if want not in got:
                wrong.append(f"{cls} slot {i}: {sorted(got)}")
    return verdict(not wrong, "; ".join(wrong))


def plugin_initialiser_calls(c: Slice) -> tuple[list[str], list[str], list[int]]:
    """(the calls the Plugin unit's initialiser (the first) makes, in order;
    those that build an engine package object; the indices of those that
    build the plug-in object)."""
    by_address, _address_of = c.defined
    calls = c.disassembly.calls(by_address.get(c.initialisers[0]) if c.initialisers else None)
    packages = [call for call in calls if re.fullmatch(r"S3DX::AIEngineAPI::(\w+)Package::\1Package\(\)", call)]
    plugin = [i for i, call in enumerate(calls) if call in ("Lerpwork::Lerpwork()", "symbol stub for: __Znwm")]
    return calls, packages, plugin


@slice_check("engine-objects-in-order", "the Plugin unit's initialiser builds the engine package objects in alphabetical "
             "order", OWN)
def _(c: Slice) -> Outcome | None:
    _calls, packages, _plugin = plugin_initialiser_calls(c)
    want = [f"S3DX::AIEngineAPI::{n}Package::{n}Package()" for n in packages_with_constants()]
    return verdict(packages == want, f"got {packages}")


@slice_check("plugin-object-after-engine-objects", "the Plugin unit's initialiser builds the plug-in object after the "
             "engine package objects", OWN)
def _(c: Slice) -> Outcome | None:
    calls, packages, plugin = plugin_initialiser_calls(c)
    last_package = max((i for i, call in enumerate(calls) if call in packages), default=-1)
    return verdict(plugin and min(plugin) > last_package, f"calls {calls}")


@slice_check("destructor-registered-last-once", "the Plugin unit's initialiser registers the plug-in object's destructor "
             "through __cxa_atexit last, once", OWN)
def _(c: Slice) -> Outcome | None:
    calls, _packages, plugin = plugin_initialiser_calls(c)
    atexit = [i for i, call in enumerate(calls) if call.endswith("___cxa_atexit")]
    return verdict(len(atexit) == 1 and atexit[0] == len(calls) - 1 and plugin and atexit[0] > max(plugin), f"calls {calls}")


def direct_call_ranges(c: Slice) -> dict[str, tuple[int, int]]:
    """{object: (start, end)} of the direct-call objects that are defined."""
    by_address, address_of = c.defined
    starts = sorted(by_address)
    ranges = {}
    for name in DIRECT_CALL_OBJECTS:
        if "_" + name in address_of:
            start = address_of["_" + name]
            later = [a for a in starts if a > start]
            ranges[name] = (start, later[0] if later else start + LAST_OBJECT_SIZE)
    return ranges


def initialiser_stores(c: Slice) -> tuple[int, list[str]]:
    """(the number of stores to a global the initialisers make, "F writes
    OBJECT" for each that writes a direct-call object). Read from the x86_64
    code, where every store to a global is RIP-relative."""
    by_address, address_of = c.defined
    ranges = direct_call_ranges(c)
    bad, stores = [], 0
    for address in c.initialisers:
        name = by_address.get(address, hex(address))
        for target in c.disassembly.global_stores(name, address_of):
            stores += 1
            bad += [f"{name} writes {o}" for o, (lo, hi) in ranges.items() if lo <= target < hi]
    return stores, sorted(set(bad))


@slice_check("direct-call-objects-present", "the direct-call objects are defined (x86_64)", OWN)
def _(c: Slice) -> Outcome | None:
    if c.arch != "x86_64":
        return None
    ranges = direct_call_ranges(c)
    return verdict(set(ranges) == set(DIRECT_CALL_OBJECTS), f"got {sorted(ranges)}")


@slice_check("initialiser-stores-read", "the initialisers' stores to globals are read (x86_64)", OWN)
def _(c: Slice) -> Outcome | None:
    # The initialisers do store (the constant tables), so a reader that saw
    # no store at all would prove nothing.
    if c.arch != "x86_64":
        return None
    stores, _bad = initialiser_stores(c)
    return verdict(stores > 0, "no store found in the initialisers")


@slice_check("direct-call-objects-not-initialised", "no initialiser writes into a direct-call object: what the plug-in "
             "object's construction puts there must stay (x86_64)", OWN)
def _(c: Slice) -> Outcome | None:
    if c.arch != "x86_64":
        return None
    _stores, bad = initialiser_stores(c)
    return verdict(not bad, "; ".join(bad))
