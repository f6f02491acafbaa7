# What the package's names are to the type checker: every public name of its
# modules, as __init__.py gathers them (in its _MODULES order).
from .format import *
from .codecs import *
from .image import *
from .rules import *
from .layout import *
from .classic import *
from .writer import *
