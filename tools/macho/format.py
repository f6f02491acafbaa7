"""The Mach-O format's constants, each written once: magics, CPU types, file
types, header flags, load commands, section types and attributes, symbol
types, the relocation, indirect-symbol and library-ordinal marks, and the
rebase, bind and export opcodes and flags. Every other file of the project
takes these values from here."""

import struct

# -- magics --------------------------------------------------------------------
# A fat header is big-endian; a thin image here is little-endian, and its
# magic read big-endian is the CIGAM form.
FAT_MAGIC = 0xCAFEBABE
FAT_MAGIC_64 = 0xCAFEBABF
MH_MAGIC = 0xFEEDFACE
MH_MAGIC_64 = 0xFEEDFACF
MH_CIGAM = 0xCEFAEDFE
MH_CIGAM_64 = 0xCFFAEDFE
THIN_MAGICS = (MH_MAGIC, MH_MAGIC_64)
# The first four bytes of any Mach-O file, read big-endian.
FILE_MAGICS_BIG_ENDIAN = (FAT_MAGIC, FAT_MAGIC_64, MH_MAGIC, MH_MAGIC_64, MH_CIGAM, MH_CIGAM_64)

# -- CPU types -----------------------------------------------------------------
CPU_ARCH_ABI64 = 0x01000000
CPU_TYPE_I386 = 7
CPU_TYPE_X86_64 = CPU_TYPE_I386 | CPU_ARCH_ABI64
CPU_TYPE_ARM = 12
CPU_TYPE_ARM64 = CPU_TYPE_ARM | CPU_ARCH_ABI64
CPU_TYPE_ARM64_32 = CPU_TYPE_ARM | 0x02000000
CPU_TYPE_POWERPC = 18
CPU_TYPE_POWERPC64 = CPU_TYPE_POWERPC | CPU_ARCH_ABI64
CPU_SUBTYPE_I386_ALL = 3
CPU_SUBTYPE_X86_64_ALL = 3
CPU_NAMES = {CPU_TYPE_I386: "i386", CPU_TYPE_X86_64: "x86_64"}
# Names of the CPU types no loader here runs, for messages and slice labels.
OTHER_CPU_NAMES = {CPU_TYPE_ARM: "arm", CPU_TYPE_ARM64: "arm64", CPU_TYPE_ARM64_32: "arm64_32",
                   CPU_TYPE_POWERPC: "ppc", CPU_TYPE_POWERPC64: "ppc64"}
# The largest alignment a fat header may give a slice (2^15), as the kernel reads it.
MAX_FAT_ALIGN = 15
# fat_header: magic, nfat_arch; then a fat_arch per slice: cputype,
# cpusubtype, offset, size, align (all big-endian).
FAT_HEADER_SIZE = 8
FAT_ARCH_FORMAT = ">IiIII"
FAT_ARCH_SIZE = struct.calcsize(FAT_ARCH_FORMAT)
PAGE = 0x1000

# -- header --------------------------------------------------------------------
MH_OBJECT = 1
MH_EXECUTE = 2
MH_DYLIB = 6
MH_BUNDLE = 8
MH_NOUNDEFS = 0x1
MH_DYLDLINK = 0x4
MH_TWOLEVEL = 0x80
MH_WEAK_DEFINES = 0x8000
MH_BINDS_TO_WEAK = 0x10000
MH_NO_REEXPORTED_DYLIBS = 0x100000
MH_FLAGS = {MH_NOUNDEFS: "NOUNDEFS", MH_DYLDLINK: "DYLDLINK", MH_TWOLEVEL: "TWOLEVEL",
            MH_WEAK_DEFINES: "WEAK_DEFINES", MH_BINDS_TO_WEAK: "BINDS_TO_WEAK",
            MH_NO_REEXPORTED_DYLIBS: "NO_REEXPORTED_DYLIBS"}
# mach_header: magic, cputype, cpusubtype, filetype, ncmds, sizeofcmds,
# flags (and a reserved word in the 64-bit header).
HEADER_SIZE = {False: 28, True: 32}
HEADER_FLAGS_OFFSET = 24
HEADER_FILETYPE_OFFSET = 12
# Where ncmds and sizeofcmds lie, one after the other.
HEADER_NCMDS_OFFSET = 16
# The pointer width of each kind of image (is64).
POINTER_SIZE = {False: 4, True: 8}

