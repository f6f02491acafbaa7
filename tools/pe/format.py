"""The PE format's constants, each written once: the headers' layout, the
machine types, the file and DLL characteristics, the subsystems, the
section flags, the data directories, the base relocation types and their
widths, and the resource types the checks read. Every other file of the
project takes these values from here."""

# -- headers -------------------------------------------------------------------
DOS_MAGIC = b"MZ"
DOS_HEADER_SIZE = 0x40
# Where the DOS header gives the offset of the PE signature (e_lfanew).
PE_OFFSET_FIELD = 0x3C
PE_SIGNATURE = b"PE\0\0"
# The COFF file header after the signature: machine, section count, time,
# symbol table, symbol count, optional header size, characteristics.
FILE_HEADER_SIZE = 20
# The optional header's magic, and its fixed part before the data directories.
PE32, PE32_PLUS = 0x10B, 0x20B
OPTIONAL_FIXED_SIZE = {PE32: 96, PE32_PLUS: 112}
SECTION_HEADER_SIZE = 40
# The granularity at which Windows places an image: its preferred base must be a multiple.
BASE_GRANULARITY = 0x10000
# The widths of the address spaces of the two optional-header kinds.
ADDRESS_BITS = {PE32: 32, PE32_PLUS: 64}

# -- machine types ---------------------------------------------------------------
IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_MACHINE_AMD64 = 0x8664
MACHINE_NAMES = {IMAGE_FILE_MACHINE_I386: "i386", IMAGE_FILE_MACHINE_AMD64: "x86-64"}

# -- file characteristics ----------------------------------------------------------
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_32BIT_MACHINE = 0x0100
IMAGE_FILE_DLL = 0x2000
FILE_CHARACTERISTICS = {IMAGE_FILE_RELOCS_STRIPPED: "RELOCS_STRIPPED", IMAGE_FILE_EXECUTABLE_IMAGE: "EXECUTABLE_IMAGE",
                        IMAGE_FILE_32BIT_MACHINE: "32BIT_MACHINE", IMAGE_FILE_DLL: "DLL"}

# -- subsystems and DLL characteristics ----------------------------------------------
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400
DLL_CHARACTERISTICS = {IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE: "DYNAMIC_BASE",
                       IMAGE_DLLCHARACTERISTICS_NX_COMPAT: "NX_COMPAT", IMAGE_DLLCHARACTERISTICS_NO_SEH: "NO_SEH"}

# -- section flags -------------------------------------------------------------------
IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040
IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
IMAGE_SCN_MEM_WRITE = 0x80000000
SECTION_FLAGS = {IMAGE_SCN_CNT_CODE: "CNT_CODE", IMAGE_SCN_CNT_INITIALIZED_DATA: "CNT_INITIALIZED_DATA",
                 IMAGE_SCN_CNT_UNINITIALIZED_DATA: "CNT_UNINITIALIZED_DATA", IMAGE_SCN_MEM_EXECUTE: "MEM_EXECUTE",
                 IMAGE_SCN_MEM_READ: "MEM_READ", IMAGE_SCN_MEM_WRITE: "MEM_WRITE"}
# The flags by which the loader maps a section accessible at all.
SECTION_ACCESS = IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE

# -- data directories ------------------------------------------------------------------
DIRECTORY_NAMES = ("export", "import", "resource", "exception", "security", "base relocation", "debug",
                   "architecture", "global pointer", "thread storage", "load configuration", "bound import",
                   "import address", "delay import", "runtime descriptor", "reserved")
# The most directories a loader reads.
DIRECTORY_COUNT = len(DIRECTORY_NAMES)
DIRECTORY_ENTRY_SIZE = 8        # address, size
EXPORT, IMPORT, RESOURCE = 0, 1, 2
SECURITY = 4        # the one directory that gives a file offset, not an address
BASE_RELOCATION = 5
THREAD_STORAGE = 9
# The directories the loader reads at load: they must lie inside one section.
READ_AT_LOAD = (EXPORT, IMPORT, BASE_RELOCATION, THREAD_STORAGE)
# An import descriptor: lookup table, time, forwarder chain, name, address table.
IMPORT_DESCRIPTOR_SIZE = 20
# The export directory; its counts and tables start at EXPORT_TABLES_OFFSET:
# function count, name count, then the function, name and ordinal tables.
EXPORT_DIRECTORY_SIZE = 40
EXPORT_TABLES_OFFSET = 20

# -- base relocations --------------------------------------------------------------------
# A block: the page's address and the block's size, then entries of two
# bytes, the type in the top four bits, the offset in the page below.
RELOCATION_BLOCK_HEADER = 8
RELOCATION_ENTRY_SIZE = 2
RELOCATION_TYPE_SHIFT = 12
RELOCATION_OFFSET_MASK = 0xFFF
IMAGE_REL_BASED_ABSOLUTE = 0        # padding: nothing is fixed
IMAGE_REL_BASED_HIGH = 1
IMAGE_REL_BASED_LOW = 2
IMAGE_REL_BASED_HIGHLOW = 3
IMAGE_REL_BASED_HIGHADJ = 4
IMAGE_REL_BASED_DIR64 = 10
# The bytes each type a loader of 32-bit images applies fixes; it refuses an
# image with any other type.
RELOCATION_WIDTH = {IMAGE_REL_BASED_ABSOLUTE: 0, IMAGE_REL_BASED_HIGH: 2, IMAGE_REL_BASED_LOW: 2,
                    IMAGE_REL_BASED_HIGHLOW: 4, IMAGE_REL_BASED_HIGHADJ: 2, IMAGE_REL_BASED_DIR64: 8}
RELOCATION_TYPES = tuple(RELOCATION_WIDTH)
RELOCATION_NAMES = {IMAGE_REL_BASED_ABSOLUTE: "ABSOLUTE", IMAGE_REL_BASED_HIGH: "HIGH", IMAGE_REL_BASED_LOW: "LOW",
                    IMAGE_REL_BASED_HIGHLOW: "HIGHLOW", IMAGE_REL_BASED_HIGHADJ: "HIGHADJ",
                    IMAGE_REL_BASED_DIR64: "DIR64"}
# The types that fix a whole address (the others fix a part of one).
FULL_ADDRESS_RELOCATIONS = (IMAGE_REL_BASED_HIGHLOW, IMAGE_REL_BASED_DIR64)

# -- resources ---------------------------------------------------------------------------
RT_MANIFEST = 24
# The resource id of a DLL's manifest (ISOLATIONAWARE_MANIFEST_RESOURCE_ID)
# and the language the resource compiler gives it (English, United States).
DLL_MANIFEST_ID = 2
LANGUAGE_EN_US = 1033
