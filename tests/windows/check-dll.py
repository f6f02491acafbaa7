#!/usr/bin/python3
"""Reads Lerpwork.dll as the host's loader does and compares it with what the
Windows deliverable must be: format and headers, imports, the manifest (as
XML, with build/windows/module.manifest), the engine package objects laid
down in the file, and the export table, whose names are compared as
demangled signatures (llvm-undname) with the list below, written from the
export families of the class declarations.

usage: check-dll.py [--any-plugin] LERPWORK.DLL MANIFEST
Prints one line per named check and a count (host/report.py); exit status 1
when any failed.

With --any-plugin it checks only what holds for every plug-in that the build
function (build/plugin.cmake) makes, Lerpwork's or another's: the format and
headers, the manifest, the host's entry points (GetPlugin under its plain
name, and exactly one GUID_<plug-in>::__pS3DXEAPIMI), and that every import
is a function of a run-time library that the Windows build imports from
(build/windows/lib/*.def). The engine package constants come from the SDK's list,
through host/lists.py (tools/ must be on the module path; the test sets
PYTHONPATH)."""

import glob
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

import engine_split
from host import lists
from host.backends import plugin_name
from host.report import Report

# The import definitions of the run-time libraries the Windows build links against.
IMPORT_DEFINITIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'build', 'windows', 'lib', '*.def')

# ---------------------------------------------------------------------------
# The expected export table, as llvm-undname writes the signatures.

V = 'class S3DX::AIVariable'
SCALARS = ['signed char', 'unsigned char', 'short', 'unsigned short', 'int', 'unsigned int', 'float']
OPERANDS = [V + ' const &'] + SCALARS                 # the eight right operands
CONSTRUCTED = SCALARS + ['char const *', 'void const *', 'bool']


def member(access, result, name, params, const=False, static=False, virtual=False, cls='S3DX::AIVariable'):
    convention = '__cdecl' if static else '__thiscall'
    prefix = access + ': ' + ('static ' if static else '') + ('virtual ' if virtual else '')
    return (prefix + (result + ' ' if result else '') + convention + ' ' + cls + '::' + name
            + '(' + (', '.join(params) if params else 'void') + ')' + (' const' if const else ''))


