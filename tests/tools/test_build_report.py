#!/usr/bin/python3
"""Runs tools/build-report on a planted build tree and requires its outcome.

  test_build_report.py CASE --report BUILD-REPORT --library LIB... --tool PATH...
                       [--fixtures DIR]... [--sample LIB... --sample-lists DIR] --work DIR

Each case plants a tree in the work directory: every deliverable is a copy
of a real library (a --library: the one of the deliverable's extension, or
of the one the case names), of a fixture plug-in (DIR/broken-NAME with the
deliverable's extension) or of the sample plug-in (the --sample of the
deliverable's extension; its lists are --sample-lists), edited where the
case says so, with what the build wrote of the library's install name
(FILE.install-name.json) beside it, and with the --tool paths (the probes
and what they run with) linked into the preset's tools/ as a real build tree
has them. Wine runs in the one prefix of the user's cache (host/wine.py),
wherever the planted probe lies. The report must end with the case's exit status, print lines
matching each of the case's patterns, fit one screen, and leave exactly the
listed files.

The deliverables' file checks are those of tools/deliverables.txt, which the
report reads, and for any other DLL or Mach-O file the file check of any
plug-in; tools/ is put on the module path for the edits.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys

import macho

SCREEN_LINES = 30

# tree: deliverable -> 'real' (the --library of the deliverable's extension),
# 'real.EXT' (the one of extension .EXT), 'sample', a fixture defect, or None
# (not planted).
# edits: deliverable -> the edit (EDITS) made to its copy.
# arguments: more arguments of the report; <SAMPLE-LISTS> stands for the
# sample's source tree.
# In patterns, <ALL> stands for the number of host checks that the Linux
# backend judges (the host checks lerpwork-host --list-checks lists, less the ones that
# need an observation only the emulated Mac makes), <ALL-1> for one less,
# <UNOBSERVED> for the skips of those others as the table shows them, and
# {row NAME} for the row number of the function NAME (host/lists.py, beside
# the report step).
# records: deliverable -> fields that replace those of the install-name
# record the build wrote next to its library.
# stale: files planted before the run that must be gone after it.
CASES = {
    'passing': {
        'tree': {'linux-x64/Lerpwork.so': 'real', 'linux-x86/Lerpwork.so': 'none'},
        'status': 0,
        'patterns': [r'linux-x64/Lerpwork\.so +ELF 64-bit +[\d,]+ bytes +none +<ALL> passed, 0 failed, 0 crashed<UNOBSERVED>'
                     r' +equals the others',
                     r'linux-x86/Lerpwork\.so +ELF 64-bit .* +equals the others',
                     r'^Needs of linux-x64/Lerpwork\.so(, linux-x86/Lerpwork\.so)? +libstdc\+\+\.so\.6 \(.*GLIBCXX_[\d.]+.*\), .*libc\.so\.6 \(GLIBC_[\d.]+\)',
                     r'^OK: 2 deliverables, every file check and host check passed'],
        'absent': [r'Problems:', r'FAILED'],
        'written': ['linux-x64/host-view.txt', 'linux-x64/host-view.json', 'linux-x86/host-view.json', 'script-api.md'],
        'stale': ['view-differences.txt'],
    },
    'failed-check': {
        'tree': {'linux-x64/Lerpwork.so': 'wrong_sdk_version'},
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so +ELF 64-bit .* <ALL-1> passed, 1 failed, 0 crashed<UNOBSERVED> +no other view',
                     r'linux-x64/Lerpwork\.so: sdk-version failed: GetSDKVersion returned 0x01000000, expected 0x02000000',
                     r'^FAILED: linux-x64$'],
        'written': ['linux-x64/host-view.txt', 'linux-x64/host-view.json', 'script-api.md'],
    },
    'crashed-check': {
        'tree': {'linux-x64/Lerpwork.so': 'callback_crash'},
        'status': 1,
        # The careless calls find the same crash, with the call that makes it again.
        'patterns': [r' 1 failed, 3 crashed<UNOBSERVED> ',
                     r'callback-results crashed: "Lerpwork" function row {row pause} \(pause\), called with 0 arguments: the callback crashed',
                     r"careless-calls failed: Lerpwork\.pause\(\) crashed .* \(reproduce: lerpwork-host --call 'Lerpwork\.pause\(\)' \S+\)$",
                     r'^FAILED: linux-x64$'],
        'written': ['linux-x64/host-view.txt', 'linux-x64/host-view.json'],
    },
    'views-differ': {
        'tree': {'a/Lerpwork.so': 'real', 'b/Lerpwork.so': 'none', 'c/Lerpwork.so': 'duplicate_name'},
        'status': 1,
        'patterns': [r'a/Lerpwork\.so .* DIFFERS from c$', r'b/Lerpwork\.so .* DIFFERS from c$',
                     r'c/Lerpwork\.so .* DIFFERS from a, b$',
                     r'a/Lerpwork\.so and c/Lerpwork\.so: views differ',
                     r'\.packages\[2\]\.functions\[{row setDuration}\]\.name: .*"setDuration" != "setDelay"',
                     r'All view differences: .*view-differences\.txt', r'^FAILED: c$'],
        'written': ['view-differences.txt'],
    },
    # No view is shared by more deliverables than another: each is named.
    'views-differ-evenly': {
        'tree': {'a/Lerpwork.so': 'real', 'b/Lerpwork.so': 'real', 'c/Lerpwork.so': 'duplicate_name',
                 'd/Lerpwork.so': 'duplicate_name'},
        'status': 1,
        'patterns': [r'a/Lerpwork\.so .* DIFFERS from c, d$', r'd/Lerpwork\.so .* DIFFERS from a, b$',
                     r'^FAILED: a, b, c, d$'],
    },
    # The deliverables of the list have their file checks run; one that
    # does not end with its count fails the report as a failed check does.
    # A file check that ends before its results: one of the modules it
    # imports stops it (a stand-in for pefile, first on the module path).
    'file-check-unfinished': {
        'tree': {'windows-x86/Lerpwork.dll': 'real.so'},
        'modules': {'pefile': 'raise SystemExit("pefile: stopped before it was read")'},
        'status': 1,
        'patterns': [r'windows-x86/Lerpwork\.dll +ELF 64-bit +[\d,]+ bytes +did not finish +<ALL> passed',
                     r'windows-x86/Lerpwork\.dll: file check: lerpwork-host --file-checks ended with status 1 '
                     r'before its results: pefile: stopped before it was read',
                     r'^File checks: .*windows-x86/file-check\.txt$', r'^FAILED: windows-x86$'],
        'written': ['windows-x86/file-check.txt'],
    },
    # A file that is not what its name says: the file check refuses it, in a
    # failed check that says why.
    'file-check-refused': {
        'tree': {'windows-x86/Lerpwork.dll': 'real.so'},
        'status': 1,
        'patterns': [r'windows-x86/Lerpwork\.dll +ELF 64-bit +[\d,]+ bytes +1 of 1 failed: pe-headers +<ALL> passed',
                     r'windows-x86/Lerpwork\.dll: file check pe-headers failed: no DOS header',
                     r'^File checks: .*windows-x86/file-check\.txt$', r'^FAILED: windows-x86$'],
        'written': ['windows-x86/file-check.txt'],
    },
    # The real DLL and universal file with a name each changed that only the
    # file checks read: every host check passes and the views are equal.
    'file-checks-failed': {
        'tree': {'windows-x86/Lerpwork.dll': 'real', 'macos/Lerpwork.dylib': 'real'},
        'edits': {'windows-x86/Lerpwork.dll': 'export-name', 'macos/Lerpwork.dylib': 'install-name'},
        'status': 1,
        'patterns': [r'windows-x86/Lerpwork\.dll +PE 32-bit +[\d,]+ bytes +1 of \d+ failed: export-name'
                     r' +<ALL> passed, 0 failed, 0 crashed<UNOBSERVED> +equals the others$',
                     r'macos/Lerpwork\.dylib +Mach-O universal \(x86_64, i386\) +[\d,]+ bytes'
                     r' +2 of \d+ failed: x86_64: install-name, i386: install-name +\d+ passed, 0 failed, 0 crashed'
                     r' +equals the others$',
                     r"windows-x86/Lerpwork\.dll: file check export-name failed: the export directory names b'Lerpwerk\.dll'",
                     r"macos/Lerpwork\.dylib: file check x86_64: install-name failed: got \('/usr/local/lib/Lerpwerk\.dylib'",
                     r"macos/Lerpwork\.dylib: file check i386: install-name failed: got \('/usr/local/lib/Lerpwerk\.dylib'",
                     r'^FAILED: windows-x86, macos$'],
        'absent': [r'DIFFERS'],
        'written': ['windows-x86/file-check.txt', 'macos/file-check.txt'],
    },
    'missing': {
        'tree': {'linux-x64/Lerpwork.so': 'real', 'linux-x86/Lerpwork.so': None},
        'status': 1,
        'patterns': [r'linux-x86/Lerpwork\.so +- +- +none +missing', r'^FAILED: linux-x86$'],
        'written': ['linux-x64/host-view.txt'],
        'stale': ['linux-x86/host-view.txt', 'linux-x86/host-view.json'],
    },
    'not-observed': {
        'tree': {'linux-x64/Lerpwork.so': 'no_get_plugin'},
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so +- +- +none +not observed',
                     r'linux-x64/Lerpwork\.so: cannot be observed: .*GetPlugin is not exported$', r'^FAILED: linux-x64$'],
        'stale': ['linux-x64/host-view.txt', 'linux-x64/host-view.json', 'script-api.md'],
    },
    'other-plugin': {
        'tree': {'linux-x64/sample.so': 'sample'},
        'arguments': ['--expect', '<SAMPLE-LISTS>'],
        'status': 0,
        'patterns': [r'linux-x64/sample\.so +ELF 64-bit .* none +<ALL> passed, 0 failed, 0 crashed<UNOBSERVED> +no other view to compare$',
                     r'^Needs of linux-x64/sample\.so +libstdc\+\+\.so\.6 .*libc\.so\.6 \(GLIBC_[\d.]+\)',
                     r'^OK: 1 deliverable,'],
    },
    'calls-passed': {
        'tree': {'linux-x64/sample.so': 'sample'},
        'arguments': ['--expect', '<SAMPLE-LISTS>', '--calls', '<SAMPLE-LISTS>/sample.calls'],
        'status': 0,
        'patterns': [r'linux-x64/sample\.so +ELF 64-bit .* <ALL> passed, 0 failed, 0 crashed<UNOBSERVED> +\d+ passed +no other view',
                     r'^Calls: linux-x64/calls\.txt$', r'^OK: 1 deliverable, .*, every call gave its results$'],
        'written': ['linux-x64/calls.txt'],
    },
    'call-failed': {
        'tree': {'linux-x64/sample.so': 'sample', 'linux-x86/sample.so': None},
        'arguments': ['--expect', '<SAMPLE-LISTS>', '--call', 'sample.nothing(1)'],
        'status': 1,
        'patterns': [r'linux-x64/sample\.so +ELF 64-bit .* passed, 0 failed, 0 crashed<UNOBSERVED> +FAILED +no other view',
                     r'linux-x86/sample\.so +- +- +none +missing +- +-$',
                     r'linux-x64/sample\.so: sample\.nothing\(1\): package "sample" has no function "nothing"$',
                     r'^FAILED: linux-x64, linux-x86$'],
        'stale': ['linux-x86/calls.txt'],
    },
    # Another plug-in's DLL and universal file get the file check of any
    # plug-in, the universal file's with the install name and versions the
    # build recorded; each shows what a machine needs to load it.
    'other-plugin-dll': {
        'tree': {'windows-x86/sample.dll': 'sample'},
        'arguments': ['--expect', '<SAMPLE-LISTS>'],
        'status': 0,
        'patterns': [r'windows-x86/sample\.dll +PE 32-bit +[\d,]+ bytes +\d+ passed +<ALL> passed, 0 failed, 0 crashed'
                     r'<UNOBSERVED> +no other view to compare$',
                     r'^Needs of windows-x86/sample\.dll +Windows 6\.0 or later, a 32-bit process; VCRUNTIME140\.dll, .*KERNEL32\.dll$',
                     r'^File checks: .*windows-x86/file-check\.txt$', r'^OK: 1 deliverable,'],
        'written': ['windows-x86/file-check.txt'],
    },
    'other-plugin-dylib': {
        'tree': {'macos/sample.dylib': 'sample'},
        'arguments': ['--expect', '<SAMPLE-LISTS>'],
        'status': 0,
        'patterns': [r'macos/sample\.dylib +Mach-O universal \(x86_64, i386\) +[\d,]+ bytes +\d+ passed'
                     r' +\d+ passed, 0 failed, 0 crashed +equals the others$',
                     r'^Needs of macos/sample\.dylib +x86_64, i386: macOS 10\.4\.0 or later; /usr/lib/\S+\.dylib \(compatibility [\d.]+\)',
                     r'^OK: 1 deliverable,'],
        'written': ['macos/file-check.txt'],
    },
    # Planted faults in another plug-in's files, each caught by the file
    # check of any plug-in: an import from a library the build does not
    # import from, or of a function its library does not provide; no
    # GetPlugin, no GUID_<plug-in>::__pS3DXEAPIMI; and (macOS) versions
    # other than the build function recorded, and a flat namespace.
    'other-plugin-dll-faults': {
        'tree': {'windows-x86/sample.dll': 'sample', 'entry/sample.dll': 'sample'},
        'edits': {'windows-x86/sample.dll': 'unsupported-dll', 'entry/sample.dll': 'no-entry-points-dll'},
        'status': 1,
        'patterns': [r'windows-x86/sample\.dll .* 1 of \d+ failed: imported-libraries-supported ',
                     r"windows-x86/sample\.dll: file check imported-libraries-supported failed: imports from \['ADVAPI32\.dll'\]",
                     r'entry/sample\.dll .* 3 of \d+ failed: imported-functions-supported, entry-point, \.\.\. ',
                     r"entry/sample\.dll: file check imported-functions-supported failed: imports \['mallod'\] from "
                     r"api-ms-win-crt-heap-l1-1-0\.dll, not in",
                     r'entry/sample\.dll: file check entry-point failed: GetPlugin is not exported under its plain name',
                     r'entry/sample\.dll: file check engine-table-pointer failed: exports none, not one GUID_',
                     r'^FAILED: windows-x86, entry$'],
    },
    'other-plugin-dylib-faults': {
        'tree': {'macos/sample.dylib': 'sample', 'entry/broken-no_get_plugin.dylib': 'no_get_plugin',
                 'flat/sample.dylib': 'sample'},
        'edits': {'macos/sample.dylib': 'unsupported-dylib', 'entry/broken-no_get_plugin.dylib': 'no-table-pointer-dylib',
                  'flat/sample.dylib': 'flat-namespace-dylib'},
        'records': {'macos/sample.dylib': {'compatibility': '1.2.0'}},
        'status': 1,
        'patterns': [r'macos/sample\.dylib .* 6 of \d+ failed: x86_64: install-name, x86_64: dependent-libraries-supported, \.\.\. ',
                     r"macos/sample\.dylib: file check x86_64: install-name failed: got \('/usr/local/lib/sample\.dylib', '1\.0\.0', "
                     r"'1\.0\.0'\), expected \('/usr/local/lib/sample\.dylib', '1\.0\.0', '1\.2\.0'\)",
                     r"macos/sample\.dylib: file check x86_64: dependent-libraries-supported failed: loads \[\('/usr/lib/libc\+\+\.1\.dylib'",
                     r"macos/sample\.dylib: file check x86_64: imports-supported failed: imports \['__ZdlPx from libstdc\+\+'\]",
                     r'entry/broken-no_get_plugin\.dylib .* 4 of \d+ failed: x86_64: entry-point, x86_64: engine-table-pointer, \.\.\. ',
                     r'entry/broken-no_get_plugin\.dylib: file check x86_64: engine-table-pointer failed: exports none',
                     r'flat/sample\.dylib .* 4 of \d+ failed: x86_64: header-flags, x86_64: imports-supported, \.\.\. ',
                     r'flat/sample\.dylib: file check x86_64: header-flags failed: flags 0x18005: want MH_NOUNDEFS, MH_DYLDLINK, MH_TWOLEVEL ',
                     r"flat/sample\.dylib: file check x86_64: imports-supported failed: imports \['\S+ from None'",
                     r'^FAILED: macos, entry, flat$'],
    },
    # A damaged file: what it needs cannot be read, and the report says so
    # and goes on.
    'damaged-file': {
        'tree': {'linux-x64/Lerpwork.so': 'real'},
        'edits': {'linux-x64/Lerpwork.so': 'truncated'},
        'status': 1,
        'patterns': [r'^Needs of linux-x64/Lerpwork\.so +cannot be read: readelf: .*exceeds the size of the file',
                     r'^FAILED: linux-x64$'],
    },
    'probe-passed': {
        'tree': {'linux-x64/Lerpwork.so': 'real'},
        'arguments': ['--probe', '/nonexistent/lerpwork-probe'],
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so: cannot be observed: .*cannot run /nonexistent/lerpwork-probe']
    },
    'build-failed': {
        'tree': {'linux-x64/Lerpwork.so': 'real'},
        'arguments': ['--build-failed', 'linux-x64'],
        'status': 1,
        'patterns': [r'linux-x64/Lerpwork\.so +- +- +none +build failed',
                     r'linux-x64/Lerpwork\.so: the build failed, see .*linux-x64/build\.log', r'^FAILED: linux-x64$'],
        'stale': ['linux-x64/host-view.txt', 'linux-x64/host-view.json'],
    },
}


def rename(data, old, new):
    """Writes `new` over the one `old` in the data; the two are the same length."""
    assert len(old) == len(new) and data.count(old) == 1, (old, data.count(old))
    return data.replace(old, new)


def edit_export_name(data):
    """The name in the DLL's export directory, Lerpwork.dll, as Lerpwerk.dll."""
    import pefile
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXPORT']])
    offset = pe.get_offset_from_rva(pe.DIRECTORY_ENTRY_EXPORT.struct.Name)
    return data[:offset] + rename(data[offset:offset + 13], b'Lerpwork.dll\0', b'Lerpwerk.dll\0') + data[offset + 13:]


