"""The checks of the host-visible contract, run on one record stream.

Each check has a short kebab-case name, a one-line description and a kind
(base.py says which kinds there are); its result is passed, failed, crashed,
skipped or warning, with details that name the package, function and row
where it happened. The modules group the checks by what they observe; their
import order is the order the checks run and are listed in."""

from . import entry, engine_table, packages, callbacks, engine_constants, unload, memory
from .base import CHECKS, NEEDS, expectations, names, run, summary
from .packages import CONSTANT_NAME, FUNCTION_NAME, item_problems

# The modules are imported for the checks they register.
MODULES = (entry, engine_table, packages, callbacks, engine_constants, unload, memory)
__all__ = ['CHECKS', 'NEEDS', 'MODULES', 'CONSTANT_NAME', 'FUNCTION_NAME', 'expectations', 'item_problems', 'names', 'run',
           'summary']
