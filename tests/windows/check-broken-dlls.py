#!/usr/bin/python3
"""Makes broken copies of Lerpwork.dll, one fault each, and requires the
DLL's file checks (lerpwork-host --file-checks) to flag every one of them
with the checks that guard against that fault, each naming what was planted
where its detail names a row, symbol or object (and to pass the file as
built), so that a check which passes everything cannot go unnoticed. The
checks of any plug-in (--any-plugin) get the same of broken copies of
another plug-in's DLL (the sample's).

usage: check-broken-dlls.py LERPWORK.DLL MANIFEST SCRATCH_DIR SAMPLE.DLL

planted_checks() names the checks the tables plant a fault for; importing
this module does nothing else (pefile is read only when a fault is made)."""

import concurrent.futures
import os
import struct
import sys

from host import engine_split
from pe import RULES, Image
from pe.format import (BASE_RELOCATION, DIRECTORY_NAMES, EXPORT, IMAGE_DLLCHARACTERISTICS_NO_SEH,
                       IMAGE_DLLCHARACTERISTICS_NX_COMPAT, IMAGE_FILE_32BIT_MACHINE, IMAGE_FILE_DLL,
                       IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_RELOCS_STRIPPED, PE32_PLUS, SECURITY)
from host.checks import Tally
from host.checks.files import failed_checks, host_refusal


def pe_of(path):
    import pefile
    return pefile.PE(path)

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'lerpwork-host')


def replace_once(data, old, new):
    assert len(old) == len(new) and data.count(old) == 1, (old, data.count(old))
    i = data.index(old)
    return data[:i] + new + data[i + len(old):]


def header_field(setter):
    def apply(path, out):
        pe = pe_of(path)
        setter(pe)
        pe.write(out)
    return apply


def bytes_fault(old, new):
    def apply(path, out):
        data = open(path, 'rb').read()
        open(out, 'wb').write(replace_once(data, old, new))
    return apply


def zero_object(name, size):
    def apply(path, out):
        pe = pe_of(path)
        rva = next(s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == name)
        pe.set_bytes_at_rva(rva, b'\0' * size)
        pe.write(out)
    return apply


def set_dll_characteristics(mask, on):
    def setter(pe):
        if on:
            pe.OPTIONAL_HEADER.DllCharacteristics |= mask
        else:
            pe.OPTIONAL_HEADER.DllCharacteristics &= ~mask
    return setter


def layout_fault(edit):
    """A fault planted through the file's layout as the loader reads it:
    edit(data, image) changes the bytearray data in place."""
    def apply(path, out):
        data = bytearray(open(path, 'rb').read())
        edit(data, Image(bytes(data)))
        open(out, 'wb').write(bytes(data))
    return apply


def cut_at_last_section(data, image):
    """The file ends where its last section's raw data starts."""
    del data[image.sections[-1].raw_pointer:]


def section(image, name):
    return next(s for s in image.sections if s.name == name)


def section_field(name, at, value):
    """Sets a 32-bit field (at bytes into the header) of the named section's header."""
    def edit(data, image):
        struct.pack_into('<I', data, image.table + 40 * section(image, name).index + at, value(image))
    return edit


def optional_field(at, fmt, value):
    def edit(data, image):
        struct.pack_into(fmt, data, image.pe_offset + 24 + at, value(image))
    return edit


def rva_offset(image, rva):
    s = next(s for s in image.sections if s.holds(rva))
    return s.raw_pointer + rva - s.address


def first_import_thunks_outside(data, image):
    struct.pack_into('<I', data, rva_offset(image, image.directories[1][0]) + 16, image.image_size + 0x10)


def relocation_of_unknown_type(data, image):
    """The first entry of the first base relocation block becomes type 7."""
    at = rva_offset(image, image.directories[5][0]) + 8
    entry, = struct.unpack_from('<H', data, at)
    struct.pack_into('<H', data, at, 0x7000 | entry & 0xFFF)


def first_relocation_block_of_0_bytes(data, image):
    struct.pack_into('<I', data, rva_offset(image, image.directories[5][0]) + 4, 0)


def import_without_lookup_table(data, image):
    struct.pack_into('<I', data, rva_offset(image, image.directories[1][0]), 0)