def edit_install_name(data):
    """The install name of every slice (its LC_ID_DYLIB), the same length."""
    out = bytearray(data)
    for _label, start, size in macho.fat_slices(data):
        image = macho.Image(data[start:start + size])
        (pos, command_size), = [(pos, n) for cmd, pos, n in image.commands if cmd == macho.LC_ID_DYLIB]
        at = start + pos
        out[at:at + command_size] = rename(bytes(out[at:at + command_size]), b'/usr/local/lib/Lerpwork.dylib\0',
                                           b'/usr/local/lib/Lerpwerk.dylib\0')
    return bytes(out)


def edit_import_library(data):
    """The DLL imports from ADVAPI32.dll what it imported from KERNEL32.dll."""
    import pefile
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_IMPORT']])
    entry, = [e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll == b'KERNEL32.dll']
    offset = pe.get_offset_from_rva(entry.struct.Name)
    return data[:offset] + rename(data[offset:offset + 13], b'KERNEL32.dll\0', b'ADVAPI32.dll\0') + data[offset + 13:]


def edit_no_entry_points_dll(data):
    """The exports GetPlugin and GUID_<plug-in>::__pS3DXEAPIMI renamed, and
    the import of malloc named mallod: names that each occur once."""
    for old, new in ((b'GetPlugin\0', b'GetPlugim\0'), (b'?__pS3DXEAPIMI@', b'?__pS3DXEAPIMJ@'), (b'malloc\0', b'mallod\0')):
        data = rename(data, old, new)
    return data