def expected_exports():
    e = ['GetPlugin']
    # S3DX::AIVariable: constructors, assignments, operators, conversions.
    e += [member('public', '', 'AIVariable', [])]
    e += [member('public', '', 'AIVariable', [t]) for t in CONSTRUCTED]
    e += [member('public', V + ' &', 'operator=', [t]) for t in [V + ' const &'] + CONSTRUCTED]
    for op in ['<<', '+', '-', '*', '/']:
        e += [member('public', V, 'operator' + op, [t], const=True) for t in OPERANDS]
    for op in ['<', '<=', '>', '>=']:
        e += [member('public', 'bool', 'operator' + op, [t], const=True) for t in OPERANDS]
    for op in ['+=', '-=', '*=', '/=']:
        e += [member('public', V + ' &', 'operator' + op, [t]) for t in OPERANDS]
    for op in ['==', '!=']:
        e += [member('public', 'bool', 'operator' + op, [t], const=True) for t in OPERANDS + ['char const *', 'bool']]
    e += [member('public', V, 'operator-', [], const=True),
          member('public', V, 'operator+', [], const=True),
          member('public', 'bool', 'operator!', [], const=True)]
    e += [member('public', t, 'operator ' + t, [], const=True) for t in SCALARS + ['bool']]
    # Named members of S3DX::AIVariable.
    T = 'enum S3DX::AIVariable::Type'
    e += [member('public', 'bool', 'CanConvertToNumber', [], const=True),
          member('public', 'bool', 'CanConvertToString', [], const=True),
          member('public', 'bool', 'CheckType', [T], const=True),
          member('public', V, 'Concat', [V + ' const &', V + ' const &'], static=True),
          member('private', 'char const *', 'FloatToString', ['float'], const=True),
          member('public', 'bool', 'GetBooleanValue', [], const=True),
          member('public', 'void const *', 'GetHandleValue', [], const=True),
          member('public', 'float', 'GetNumberValue', [], const=True),
          member('public', 'char *', 'GetStringPoolBuffer', ['unsigned int'], static=True),
          member('public', 'char const *', 'GetStringValue', [], const=True),
          member('public', T, 'GetType', [], const=True)]
    e += [member('public', 'bool', 'Is' + n, [], const=True) for n in ['Boolean', 'Handle', 'Nil', 'Number', 'String']]
    e += [member('public', 'void', 'SetBooleanValue', ['bool']),
          member('public', 'void', 'SetHandleValue', ['void const *']),
          member('public', 'void', 'SetNil', []),
          member('public', 'void', 'SetNumberValue', ['float']),
          member('public', 'void', 'SetStringValue', ['char const *']),
          member('private', 'void', 'SetType', [T]),
          member('private', 'float', 'StringToFloat', ['char const *'], const=True),
          member('private', 'bool', 'StringToFloat', ['char const *', 'float *'], const=True)]
    e += ['private: static char *S3DX::AIVariable::pStringPool',
          'private: static unsigned int S3DX::AIVariable::iStringPoolSize',
          'private: static unsigned int S3DX::AIVariable::iStringPoolCursor']
    # S3DX::Plugin.
    P, PC = 'class S3DX::Plugin', 'S3DX::Plugin'
    e += [member('public', '', 'Plugin', [], cls=PC),
          member('public', '', 'Plugin', [P + ' const &'], cls=PC),
          member('public', '', '~Plugin', [], virtual=True, cls=PC),
          member('public', P + ' &', 'operator=', [P + ' const &'], cls=PC),
          "const S3DX::Plugin::`vftable'"]
    e += [member('public', 'void', n, ['void *'], virtual=True, cls=PC)
          for n in ['SetJavaVM', 'SetDirect3DDevice', 'SetXAudio2', 'SetNaClModuleInstance']]
    e += [member('public', 'void', 'OnEngineEvent', ['unsigned int', 'unsigned int', V + ' *'], virtual=True, cls=PC),
          member('public', 'unsigned int', 'GetAudioBackendCount', [], const=True, virtual=True, cls=PC),
          member('public', 'class S3DX::AudioBackend *', 'GetAudioBackendAt', ['unsigned int'], virtual=True, cls=PC)]
    # S3DX::AIEngineAPI and Lerpwork::__AIEngineAPI.
    A, AC = 'class S3DX::AIEngineAPI', 'S3DX::AIEngineAPI'
    e += [member('public', '', 'AIEngineAPI', [], cls=AC),
          member('public', '', 'AIEngineAPI', [A + ' const &'], cls=AC),
          member('public', '', '~AIEngineAPI', [], virtual=True, cls=AC),
          member('public', A + ' &', 'operator=', [A + ' const &'], cls=AC),
          "const S3DX::AIEngineAPI::`vftable'"]
    L, LC = 'class Lerpwork::__AIEngineAPI', 'Lerpwork::__AIEngineAPI'
    callback = 'int (__cdecl *)(int, class S3DX::AIVariable const *, class S3DX::AIVariable *)'
    e += [member('public', '', '__AIEngineAPI', [], cls=LC),
          member('public', '', '__AIEngineAPI', [L + ' const &'], cls=LC),
          member('public', '', '__AIEngineAPI', [L + ' &&'], cls=LC),
          member('public', '', '~__AIEngineAPI', [], virtual=True, cls=LC),
          member('public', L + ' &', 'operator=', [L + ' const &'], cls=LC),
          member('public', L + ' &', 'operator=', [L + ' &&'], cls=LC),
          member('public', 'void', 'RegisterCallback', ['unsigned int', callback], virtual=True, cls=LC),
          "const Lerpwork::__AIEngineAPI::`vftable'"]
    e += ['class S3DX::AIEngineAPI *GUID_Lerpwork::__pS3DXEAPIMI']
    e += ['struct S3DX::AIEngineAPI::%sPackage S3DX::%s' % (o[0].upper() + o[1:], o) for o in ENGINE_OBJECTS]
    return e