def thread_storage_in_the_headers(data, image):
    """The thread-storage directory points into the headers, which no section holds."""
    struct.pack_into('<II', data, image.pe_offset + 24 + 96 + 8 * 9, 0x10, 0x18)


def directory_field(index, at, value):
    """Sets the address (at 0) or size (at 4) of data directory index."""
    return optional_field(96 + 8 * index + at, '<I', value)


def no_directory(index):
    """Data directory index, address and size, is empty."""
    return optional_field(96 + 8 * index, '<Q', lambda im: 0)


def get_plugin_address(value):
    """GetPlugin's entry of the export address table becomes value(image)."""
    def apply(path, out):
        pe = pe_of(path)
        exports = pe.DIRECTORY_ENTRY_EXPORT
        ordinal = next(s.ordinal for s in exports.symbols if s.name == b'GetPlugin')
        pe.set_dword_at_rva(exports.struct.AddressOfFunctions + 4 * (ordinal - exports.struct.Base),
                            value(Image(pe.__data__)))
        pe.write(out)
    return apply


def no_pe_signature(data, image):
    data[image.pe_offset + 1] = ord('X')


def file_characteristics(mask, on):
    def setter(pe):
        if on:
            pe.FILE_HEADER.Characteristics |= mask
        else:
            pe.FILE_HEADER.Characteristics &= ~mask
    return setter


def as_pe32_plus(data, image):
    """The optional header rewritten as PE32+ (its wider fields, 16 bytes
    more), the section table moved behind it: what the loader reads is the
    same file, of the 64-bit format."""
    opt = image.pe_offset + 24
    old = bytes(data[opt:opt + 96 + 8 * image.directory_count])
    base, = struct.unpack_from('<I', old, 28)
    stack_heap = struct.unpack_from('<IIII', old, 72)
    new = (struct.pack('<H', PE32_PLUS) + old[2:24] + struct.pack('<Q', base) + old[32:72]
           + struct.pack('<QQQQ', *stack_heap) + old[88:96] + old[96:])
    table = bytes(data[image.table:image.table_end])
    assert image.table_end + len(new) - len(old) <= image.headers_size, 'no room for the wider header'
    struct.pack_into('<H', data, image.pe_offset + 20, len(new))
    data[opt:opt + len(new) + len(table)] = new + table


def export_directory(edit):
    """A fault in the export directory: edit(pe, its structure) changes it."""
    def apply(path, out):
        pe = pe_of(path)
        edit(pe, pe.DIRECTORY_ENTRY_EXPORT.struct)
        pe.write(out)
    return apply


def last_name_dropped(pe, exports):
    """The name table ends one name early: the last function has no name."""
    exports.NumberOfNames -= 1


def ordinal_base_2(pe, exports):
    exports.Base = 2


def first_two_names_swapped(pe, exports):
    """The first two names change places in the name table (and so does the
    function each names): the ordinals no longer follow the names."""
    first, second = pe.get_dword_at_rva(exports.AddressOfNames), pe.get_dword_at_rva(exports.AddressOfNames + 4)
    pe.set_dword_at_rva(exports.AddressOfNames, second)
    pe.set_dword_at_rva(exports.AddressOfNames + 4, first)


def export_address(name, value):
    """The export address table's entry of the export name becomes
    value(pe, the export directory)."""
    def edit(pe, exports):
        ordinal = next(s.ordinal for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == name)
        pe.set_dword_at_rva(exports.AddressOfFunctions + 4 * (ordinal - exports.Base), value(pe, exports))
    return edit


def forwarded(name):
    """The export name points into the export directory, at the DLL's name:
    a forwarder to "Lerpwork.dll"."""
    return export_directory(export_address(name, lambda pe, exports: exports.Name))


def engine_object_name(obj):
    return ('?%s@S3DX@@3U%sPackage@AIEngineAPI@1@A' % (obj, obj[0].upper() + obj[1:])).encode()