def edit_no_table_pointer_dylib(data):
    """GUID_<plug-in>::__pS3DXEAPIMI renamed in every slice's symbol table
    and export information."""
    assert data.count(b'pS3DXEAPIMI') >= 2
    return data.replace(b'pS3DXEAPIMI', b'pS3DXEAPIMJ')


def edit_dependent_library(data):
    """Every slice loads /usr/lib/libc++.1.dylib in place of libgcc_s, which
    the run-time table does not list, and imports __ZdlPx from libstdc++,
    which the table does not list for it (its names in the symbol tables and
    the binding information)."""
    assert data.count(b'__ZdlPv\0') >= 2
    data = data.replace(b'__ZdlPv\0', b'__ZdlPx\0')
    out = bytearray(data)
    for _label, start, size in macho.fat_slices(data):
        image = macho.Image(data[start:start + size])
        for cmd, pos, command_size in image.commands:
            at = start + pos
            if cmd == macho.LC_LOAD_DYLIB and b'/usr/lib/libgcc_s.1.dylib\0' in out[at:at + command_size]:
                out[at:at + command_size] = rename(bytes(out[at:at + command_size]), b'/usr/lib/libgcc_s.1.dylib\0',
                                                   b'/usr/lib/libc++.1.dylib\0\0\0')
    return bytes(out)


