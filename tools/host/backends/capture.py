"""What a probe's standard output and error carry, read as it comes: split at
the probe's marks into the output of each record's calls, each piece kept to
a bounded head and tail with the count of bytes dropped between them, so
that a plug-in that prints without end takes no more memory than that
(tools/host/README.md, "What the plug-in prints").

A mark is the byte OutputMark, the run's token, ':', the record's number in
decimal and OutputMark again. The token is a random one the runner makes for
each run and hands the probe (--mark), so that a plug-in printing OutputMark
and digits makes no mark of its own: its bytes stay in its output."""

import re
import secrets

# What a stream carried: {record number, or None for before the first mark:
# (bytes kept, bytes dropped from the middle)} (Capture.finish).
Pieces = dict[int | None, tuple[bytes, int]]

# Bytes kept of each piece: this many from its start and this many from its end.
KEPT = 64 << 10

# Digits of a record number in a mark: the probe's is an unsigned 32-bit one.
NUMBER_DIGITS = 10

# Bytes of records a probe may write: far beyond what it writes of any
# library (a few hundred KB), so that a probe made to write without end is
# stopped rather than read whole.
RECORDS_LIMIT = 64 << 20


def new_token() -> str:
    """A run's token: letters and digits only, so a command line carries it
    as it is on every backend."""
    return secrets.token_hex(16)


class Piece:
    """One call's output on one stream: its first KEPT bytes, its last KEPT
    bytes after those, and how many bytes between them were dropped."""

    def __init__(self) -> None:
        self.head, self.tail, self.dropped = bytearray(), bytearray(), 0

    def add(self, data: bytes) -> None:
        room = KEPT - len(self.head)
        if room > 0:
            self.head += data[:room]
            data = data[room:]
        self.tail += data
        if len(self.tail) > 2 * KEPT:
            cut = len(self.tail) - KEPT
            self.dropped += cut
            del self.tail[:cut]

    def kept(self) -> tuple[bytes, int]:
        """(the bytes kept, the count of bytes dropped from the middle)."""
        extra = max(0, len(self.tail) - KEPT)
        return bytes(self.head + self.tail[extra:]), self.dropped + extra


class Capture:
    """One stream of a probe, fed as it is read (feed), split at the marks
    of token: pieces by record number, None for what came before the first
    mark."""

    def __init__(self, mark: int, token: str) -> None:
        self.mark = bytes([mark])
        self.pattern = re.compile(re.escape(self.mark + token.encode() + b':') + rb'(\d{1,%d})' % NUMBER_DIGITS
                                  + re.escape(self.mark))
        # The longest tail of the data that may still be the start of a mark.
        self.longest = len(self.mark) * 2 + len(token) + 1 + NUMBER_DIGITS
        self.pieces: dict[int | None, Piece] = {}
        self.current: int | None = None
        self.pending = bytearray()

    def _piece(self) -> Piece:
        return self.pieces.setdefault(self.current, Piece())

    def feed(self, data: bytes) -> None:
        self.pending += data
        while True:
            m = self.pattern.search(self.pending)
            if m is None:
                break
            if m.start():
                self._piece().add(bytes(self.pending[:m.start()]))
            self.current = int(m.group(1))
            del self.pending[:m.end()]
        start = self.pending.rfind(self.mark, max(0, len(self.pending) - self.longest))
        keep = len(self.pending) - start if start >= 0 else 0
        if len(self.pending) > keep:
            self._piece().add(bytes(self.pending[:len(self.pending) - keep]))
            del self.pending[:len(self.pending) - keep]

    def finish(self) -> Pieces:
        """{record number or None: (bytes kept, bytes dropped)} of every
        piece that holds any."""
        if self.pending:
            self._piece().add(bytes(self.pending))
            self.pending.clear()
        out: Pieces = {}
        for number, piece in self.pieces.items():
            text, dropped = piece.kept()
            if text or dropped:
                out[number] = (text, dropped)
        return out