def engine_objects_swapped(pe, exports):
    """Every engine package object with constants is exported at the other
    kind's storage: an object of initialised data at zero storage (that of
    the first object filled at load), one filled at load at initialised
    data (that of the first data object)."""
    address = {s.name: s.address for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    zero, data = (address[engine_object_name(objects[0])] for objects in
                  (engine_split.FILLED_AT_LOAD, engine_split.DATA_OBJECTS))
    for objects, at in ((engine_split.DATA_OBJECTS, zero), (engine_split.FILLED_AT_LOAD, data)):
        for obj in objects:
            export_address(engine_object_name(obj), lambda pe, exports: at)(pe, exports)


def resource_id(value):
    """The manifest's resource identifier (2) becomes value."""
    def setter(pe):
        pe.DIRECTORY_ENTRY_RESOURCE.entries[0].directory.entries[0].struct.Name = value
    return setter


def renames(*pairs):
    """Each old name, which occurs once, written over by new."""
    def apply(path, out):
        data = open(path, 'rb').read()
        for old, new in pairs:
            data = replace_once(data, old, new)
        open(out, 'wb').write(data)
    return apply


def directories_past_the_image(dll):
    """A fault per data directory the DLL has (the security one gives a
    file offset): the directory moved past the end of the image."""
    im = Image(open(dll, 'rb').read())
    return [('%s-directory-past-the-image' % DIRECTORY_NAMES[i].replace(' ', '-'),
             layout_fault(directory_field(i, 0, lambda im: im.image_size + 0x100)), 'load-rule data-directories',
             'the %s directory' % DIRECTORY_NAMES[i])
            for i, (_rva, size) in enumerate(im.directories) if size and i != SECURITY]


# The engine package objects the file lays down (the export table's other
# objects hold no constants).
ENGINE_OBJECTS = sorted(engine_split.DATA_OBJECTS + engine_split.FILLED_AT_LOAD)

# name, the fault, the check that must fail or a tuple of them, and what
# each one's detail must hold where it names what was planted (one text for
# every check of the row, or {check: text}).
FAULTS = [
    ('subsystem-console', header_field(lambda pe: setattr(pe.OPTIONAL_HEADER, 'Subsystem', 3)), 'subsystem-gui'),
    ('subsystem-version-5.1', header_field(lambda pe: setattr(pe.OPTIONAL_HEADER, 'MinorSubsystemVersion', 1)),
     'subsystem-version'),
    ('os-version-5', header_field(lambda pe: setattr(pe.OPTIONAL_HEADER, 'MajorOperatingSystemVersion', 5)),
     'os-version'),
    ('no-nx', header_field(set_dll_characteristics(IMAGE_DLLCHARACTERISTICS_NX_COMPAT, False)), 'nx-compatible'),
    ('no-seh', header_field(set_dll_characteristics(IMAGE_DLLCHARACTERISTICS_NO_SEH, True)), 'exception-handlers'),
    ('export-renamed', bytes_fault(b'?IsNil@AIVariable@S3DX@@QBE_NXZ', b'?IsNul@AIVariable@S3DX@@QBE_NXZ'), 'exports',
     'S3DX::AIVariable::IsNul(void) const'),
    ('export-lost-const', bytes_fault(b'?IsNil@AIVariable@S3DX@@QBE_NXZ', b'?IsNil@AIVariable@S3DX@@QAE_NXZ'),
     'exports', "S3DX::AIVariable::IsNil(void)'"),
    ('entry-decorated', bytes_fault(b'\0GetPlugin\0', b'\0GetPlugim\0'), 'entry-point'),
    ('import-renamed', bytes_fault(b'\0strtod\0', b'\0strtok\0'), 'imports api-ms-win-crt-convert-l1-1-0.dll',
     "unexpected ['strtok']"),
    ('import-library-renamed', bytes_fault(b'api-ms-win-crt-convert-l1-1-0.dll', b'api-ms-win-crt-convert-l1-1-1.dll'),
     'imported-libraries', 'api-ms-win-crt-convert-l1-1-1.dll'),
    ('manifest-level', bytes_fault(b"level='asInvoker'", b"level='asInvokes'"), 'manifest-execution-level',
     "'asInvokes'"),
    ('manifest-trust-asm.v1', bytes_fault(b'"urn:schemas-microsoft-com:asm.v3"', b'"urn:schemas-microsoft-com:asm.v1"'),
     'manifest-trust-info', '{urn:schemas-microsoft-com:asm.v1}trustInfo'),
    ('manifest-not-xml', bytes_fault(b'</trustInfo>', b'</trustInfX>'), 'manifest-xml'),
    ('data-object-zero', zero_object(b'?cache@S3DX@@3UCachePackage@AIEngineAPI@1@A', 24), 'engine-object cache',
     'S3DX::cache '),
    # The headers: format, characteristics, base relocations.
    ('no-pe-signature', layout_fault(no_pe_signature), 'pe-headers', 'no PE signature'),
    ('machine-amd64', header_field(lambda pe: setattr(pe.FILE_HEADER, 'Machine', IMAGE_FILE_MACHINE_AMD64)), 'machine-i386',
     'machine 0x8664'),
    ('pe32-plus', layout_fault(as_pe32_plus), 'pe32', 'magic 0x20b'),
    ('not-a-dll', header_field(file_characteristics(IMAGE_FILE_DLL, False)), 'dll'),
    ('not-32-bit', header_field(file_characteristics(IMAGE_FILE_32BIT_MACHINE, False)), '32-bit-machine'),
    ('relocations-stripped', header_field(file_characteristics(IMAGE_FILE_RELOCS_STRIPPED, True)), 'relocations-kept'),
    ('no-base-relocations', layout_fault(no_directory(BASE_RELOCATION)), 'base-relocations'),
    # Imports: a function of each library renamed.
    ('kernel32-import-renamed', bytes_fault(b'GetCurrentProcessId\0', b'GetCurrentProcessIe\0'), 'imports KERNEL32.dll',
     "unexpected ['GetCurrentProcessIe']"),
    ('vcruntime-import-renamed', bytes_fault(b'memmove\0', b'memmovf\0'), 'imports VCRUNTIME140.dll',
     "unexpected ['memmovf']"),
    ('heap-import-renamed', bytes_fault(b'malloc\0', b'mallod\0'), 'imports api-ms-win-crt-heap-l1-1-0.dll',
     "unexpected ['mallod']"),
    ('runtime-import-renamed', bytes_fault(b'_execute_onexit_table\0', b'_execute_onexit_tabld\0'),
     'imports api-ms-win-crt-runtime-l1-1-0.dll', "unexpected ['_execute_onexit_tabld']"),
    ('stdio-import-renamed', bytes_fault(b'__stdio_common_vsprintf\0', b'__stdio_common_vsprintg\0'),
     'imports api-ms-win-crt-stdio-l1-1-0.dll', "unexpected ['__stdio_common_vsprintg']"),
    # Resources and the manifest.
    ('manifest-id-1', header_field(resource_id(1)), 'resources', '(24, 1, 1033)'),
    ('manifest-element-renamed', renames((b'<security>', b'<securitx>'), (b'</security>', b'</securitx>')),
     'manifest-is-ours', '<securitx>'),
    ('manifest-version-1.1', bytes_fault(b"manifestVersion='1.0'", b"manifestVersion='1.1'"), 'manifest-assembly',
     "'manifestVersion': '1.1'"),
    # The export table.
    ('no-export-directory', layout_fault(no_directory(EXPORT)), 'export-directory'),
    ('export-directory-renamed', bytes_fault(b'Lerpwork.dll\0', b'Lerpwerk.dll\0'), 'export-name', 'Lerpwerk.dll'),
    ('last-name-dropped', export_directory(last_name_dropped), ('exports-named', 'ordinals-named'),
     {'ordinals-named': '246 functions, 245 names'}),
    ('forwarded-export', forwarded(b'?IsNil@AIVariable@S3DX@@QBE_NXZ'), 'no-forwarders'),
    ('ordinal-base-2', export_directory(ordinal_base_2), ('ordinals-named', 'ordinals-without-gaps'),
     {'ordinals-named': 'ordinal base 2'}),
    ('first-two-names-swapped', export_directory(first_two_names_swapped), 'ordinals-in-name-order'),
    ('export-undecoratable', bytes_fault(b'?IsNil@AIVariable@S3DX@@QBE_NXZ', b'?IsNil@AIVariable@S3DX@@QBE_N?Z'),
     'exports-demangle'),
    # The engine package objects, each exported at the other kind's storage.
    ('engine-objects-swapped', export_directory(engine_objects_swapped),
     tuple('engine-object ' + obj for obj in ENGINE_OBJECTS),
     {'engine-object ' + obj: 'S3DX::%s ' % obj for obj in ENGINE_OBJECTS}),
    # What the loader refuses (tools/pe/rules.py), each rule once.
    ('17-data-directories', layout_fault(optional_field(92, '<I', lambda im: 17)), 'load-rule headers',
     '17 data directories'),
    ('0xffff-sections', layout_fault(lambda data, im: struct.pack_into('<H', data, im.pe_offset + 6, 0xffff)),
     'load-rule section-table', '65535 sections'),
    ('file-alignment-3', layout_fault(optional_field(36, '<I', lambda im: 3)), 'load-rule alignment',
     'file alignment 0x3'),
    ('headers-past-the-end', layout_fault(optional_field(60, '<I', lambda im: im.size + 0x200)),
     'load-rule header-size'),
    ('rdata-off-alignment', layout_fault(section_field('.rdata', 12, lambda im: section(im, '.rdata').address + 0x10)),
     'load-rule section-layout', '(.rdata) at '),
    ('cut-at-last-section', layout_fault(cut_at_last_section), 'load-rule section-data', "(.reloc)'s raw data"),
    ('text-raw-data-past-the-end', layout_fault(section_field('.text', 20, lambda im: im.size)), 'load-rule section-data',
     "(.text)'s raw data"),
    ('entry-point-in-rdata', layout_fault(optional_field(16, '<I', lambda im: section(im, '.rdata').address)),
     'load-rule entry-point', 'in section .rdata, which is not executable'),
    ('export-directory-past-the-image', layout_fault(optional_field(96, '<I', lambda im: im.image_size + 0x100)),
     'load-rule data-directories', 'the export directory'),
    ('import-directory-at-0xff', layout_fault(optional_field(104, '<I', lambda im: 0xff)), 'load-rule data-directories',
     'the import directory (0xff-'),
    ('import-thunks-past-the-image', layout_fault(first_import_thunks_outside), 'load-rule imports',
     "import 0's address table"),
    ('relocation-of-unknown-type', layout_fault(relocation_of_unknown_type), 'load-rule base-relocations', 'of type 7'),
    ('relocation-block-of-0-bytes', layout_fault(first_relocation_block_of_0_bytes), 'load-rule base-relocations',
     'gives 0 bytes'),
    ('thread-storage-in-the-headers', layout_fault(thread_storage_in_the_headers), 'load-rule data-directories',
     'the thread storage directory (0x10-0x28)'),
    # What Wine cannot load, though the loader's reading of the file finds nothing amiss.
    ('text-without-file-data', layout_fault(section_field('.text', 16, lambda im: 0)), 'load-rule entry-point',
     "section .text's zero fill"),
    ('image-base-0x12345', layout_fault(optional_field(28, '<I', lambda im: 0x12345)), 'load-rule image-base',
     'preferred base 0x12345'),
    ('image-base-past-4-GiB', layout_fault(optional_field(28, '<I', lambda im: 0xffff0000)), 'load-rule image-base',
     'preferred base 0xffff0000'),
    ('image-base-0', layout_fault(optional_field(28, '<I', lambda im: 0)), 'load-rule base-relocations',
     'preferred base (0x0-'),
    ('image-base-0xfff00000', layout_fault(optional_field(28, '<I', lambda im: 0xfff00000)),
     'load-rule base-relocations', 'preferred base (0xfff00000-'),
    ('rdata-without-access', layout_fault(section_field('.rdata', 36, lambda im: 0)), 'load-rule section-access',
     '(.rdata) has characteristics 0x0'),
    ('data-without-access', layout_fault(section_field('.data', 36, lambda im: 0)), 'load-rule section-access',
     '(.data) has characteristics 0x0'),
    ('import-without-lookup-table', layout_fault(import_without_lookup_table), 'load-rule imports',
     'import 0 has no lookup table'),
    ('get-plugin-past-the-image', get_plugin_address(lambda im: im.image_size + 0x100), 'load-rule exports',
     'GetPlugin lies at'),
    ('get-plugin-into-data', get_plugin_address(lambda im: section(im, '.data').address), 'load-rule exports',
     'in section .data, which is not executable'),
]


# Faults in another plug-in's DLL (the sample's), for the checks of any
# plug-in (--any-plugin); the same columns.
SAMPLE_FAULTS = [
    ('import-from-advapi32', bytes_fault(b'KERNEL32.dll\0', b'ADVAPI32.dll\0'), 'imported-libraries-supported',
     "['ADVAPI32.dll']"),
    ('import-of-mallod', bytes_fault(b'malloc\0', b'mallod\0'), 'imported-functions-supported',
     "['mallod'] from api-ms-win-crt-heap-l1-1-0.dll"),
    ('entry-decorated', bytes_fault(b'\0GetPlugin\0', b'\0GetPlugim\0'), 'entry-point'),
    ('engine-table-pointer-renamed', bytes_fault(b'?__pS3DXEAPIMI@', b'?__pS3DXEAPIMJ@'), 'engine-table-pointer',
     'exports none'),
]


def expected(row):
    """{check: what its detail must hold ('' for anything)} of a table's row."""
    checks = row[2] if isinstance(row[2], tuple) else (row[2],)
    detail = row[3] if len(row) > 3 else ''
    return {c: detail.get(c, '') if isinstance(detail, dict) else detail for c in checks}


def planted_checks():
    """The names of the checks the tables require a planted fault to fail
    (the data directories' faults fail load-rule data-directories, which
    the table's own rows fail too)."""
    return {c for row in FAULTS + SAMPLE_FAULTS for c in expected(row)}


def run_check(path, options):
    """(exit status, {name: detail} of the checks that failed, the output)."""
    return failed_checks([HOST, '--json', '--file-checks'] + options + [path])


def run_both(path, options, checks):
    """run_check, and for a fault of a load rule the host run's refusal too
    (files.host_refusal): a file the file check refuses is never observed."""
    checked = run_check(path, options)
    rules = [c[len('load-rule '):] for c in checks if c.startswith('load-rule ')]
    return checked, rules, [refusal for rule in rules for refusal in [host_refusal([HOST, path], rule)] if refusal]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    dll, manifest, scratch, sample = sys.argv[1:]
    os.makedirs(scratch, exist_ok=True)
    r = Tally()
    own, any_plugin = ['--manifest', manifest], ['--any-plugin']
    for name, path, options in (('good-file-passes', dll, own), ('good-sample-passes', sample, any_plugin)):
        status, failed, output = run_check(path, options)
        r.check(name, status == 0 and not failed, output)
    faults = FAULTS + [f for f in directories_past_the_image(dll) if f[0] not in [g[0] for g in FAULTS]]
    planted = {c[len('load-rule '):] for row in faults for c in expected(row) if c.startswith('load-rule ')}
    r.check('every-load-rule-planted', planted >= {rule.name for rule in RULES},
            'no fault for %s' % sorted({rule.name for rule in RULES} - planted))
    runs = []
    for source, rows, options, prefix in ((dll, faults, own, ''), (sample, SAMPLE_FAULTS, any_plugin, 'sample-')):
        for row in rows:
            path = os.path.join(scratch, prefix + row[0] + '.dll')
            row[1](source, path)
            runs.append((prefix + row[0], path, options, expected(row)))
    # The checks are separate processes, so threads run them side by side;
    # the results are reported in the table's order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        results = list(pool.map(lambda run: run_both(run[1], run[2], run[3]), runs))
    for (name, _path, _options, want), ((status, failed, output), rules, refusals) in zip(runs, results):
        wrong = ['%s did not fail' % c if c not in failed else '%s failed without naming %r' % (c, detail)
                 for c, detail in want.items() if c not in failed or detail not in failed[c]]
        r.check(name, status == 1 and not wrong, '%s; got:\n%s' % ('; '.join(wrong) or 'exit status %d' % status, output))
        if rules:
            r.check(name + ' (host run)', not refusals, '; '.join(refusals))
    sys.exit(r.finish())


if __name__ == '__main__':
    main()