# -- load commands -------------------------------------------------------------
LC_REQ_DYLD = 0x80000000
LC_SEGMENT = 0x1
LC_SYMTAB = 0x2
LC_DYSYMTAB = 0xB
LC_LOAD_DYLIB = 0xC
LC_ID_DYLIB = 0xD
LC_LOAD_DYLINKER = 0xE
LC_ID_DYLINKER = 0xF
LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD
LC_SEGMENT_64 = 0x19
LC_UUID = 0x1B
LC_RPATH = 0x1C | LC_REQ_DYLD
LC_CODE_SIGNATURE = 0x1D
LC_SEGMENT_SPLIT_INFO = 0x1E
LC_REEXPORT_DYLIB = 0x1F | LC_REQ_DYLD
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = LC_DYLD_INFO | LC_REQ_DYLD
LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD
LC_VERSION_MIN_MACOSX = 0x24
LC_FUNCTION_STARTS = 0x26
LC_MAIN = 0x28 | LC_REQ_DYLD
LC_DATA_IN_CODE = 0x29
LC_SOURCE_VERSION = 0x2A
LC_DYLIB_CODE_SIGN_DRS = 0x2B
LC_BUILD_VERSION = 0x32
LC_DYLD_EXPORTS_TRIE = 0x33 | LC_REQ_DYLD
LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD
# Every load command starts with cmd and cmdsize; its own fields follow.
LOAD_COMMAND_HEADER_SIZE = 8
COMMAND_NAMES = {value: name for name, value in globals().items() if name.startswith("LC_") and name != "LC_REQ_DYLD"}
# linkedit_data_command: cmd, cmdsize, dataoff, datasize.
LINKEDIT_DATA_COMMANDS = (LC_CODE_SIGNATURE, LC_SEGMENT_SPLIT_INFO, LC_FUNCTION_STARTS, LC_DATA_IN_CODE,
                          LC_DYLIB_CODE_SIGN_DRS, LC_DYLD_EXPORTS_TRIE, LC_DYLD_CHAINED_FIXUPS)
# dylib_command: cmd, cmdsize, name offset, timestamp, current version,
# compatibility version.
DYLIB_COMMANDS = (LC_ID_DYLIB, LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LOAD_UPWARD_DYLIB)
DYLIB_CURRENT_OFFSET = 16
DYLIB_COMPATIBILITY_OFFSET = 20
# dysymtab_command: the 18 words after cmd and cmdsize (Image.dysymtab holds
# them in this order). Each table is two words, its first index or file
# offset and its count, and these are the index of the first word.
DYSYMTAB_WORDS = 18
DYSYMTAB_LOCAL_SYMBOLS = 0
DYSYMTAB_EXPORTED_SYMBOLS = 2
DYSYMTAB_UNDEFINED_SYMBOLS = 4
# The tables of an old loader: contents, modules, referenced symbols.
DYSYMTAB_OLD_TABLES = (6, 8, 10)
DYSYMTAB_INDIRECT_SYMBOLS = 12
DYSYMTAB_EXTERNAL_RELOCATIONS = 14
DYSYMTAB_LOCAL_RELOCATIONS = 16

# The width of a segment's or section's name in its command.
SEGMENT_NAME_SIZE = 16
# segment_command(_64): cmd, cmdsize, segname, vmaddr, vmsize, fileoff,
# filesize, maxprot, initprot, nsects, flags; its sections follow it.
SEGMENT_FORMAT = {False: "<II16sIIIIiiII", True: "<II16sQQQQiiII"}
SEGMENT_SIZE = {is64: struct.calcsize(f) for is64, f in SEGMENT_FORMAT.items()}
# section(_64): sectname, segname, addr, size, offset, align, reloff,
# nreloc, flags, reserved1, reserved2 (and reserved3 in the 64-bit form).
SECTION_FORMAT = {False: "<16s16sIIIIIIIII", True: "<16s16sQQIIIIIIII"}
SECTION_SIZE = {is64: struct.calcsize(f) for is64, f in SECTION_FORMAT.items()}
VM_PROT_READ, VM_PROT_WRITE, VM_PROT_EXECUTE = 1, 2, 4

# -- sections ------------------------------------------------------------------
SECTION_TYPE = 0xFF
S_ZEROFILL = 0x1
S_NON_LAZY_SYMBOL_POINTERS = 0x6
S_LAZY_SYMBOL_POINTERS = 0x7
S_SYMBOL_STUBS = 0x8
S_MOD_INIT_FUNC_POINTERS = 0x9
S_MOD_TERM_FUNC_POINTERS = 0xA
S_GB_ZEROFILL = 0xC
S_LAZY_DYLIB_SYMBOL_POINTERS = 0x10
S_THREAD_LOCAL_ZEROFILL = 0x12
ZEROFILL_TYPES = (S_ZEROFILL, S_GB_ZEROFILL, S_THREAD_LOCAL_ZEROFILL)
# The section holds words with local relocations: on i386 the loader makes
# a read-only segment writable while it rebases only when one of that
# segment's sections carries this flag.
S_ATTR_LOC_RELOC = 0x100

