"""The built library in the emulated Mac, for the tests of what a macOS
host sees of it (test_emulated_host.py): its slices and the probe's records
of them, one slice loaded in a process of its own and called through the
SDK's virtual tables as a host calls it, and what the loader sees while the
slice loads. LIBRARY is the file under test, set once by the test's command
line before any test runs; the records and load facts are kept per file and
slice for the run."""

import os
import tempfile

import unicorn

import macho
from emu.mac import process
from host import lists
from host.backends import macho as backend
from runtimes import macos as macos_runtime

LIBRARY: str = ""
# The units, by the file whose initialiser the compiler names after it.
UNIT_OF_FILE = {"Plugin.cpp": "Plugin", "instPackage.cpp": "inst",
                "instantPackage.cpp": "instant", "LerpworkPackage.cpp": "Lerpwork"}
UNIT_ORDER = ["Plugin", "inst", "instant", "Lerpwork"]

# Virtual-table slots of the SDK's classes, Itanium layout: the complete and
# the deleting destructor come first.
PLUGIN_SLOTS = {n: i for i, n in enumerate((
    "~Plugin", "~Plugin deleting", "GetSDKVersion", "SetContentsDirectory", "GetAIEngineAPI",
    "GetAIPackageCount", "GetAIPackageAt"))}
PACKAGE_SLOTS = {n: i for i, n in enumerate((
    "~AIPackage", "~AIPackage deleting", "GetName", "GetFunctionCount", "GetConstantCount",
    "GetFunctionAt", "GetConstantAt"))}

# This plug-in's globals, which the load-order facts watch.
GLOBAL_TABLE = "__ZN13GUID_Lerpwork13__pS3DXEAPIMIE"
INSTANCE = "__ZN8Lerpwork11__oInstanceE"
DIRECT_CALLS = "_Lerpwork"

_records = {}


def records(path, mode="compressed"):
    """[(label, records)] of path through the macOS backend, once per file
    and loader mode."""
    if (path, mode) not in _records:
        _records[path, mode] = backend.records(path, mode=mode)
    return _records[path, mode]


def runtime():
    probe = backend.probe_for(LIBRARY)
    assert probe, "no macOS probe above %s" % LIBRARY
    return os.path.join(os.path.dirname(probe), backend.RUNTIME)


def library_bytes():
    with open(LIBRARY, "rb") as f:
        return f.read()


def thin_images():
    """[(arch, thin bytes)] of the library."""
    return [(macho.Image(blob).arch, blob) for _label, blob in macho.slices(library_bytes())]


def patched(data, edits):
    out = bytearray(data)
    for off, b in edits:
        out[off:off + len(b)] = b
    return bytes(out)


def records_of(blob, mode="compressed"):
    """The probe's records of a thin image given as bytes."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "Lerpwork.dylib")
        with open(path, "wb") as f:
            f.write(blob)
        return backend.records(path, backend.probe_for(LIBRARY), mode)[0][1]


class Plugin:
    """One slice of the library in a process of its own, with the stand-ins,
    loaded but its initialisers not yet run; calls go through the SDK's
    virtual tables as a host's do."""

    def __init__(self, arch, blob):
        self.p = process.Process(arch, runtime())
        self.lib = self.p.load_data("Lerpwork.dylib", blob)
        self.P = self.p.P

    def symbol(self, name):
        return self.lib.exported(name)

    def library_symbol(self, key, name):
        install = macos_runtime.library(key)["install_name"]
        return next(i for i in self.p.images if (i.image.install_name or {}).get("name") == install).exported(name)

    def initialise(self):
        for f in self.p.initialisers(self.lib):
            self.p.call(f)

    def pointer(self, v):
        return v & ((1 << (8 * self.P)) - 1)

    def vcall(self, obj, slot, *args):
        return self.pointer(self.p.call(self.p.ptr(self.p.ptr(obj) + slot * self.P), obj, *args))

    def symbol_at(self, address):
        value = address - self.lib.slide
        names = [s for s in self.lib.image.symbols if s.defined and s.value == value and not s.ntype & macho.N_STAB]
        names.sort(key=lambda s: not s.external)
        return names[0].name if names else None

    def on_entry(self, address, callback):
        """Calls callback(arguments) when code enters address."""
        def hook(uc, _address, _size, _user):
            callback([self.p.argument(i) for i in range(3)])
        self.p.uc.hook_add(unicorn.UC_HOOK_CODE, hook, begin=address, end=address)


