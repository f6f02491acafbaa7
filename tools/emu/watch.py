"""The write watch: every store into a watched range of addresses, told to
a report function with the range's label, unless the instruction that
stores is one the watch was told to pass by (writer)."""

from collections.abc import Callable

import unicorn

from .cpu import CPU

Report = Callable[[str, int, int], None]


class WriteWatch:
    def __init__(self, cpu: CPU, report: Report, writer: Callable[[int], bool] | None = None):
        """report(label, address, size) for each store that counts; writer(pc)
        says whether a store by the instruction at pc counts (all do
        without it)."""
        self.cpu = cpu
        self.report = report
        self.writer = writer
        self.ranges: list[tuple[int, int, str]] = []        # [low, high), label

    def watch(self, low: int, high: int, label: str) -> None:
        """Watches the addresses [low, high) under label."""
        if high <= low:
            return
        self.ranges.append((low, high, label))

        def on_write(uc: unicorn.Uc, _access: int, address: int, size: int, _value: int, _user: object) -> None:
            if self.writer is None or self.writer(self.cpu.pc):
                self.report(label, address, size)
        self.cpu.uc.hook_add(unicorn.UC_HOOK_MEM_WRITE, on_write, begin=low, end=high - 1)
