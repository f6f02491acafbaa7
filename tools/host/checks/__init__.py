"""The checks of the host-visible contract, run on one record stream.

Each check has a short kebab-case name, a one-line description and a kind
(base.py says which kinds there are); its result is passed, failed, crashed,
skipped or warning, with details that name the package, function and row
where it happened. The modules group the checks by what they observe; their
import order is the order the checks run and are listed in.

The file checks (files.py) are checks of the same registry that read a
library file instead: file_pe.py, file_macho.py and file_macho_lerpwork.py,
listed after the others."""

from . import entry, engine_table, packages, callbacks, engine_constants, unload, memory
from . import file_pe, file_macho, file_macho_lerpwork, files
from .base import CHECKS, FILE_KINDS, HOST_KINDS, NEEDS, Tally, expectations, names, run, summary
from .packages import CONSTANT_NAME, FUNCTION_NAME, item_problems

# The checks that judge careless calls: a run that runs none of them makes none.
CARELESS_CHECKS = ('callback-results', 'careless-calls', 'callback-arguments', 'callback-fixed-results')

# The modules are imported for the checks they register.
MODULES = (entry, engine_table, packages, callbacks, engine_constants, unload, memory, file_pe, file_macho,
           file_macho_lerpwork)
__all__ = ['CARELESS_CHECKS', 'CHECKS', 'FILE_KINDS', 'HOST_KINDS', 'NEEDS', 'MODULES', 'CONSTANT_NAME', 'FUNCTION_NAME', 'expectations',
           'files', 'item_problems', 'names', 'run', 'summary', 'Tally']
