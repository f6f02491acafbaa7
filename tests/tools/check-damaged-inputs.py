#!/usr/bin/python3
"""Feeds the user-facing tools damaged inputs made from a real deliverable
and requires one clear line for each: a non-zero exit, within a time-out,
exactly one line on standard error that names the input, and no Python
traceback anywhere.

check-damaged-inputs.py elf LERPWORK.SO WORK      lerpwork-host, compare-views, build-report
check-damaged-inputs.py pe LERPWORK.DLL WORK      lerpwork-host --file-checks, lerpwork-host, link-module.py
check-damaged-inputs.py macho LERPWORK.DYLIB WORK lerpwork-host --file-checks, lerpwork-host, python3 -m emu.mac,
                                                  link-dylib.py

WORK must lie in the deliverable's build tree (lerpwork-host finds its probe
above the damaged copies). The damage: cuts at many offsets, offsets and
counts out of range in the headers, load commands, section tables and
directories, random bytes (fixed seeds) in the opcode streams and tables.
Prints a line per tool with the size of its table, and each input that did
not get a clean line; exit status 1 when one did not.
"""

import atexit
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import bounded_inputs
import damaged_sources
import macho
from pe import Image, PEError, load_problems
from pe.format import DIRECTORY_NAMES

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(ROOT, 'tools')

PYTHON = '/usr/bin/python3'
# Seconds one run may take: a damaged input gets its line in seconds, so a
# run that reaches this has hung.
TIMEOUT = 120


def patched(data, at, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, at, value)
    return bytes(out)


def randomized(data, start, size, seed):
    """data with size bytes at start replaced by random ones of a fixed seed."""
    rng = random.Random(seed)
    size = max(0, min(size, len(data) - start))
    return data[:start] + bytes(rng.randrange(256) for _ in range(size)) + data[start + size:]


def cuts(data, offsets):
    return [('cut at 0x%x' % n, data[:n]) for n in sorted(set(offsets)) if 0 <= n < len(data)]


# -- PE -----------------------------------------------------------------------