# -- symbols -------------------------------------------------------------------
# nlist: n_strx, n_type, n_sect, n_desc, n_value (4 or 8 bytes).
NLIST_FORMAT = {False: "<IBBHI", True: "<IBBHQ"}
NLIST_SIZE = {False: 12, True: 16}
NLIST_TYPE_OFFSET = 4
NLIST_SECT_OFFSET = 5
# The library ordinal of an undefined symbol: n_desc's high byte.
NLIST_LIBRARY_ORDINAL_OFFSET = 7
LIBRARY_ORDINAL_SHIFT = 8
LIBRARY_ORDINAL_MASK = 0xFF
N_STAB = 0xE0
N_TYPE = 0x0E
N_EXT = 0x01
N_UNDF = 0x0
N_SECT = 0xE
N_INDR = 0xA
N_WEAK_DEF = 0x80

POINTER_SECTION_NAMES = ("__pointers", "__nl_symbol_ptr", "__la_symbol_ptr", "__got")
INDIRECT_SYMBOL_LOCAL = 0x80000000
INDIRECT_SYMBOL_ABS = 0x40000000
# An indirect symbol table entry: one 32-bit word.
INDIRECT_ENTRY_SIZE = 4
# The loader's lazy-binding helper, which every image with compressed lazy
# bindings imports from libSystem; the C libraries of 10.4 and 10.5 have none.
STUB_BINDER = "dyld_stub_binder"

# Undefined symbols name their library in the high byte of n_desc; these
# values name none of the image's libraries.
SELF_LIBRARY_ORDINAL = 0x0
DYNAMIC_LOOKUP_ORDINAL = 0xFE
EXECUTABLE_ORDINAL = 0xFF

# -- relocations ---------------------------------------------------------------
# relocation_info: r_address, then r_symbolnum:24 r_pcrel:1 r_length:2
# r_extern:1 r_type:4. The only kind a linked image's loader-facing tables
# carry here is the plain pointer: GENERIC_RELOC_VANILLA on i386,
# X86_64_RELOC_UNSIGNED on x86_64 (both type 0).
R_SCATTERED = 0x80000000
# The bit fields of relocation_info's second word, and of a scattered
# entry's first word: {field: (shift, bits)}.
RELOCATION_FIELDS = {"symbolnum": (0, 24), "pcrel": (24, 1), "length": (25, 2), "extern": (27, 1), "type": (28, 4)}
SCATTERED_FIELDS = {"address": (0, 24), "type": (24, 4), "length": (28, 2), "pcrel": (30, 1)}
GENERIC_RELOC_VANILLA = 0
X86_64_RELOC_UNSIGNED = 0
RELOCATION_SIZE = 8

# -- compressed link-edit information (LC_DYLD_INFO) ----------------------------
# The pieces of LC_DYLD_INFO in the order the loader's strict validation
# wants them in __LINKEDIT.
DYLD_INFO_PIECES = ("rebase", "bind", "weak_bind", "lazy_bind", "export")
# dyld_info_command: (offset, size) of each piece after cmd and cmdsize.
DYLD_INFO_WORDS = 2 * len(DYLD_INFO_PIECES)

# An opcode byte: the opcode in the high nibble, an immediate in the low.
OPCODE_MASK = 0xF0
IMMEDIATE_MASK = 0x0F

REBASE_TYPE_POINTER = 1
REBASE_TYPE_TEXT_ABSOLUTE32 = 2
# The width a text rebase slides, whatever the pointer size.
TEXT_ABSOLUTE32_SIZE = 4
REBASE_OPCODE_DONE = 0x00
REBASE_OPCODE_SET_TYPE_IMM = 0x10
REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x20
REBASE_OPCODE_ADD_ADDR_ULEB = 0x30
REBASE_OPCODE_ADD_ADDR_IMM_SCALED = 0x40
REBASE_OPCODE_DO_REBASE_IMM_TIMES = 0x50
REBASE_OPCODE_DO_REBASE_ULEB_TIMES = 0x60
REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB = 0x70
REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB = 0x80

BIND_TYPE_POINTER = 1
BIND_TYPE_TEXT_ABSOLUTE32 = 2
BIND_SPECIAL_DYLIB_SELF = 0
BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE = -1
BIND_SPECIAL_DYLIB_FLAT_LOOKUP = -2
BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1
BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION = 0x8
BIND_OPCODE_DONE = 0x00
BIND_OPCODE_SET_DYLIB_ORDINAL_IMM = 0x10
BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB = 0x20
BIND_OPCODE_SET_DYLIB_SPECIAL_IMM = 0x30
BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM = 0x40
BIND_OPCODE_SET_TYPE_IMM = 0x50
BIND_OPCODE_SET_ADDEND_SLEB = 0x60
BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x70
BIND_OPCODE_ADD_ADDR_ULEB = 0x80
BIND_OPCODE_DO_BIND = 0x90
BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB = 0xA0
BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED = 0xB0
BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB = 0xC0

EXPORT_SYMBOL_FLAGS_REEXPORT = 0x08
EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER = 0x10