ENGINE_OBJECTS = [e['object'] for e in lists.engine_objects()]

# Laid down as initialised data in the file; the others are filled at load.
DATA_OBJECTS = set(engine_split.DATA_OBJECTS)
FILLED_AT_LOAD = engine_split.FILLED_AT_LOAD

EXPECTED_IMPORTS = {
    'VCRUNTIME140.dll': {'memcpy', 'memmove', '_purecall', '__CxxFrameHandler3', '_CxxThrowException'},
    'api-ms-win-crt-runtime-l1-1-0.dll': {'_initialize_onexit_table', '_register_onexit_function',
                                          '_execute_onexit_table'},
    'api-ms-win-crt-heap-l1-1-0.dll': {'malloc', 'free'},
    'api-ms-win-crt-stdio-l1-1-0.dll': {'__stdio_common_vsprintf'},
    'api-ms-win-crt-convert-l1-1-0.dll': {'strtod'},
    'KERNEL32.dll': {'GetSystemTimeAsFileTime', 'GetCurrentProcessId', 'GetCurrentThreadId',
                     'QueryPerformanceCounter'},
}


def demangle(names):
    """The names as llvm-undname writes them; a plain name stays as it is, a
    name it cannot read becomes None."""
    mangled = [n for n in names if n.startswith('?')]
    out = subprocess.run(['llvm-undname-19'] + mangled, capture_output=True, text=True).stdout.split('\n')
    # For each name: the name itself, its demangled form (empty on error), a blank line.
    readable = {}
    i = 0
    for n in mangled:
        while i < len(out) and out[i] != n:
            i += 1
        readable[n] = out[i + 1] if i + 1 < len(out) and out[i + 1] else None
        i += 1
    return [readable[n] if n.startswith('?') else n for n in names]


def engine_values():
    """The members of every engine package object with constants, from the
    SDK's list: the 8 bytes of each variable as the file lays it down."""
    return {e['object']: [b'\x01\0\0\0' + struct.pack('<I', bits) if kind == 'number' else b'\0' * 8
                          for kind, bits in e['members']]
            for e in lists.engine_objects() if e['members']}


ASSEMBLY = '{urn:schemas-microsoft-com:asm.v1}'
TRUST = '{urn:schemas-microsoft-com:asm.v3}'


def xml_shape(element):
    """An element as its namespace-qualified tag, attributes, text and
    children, whitespace between elements left out."""
    return (element.tag, sorted(element.attrib.items()), (element.text or '').strip(),
            [xml_shape(child) for child in element])


def check_manifest(r, data, manifest_path):
    """The embedded manifest: our file's XML, an asInvoker request without
    uiAccess in the trustInfo of the asm.v3 namespace, as the platform's
    linker writes it."""
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as e:
        r.check('manifest-xml', False, 'not well-formed XML (%s)' % e)
        return
    r.check('manifest-xml', True)
    r.check('manifest-is-ours', xml_shape(root) == xml_shape(ElementTree.parse(manifest_path).getroot()),
            'not %s as XML: %r' % (manifest_path, data.decode('latin-1')))
    r.check('manifest-assembly', root.tag == ASSEMBLY + 'assembly' and root.attrib.get('manifestVersion') == '1.0',
            'not an assembly of the asm.v1 namespace, version 1.0: %s %s' % (root.tag, root.attrib))
    trust = [el.tag for el in root.iter() if el.tag.endswith('trustInfo')]
    r.check('manifest-trust-info', trust == [TRUST + 'trustInfo'], 'trustInfo elements: %s' % trust)
    levels = [(el.tag, el.attrib) for el in root.iter() if el.tag.endswith('requestedExecutionLevel')]
    r.check('manifest-execution-level',
            levels == [(TRUST + 'requestedExecutionLevel', {'level': 'asInvoker', 'uiAccess': 'false'})],
            'requests %s' % levels)