def edit_flat_namespace(data):
    """Every slice's header without MH_TWOLEVEL: its imports are looked up
    in every loaded library, from none in particular."""
    out = bytearray(data)
    for _label, start, _size in macho.fat_slices(data):
        flags, = struct.unpack_from('<I', out, start + macho.HEADER_FLAGS_OFFSET)
        assert flags & macho.MH_TWOLEVEL
        struct.pack_into('<I', out, start + macho.HEADER_FLAGS_OFFSET, flags & ~macho.MH_TWOLEVEL)
    return bytes(out)


def edit_truncated(data):
    """The file cut before its dynamic section ends."""
    return data[:20000]


EDITS = {'export-name': edit_export_name, 'install-name': edit_install_name, 'unsupported-dll': edit_import_library,
         'no-entry-points-dll': edit_no_entry_points_dll, 'unsupported-dylib': edit_dependent_library,
         'no-table-pointer-dylib': edit_no_table_pointer_dylib, 'flat-namespace-dylib': edit_flat_namespace,
         'truncated': edit_truncated}


def source_library(source, deliverable, a):
    extension = os.path.splitext(deliverable)[1]
    if source == 'sample':
        found = [library for library in a.sample if library.endswith(extension)]
        assert len(found) == 1, 'no single --sample of extension %s' % extension
        return found[0]
    if source.startswith('real'):
        extension = source[len('real'):] or extension
        found = [library for library in a.library if library.endswith(extension)]
        assert len(found) == 1, 'no single --library of extension %s' % extension
        return found[0]
    found = [os.path.join(d, 'broken-%s%s' % (source, extension)) for d in a.fixtures
             if os.path.isfile(os.path.join(d, 'broken-%s%s' % (source, extension)))]
    assert len(found) == 1, 'no single --fixtures directory holds broken-%s%s' % (source, extension)
    return found[0]


