"""The file checks of a Windows DLL: it is read as the host's loader reads
it, first the rules by which the loader refuses a file (pe.RULES, a
check each; a file that breaks one is read no further), then format and
headers, imports, the manifest (as XML, with build/windows/module.manifest),
and, of this project's Lerpwork.dll, the export table, whose names are
compared as demangled signatures (llvm-undname) with the list below, written
from the export families of the class declarations, and the engine package
objects laid down in the file (engine_split.py).

Of any plug-in (--any-plugin) it checks what holds for every plug-in the
build function (build/plugin.cmake) makes: format and headers, the manifest,
the host's entry points (GetPlugin under its plain name, and exactly one
GUID_<plug-in>::__pS3DXEAPIMI), and that every import is a function of a
run-time library that the Windows build imports from
(build/windows/lib/*.def)."""

import functools
import glob
import os
import struct
import subprocess
import xml.etree.ElementTree as ElementTree
from collections.abc import Callable
from types import ModuleType
from typing import Any

from pe import RULES, Image, PEError, Problem, load_problems, refusal_text
from pe.format import (BASE_RELOCATION, DLL_MANIFEST_ID, IMAGE_DLLCHARACTERISTICS_NO_SEH,
                       IMAGE_DLLCHARACTERISTICS_NX_COMPAT, IMAGE_FILE_32BIT_MACHINE, IMAGE_FILE_DLL,
                       IMAGE_FILE_MACHINE_I386, IMAGE_FILE_RELOCS_STRIPPED, IMAGE_SUBSYSTEM_WINDOWS_GUI, LANGUAGE_EN_US,
                       PE32, RT_MANIFEST)

from .. import lists
from ..backends import plugin_name
from .base import Outcome, check
from .file_base import OptionError, Refused

PE, OWN, ANY = 'file:pe', 'file:pe:lerpwork', 'file:pe:any'

# The build's files the checks compare with.
MANIFEST = os.path.join(lists.ROOT, 'build', 'windows', 'module.manifest')
IMPORT_DEFINITIONS = os.path.join(lists.ROOT, 'build', 'windows', 'lib', '*.def')
# The one resource a DLL of the build holds: (type, id, language) of its manifest.
MANIFEST_RESOURCE = (RT_MANIFEST, DLL_MANIFEST_ID, LANGUAGE_EN_US)

# ---------------------------------------------------------------------------
# The expected export table, as llvm-undname writes the signatures.

V = 'class S3DX::AIVariable'
SCALARS = ['signed char', 'unsigned char', 'short', 'unsigned short', 'int', 'unsigned int', 'float']
OPERANDS = [V + ' const &'] + SCALARS                 # the eight right operands
CONSTRUCTED = SCALARS + ['char const *', 'void const *', 'bool']
EXPECTED_EXPORT_COUNT = 246


def member(access: str, result: str, name: str, params: list[str], const: bool = False, static: bool = False,
           virtual: bool = False, cls: str = 'S3DX::AIVariable') -> str:
    convention = '__cdecl' if static else '__thiscall'
    prefix = access + ': ' + ('static ' if static else '') + ('virtual ' if virtual else '')
    return (prefix + (result + ' ' if result else '') + convention + ' ' + cls + '::' + name
            + '(' + (', '.join(params) if params else 'void') + ')' + (' const' if const else ''))


def expected_exports() -> list[str]:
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
    e += ['struct S3DX::AIEngineAPI::%sPackage S3DX::%s' % (o[0].upper() + o[1:], o) for o in engine_objects()]
    return e


def engine_objects() -> list[str]:
    return [e['object'] for e in lists.engine_objects()]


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


