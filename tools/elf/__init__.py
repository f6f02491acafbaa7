"""ELF files as the Linux loader reads them (dynamic: the symbols a shared
library defines, through its program headers). A format package: it
imports nothing of the tree above it, nor the other formats."""