def importable():
    """{library name in lower case: (its name, {function})} of the run-time
    libraries the Windows build imports from, read from their definition
    files; a stdcall function's @N is not part of the name it is imported by."""
    found = {}
    for path in sorted(glob.glob(IMPORT_DEFINITIONS)):
        library, functions, exports = None, set(), False
        with open(path) as f:
            for line in f:
                words = line.split(';')[0].split()
                if not words:
                    continue
                if words[0] == 'LIBRARY':
                    library = words[1]
                elif words[0] == 'EXPORTS':
                    exports = True
                elif exports:
                    functions.add(words[0].split('@')[0])
        if library:
            found[library.lower()] = (library, functions)
    return found


def check_supported_imports(r, imports):
    """Every imported library is one the build imports from, and every
    function one its definition file lists: a DLL that imports anything else
    needs something on the target machine that this project does not know
    it provides."""
    supported = importable()
    r.check('import-definitions', supported, 'no definition file matches %s' % IMPORT_DEFINITIONS)
    unknown = sorted(dll for dll in imports if dll.lower() not in supported)
    r.check('imported-libraries-supported', not unknown,
            'imports from %s, which the Windows build does not import from (build/windows/lib/*.def)' % unknown)
    stray = ['%s from %s' % (sorted(functions - supported[dll.lower()][1]), dll)
             for dll, functions in sorted(imports.items())
             if dll.lower() in supported and functions - supported[dll.lower()][1]]
    r.check('imported-functions-supported', not stray,
            'imports %s, not in the library\'s definition file' % '; '.join(stray))


def check_entry_points(r, names):
    """What the host looks up by name: GetPlugin, and the plug-in's engine
    table pointer GUID_<plug-in>::__pS3DXEAPIMI, of which there is one."""
    r.check('entry-point', 'GetPlugin' in names, 'GetPlugin is not exported under its plain name')
    tables = [n for n in names if '__pS3DXEAPIMI' in n]
    r.check('engine-table-pointer', plugin_name(names) is not None,
            'exports %s, not one GUID_<plug-in>::__pS3DXEAPIMI' % (tables or 'none'))