def demangle(names: list[str]) -> list[str | None]:
    """The names as llvm-undname writes them; a plain name stays as it is, a
    name it cannot read becomes None."""
    mangled = [n for n in names if n.startswith('?')]
    out = subprocess.run(['llvm-undname-19'] + mangled, capture_output=True, text=True, encoding='latin-1').stdout.split('\n')
    # For each name: the name itself, its demangled form (empty on error), a blank line.
    readable = {}
    i = 0
    for n in mangled:
        while i < len(out) and out[i] != n:
            i += 1
        readable[n] = out[i + 1] if i + 1 < len(out) and out[i + 1] else None
        i += 1
    return [readable[n] if n.startswith('?') else n for n in names]


def engine_values() -> dict[str, list[bytes]]:
    """The members of every engine package object with constants, from the
    SDK's list: the 8 bytes of each variable as the file lays it down."""
    return {e['object']: [b'\x01\0\0\0' + struct.pack('<I', bits) if kind == 'number' else b'\0' * 8
                          for kind, bits in e['members']]
            for e in lists.engine_objects() if e['members']}


ASSEMBLY = '{urn:schemas-microsoft-com:asm.v1}'
TRUST = '{urn:schemas-microsoft-com:asm.v3}'


def xml_shape(element: ElementTree.Element) -> tuple:
    """An element as its namespace-qualified tag, attributes, text and
    children, whitespace between elements left out."""
    return (element.tag, sorted(element.attrib.items()), (element.text or '').strip(),
            [xml_shape(child) for child in element])


def importable() -> dict[str, tuple[str, set[str]]]:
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


class PEFile:
    """What the checks read of one DLL, each part read once when first asked for."""

    def __init__(self, path: str, data: bytes, manifest: str | None, pefile: ModuleType) -> None:
        self.path, self.data, self.pefile = path, data, pefile
        self.manifest_path = manifest or MANIFEST
        # A refusal the load rules found, which ends their stage.
        self.refusal: Refused | None = None

    def refusal_for(self, e: Exception) -> Refused:
        return Refused(str(e).strip("'"))

    @functools.cached_property
    def image(self) -> Image:
        return Image(self.data)

    @functools.cached_property
    def load_problems(self) -> list[Problem]:
        return load_problems(self.image)

    @functools.cached_property
    def pe(self) -> Any:
        try:
            return self.pefile.PE(data=self.data)
        except self.pefile.PEFormatError as e:
            raise Refused(str(e).strip("'"))

    @functools.cached_property
    def imports(self) -> dict[str, set[str]]:
        found = {}
        for entry in getattr(self.pe, 'DIRECTORY_ENTRY_IMPORT', []):
            found[entry.dll.decode('latin-1')] = {i.name.decode('latin-1') if i.name else '#%d' % i.ordinal
                                                  for i in entry.imports}
        return found

    @functools.cached_property
    def resources(self) -> list[tuple[int, int, int, bytes]]:
        """(type, id, language, data) of every resource leaf."""
        pe, leaves = self.pe, []
        for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE') else []:
            for rid in rtype.directory.entries:
                for lang in rid.directory.entries:
                    leaves.append((rtype.id, rid.id, lang.id,
                                   pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)))
        return leaves

    @functools.cached_property
    def manifest(self) -> bytes | None:
        return next((leaf[3] for leaf in self.resources if leaf[0] == RT_MANIFEST), None)

    @functools.cached_property
    def manifest_root(self) -> ElementTree.Element | ElementTree.ParseError | None:
        """The manifest's XML root; None when there is no manifest, the
        parse error when it is not XML."""
        if self.manifest is None:
            return None
        try:
            return ElementTree.fromstring(self.manifest)
        except ElementTree.ParseError as e:
            return e

    @functools.cached_property
    def exports(self) -> Any:
        return getattr(self.pe, 'DIRECTORY_ENTRY_EXPORT', None)

    @functools.cached_property
    def symbols(self) -> list:
        return list(self.exports.symbols) if self.exports else []

    @functools.cached_property
    def names(self) -> list[str | None]:
        return [s.name.decode('latin-1') if s.name else None for s in self.symbols]

    @functools.cached_property
    def signatures(self) -> list[str | None]:
        return demangle([n for n in self.names if n])