def plant(case, work, a):
    shutil.rmtree(work, ignore_errors=True)
    for deliverable, source in case['tree'].items():
        preset_dir = os.path.join(work, os.path.dirname(deliverable))
        os.makedirs(os.path.join(preset_dir, 'tools'))
        for tool in a.tool:
            os.symlink(tool, os.path.join(preset_dir, 'tools', os.path.basename(tool)))
        if source:
            library = source_library(source, deliverable, a)
            with open(library, 'rb') as f:
                data = f.read()
            edit = case.get('edits', {}).get(deliverable)
            with open(os.path.join(work, deliverable), 'wb') as f:
                f.write(EDITS[edit](data) if edit else data)
            if os.path.isfile(library + '.install-name.json'):
                with open(library + '.install-name.json') as f:
                    record = dict(json.load(f), **case.get('records', {}).get(deliverable, {}))
                with open(os.path.join(work, deliverable) + '.install-name.json', 'w') as f:
                    json.dump(record, f)
    for stale in case.get('stale', []):
        with open(os.path.join(work, stale), 'w') as f:
            f.write('left by an earlier run\n')


def main():
    p = argparse.ArgumentParser()
    p.add_argument('case', choices=sorted(CASES))
    for option in ('--report', '--work'):
        p.add_argument(option, required=True)
    p.add_argument('--library', required=True, action='append')
    p.add_argument('--tool', action='append', default=[])
    p.add_argument('--fixtures', action='append', default=[])
    p.add_argument('--sample', action='append', default=[])
    p.add_argument('--sample-lists')
    a = p.parse_args()
    case = CASES[a.case]
    plant(case, a.work, a)

    deliverables = [arg for d in case['tree'] for arg in ('--deliverable', d)]
    environment = dict(os.environ)
    if case.get('modules'):
        modules = os.path.join(a.work, 'modules')
        os.makedirs(modules, exist_ok=True)
        for name, source in case['modules'].items():
            with open(os.path.join(modules, name + '.py'), 'w') as f:
                f.write(source + '\n')
        environment['PYTHONPATH'] = os.pathsep.join(filter(None, [modules, environment.get('PYTHONPATH')]))
    arguments = [arg.replace('<SAMPLE-LISTS>', a.sample_lists or '') for arg in case.get('arguments', [])]
    done = subprocess.run([a.report, a.work] + deliverables + arguments,
                          capture_output=True, text=True, cwd=a.work, env=environment)
    print(done.stdout + done.stderr)
    lines = done.stdout.splitlines()
    problems = []
    if done.returncode != case['status']:
        problems.append('exit status %d, expected %d' % (done.returncode, case['status']))
    if done.stderr:
        problems.append('output on stderr')
    listed = subprocess.run([os.path.join(os.path.dirname(a.report), 'lerpwork-host'), '--list-checks'],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    from host import checks, lists
    # The columns: name, kind, description; the file checks are not host checks.
    host_checks = [line for line in listed if re.split(r'\s{2,}', line)[1] in checks.HOST_KINDS]
    judged = len(host_checks) - len(checks.NEEDS)
    unobserved = ', %d skipped' % len(checks.NEEDS) if checks.NEEDS else ''
    patterns = [lists.expand_rows(pattern.replace('<ALL-1>', str(judged - 1)).replace('<ALL>', str(judged)).replace('<UNOBSERVED>', unobserved))
                for pattern in case['patterns']]
    problems += ['no line matches %r' % pattern for pattern in patterns
                 if not any(re.search(pattern, line) for line in lines)]
    problems += ['a line matches %r' % pattern for pattern in case.get('absent', [])
                 if any(re.search(pattern, line) for line in lines)]
    if len(lines) > SCREEN_LINES:
        problems.append('%d lines, more than a screen' % len(lines))
    problems += ['%s was not written' % f for f in case.get('written', []) if not os.path.isfile(os.path.join(a.work, f))]
    problems += ['%s was left behind' % f for f in case.get('stale', []) if os.path.exists(os.path.join(a.work, f))]
    for problem in problems:
        print('FAIL: ' + problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
