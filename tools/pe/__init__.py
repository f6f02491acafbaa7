"""PE files as the Windows loader reads them, beside the Mach-O package
(tools/macho) and in its shape:

- format: the format's constants, each written once (header layout,
  machines, characteristics, section flags, data directories, base
  relocation types and widths, resource types);
- image: the reader of the headers, the section table and the data
  directories (Image, Section, PEError);
- rules: the rules the loader applies before it maps a file (Rule,
  Problem, RULES, load_problems, refusal).

The file checks, the emulator's PE loader and the host tool's PE backend
read with it, so a rule lives here once and every tool applies the same
rule. A format package: it imports nothing of the tree but itself, nor
the other formats. tools/ must be on the module path."""

from . import format
from .image import Image, PEError, Section
from .rules import HOST_ENTRY, RULES, Problem, Rule, load_problems, refusal, refusal_text

__all__ = ["format", "HOST_ENTRY", "Image", "PEError", "Problem", "RULES", "Rule", "Section", "load_problems",
           "refusal", "refusal_text"]
