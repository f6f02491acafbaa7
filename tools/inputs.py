"""The files a user names to a tool, opened one way: each must be a regular
file of at most the size its kind can need (LIMITS). A FIFO, a device or a directory is refused at once,
without blocking, and a file larger than its kind is refused before it is
read, each with one line (InputError), so that no argument, however named,
hangs a tool or takes its memory (tools/host/README.md, "Inputs")."""

import errno
import os
import stat
from typing import BinaryIO

# Bytes each kind of input may hold. A plug-in library: Lerpwork's is a few
# hundred KB, and the tools keep a few copies of one in memory (its slices,
# the images read from them), so no plug-in comes near this. The others are
# texts a person writes or a tool of this project writes.
LIMITS = {
    'library': 256 << 20,
    'linker input': 256 << 20,
    'calls file': 16 << 20,
    'view': 64 << 20,
    'manifest': 1 << 20,
    'function list': 4 << 20,
    'source': 16 << 20,
}


class InputError(Exception):
    """A one-line reason why a named file cannot be taken as its kind."""


def _kind_of(mode: int) -> str:
    for test, name in ((stat.S_ISDIR, 'a directory'), (stat.S_ISFIFO, 'a FIFO'), (stat.S_ISCHR, 'a character device'),
                       (stat.S_ISBLK, 'a block device'), (stat.S_ISSOCK, 'a socket')):
        if test(mode):
            return name
    return 'a special file'


def check_size(size: int, kind: str) -> None:
    """Raises InputError when size bytes are more than a kind may hold."""
    if size > LIMITS[kind]:
        raise InputError('%d bytes: larger than a %s may be (%d MiB at most)' % (size, kind, LIMITS[kind] >> 20))


def open_regular(path: str, kind: str) -> BinaryIO:
    """The file at path opened for reading in binary, when it is a regular
    file within the limit of its kind; InputError otherwise (a missing file
    included). The open does not block on a FIFO: O_NONBLOCK, dropped once
    the file is known to be regular."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, 'O_NOCTTY', 0))
    except OSError as e:
        raise InputError('no such file' if e.errno == errno.ENOENT else (e.strerror or str(e)))
    try:
        mode = os.fstat(fd)
        if not stat.S_ISREG(mode.st_mode):
            raise InputError('%s, not a regular file' % _kind_of(mode.st_mode))
        check_size(mode.st_size, kind)
        os.set_blocking(fd, True)
        return os.fdopen(fd, 'rb')
    except BaseException:
        os.close(fd)
        raise


def read_regular(path: str, kind: str) -> bytes:
    """The bytes of a regular file within its kind's limit (open_regular)."""
    with open_regular(path, kind) as f:
        # A file that grows while it is read is still cut at the limit.
        data = f.read(LIMITS[kind] + 1)
    check_size(len(data), kind)
    return data


def read_text(path: str, kind: str) -> str:
    """read_regular as text, one character per byte."""
    return read_regular(path, kind).decode('latin-1')


def check_regular(path: str, kind: str) -> None:
    """Raises InputError unless path is a regular file within its kind's
    limit; for a file that other code (or another program) then opens."""
    open_regular(path, kind).close()