def check(r, path, manifest_path, any_plugin=False):
    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER

    # Format and headers.
    r.check('machine-i386', fh.Machine == 0x14c, 'machine 0x%x' % fh.Machine)
    r.check('pe32', oh.Magic == 0x10b, 'optional header magic 0x%x' % oh.Magic)
    r.check('dll', fh.Characteristics & 0x2000, 'characteristics 0x%04x' % fh.Characteristics)
    r.check('32-bit-machine', fh.Characteristics & 0x0100, 'characteristics 0x%04x' % fh.Characteristics)
    r.check('relocations-kept', not fh.Characteristics & 0x0001, 'relocations stripped')
    r.check('subsystem-gui', oh.Subsystem == 2, 'subsystem %d' % oh.Subsystem)
    r.check('subsystem-version', (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion) == (6, 0),
            '%d.%d' % (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion))
    r.check('os-version', (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion) == (6, 0),
            '%d.%d' % (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion))
    r.check('nx-compatible', oh.DllCharacteristics & 0x0100, 'DLL characteristics 0x%04x' % oh.DllCharacteristics)
    r.check('exception-handlers', not oh.DllCharacteristics & 0x0400,
            'the DLL claims to have no exception handlers (NO_SEH)')
    reloc = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_BASERELOC']]
    r.check('base-relocations', reloc.VirtualAddress and reloc.Size, 'no base relocation table')

    # Imports.
    imports = {}
    for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', []):
        imports[entry.dll.decode()] = {i.name.decode() if i.name else '#%d' % i.ordinal for i in entry.imports}
    if any_plugin:
        check_supported_imports(r, imports)
    else:
        r.check('imported-libraries', set(imports) == set(EXPECTED_IMPORTS),
                'missing %s, unexpected %s' % (sorted(set(EXPECTED_IMPORTS) - set(imports)),
                                               sorted(set(imports) - set(EXPECTED_IMPORTS))))
        for dll in sorted(set(imports) | set(EXPECTED_IMPORTS)):
            got, want = imports.get(dll, set()), EXPECTED_IMPORTS.get(dll, set())
            r.check('imports ' + dll, got == want, 'missing %s, unexpected %s' % (sorted(want - got), sorted(got - want)))

    # Resources: one manifest (type 24, id 2, language 1033), nothing else.
    leaves = []
    resources = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE') else []
    for rtype in resources:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                leaves.append((rtype.id, rid.id, lang.id, pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)))
    r.check('resources', [leaf[:3] for leaf in leaves] == [(24, 2, 1033)],
            'resources %s, not one manifest (24, 2, 1033)' % [leaf[:3] for leaf in leaves])
    manifests = [leaf[3] for leaf in leaves if leaf[0] == 24]
    if manifests:
        check_manifest(r, manifests[0], manifest_path)

    # Export directory.
    exports = getattr(pe, 'DIRECTORY_ENTRY_EXPORT', None)
    if any_plugin:
        check_entry_points(r, [s.name.decode('latin-1') for s in exports.symbols if s.name] if exports else [])
        return
    r.check('export-name', pe.get_string_at_rva(exports.struct.Name) == b'Lerpwork.dll',
            'the export directory names %r' % pe.get_string_at_rva(exports.struct.Name))
    symbols = list(exports.symbols)
    names = [s.name.decode() if s.name else None for s in symbols]
    r.check('exports-named', None not in names, 'an export has no name')
    r.check('no-forwarders', not any(s.forwarder for s in symbols), 'an export is a forwarder')
    r.check('ordinals-named',
            exports.struct.Base == 1 and exports.struct.NumberOfFunctions == len(symbols) == exports.struct.NumberOfNames,
            'ordinal base %d, %d functions, %d names' % (exports.struct.Base, exports.struct.NumberOfFunctions,
                                                         exports.struct.NumberOfNames))
    by_ordinal = [s.name for s in sorted(symbols, key=lambda s: s.ordinal)]
    r.check('ordinals-without-gaps',
            [s.ordinal for s in sorted(symbols, key=lambda s: s.ordinal)] == list(range(1, len(symbols) + 1)),
            'ordinals are not 1 to %d' % len(symbols))
    r.check('ordinals-in-name-order', by_ordinal == sorted(by_ordinal), 'ordinals do not follow the names')
    r.check('entry-point', 'GetPlugin' in names, 'GetPlugin is not exported under its plain name')

    decorated = [n for n in names if n]
    signatures = demangle(decorated)
    want = expected_exports()
    r.check('expected-list', len(want) == len(set(want)) == 246,
            'the expected list holds %d distinct signatures, not 246' % len(set(want)))
    r.check('exports-demangle', None not in signatures, 'an export name does not demangle')
    missing, extra = sorted(set(want) - set(signatures)), sorted(set(signatures) - set(want))
    r.check('exports', not missing and not extra, 'missing %s, unexpected %s' % (missing, extra))

    # The engine package objects in the file: the data ones hold their values,
    # the others are zero storage that the initialiser fills.
    values = engine_values()
    address = {s.name.decode(): s.address for s in symbols if s.name}
    for obj in ENGINE_OBJECTS:
        name = '?%s@S3DX@@3U%sPackage@AIEngineAPI@1@A' % (obj, obj[0].upper() + obj[1:])
        members = values.get(obj, [])
        if name not in address or not members:
            continue
        raw = pe.get_data(address[name], 8 * len(members))
        file_image = bytes(raw) + b'\0' * (8 * len(members) - len(raw))
        if obj in DATA_OBJECTS:
            r.check('engine-object ' + obj, file_image == b''.join(members),
                    'S3DX::%s does not hold its constants as initialised data' % obj)
        else:
            r.check('engine-object ' + obj, not any(file_image), 'S3DX::%s is not zero storage, filled at load' % obj)
    r.check('engine-objects-split', set(values) == DATA_OBJECTS | set(FILLED_AT_LOAD),
            'the packages with constants are %s' % sorted(values))


def main():
    arguments = sys.argv[1:]
    any_plugin = arguments[:1] == ['--any-plugin']
    if any_plugin:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit(__doc__)
    r = Report()
    check(r, arguments[0], arguments[1], any_plugin)
    sys.exit(r.finish())


if __name__ == '__main__':
    main()