def verdict(ok: Any, detail: str = '') -> Outcome:
    return Outcome().require(ok, detail)


# -- What the loader refuses -------------------------------------------------

@check('pe-headers', 'the DOS and PE headers, the optional header and the section table can be read', PE,
       stage='pe-headers')
def _(c: PEFile) -> Outcome:
    try:
        c.image
    except PEError as e:
        raise Refused('not a readable PE file: %s' % e, check='pe-headers', detail=str(e))
    return Outcome()


def load_rule(name: str, description: str) -> None:
    def rule(c: PEFile) -> Outcome:
        reasons = [p.reason for p in c.load_problems if p.rule == name]
        if c.load_problems and c.refusal is None:
            c.refusal = Refused(refusal_text(c.load_problems[0]))
        return verdict(not reasons, '; '.join(reasons))
    check('load-rule ' + name, 'the loader maps it: ' + description, PE, stage='load-rules')(rule)


for _rule in RULES:
    load_rule(_rule.name, _rule.description)


# -- Format and headers --------------------------------------------------------

def header_check(name: str, description: str, test: Callable[[Any, Any], Any], detail: Callable[[Any, Any], str]) -> None:
    """A check of the file and optional headers: test(file header, optional
    header) holds, else detail(the same) says what was found."""
    def run(c: PEFile) -> Outcome:
        fh, oh = c.pe.FILE_HEADER, c.pe.OPTIONAL_HEADER
        return verdict(test(fh, oh), detail(fh, oh))
    check(name, description, PE)(run)


for _args in [
    ('machine-i386', 'the machine is i386', lambda fh, oh: fh.Machine == IMAGE_FILE_MACHINE_I386, lambda fh, oh: 'machine 0x%x' % fh.Machine),
    ('pe32', 'the optional header is PE32', lambda fh, oh: oh.Magic == PE32,
     lambda fh, oh: 'optional header magic 0x%x' % oh.Magic),
    ('dll', 'the file is a DLL', lambda fh, oh: fh.Characteristics & IMAGE_FILE_DLL,
     lambda fh, oh: 'characteristics 0x%04x' % fh.Characteristics),
    ('32-bit-machine', 'the file is marked for a 32-bit machine', lambda fh, oh: fh.Characteristics & IMAGE_FILE_32BIT_MACHINE,
     lambda fh, oh: 'characteristics 0x%04x' % fh.Characteristics),
    ('relocations-kept', 'the relocations are not stripped', lambda fh, oh: not fh.Characteristics & IMAGE_FILE_RELOCS_STRIPPED,
     lambda fh, oh: 'relocations stripped'),
    ('subsystem-gui', 'the subsystem is the Windows GUI', lambda fh, oh: oh.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
     lambda fh, oh: 'subsystem %d' % oh.Subsystem),
    ('subsystem-version', 'the subsystem version is 6.0',
     lambda fh, oh: (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion) == (6, 0),
     lambda fh, oh: '%d.%d' % (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)),
    ('os-version', 'the operating system version is 6.0',
     lambda fh, oh: (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion) == (6, 0),
     lambda fh, oh: '%d.%d' % (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion)),
    ('nx-compatible', 'the DLL is marked NX-compatible', lambda fh, oh: oh.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT,
     lambda fh, oh: 'DLL characteristics 0x%04x' % oh.DllCharacteristics),
    ('exception-handlers', 'the DLL does not claim to have no exception handlers (NO_SEH)',
     lambda fh, oh: not oh.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH,
     lambda fh, oh: 'the DLL claims to have no exception handlers (NO_SEH)'),
]:
    header_check(*_args)


@check('base-relocations', 'the file has a base relocation table', PE)
def _(c: PEFile) -> Outcome:
    # A file may list fewer directories than the sixteen (NumberOfRvaAndSizes).
    directories = c.image.directories
    address, size = directories[BASE_RELOCATION] if BASE_RELOCATION < len(directories) else (0, 0)
    return verdict(address and size, 'no base relocation table')


