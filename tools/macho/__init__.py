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
- layout: a new file laid out from an image, step by step (build_image);
- classic: the classic link-edit information written from the compressed
  (add_classic_info);
- writer: the link step's other rewrites (the older linker's i386 image,
  the header flags) and rewrite_file.

The link step of the macOS slices (build/macos/link-dylib.py) writes with
it, the emulated loader (emu.mac) loads with it, and the file checks
read with it, so a rule lives here once and every tool applies the same
rule. tools/ must be on the module path.

Every public name of the seven modules is also a name of the package
(macho.Image, macho.LC_SEGMENT, macho.add_classic_info), so that importers
need one import. The type checker cannot follow that loop: __init__.pyi
gives it the same names by importing the same modules (_MODULES), in the
same order (tests/macos/test_macho.py holds the two alike)."""

import types

from . import classic, codecs, format, image, layout, rules, writer

_MODULES = (format, codecs, image, rules, layout, classic, writer)

for _module in _MODULES:
    for _name, _value in vars(_module).items():
        if _name.startswith("_") or isinstance(_value, types.ModuleType):
            continue
        if callable(_value) and getattr(_value, "__module__", "").split(".")[0] != "macho":
            continue    # a name the module imports from elsewhere (typing's)
        # One namespace: a name two modules give must be the same thing.
        assert globals().get(_name, _value) is _value, _name
        globals()[_name] = _value
