#!/usr/bin/python3
"""Makes broken copies of Lerpwork.dll, one fault each, and requires the
DLL's file checks (lerpwork-host --file-checks) to flag every one of them
with the check that guards against that fault (and to pass the file as
built), so that a check which passes everything cannot go unnoticed.

usage: check-broken-dlls.py LERPWORK.DLL MANIFEST SCRATCH_DIR"""

import concurrent.futures
import os
import struct
import sys

import pefile

from pe import RULES, Image
from pe.format import DIRECTORY_NAMES, SECURITY
from host.checks import Tally
from host.checks.files import failed_checks, host_refusal

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'lerpwork-host')


def replace_once(data, old, new):
    assert len(old) == len(new) and data.count(old) >= 1, old
    i = data.index(old)
    return data[:i] + new + data[i + len(old):]


def header_field(setter):
    def apply(path, out):
        pe = pefile.PE(path)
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
        pe = pefile.PE(path)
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


def get_plugin_address(value):
    """GetPlugin's entry of the export address table becomes value(image)."""
    def apply(path, out):
        pe = pefile.PE(path)
        exports = pe.DIRECTORY_ENTRY_EXPORT
        ordinal = next(s.ordinal for s in exports.symbols if s.name == b'GetPlugin')
        pe.set_dword_at_rva(exports.struct.AddressOfFunctions + 4 * (ordinal - exports.struct.Base),
                            value(Image(pe.__data__)))
        pe.write(out)
    return apply


def directories_past_the_image(dll):
    """A fault per data directory the DLL has (the security one gives a
    file offset): the directory moved past the end of the image."""
    im = Image(open(dll, 'rb').read())
    return [('%s-directory-past-the-image' % DIRECTORY_NAMES[i].replace(' ', '-'),
             layout_fault(directory_field(i, 0, lambda im: im.image_size + 0x100)), 'load-rule data-directories')
            for i, (_rva, size) in enumerate(im.directories) if size and i != SECURITY]