# -- Imports ---------------------------------------------------------------------

@check('import-definitions', 'the Windows build\'s import definitions (build/windows/lib/*.def) can be read'
       ' (of the build, not the file: no damaged file fails it)', ANY)
def _(c: PEFile) -> Outcome:
    return verdict(importable(), 'no definition file matches %s' % IMPORT_DEFINITIONS)


@check('imported-libraries-supported', 'every imported library is one the Windows build imports from', ANY)
def _(c: PEFile) -> Outcome:
    supported = importable()
    unknown = sorted(dll for dll in c.imports if dll.lower() not in supported)
    return verdict(not unknown, 'imports from %s, which the Windows build does not import from (build/windows/lib/*.def)'
                   % unknown)


@check('imported-functions-supported', 'every imported function is one its library\'s definition file lists', ANY)
def _(c: PEFile) -> Outcome:
    supported = importable()
    stray = ['%s from %s' % (sorted(functions - supported[dll.lower()][1]), dll)
             for dll, functions in sorted(c.imports.items())
             if dll.lower() in supported and functions - supported[dll.lower()][1]]
    return verdict(not stray, 'imports %s, not in the library\'s definition file' % '; '.join(stray))


@check('imported-libraries', 'the DLL imports from exactly the run-time libraries Lerpwork needs', OWN)
def _(c: PEFile) -> Outcome:
    got, want = set(c.imports), set(EXPECTED_IMPORTS)
    return verdict(got == want, 'missing %s, unexpected %s' % (
        sorted(want - got), {dll: sorted(c.imports[dll]) for dll in sorted(got - want)}))


def imports_of(dll: str) -> None:
    def run(c: PEFile) -> Outcome:
        got, want = c.imports.get(dll, set()), EXPECTED_IMPORTS[dll]
        return verdict(got == want, 'missing %s, unexpected %s' % (sorted(want - got), sorted(got - want)))
    check('imports ' + dll, 'the DLL imports exactly these functions of %s' % dll, OWN)(run)


for _dll in sorted(EXPECTED_IMPORTS):
    imports_of(_dll)


# -- Resources and the manifest ------------------------------------------------

@check('resources', 'the only resource is one manifest (type %d, id %d, language %d)' % MANIFEST_RESOURCE, PE)
def _(c: PEFile) -> Outcome:
    found = [leaf[:3] for leaf in c.resources]
    return verdict(found == [MANIFEST_RESOURCE], 'resources %s, not one manifest %s' % (found, MANIFEST_RESOURCE))


# A check of the manifest's XML root.
RootCheck = Callable[[PEFile, ElementTree.Element], Outcome]


def manifest_check(name: str, description: str) -> Callable[[RootCheck], RootCheck]:
    """A check of the embedded manifest's XML root; skipped without a
    manifest or one that is not XML."""
    def decorate(fn: RootCheck) -> RootCheck:
        def run(c: PEFile) -> Outcome:
            root = c.manifest_root
            if root is None:
                return Outcome().skip('the file has no manifest')
            if isinstance(root, ElementTree.ParseError):
                return Outcome().skip('the manifest is not XML')
            return fn(c, root)
        check(name, description, PE)(run)
        return fn
    return decorate


@check('manifest-xml', 'the embedded manifest is well-formed XML', PE)
def _(c: PEFile) -> Outcome:
    root = c.manifest_root
    if root is None:
        return Outcome().skip('the file has no manifest')
    return verdict(not isinstance(root, ElementTree.ParseError), 'not well-formed XML (%s)' % root)


@manifest_check('manifest-is-ours', 'the manifest is build/windows/module.manifest, as XML')
def _(c: PEFile, root: ElementTree.Element) -> Outcome:
    return verdict(xml_shape(root) == xml_shape(reference_manifest(c.manifest_path)),
                   'not %s as XML: %r' % (c.manifest_path, (c.manifest or b'').decode('latin-1')))


