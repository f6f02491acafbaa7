"""Mach-O files, read and written: fat files, load commands, segments and
sections, the symbol table, the compressed link-edit information (rebase,
bind, weak-bind and lazy-bind opcodes, the exports trie), the classic one
(relocation entries, the indirect symbol table), the rules the macOS
dynamic loaders apply to an image before they map it, and the rewrites the
link step makes. One package, by concern, each layer using only those
before it:

- format: the format's constants, each written once (magics, CPU types,
  file types, header flags, load commands, section types, opcodes);
- codecs: numbers, names, opcode streams, relocation tables, exports trie;
- image: the reader (fat files, Image, Segment, Section, Symbol);
- rules: the load-time rules, per loader mode (Rule, Problem, load_problems);
- writer: the layout (build_image) and the link step's rewrites.

The link step of the macOS slices (build/macos/link-dylib.py) writes with
it, the emulated loader (emu.mac) loads with it, and the file checks
read with it, so a rule lives here once and every tool applies the same
rule. tools/ must be on the module path.

Every public name of the five modules is also a name of the package
(macho.Image, macho.LC_SEGMENT, macho.add_classic_info), so that importers
need one import."""

import types

from . import codecs, format, image, rules, writer

for _module in (format, codecs, image, rules, writer):
    for _name, _value in vars(_module).items():
        if _name.startswith("_") or isinstance(_value, types.ModuleType):
            continue
        if callable(_value) and getattr(_value, "__module__", "").split(".")[0] != "macho":
            continue    # a name the module imports from elsewhere (typing's)
        # One namespace: a name two modules give must be the same thing.
        assert globals().get(_name, _value) is _value, _name
        globals()[_name] = _value