# name, the fault, the check that must fail
FAULTS = [
    ('subsystem-console', header_field(lambda pe: setattr(pe.OPTIONAL_HEADER, 'Subsystem', 3)), 'subsystem-gui'),
    ('subsystem-version-5.1', header_field(lambda pe: setattr(pe.OPTIONAL_HEADER, 'MinorSubsystemVersion', 1)),
     'subsystem-version'),
    ('os-version-5', header_field(lambda pe: setattr(pe.OPTIONAL_HEADER, 'MajorOperatingSystemVersion', 5)),
     'os-version'),
    ('no-nx', header_field(set_dll_characteristics(0x0100, False)), 'nx-compatible'),
    ('no-seh', header_field(set_dll_characteristics(0x0400, True)), 'exception-handlers'),
    ('export-renamed', bytes_fault(b'?IsNil@AIVariable@S3DX@@QBE_NXZ', b'?IsNul@AIVariable@S3DX@@QBE_NXZ'), 'exports'),
    ('export-lost-const', bytes_fault(b'?IsNil@AIVariable@S3DX@@QBE_NXZ', b'?IsNil@AIVariable@S3DX@@QAE_NXZ'),
     'exports'),
    ('entry-decorated', bytes_fault(b'\0GetPlugin\0', b'\0GetPlugim\0'), 'entry-point'),
    ('import-renamed', bytes_fault(b'\0strtod\0', b'\0strtok\0'), 'imports api-ms-win-crt-convert-l1-1-0.dll'),
    ('import-library-renamed', bytes_fault(b'api-ms-win-crt-convert-l1-1-0.dll', b'api-ms-win-crt-convert-l1-1-1.dll'),
     'imported-libraries'),
    ('manifest-level', bytes_fault(b"level='asInvoker'", b"level='asInvokes'"), 'manifest-execution-level'),
    ('manifest-trust-asm.v1', bytes_fault(b'"urn:schemas-microsoft-com:asm.v3"', b'"urn:schemas-microsoft-com:asm.v1"'),
     'manifest-trust-info'),
    ('manifest-not-xml', bytes_fault(b'</trustInfo>', b'</trustInfX>'), 'manifest-xml'),
    ('data-object-zero', zero_object(b'?cache@S3DX@@3UCachePackage@AIEngineAPI@1@A', 24), 'engine-object cache'),
    # What the loader refuses (tools/pe/rules.py), each rule once.
    ('17-data-directories', layout_fault(optional_field(92, '<I', lambda im: 17)), 'load-rule headers'),
    ('0xffff-sections', layout_fault(lambda data, im: struct.pack_into('<H', data, im.pe_offset + 6, 0xffff)),
     'load-rule section-table'),
    ('file-alignment-3', layout_fault(optional_field(36, '<I', lambda im: 3)), 'load-rule alignment'),
    ('headers-past-the-end', layout_fault(optional_field(60, '<I', lambda im: im.size + 0x200)),
     'load-rule header-size'),
    ('rdata-off-alignment', layout_fault(section_field('.rdata', 12, lambda im: section(im, '.rdata').address + 0x10)),
     'load-rule section-layout'),
    ('cut-at-last-section', layout_fault(cut_at_last_section), 'load-rule section-data'),
    ('text-raw-data-past-the-end', layout_fault(section_field('.text', 20, lambda im: im.size)), 'load-rule section-data'),
    ('entry-point-in-rdata', layout_fault(optional_field(16, '<I', lambda im: section(im, '.rdata').address)),
     'load-rule entry-point'),
    ('export-directory-past-the-image', layout_fault(optional_field(96, '<I', lambda im: im.image_size + 0x100)),
     'load-rule data-directories'),
    ('import-directory-at-0xff', layout_fault(optional_field(104, '<I', lambda im: 0xff)), 'load-rule data-directories'),
    ('import-thunks-past-the-image', layout_fault(first_import_thunks_outside), 'load-rule imports'),
    ('relocation-of-unknown-type', layout_fault(relocation_of_unknown_type), 'load-rule base-relocations'),
    ('relocation-block-of-0-bytes', layout_fault(first_relocation_block_of_0_bytes), 'load-rule base-relocations'),
    ('thread-storage-in-the-headers', layout_fault(thread_storage_in_the_headers), 'load-rule data-directories'),
    # What Wine cannot load, though the loader's reading of the file finds nothing amiss.
    ('text-without-file-data', layout_fault(section_field('.text', 16, lambda im: 0)), 'load-rule entry-point'),
    ('image-base-0x12345', layout_fault(optional_field(28, '<I', lambda im: 0x12345)), 'load-rule image-base'),
    ('image-base-past-4-GiB', layout_fault(optional_field(28, '<I', lambda im: 0xffff0000)), 'load-rule image-base'),
    ('image-base-0', layout_fault(optional_field(28, '<I', lambda im: 0)), 'load-rule base-relocations'),
    ('image-base-0xfff00000', layout_fault(optional_field(28, '<I', lambda im: 0xfff00000)),
     'load-rule base-relocations'),
    ('rdata-without-access', layout_fault(section_field('.rdata', 36, lambda im: 0)), 'load-rule section-access'),
    ('data-without-access', layout_fault(section_field('.data', 36, lambda im: 0)), 'load-rule section-access'),
    ('import-without-lookup-table', layout_fault(import_without_lookup_table), 'load-rule imports'),
    ('get-plugin-past-the-image', get_plugin_address(lambda im: im.image_size + 0x100), 'load-rule exports'),
    ('get-plugin-into-data', get_plugin_address(lambda im: section(im, '.data').address), 'load-rule exports'),
]


def run_check(path, manifest):
    """(exit status, the names of the checks that failed, the output)."""
    return failed_checks([HOST, '--json', '--file-checks', '--manifest', manifest, path])


def run_both(path, manifest, caught_by):
    """run_check, and for a fault of a load rule the host run's refusal too
    (files.host_refusal): a file the file check refuses is never observed."""
    checked = run_check(path, manifest)
    rule = caught_by[len('load-rule '):] if caught_by.startswith('load-rule ') else None
    return checked, rule, rule and host_refusal([HOST, path], rule)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    dll, manifest, scratch = sys.argv[1:]
    os.makedirs(scratch, exist_ok=True)
    r = Tally()
    status, failed, output = run_check(dll, manifest)
    r.check('good-file-passes', status == 0 and not failed, output)
    faults = FAULTS + [f for f in directories_past_the_image(dll) if f[0] not in [g[0] for g in FAULTS]]
    planted = {caught_by[len('load-rule '):] for _n, _f, caught_by in faults}
    r.check('every-load-rule-planted', planted >= {r.name for r in RULES},
            'no fault for %s' % sorted({r.name for r in RULES} - planted))
    paths = []
    for name, fault, _caught_by in faults:
        paths.append(os.path.join(scratch, name + '.dll'))
        fault(dll, paths[-1])
    # The checks are separate processes, so threads run them side by side;
    # the results are reported in the table's order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        runs = list(pool.map(lambda row: run_both(row[0], manifest, row[1]), zip(paths, [f[2] for f in faults])))
    for (name, _fault, caught_by), ((status, failed, output), rule, refusal) in zip(faults, runs):
        r.check(name, status == 1 and caught_by in failed, 'want a failure of %r, got:\n%s' % (caught_by, output))
        if rule:
            r.check(name + ' (host run)', not refusal, refusal)
    sys.exit(r.finish())


if __name__ == '__main__':
    main()