def load_facts(arch, blob):
    """What the loader sees while the slice loads: its initialisers, in
    the order they run, the writes each makes to the watched objects of
    this plug-in, its exit-handler registrations and allocations."""
    pl = Plugin(arch, blob)
    V = 2 * pl.P
    watched = {}
    for e in lists.engine_objects():
        a = pl.symbol("__ZN4S3DX%d%sE" % (len(e["object"]), e["object"]))
        if a is not None:
            watched["S3DX::" + e["object"]] = (a, a + max(e["count"] * V, 1))
    inst = pl.symbol(INSTANCE)
    if inst is not None:
        watched["Lerpwork::__oInstance"] = (inst, inst + pl.P * (2 + lists.slot_count() + 3) + 1024)
    direct = pl.symbol(DIRECT_CALLS)
    if direct is not None:
        watched["Lerpwork (direct calls)"] = (direct, direct + len(lists.functions()) * pl.P + len(lists.constants()) * V)
    table = pl.symbol(GLOBAL_TABLE)
    if table is not None:
        watched["GUID_Lerpwork::__pS3DXEAPIMI"] = (table, table + pl.P)
    writes, current = [], [None]

    def on_write(uc, access, address, size, value, _user):
        writes.append((len(writes) + 1, current[0], address, size))
    for lo, hi in watched.values():
        pl.p.uc.hook_add(unicorn.UC_HOOK_MEM_WRITE, on_write, begin=lo, end=hi - 1)
    atexit, allocations = [], []
    pl.on_entry(pl.library_symbol("libSystem", "___cxa_atexit"), lambda a: atexit.append(a))
    pl.on_entry(pl.library_symbol("libstdc++", "__Znwm"), lambda a: allocations.append(a[0]))
    inits = pl.p.initialisers(pl.lib)
    for i, f in enumerate(inits):
        current[0] = i
        pl.p.call(f)
    facts = {"initialisers": [{"index": i, "symbol": pl.symbol_at(f)} for i, f in enumerate(inits)],
             "writes": {}, "allocations": allocations,
             "atexit": [{"function": pl.symbol_at(f), "argument_is_instance": inst is not None and arg == inst,
                         "owner_is_image": owner == pl.lib.header} for f, arg, owner in atexit]}
    for name, (lo, hi) in watched.items():
        seqs = [(s, i) for s, i, a, n in writes if a < hi and a + n > lo]
        facts["writes"][name] = {"writes": len(seqs), "first": seqs[0][0] if seqs else None,
                                 "last": seqs[-1][0] if seqs else None,
                                 "initialisers": sorted({i for _s, i in seqs if i is not None})}
    return facts


def unit_of(symbol):
    for file_, unit in UNIT_OF_FILE.items():
        if symbol and symbol.endswith("_" + file_):
            return unit
    return None


def load_order_problems(loader):
    """What is wrong with the load order that the loader facts show, one
    line per fault; [] when the order is the one the library promises."""
    problems = []
    units = [unit_of(i["symbol"]) for i in loader["initialisers"]]
    if units != UNIT_ORDER:
        problems.append("initialisers ran as %s" % units)
    w = loader["writes"]
    filled = {k: v for k, v in w.items() if k.startswith("S3DX::") and v["writes"]}
    expected = len([e for e in lists.engine_objects() if e["count"]])
    if len(filled) != expected:
        problems.append("%d engine package objects were filled at load" % len(filled))
    for name, v in sorted(filled.items()):
        if v["initialisers"] != [0]:
            problems.append("%s was written by initialisers %s" % (name, v["initialisers"]))
    instance = w.get("Lerpwork::__oInstance", {"writes": 0})
    if not instance["writes"]:
        problems.append("the plug-in object was not built at load")
        return problems
    if instance["initialisers"] != [0]:
        problems.append("the plug-in object was written by initialisers %s" % instance["initialisers"])
    last_constant = max((v["last"] for v in filled.values()), default=0)
    if last_constant > instance["first"]:
        problems.append("an engine package object was written after the plug-in object was begun")
    table = w.get("GUID_Lerpwork::__pS3DXEAPIMI", {"writes": 0})
    if table["writes"] != 1 or table["first"] < instance["first"]:
        problems.append("the table pointer was not set once while the plug-in object was built")
    direct = w.get("Lerpwork (direct calls)", {"writes": 0})
    if direct["initialisers"] != [0] or direct["first"] < instance["first"]:
        problems.append("the direct-call object was written outside the plug-in object's construction"
                        " (initialisers %s)" % direct.get("initialisers"))
    return problems


_facts = {}


def facts(arch, blob):
    if arch not in _facts:
        _facts[arch] = load_facts(arch, blob)
    return _facts[arch]