def pe_damage(data):
    im = Image(data)
    pe, opt = im.pe_offset, im.pe_offset + 24
    out = cuts(data, [0, 1, 0x3c, 0x40, pe + 2, pe + 12, opt + 40, opt + 100, im.table + 20, im.table_end - 1,
                      im.headers_size] + [s.raw_pointer + n for s in im.sections for n in (0, s.raw_size // 2)]
               + [len(data) - 1])
    fields = [
        ('e_lfanew past the end', 0x3c, '<I', len(data) + 0x100),
        ('e_lfanew 0xfffffff0', 0x3c, '<I', 0xfffffff0),
        ('no PE signature', pe + 1, '<B', ord('X')),
        ('optional header magic 0x999', opt, '<H', 0x999),
        ('SizeOfOptionalHeader 0', pe + 20, '<H', 0),
        ('SizeOfOptionalHeader 0xffff', pe + 20, '<H', 0xffff),
        ('0 sections', pe + 6, '<H', 0),
        ('0xffff sections', pe + 6, '<H', 0xffff),
        ('NumberOfRvaAndSizes 0xffffffff', opt + 92, '<I', 0xffffffff),
        ('no data directories', opt + 92, '<I', 0),
        ('SizeOfHeaders 0xffffffff', opt + 60, '<I', 0xffffffff),
        ('SizeOfHeaders past the end', opt + 60, '<I', len(data) + 0x1000),
        ('SizeOfHeaders 0', opt + 60, '<I', 0),
        ('SizeOfImage 0x1000', opt + 56, '<I', 0x1000),
        ('FileAlignment 3', opt + 36, '<I', 3),
        ('SectionAlignment 0', opt + 32, '<I', 0),
        ('entry point past the image', opt + 16, '<I', im.image_size + 0x1000),
        ('entry point in a data section', opt + 16, '<I', next(s for s in im.sections if not s.executable).address),
    ]
    for s in im.sections:
        at = im.table + 40 * s.index
        fields += [
            ('%s raw pointer past the end' % s.name, at + 20, '<I', len(data) + 0x200),
            ('%s raw size 0xfffffff0' % s.name, at + 16, '<I', 0xfffffff0),
            ('%s address 0xfffff000' % s.name, at + 12, '<I', 0xfffff000),
            ('%s virtual size 0x7fffffff' % s.name, at + 8, '<I', 0x7fffffff),
        ]
    for i, name in enumerate(DIRECTORY_NAMES[:6]):
        rva, size = im.directories[i]
        if size:
            at = opt + 96 + 8 * i
            fields += [('%s directory past the image' % name, at, '<I', im.image_size + 0x100),
                       ('%s directory size 0xffffff' % name, at + 4, '<I', 0xffffff)]
    fields.append(('import directory at 0xff', opt + 96 + 8, '<I', 0xff))

    def offset(rva):
        s = next(s for s in im.sections if s.holds(rva))
        return s.raw_pointer + rva - s.address

    export, imports = offset(im.directories[0][0]), offset(im.directories[1][0])
    first_name, = struct.unpack_from('<I', data, offset(struct.unpack_from('<I', data, export + 32)[0]))
    fields += [
        ('the first export name with 0xff', offset(first_name) + 1, '<B', 0xff),
        ('export Name past the image', export + 12, '<I', im.image_size + 0x10),
        ('export NumberOfFunctions 0xffffffff', export + 20, '<I', 0xffffffff),
        ('export NumberOfNames 0xffffffff', export + 24, '<I', 0xffffffff),
        ('export AddressOfFunctions past the image', export + 28, '<I', im.image_size + 0x10),
        ('export AddressOfNames 0xfffffff0', export + 32, '<I', 0xfffffff0),
        ('first import Name past the image', imports + 12, '<I', im.image_size + 0x10),
        ('first import thunks past the image', imports + 16, '<I', im.image_size + 0x10),
    ]
    out += [(name, patched(data, at, fmt, value)) for name, at, fmt, value in fields]
    for i, name in ((0, 'export directory'), (1, 'import directory'), (2, 'resource directory'),
                    (5, 'base relocations')):
        rva, size = im.directories[i]
        out += [('random %s (seed %d)' % (name, seed), randomized(data, offset(rva), min(size, 64), seed))
                for seed in (1, 2)]
    return out


# -- Mach-O -------------------------------------------------------------------

def macho_damage(data):
    out = cuts(data, [0, 4, 8, 20, 27] + [off + n for _l, off, size in macho.fat_slices(data)
                                              for n in (0, 16, 200, size // 2, size - 1)] + [len(data) - 1])
    entries = macho.fat_slices(data)
    first, second = 8, 28
    fat = [
        ('nfat_arch 0', 4, '>I', 0),
        ('nfat_arch 0xffffffff', 4, '>I', 0xffffffff),
        ('second fat entry at the first slice', second + 8, '>I', entries[0][1]),
        ('second fat entry of the first CPU', second, '>I', macho.CPU_TYPE_X86_64),
        ('first fat entry past the end', first + 8, '>I', len(data)),
        ('first fat entry size 0x7fffffff', first + 12, '>I', 0x7fffffff),
        ('second fat entry past the end', second + 8, '>I', entries[1][1] + 0x10),
        ('first fat entry inside the fat header', first + 8, '>I', 0),
        ('first fat entry aligned to 2^31', first + 16, '>I', 31),
    ]
    out += [(name, patched(data, at, fmt, value)) for name, at, fmt, value in fat]
    both = patched(data, second + 8, '>I', entries[0][1])
    out.append(('both fat entries at the first slice', patched(both, second + 12, '>I', entries[0][2])))
    shifted = patched(data, second + 8, '>I', entries[1][1] + 0x10)
    out.append(('second fat entry off its alignment', patched(shifted, second + 12, '>I', entries[1][2] - 0x10)))
    arm = patched(data, second, '>I', macho.CPU_TYPE_ARM64)
    out.append(('an arm64 slice', patched(arm, entries[1][1] + 4, '<I', macho.CPU_TYPE_ARM64)))
    for label, base, size in entries:
        out += [('%s: %s' % (label, name), d) for name, d in slice_damage(data, base, macho.Image(data[base:base + size]))]
    return out


def slice_damage(data, base, im):
    is64 = im.is64
    fields = [('ncmds 0xffff', 16, '<I', 0xffff), ('sizeofcmds 0xfffffff0', 20, '<I', 0xfffffff0)]
    _cmd, pos, _size = im.commands[1]
    fields += [('second load command of 0 bytes', pos + 4, '<I', 0),
               ('second load command of 0xffff bytes', pos + 4, '<I', 0xffff)]
    seg = im.segment('__DATA') or im.segments[1]
    c = seg.command_offset
    seg_fields = (((40, '<Q'), (48, '<Q'), (64, '<I')) if is64 else ((32, '<I'), (36, '<I'), (48, '<I')))
    fields += [('%s fileoff past the end' % seg.name, c + seg_fields[0][0], seg_fields[0][1], len(data) + 0x1000),
               ('%s filesize 0x7fffff00' % seg.name, c + seg_fields[1][0], seg_fields[1][1], 0x7fffff00),
               ('%s nsects 0xffff' % seg.name, c + seg_fields[2][0], seg_fields[2][1], 0xffff)]
    sect = next(s for s in im.sections if s.size and not s.zerofill and s.segname == '__TEXT')
    h = sect.header_offset
    fields += [('%s offset past the end' % sect.name, h + (48 if is64 else 40), '<I', len(data) + 0x100),
               ('%s size 0x7fffff00' % sect.name, h + 40 if is64 else h + 36, '<Q' if is64 else '<I', 0x7fffff00)]
    symtab = next(p for cmd, p, _s in im.commands if cmd == macho.LC_SYMTAB)
    dysymtab = next(p for cmd, p, _s in im.commands if cmd == macho.LC_DYSYMTAB)
    info = next(p for cmd, p, _s in im.commands if cmd in (macho.LC_DYLD_INFO, macho.LC_DYLD_INFO_ONLY))
    dylib = next(p for cmd, p, _s in im.commands if cmd == macho.LC_LOAD_DYLIB)
    fields += [
        ('symoff past the end', symtab + 8, '<I', len(data) + 0x10),
        ('nsyms 0x0fffffff', symtab + 12, '<I', 0x0fffffff),
        ('stroff past the end', symtab + 16, '<I', len(data) + 0x10),
        ('a symbol offset past the end', im.symtab[0] + (16 if is64 else 12) * im.dysymtab[2], '<I', len(data)),
        ('indirect symbols past the end', dysymtab + 8 + 4 * 12, '<I', len(data) + 0x10),
        ('0xfffffff indirect symbols', dysymtab + 8 + 4 * 13, '<I', 0x0fffffff),
        ('external relocations past the end', dysymtab + 8 + 4 * 14, '<I', len(data) + 0x10),
        ('0xfffffff local relocations', dysymtab + 8 + 4 * 17, '<I', 0x0fffffff),
        ('exported symbols past the table', dysymtab + 8 + 4 * 3, '<I', 0x0fffffff),
        ('dylib name past its command', dylib + 8, '<I', 0xffff),
    ]
    for i, piece in enumerate(macho.DYLD_INFO_PIECES):
        fields += [('%s information past the end' % piece, info + 8 + 8 * i, '<I', len(data) + 0x10),
                   ('%s information of 0x7fffffff bytes' % piece, info + 12 + 8 * i, '<I', 0x7fffffff)]
    out = [(name, patched(data, base + at, fmt, value)) for name, at, fmt, value in fields]
    out += [(name, patched(data, base + at, fmt, value)) for name, at, fmt, value in symbol_damage(data[base:], im)]
    for piece in macho.DYLD_INFO_PIECES:
        off, size = im.dyld_info[piece]
        if not size:
            continue
        out += [('random %s information (seed %d)' % (piece, seed), randomized(data, base + off, size, seed))
                for seed in (1, 2, 3)]
    for piece in ('rebase', 'export'):
        off, size = im.dyld_info[piece]
        out.append(('%s information zeroed' % piece, data[:base + off] + bytes(size) + data[base + off + size:]))
    return out


def symbol_damage(data, im):
    """(name, offset in the slice, format, value) of damage to the first
    exported symbol of the table and to a section's name."""
    symoff, _nsyms, stroff, strsize = im.symtab
    entry = symoff + macho.NLIST_SIZE[im.is64] * im.dysymtab[2]
    strx, = struct.unpack_from('<I', data, entry)
    empty = data.index(b'\0', stroff, stroff + strsize) - stroff
    sect = next(s for s in im.sections if s.segname == '__TEXT')
    return [('the first exported name with 0xff', stroff + strx + 1, '<B', 0xff),
            ('the first exported name empty', entry, '<I', empty),
            ('the first exported symbol indirect (N_INDR)', entry + macho.NLIST_TYPE_OFFSET, '<B', macho.N_INDR | macho.N_EXT),
            ('section %s named with 0xff' % sect.name, sect.header_offset + 2, '<B', 0xff)]


# -- ELF ----------------------------------------------------------------------

def elf_damage(data):
    is64 = data[4] == 2
    phoff, = struct.unpack_from('<Q' if is64 else '<I', data, 32 if is64 else 28)
    shoff, = struct.unpack_from('<Q' if is64 else '<I', data, 40 if is64 else 32)
    ph = (54, 56) if is64 else (42, 44)         # e_phentsize, e_phnum
    phentsize, phnum = struct.unpack_from('<HH', data, ph[0])
    headers = [struct.unpack_from('<II', data, phoff + phentsize * i) + (phoff + phentsize * i,) for i in range(phnum)]
    load = next(at for kind, _flags, at in headers if kind == 1)
    dynamic = next(at for kind, _flags, at in headers if kind == 2)
    off_at, vaddr_at, filesz_at, fmt = (8, 16, 32, '<Q') if is64 else (4, 8, 16, '<I')
    dynamic_offset, = struct.unpack_from(fmt, data, dynamic + off_at)
    out = cuts(data, [0, 4, 18, 40, 60, phoff + phentsize, len(data) // 4, len(data) // 2, shoff + 64, len(data) - 1])
    fields = [
        ('ELF class 3', 4, '<B', 3),
        ('an executable', 16, '<H', 2),
        ('an ARM library', 18, '<H', 40),
        ('program headers past the end', 32 if is64 else 28, fmt, len(data) + 0x100),
        ('0xffff program headers', ph[1], '<H', 0xffff),
        ('program headers of 7 bytes', ph[0], '<H', 7),
        ('section headers past the end', 40 if is64 else 32, fmt, len(data) + 0x100),
        ('0xffff section headers', ph[1] + 4, '<H', 0xffff),
        ('first PT_LOAD past the end', load + off_at, fmt, len(data) + 0x1000),
        ('first PT_LOAD file size 0x7fffff00', load + filesz_at, fmt, 0x7fffff00),
        # The loader reads the dynamic section at its address, not its file offset.
        ('PT_DYNAMIC at an unmapped address', dynamic + vaddr_at, fmt, 0x7fff0000),
    ]
    out += [(name, patched(data, at, f, value)) for name, at, f, value in fields]
    out += [('random dynamic section (seed %d)' % seed, randomized(data, dynamic_offset, 256, seed)) for seed in (1, 2, 3)]
    return out


# -- running ------------------------------------------------------------------

class Case:
    def __init__(self, tool, name, command, names, expect_status=None, memory=None):
        self.tool, self.name, self.command, self.names = tool, name, command, names
        self.expect_status = expect_status
        # A ceiling on the run's address space: its peak memory is part of the verdict.
        if memory:
            self.command = ['prlimit', '--as=%d' % memory, '--'] + command

    def run(self):
        started = time.monotonic()
        try:
            return self.judge(subprocess.run(self.command, capture_output=True, text=True, encoding='latin-1', timeout=TIMEOUT,
                                  cwd=ROOT))
        except subprocess.TimeoutExpired:
            return 'hung: no end in %d s' % TIMEOUT
        finally:
            self.seconds = time.monotonic() - started

    def judge(self, done):
        lines = [line for line in done.stderr.splitlines() if line.strip()]
        if 'Traceback' in done.stdout + done.stderr:
            return 'a traceback: %s' % (lines[-1] if lines else '')
        if done.returncode <= 0:
            return 'exit status %d%s' % (done.returncode, ' (a silent pass)' if done.returncode == 0 else '')
        if self.expect_status and done.returncode != self.expect_status:
            return 'exit status %d, not %d: %s' % (done.returncode, self.expect_status, ' | '.join(lines))
        if len(lines) != 1:
            return '%d lines on standard error, not one: %s' % (len(lines), ' | '.join(lines)[:400])
        if not any(n in lines[0] for n in self.names):
            return 'the line names none of %s: %s' % (self.names, lines[0])
        return None


def write_inputs(work, suffix, table):
    """[(name, path)] of the damaged copies, written to work."""
    out = []
    for i, (name, data) in enumerate(table):
        path = os.path.join(work, 'damaged-%03d%s' % (i, suffix))
        with open(path, 'wb') as f:
            f.write(data)
        out.append((name, path))
    return out


def file_cases(tool, command, inputs, **kw):
    return [Case(tool, name, command + [path], [os.path.basename(path)], **kw) for name, path in inputs]


def bounded(rows):
    """Cases of the rows of bounded_inputs."""
    return [Case(tool, name, command, names, status, memory) for tool, name, command, names, status, memory in rows]


def host(inputs):
    return file_cases('lerpwork-host', [os.path.join(TOOLS, 'lerpwork-host')], inputs, expect_status=2)


def pe_cases(dll, work):
    with open(dll, 'rb') as f:
        table = pe_damage(f.read())
    inputs = write_inputs(work, '.dll', table)
    manifest = os.path.join(ROOT, 'build', 'windows', 'module.manifest')
    check = [os.path.join(TOOLS, 'lerpwork-host'), '--file-checks', '--manifest', manifest]
    cases = file_cases('lerpwork-host --file-checks', check, inputs)
    # The host tool's PE backend refuses what the Windows loader refuses
    # before it runs Wine; those are its table (what Wine itself refuses, it
    # reports through the probe).
    refused = []
    for name, path in inputs:
        with open(path, 'rb') as f:
            data = f.read()
        try:
            if load_problems(Image(data)):
                refused.append((name, path))
        except PEError:
            refused.append((name, path))
    cases += host(refused)
    # A file an option names is blamed as itself, not the library.
    cases.append(Case('lerpwork-host --file-checks', 'a missing --manifest',
                      check[:-1] + [os.path.join(work, 'missing.manifest'), dll], ['missing.manifest'], expect_status=2))
    cases += option_cases(dll, check[:2], '--manifest', work)
    link = [PYTHON, os.path.join(ROOT, 'build', 'windows', 'link-module.py')]
    folder = os.path.join(work, 'folder.obj')
    os.makedirs(folder, exist_ok=True)
    missing = os.path.join(work, 'missing.obj')
    cases += [Case('link-module.py', 'no arguments', link, ['link-module.py']),
              Case('link-module.py', 'a missing linker', link + [os.path.join(work, 'no-linker'), '/dll', missing],
                   ['no-linker']),
              Case('link-module.py', 'a directory for the object',
                   link + ['lld-link-19', '/nologo', '/dll', '/noentry', '/machine:x86',
                           '/out:' + os.path.join(work, 'out.dll'), folder], ['folder.obj']),
              Case('link-module.py', 'a device for the object',
                   link + ['lld-link-19', '/nologo', '/dll', '/noentry', '/machine:x86',
                           '/out:' + os.path.join(work, 'out.dll'), '/dev/zero'], ['/dev/zero']),
              Case('link-module.py', 'a missing object',
                   link + ['lld-link-19', '/nologo', '/dll', '/noentry', '/machine:x86',
                           '/out:' + os.path.join(work, 'out.dll'), missing], ['missing.obj'])]
    host_tool = os.path.join(TOOLS, 'lerpwork-host')
    cases += bounded(bounded_inputs.link_cases('link-module.py', link + ['lld-link-19', '/nologo', '/dll', '/noentry',
                                                                         '/machine:x86', '/out:' + os.path.join(work, 'out.dll')])
                     + bounded_inputs.host_cases(host_tool, dll, ['--manifest', manifest]))
    return cases


def option_cases(library, command, option, work):
    """The file checks given an option file that does not read as what the
    option takes (damaged_sources.option_files)."""
    return [Case('lerpwork-host --file-checks', '%s %s' % (option, name), command + [option, path, os.path.abspath(library)],
                 [os.path.basename(path)], expect_status=2)
            for name, path in damaged_sources.option_files(work)[option]]


def loader_refusal(data, arch, mode=None):
    """How the host tool's Mach-O backend refuses the file's slice of arch:
    'unreadable' when it cannot read the file (or it holds code the
    emulated Mac does not run), the first rule of any loader's mode (of
    that mode, when given: the emulated loader's) that the slice breaks, or
    None when it breaks none."""
    try:
        images = {im.arch: im for im in (macho.Image(blob) for _label, blob in macho.slices(data))}
        for im in images.values():
            macho.exports(im, 'compressed')
    except macho.MachOError:
        return 'unreadable'
    if any(a not in ('x86_64', 'i386') for a in images):
        return 'unreadable'
    if arch not in images:
        return 'no slice'
    problems = macho.load_problems(images[arch], mode) if mode else macho.loaders_problems(images[arch])
    return problems[0].rule if problems else None


def one_per_refusal(inputs, damaged, arches):
    """The inputs refused in one of arches: all that the backend refuses
    unread, and of those the emulated loader refuses, the first for each
    rule (each costs a run of the emulated Mac)."""
    out, rules = [], set()
    for name, path in inputs:
        refusals = [loader_refusal(damaged[name], arch) for arch in arches]
        refusal = next((r for r in refusals if r), None)
        if refusal == 'unreadable' or refusal and refusal not in rules:
            out.append((name, path))
            rules.add(refusal)
    return out


def macho_cases(dylib, work):
    with open(dylib, 'rb') as f:
        data = f.read()
    huge = bounded_inputs.huge_counts(data)
    table = macho_damage(data) + huge
    inputs = write_inputs(work, '.dylib', table)
    check = [os.path.join(TOOLS, 'lerpwork-host'), '--file-checks',
             '--functions', os.path.join(ROOT, 'src', 'Lerpwork', 'LerpworkFunctions.inc')]
    cases = file_cases('lerpwork-host --file-checks', check, inputs[:-len(huge)])
    cases += file_cases('lerpwork-host --file-checks', check, inputs[-len(huge):], memory=bounded_inputs.FILE_CHECK_MEMORY)
    cases += bounded(bounded_inputs.host_cases(check[0], dylib, check[2:]))
    damaged = dict(table)
    cases += host(one_per_refusal(inputs, damaged, ('x86_64', 'i386')))
    cases.append(Case('lerpwork-host --file-checks', 'a missing --functions',
                      check[:-1] + [os.path.join(work, 'missing.inc'), dylib], ['missing.inc'], expect_status=2))
    cases += option_cases(dylib, check[:2], '--functions', work)
    # The emulator run on a damaged file as its program: its loader refuses
    # the x86_64 slice.
    cases += file_cases('emu.mac', [PYTHON, '-m', 'emu.mac', 'x86_64'],
                        [(name, path) for name, path in inputs if loader_refusal(damaged[name], 'x86_64', 'compressed')])
    cases.append(Case('emu.mac', 'a Python without unicorn (no site packages)',
                      [PYTHON, '-S', '-m', 'emu.mac', 'x86_64', dylib], ['unicorn']))
    cases.append(Case('emu.mac', 'an arm64 program', [PYTHON, '-m', 'emu.mac', 'arm64', dylib], ['arm64']))
    # The link step, given inputs that are not objects of its slice.
    source = os.path.join(work, 'one.c')
    with open(source, 'w') as f:
        f.write('int one = 1;\n')
    i386 = os.path.join(work, 'one-i386.o')
    subprocess.run(['clang-19', '--target=i386-apple-macosx10.4', '-c', source, '-o', i386], check=True)
    link = [PYTHON, os.path.join(ROOT, 'build', 'macos', 'link-dylib.py'), '--output', os.path.join(work, 'out.dylib'),
            '--install-name', '/usr/local/lib/out.dylib', '--current-version', '1.0.0', '--compatibility-version', '1.0.0']
    folder = os.path.join(work, 'folder.o')
    os.makedirs(folder, exist_ok=True)
    cases += [Case('link-dylib.py', 'an i386 object for x86_64', link + ['--arch', 'x86_64', '--linker', 'ld64.lld-19', i386],
                   ['one-i386.o']),
              Case('link-dylib.py', 'a missing linker', link + ['--arch', 'i386', '--linker', 'no-linker', i386],
                   ['no-linker']),
              Case('link-dylib.py', 'a directory for the object',
                   link + ['--arch', 'x86_64', '--linker', 'ld64.lld-19', folder], ['folder.o']),
              Case('link-dylib.py', 'a text file for the object',
                   link + ['--arch', 'i386', '--linker', 'ld64.lld-19', source], ['one.c']),
              Case('link-dylib.py', 'a missing object',
                   link + ['--arch', 'i386', '--linker', 'ld64.lld-19', os.path.join(work, 'missing.o')], ['missing.o']),
              Case('link-dylib.py', 'a device for the object',
                   link + ['--arch', 'i386', '--linker', 'ld64.lld-19', '/dev/zero'], ['/dev/zero'])]
    cases += bounded(bounded_inputs.link_cases('link-dylib.py', link + ['--arch', 'i386', '--linker', 'ld64.lld-19']))
    cases += damaged_objects(link, source, work)
    return cases


def damaged_objects(link, source, work):
    """The macOS link step given x86_64 objects cut or with a section past
    their end (which crash the linker), and libraries that are not ones."""
    whole = os.path.join(work, 'one-x86_64.o')
    subprocess.run(['clang-19', '--target=x86_64-apple-macosx10.4', '-c', source, '-o', whole], check=True)
    with open(whole, 'rb') as f:
        data = f.read()
    im = macho.Image(data)
    text = next(s for s in im.sections if s.name == '__text')
    damaged = cuts(data, [300, len(data) // 2, len(data) - 1])
    damaged.append(('__text past the end', patched(data, text.header_offset + 40, '<Q', len(data))))
    cases = [Case('link-dylib.py', 'an object ' + name, link + ['--arch', 'x86_64', '--linker', 'ld64.lld-19', path],
                  [os.path.basename(path)]) for name, path in write_inputs(work, '.o', damaged)]
    for name, library in (('a text file', source), ('an object', whole), ('a device', '/dev/null')):
        cases.append(Case('link-dylib.py', '%s as --library' % name,
                          link + ['--arch', 'x86_64', '--linker', 'ld64.lld-19', '--library', library, whole],
                          [os.path.basename(library)]))
    return cases


def elf_cases(library, work):
    with open(library, 'rb') as f:
        table = elf_damage(f.read())
    cases = host(write_inputs(work, '.so', table))
    host_tool = os.path.join(TOOLS, 'lerpwork-host')
    cases += bounded(bounded_inputs.host_cases(host_tool, library, ['--format', 'pe'])
                     + bounded_inputs.option_file_cases(host_tool, library)
                     + bounded_inputs.expect_tree_case(host_tool, library))
    # compare-views: a good view against documents that are not views.
    good = os.path.join(work, 'good.json')
    done = subprocess.run([os.path.join(TOOLS, 'lerpwork-host'), '--json', library], capture_output=True, text=True)
    with open(good, 'w') as f:
        f.write(done.stdout)
    documents = ['[]', 'null', '"str"', '1', '{}', '{"view": []}', '[{"view": {}}, 3]', '{"view": {}, "build": 7}',
                 'not json', '', '\x00\xff\xfe', done.stdout[:len(done.stdout) // 2]]
    documents = [(repr(text[:20]), text) for text in documents] + damaged_sources.deep_documents()
    views = []
    for i, (name, text) in enumerate(documents):
        path = os.path.join(work, 'view-%02d.json' % i)
        with open(path, 'w', encoding='latin-1') as f:
            f.write(text)
        views.append((name, path))
    views += [('a missing file', os.path.join(work, 'missing.json')), ('a directory', work)]
    compare = [os.path.join(TOOLS, 'compare-views'), good]
    cases += [Case('compare-views', name, compare + [path], [os.path.basename(path)], expect_status=2)
              for name, path in views]
    cases += bounded(bounded_inputs.compare_cases(compare[0], good))
    cases += source_cases(library, work)
    # build-report: a tree or deliverables it cannot report on.
    report = [os.path.join(TOOLS, 'build-report')]
    tree = os.path.join(work, 'tree')
    os.makedirs(os.path.join(tree, 'linux-x64'), exist_ok=True)
    cases += report_cases(library, work)
    cases += [Case('build-report', 'a file as the tree', report + [good], ['good.json'], expect_status=2),
              Case('build-report', 'a missing tree', report + [os.path.join(work, 'no-tree')], ['no-tree'], expect_status=2),
              Case('build-report', 'a second --call', report + [tree, '--call', 'a.b()', '--call', 'a.c()'], ['--call'],
                   expect_status=2)]
    cases += bounded(bounded_inputs.report_cases(report[0], work))
    for name, deliverables in (('a deliverable without its preset', ['Lerpwork.so']),
                               ('a deliverable by absolute path', [os.path.abspath(library)]),
                               ('a deliverable outside the tree', ['linux-x64/../../Lerpwork.so']),
                               ('two deliverables in one preset', ['linux-x64/Lerpwork.so', 'linux-x64/other.so'])):
        cases.append(Case('build-report', name, report + [tree] + [a for d in deliverables for a in ('--deliverable', d)],
                          [deliverables[-1]], expect_status=2))
    return cases


def source_cases(library, work):
    """lerpwork-host given author sources, calls and call files it does not
    read (damaged_sources). The source trees lie outside the build tree: a
    tree that holds them (the checkout, with --expect) would read them."""
    host_tool = os.path.join(TOOLS, 'lerpwork-host')
    sources = tempfile.mkdtemp(prefix='damaged-sources-')
    atexit.register(shutil.rmtree, sources, True)
    cases = [Case('lerpwork-host --expect', name, [host_tool, '--expect', tree, library], [damaged], expect_status=2)
             for name, tree, damaged in damaged_sources.source_trees(sources)]
    cases += [Case('lerpwork-host --call', name, [host_tool, '--call', literal, library], [names], expect_status=2)
              for name, literal, names in damaged_sources.CALL_LITERALS]
    cases += [Case('lerpwork-host --calls', name, [host_tool, '--calls', path, library], [os.path.basename(path)],
                   expect_status=2) for name, path, _names in damaged_sources.calls_files(work)]
    return cases


def report_cases(library, work):
    """build-report on a tree where a listing cannot be written: a
    directory in its place, a file in place of the preset's directory."""
    report = [os.path.join(TOOLS, 'build-report')]
    cases = []
    for name, blocked in (('a directory named host-view.json', os.path.join('linux-x64', 'host-view.json')),
                          ('a directory named file-check.txt', os.path.join('linux-x64', 'file-check.txt')),
                          ('a directory named script-api.md', 'script-api.md')):
        tree = os.path.join(work, 'blocked-%d' % len(cases))
        os.makedirs(os.path.join(tree, blocked))
        os.makedirs(os.path.join(tree, 'linux-x64'), exist_ok=True)
        shutil.copy(library, os.path.join(tree, 'linux-x64', 'Lerpwork.so'))
        cases.append(Case('build-report', name, report + [tree, '--deliverable', 'linux-x64/Lerpwork.so'],
                          [os.path.basename(blocked)], expect_status=2))
    tree = os.path.join(work, 'preset-file')
    os.makedirs(tree)
    with open(os.path.join(tree, 'linux-x64'), 'w') as f:
        f.write('a file, where the preset\'s directory belongs\n')
    cases.append(Case('build-report', 'a file as the preset\'s directory', report + [tree, '--deliverable',
                      'linux-x64/Lerpwork.so'], ['linux-x64'], expect_status=2))
    return cases


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ('elf', 'pe', 'macho'):
        sys.exit(__doc__)
    kind, library, work = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        cases = {'elf': elf_cases, 'pe': pe_cases, 'macho': macho_cases}[kind](library, work)
        # The runs are separate processes: threads run them side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            verdicts = list(pool.map(Case.run, cases))
    finally:
        bounded_inputs.clean()
    failed = 0
    for tool in dict.fromkeys(c.tool for c in cases):
        mine = [(c, v) for c, v in zip(cases, verdicts) if c.tool == tool]
        bad = [(c, v) for c, v in mine if v]
        print('%-14s %3d damaged inputs, %d without a clean line (longest run %.1f s)' % (
            tool, len(mine), len(bad), max(c.seconds for c, _v in mine)))
        for c, v in bad:
            print('  %s (%s): %s' % (c.name, c.command[-1], v))
        failed += len(bad)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