@manifest_check('manifest-assembly', 'the manifest is an assembly of the asm.v1 namespace, version 1.0')
def _(c: PEFile, root: ElementTree.Element) -> Outcome:
    return verdict(root.tag == ASSEMBLY + 'assembly' and root.attrib.get('manifestVersion') == '1.0',
                   'not an assembly of the asm.v1 namespace, version 1.0: %s %s' % (root.tag, root.attrib))


@manifest_check('manifest-trust-info', 'the manifest has one trustInfo, of the asm.v3 namespace')
def _(c: PEFile, root: ElementTree.Element) -> Outcome:
    trust = [el.tag for el in root.iter() if el.tag.endswith('trustInfo')]
    return verdict(trust == [TRUST + 'trustInfo'], 'trustInfo elements: %s' % trust)


@manifest_check('manifest-execution-level', 'the manifest requests asInvoker without uiAccess, as the platform\'s linker writes it')
def _(c: PEFile, root: ElementTree.Element) -> Outcome:
    levels = [(el.tag, el.attrib) for el in root.iter() if el.tag.endswith('requestedExecutionLevel')]
    return verdict(levels == [(TRUST + 'requestedExecutionLevel', {'level': 'asInvoker', 'uiAccess': 'false'})],
                   'requests %s' % levels)


# -- Exports ---------------------------------------------------------------------

def needs_exports(fn: Callable[[PEFile], Outcome]) -> Callable[[PEFile], Outcome]:
    def run(c: PEFile) -> Outcome:
        if c.exports is None:
            return Outcome().skip('no export directory')
        return fn(c)
    return run


@check('export-directory', 'the DLL has an export directory', OWN)
def _(c: PEFile) -> Outcome:
    return verdict(c.exports is not None, 'no export directory that pefile can read')


