"""The CPU: a unicorn machine of one target (emu.target: i386, x86-64), its
memory, one stack, and the target's calling convention by which the
emulator calls a function of the emulated code and reads its result.

A call ends when the function returns to a page of the target's halt (x86:
`hlt`) kept for that.
It ends early when a trap stops it (exit, or a fault a trap raises) or the
CPU faults; a fault goes to the fault guard (on_fault) when one is set,
which may resume the code elsewhere, else the call raises Died."""

from collections.abc import Callable, Sequence

import unicorn

from .target import Target

PAGE = 0x1000

ACCESS = {unicorn.UC_MEM_READ_UNMAPPED: "read", unicorn.UC_MEM_WRITE_UNMAPPED: "write",
          unicorn.UC_MEM_FETCH_UNMAPPED: "fetch", unicorn.UC_MEM_WRITE_PROT: "write to protected",
          unicorn.UC_MEM_READ_PROT: "read of protected", unicorn.UC_MEM_FETCH_PROT: "fetch of protected"}


def page_down(address: int) -> int:
    return address & ~(PAGE - 1)


def page_up(address: int) -> int:
    return (address + PAGE - 1) & ~(PAGE - 1)


class Died(Exception):
    """The call ended abnormally: `fault` is true for a fault of the CPU
    that no guard took, false for any other end (a trapped fault, abort)."""

    def __init__(self, reason: str, fault: bool = False):
        super().__init__(reason)
        self.fault = fault


class Exited(Exception):
    """The program called exit."""

    def __init__(self, status: int):
        super().__init__("exit status %d" % status)
        self.status = status


