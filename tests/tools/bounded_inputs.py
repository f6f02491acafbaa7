"""The damaged inputs of check-damaged-inputs.py that test the tools' bounds:
counts that claim more than the file holds, files of the wrong kind (a FIFO,
a device, a directory), a sparse file far larger than a library can be.
Each must get its one line, neither hanging nor taking the memory of the
machine; the runs that need no emulator or Wine run under a memory limit.

Each table gives (tool, name, command, names the line must hold, exit status
or None, memory limit in bytes or None)."""

import os
import shutil
import tempfile

import macho

# 2^40: a count no library can hold.
HUGE = 1 << 40

# The address space a run of the file checks may take (they run neither
# Wine nor the emulator): the tool's peak must stay under about 500 MB
# beyond the library's own size, and Python itself maps some 100 MB.
FILE_CHECK_MEMORY = 768 << 20

# Bytes of the sparse copy of a library: far beyond any library, and no disk space.
SPARSE_SIZE = 20 << 30


def with_count(stream, at, opcode, count):
    """stream with the opcode at `at` replaced by opcode, count and a skip
    of 0 for a run, cut to the stream's own length."""
    body = stream[:at] + bytes([opcode]) + macho.to_uleb(count) + macho.to_uleb(0) + stream[at + 1:]
    return body[:len(stream)]


def huge_counts(data):
    """[(name, bytes)]: the universal file with its first slice's first
    rebase, then its first bind, made a run of 2^40."""
    out = []
    for label, base, size in macho.fat_slices(data):
        im = macho.Image(data[base:base + size])
        for piece, opcode, plain, walk in (
                ('rebase', macho.REBASE_OPCODE_DO_REBASE_ULEB_TIMES,
                 lambda b: (b & macho.OPCODE_MASK) in (
                     macho.REBASE_OPCODE_DO_REBASE_IMM_TIMES, macho.REBASE_OPCODE_DO_REBASE_ULEB_TIMES,
                     macho.REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB, macho.REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB),
                 lambda s: macho.rebase_opcodes(s, im.pointer_size)),
                ('bind', macho.BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB,
                 lambda b: (b & macho.OPCODE_MASK) == macho.BIND_OPCODE_DO_BIND,
                 lambda s: macho.bind_opcodes(s, im.pointer_size))):
            off, length = im.dyld_info[piece]
            stream = data[base + off:base + off + length]
            at = next(at for at, _done in walk(stream) if plain(stream[at]))
            damaged = with_count(stream, at, opcode, HUGE)
            out.append(('%s: %s count 2^40' % (label, piece),
                        data[:base + off] + damaged + data[base + off + length:]))
        break
    return out


_outside = []


def outside():
    """A directory of the special files, outside the source and build trees:
    a test that walks them (lerpwork-host --expect on the repository) must
    not meet a FIFO, whatever runs beside it. clean() removes it."""
    if not _outside:
        _outside.append(tempfile.mkdtemp(prefix='lerpwork-bounded-'))
    return _outside[0]


def special_files():
    """{name: path} of a FIFO, a device and a directory."""
    fifo = os.path.join(outside(), 'fifo.dylib')
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    folder = os.path.join(outside(), 'folder.lib')
    os.makedirs(folder, exist_ok=True)
    return {'a FIFO': fifo, 'a device': '/dev/zero', 'a directory': folder}


def sparse_copy(library):
    """A copy of the library grown to SPARSE_SIZE with a hole."""
    path = os.path.join(outside(), 'sparse-20GiB' + os.path.splitext(library)[1])
    with open(library, 'rb') as f, open(path, 'wb') as out:
        out.write(f.read())
        out.truncate(SPARSE_SIZE)
    return path


def host_cases(host, library, options=()):
    """lerpwork-host and lerpwork-host --file-checks on the library's
    special twins; the file checks under FILE_CHECK_MEMORY."""
    out = []
    targets = dict(special_files(), **{'a sparse 20 GiB copy': sparse_copy(library)})
    for name, path in targets.items():
        out.append(('lerpwork-host', name, [host, '--', path], [os.path.basename(path)], 2, None))
        out.append(('lerpwork-host --file-checks', name, [host, '--file-checks'] + list(options) + ['--', path],
                    [os.path.basename(path)], 2, FILE_CHECK_MEMORY))
    return out


def option_file_cases(host, library):
    """Each file option of lerpwork-host given a FIFO or a device."""
    special = special_files()
    out = []
    for option in ('--calls', '--manifest', '--functions'):
        extra = ['--file-checks'] if option != '--calls' else []
        for name in ('a FIFO', 'a device', 'a directory'):
            path = special[name]
            out.append(('lerpwork-host %s' % option, name, [host] + extra + [option, path, '--', library],
                        [os.path.basename(path)], 2, None))
    return out


def expect_tree_case(host, library):
    """An --expect tree holding a FIFO named *.cpp."""
    tree = os.path.join(outside(), 'expect-tree')
    os.makedirs(tree, exist_ok=True)
    fifo = os.path.join(tree, 'Plugin.cpp')
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    return [('lerpwork-host --expect', 'a FIFO named Plugin.cpp', [host, '--expect', tree, '--', library],
             ['Plugin.cpp'], 2, None)]


def compare_cases(compare, good):
    special = special_files()
    return [('compare-views', name, [compare, good, special[name]], [os.path.basename(special[name])], 2,
             FILE_CHECK_MEMORY) for name in ('a FIFO', 'a device', 'a directory')]


def report_cases(report, work):
    special = special_files()
    tree = os.path.join(work, 'tree')
    return [('build-report', '--calls %s' % name, [report, tree, '--calls', special[name]],
             [os.path.basename(special[name])], 2, None) for name in ('a FIFO', 'a device')]


def link_cases(tool, link):
    """A link step given a FIFO or a device as its object."""
    special = special_files()
    return [(tool, 'the object %s' % name, link + [special[name]],
             [os.path.basename(special[name])], None, None) for name in ('a FIFO', 'a device')]


def clean():
    """Removes the directory of the special files."""
    while _outside:
        shutil.rmtree(_outside.pop(), ignore_errors=True)