@check('export-name', 'the export directory names Lerpwork.dll', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    name = c.pe.get_string_at_rva(c.exports.struct.Name)
    return verdict(name == b'Lerpwork.dll', 'the export directory names %r' % name)


@check('exports-named', 'every export has a name', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    return verdict(None not in c.names, 'an export has no name')


@check('no-forwarders', 'no export is a forwarder', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    return verdict(not any(s.forwarder for s in c.symbols), 'an export is a forwarder')


@check('ordinals-named', 'the ordinals start at 1 and every function has a name', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    s = c.exports.struct
    return verdict(s.Base == 1 and s.NumberOfFunctions == len(c.symbols) == s.NumberOfNames,
                   'ordinal base %d, %d functions, %d names' % (s.Base, s.NumberOfFunctions, s.NumberOfNames))


@check('ordinals-without-gaps', 'the ordinals run from 1 without gaps', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    ordinals = [s.ordinal for s in sorted(c.symbols, key=lambda s: s.ordinal)]
    return verdict(ordinals == list(range(1, len(c.symbols) + 1)), 'ordinals are not 1 to %d' % len(c.symbols))


@check('ordinals-in-name-order', 'the ordinals follow the names', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    by_ordinal = [s.name or b'' for s in sorted(c.symbols, key=lambda s: s.ordinal)]
    return verdict(by_ordinal == sorted(by_ordinal), 'ordinals do not follow the names')


@check('entry-point', 'GetPlugin is exported under its plain name', PE)
def _(c: PEFile) -> Outcome:
    return verdict('GetPlugin' in c.names, 'GetPlugin is not exported under its plain name')


@check('engine-table-pointer', 'exactly one GUID_<plug-in>::__pS3DXEAPIMI is exported', ANY)
def _(c: PEFile) -> Outcome:
    names = [n for n in c.names if n]
    tables = [n for n in names if '__pS3DXEAPIMI' in n]
    return verdict(plugin_name(names) is not None, 'exports %s, not one GUID_<plug-in>::__pS3DXEAPIMI' % (tables or 'none'))


@check('expected-list', 'the expected export list holds %d distinct signatures (of this tool, not the file: no'
       ' damaged file fails it)' % EXPECTED_EXPORT_COUNT, OWN)
def _(c: PEFile) -> Outcome:
    want = expected_exports()
    return verdict(len(want) == len(set(want)) == EXPECTED_EXPORT_COUNT,
                   'the expected list holds %d distinct signatures, not %d' % (len(set(want)), EXPECTED_EXPORT_COUNT))


@check('exports-demangle', 'every export name demangles (llvm-undname)', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    return verdict(None not in c.signatures, 'an export name does not demangle')


@check('exports', 'the exports are the declared export families, as demangled signatures', OWN)
@needs_exports
def _(c: PEFile) -> Outcome:
    want = expected_exports()
    # A name that does not demangle stands as itself (exports-demangle says
    # so), where None would not sort among the signatures.
    got = {signature or name for name, signature in zip([n for n in c.names if n], c.signatures)}
    missing, extra = sorted(set(want) - got), sorted(got - set(want))
    return verdict(not missing and not extra, 'missing %s, unexpected %s' % (missing, extra))


# -- The engine package objects in the file --------------------------------------

def engine_object(obj: str) -> None:
    """The data objects hold their values; the others are zero storage
    that the initialiser fills."""
    def run(c: PEFile) -> Outcome:
        members = engine_values().get(obj, [])
        name = '?%s@S3DX@@3U%sPackage@AIEngineAPI@1@A' % (obj, obj[0].upper() + obj[1:])
        address = {s.name.decode('latin-1'): s.address for s in c.symbols if s.name}
        if name not in address:
            return Outcome().skip('S3DX::%s is not exported' % obj)
        raw = c.pe.get_data(address[name], 8 * len(members))
        file_image = bytes(raw) + b'\0' * (8 * len(members) - len(raw))
        from .. import engine_split
        if obj in engine_split.DATA_OBJECTS:
            return verdict(file_image == b''.join(members), 'S3DX::%s does not hold its constants as initialised data' % obj)
        return verdict(not any(file_image), 'S3DX::%s is not zero storage, filled at load' % obj)
    check('engine-object ' + obj, 'S3DX::%s is initialised data or zero storage filled at load, as the build lays it '
          'down (host/engine_split.py)' % obj, OWN)(run)


for _object in [e['object'] for e in lists.engine_objects() if e['members']]:
    engine_object(_object)


@check('engine-objects-split', 'the engine objects with constants are the data ones and those filled at load (of the'
       ' SDK\'s list and the build\'s limit, not the file: no damaged file fails it)', OWN)
def _(c: PEFile) -> Outcome:
    from .. import engine_split
    values = engine_values()
    return verdict(set(values) == set(engine_split.DATA_OBJECTS) | set(engine_split.FILLED_AT_LOAD),
                   'the packages with constants are %s' % sorted(values))


@functools.lru_cache(maxsize=None)
def reference_manifest(path: str) -> ElementTree.Element:
    """The XML root of the manifest the DLL's must equal; OptionError when
    the file is not XML."""
    try:
        return ElementTree.parse(path).getroot()
    except ElementTree.ParseError as e:
        raise OptionError('--manifest', '%s: not XML (%s)' % (path, e))


def run(path: str, data: bytes, mode: str, manifest: str | None = None) -> tuple[list[dict], Refused | None]:
    """The results of the mode's checks of a DLL, and the refusal that ended
    them. Raises OptionError when the manifest given is not XML."""
    if manifest:
        reference_manifest(manifest)
    # The checks read the file through pefile: a Python without it stops here.
    import pefile
    from .file_base import registered, run_checks
    results: list[dict] = []
    refusal = run_checks(registered('pe', mode, False), PEFile(path, data, manifest, pefile), results,
                         errors=(PEError, pefile.PEFormatError))
    return results, refusal