class CPU:
    """One address space of one target. Nothing is mapped but the stack and
    the return page; loaders and platform layers map the rest."""

    STACK, STACK_SIZE = 0x68000000, 0x100000
    RETURN_ADDRESS = 0x6D000000     # a page of the target's halt: a call ends when it returns here

    def __init__(self, target: Target, limit: int = 0):
        """target: the architecture (emu.targets); limit: instructions a
        call may run before it stops (0: no limit), for code that must not
        run away."""
        self.target = target
        self.width = target.width       # bytes of a pointer
        self.limit = limit
        self.uc = unicorn.Uc(target.uc_arch, target.uc_mode)
        # Where a fault goes: called with (kind, reason), kind "cpu" for a
        # fault of the CPU and "fault" for one a trap raised; returns the
        # address to resume at, or None to end the call with Died (it may
        # raise Died itself, with a better reason).
        self.on_fault: Callable[[str, str], int | None] | None = None
        # Each gives what an invalid access at an address means (or None),
        # appended to the fault's reason; a null pointer needs none.
        self.fault_notes: list[Callable[[int], str | None]] = []
        self._stop: tuple[str, int | str] | None = None     # set by stop()
        self._invalid: str | None = None                 # the last invalid access
        self.uc.mem_map(self.STACK, self.STACK_SIZE)
        self.uc.mem_map(self.RETURN_ADDRESS, PAGE, unicorn.UC_PROT_READ | unicorn.UC_PROT_EXEC)
        self.uc.mem_write(self.RETURN_ADDRESS, target.halt * (PAGE // len(target.halt)))
        self.uc.hook_add(unicorn.UC_HOOK_MEM_INVALID, self._on_invalid)

    # -- memory ----------------------------------------------------------------

    def map(self, address: int, size: int, protection: int = unicorn.UC_PROT_ALL) -> None:
        self.uc.mem_map(address, size, protection)

    def unmap(self, address: int, size: int) -> None:
        self.uc.mem_unmap(address, size)

    def protect(self, address: int, size: int, protection: int) -> None:
        self.uc.mem_protect(address, size, protection)

    def read(self, address: int, n: int) -> bytes:
        return bytes(self.uc.mem_read(address, n))

    def write(self, address: int, data: bytes | bytearray) -> None:
        self.uc.mem_write(address, bytes(data))

    def word(self, value: int) -> int:
        """value cut to the width of a pointer."""
        return value & ((1 << (8 * self.width)) - 1)

    def ptr(self, address: int) -> int:
        return int.from_bytes(self.read(address, self.width), "little")

    def write_ptr(self, address: int, value: int) -> None:
        self.write(address, self.word(value).to_bytes(self.width, "little"))

    def cstring(self, address: int, limit: int = 65536) -> bytes:
        out = bytearray()
        while len(out) < limit:
            # Up to the end of the page, which is mapped if its first byte is.
            n = min(PAGE - (address + len(out)) % PAGE, limit - len(out))
            chunk = self.read(address + len(out), n)
            end = chunk.find(b"\0")
            if end >= 0:
                return bytes(out + chunk[:end])
            out += chunk
        return bytes(out[:limit])

    # -- registers -------------------------------------------------------------

    @property
    def pc(self) -> int:
        return self.uc.reg_read(self.target.pc)

    @property
    def sp(self) -> int:
        return self.uc.reg_read(self.target.sp)

    @sp.setter
    def sp(self, value: int) -> None:
        self.uc.reg_write(self.target.sp, value)

    @property
    def result(self) -> int:
        return self.uc.reg_read(self.target.result)

    @result.setter
    def result(self, value: int) -> None:
        self.uc.reg_write(self.target.result, self.word(value))

    def argument(self, i: int) -> int:
        """Argument i of the function being entered (its return address
        where the call put it), as the target's calling convention passes it."""
        return self.target.argument(self.uc, i)

    def thread_block(self, system: str, address: int) -> None:
        """Makes the page at address the thread block of the operating
        system `system` ("windows"), as the target's threads of that system
        find theirs (Target.thread_block)."""
        self.target.thread_block(self.uc, system, address)

    # -- calling ---------------------------------------------------------------

    def stop(self, kind: str, what: int | str) -> None:
        """Ends the running call, from a trap: ("exit", status) raises
        Exited, ("fault", reason) goes to the fault guard."""
        self._stop = (kind, what)
        self.uc.emu_stop()

    def call(self, function: int, *args: int) -> int:
        """Calls function(args...) with the target's calling convention
        (x86-64 System V, i386 cdecl with a 16-byte aligned stack) and
        returns the raw result register. Raises Exited or Died."""
        self.sp = self.target.enter(self.uc, (self.STACK + self.STACK_SIZE - 0x100) & ~0xF, args, self.RETURN_ADDRESS)
        pc = function
        while True:
            self._stop, self._invalid = None, None
            try:
                self.uc.emu_start(pc, self.RETURN_ADDRESS, count=self.limit)
            except unicorn.UcError as e:
                self._stop = ("cpu", self._invalid or "CPU fault: %s at 0x%x" % (e, self.pc))
            if self._stop is None:
                if self.pc == self.RETURN_ADDRESS:
                    return self.result
                raise Died("stopped at 0x%x" % self.pc)
            kind, what = self._stop
            if kind == "exit":
                raise Exited(int(what))
            resumed = self.on_fault(kind, str(what)) if self.on_fault else None
            if resumed is None:
                raise Died(str(what), fault=kind == "cpu")
            pc = resumed

    def long_jump(self, saved: Sequence[int], pc: int, value: int) -> int:
        """Loads the callee-saved registers and the stack pointer from saved
        (in the target's callee_saved order) and value into the result
        register, as a long jump back to a point that saved them does;
        returns pc, where the code resumes."""
        for register, v in zip(self.target.callee_saved, saved):
            self.uc.reg_write(register, v)
        self.result = value
        return pc

    def _on_invalid(self, uc: unicorn.Uc, access: int, address: int, size: int, value: int, _user: object) -> bool:
        self._invalid = "invalid %s at 0x%x" % (ACCESS.get(access, "access"), address)
        if address < PAGE:
            # The page at 0 is never mapped: a null pointer, whatever image
            # was linked at address 0.
            self._invalid += " (a null pointer)"
            return False
        for note in self.fault_notes:
            text = note(address)
            if text:
                self._invalid += " (%s)" % text
        return False
