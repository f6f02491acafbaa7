"""The CPU: a unicorn x86 machine of one width (4 bytes: i386, 8: x86-64),
its memory, one stack, and the calling conventions by which the emulator
calls a function of the emulated code and reads its result.

A call ends when the function returns to a page of `hlt` kept for that.
It ends early when a trap stops it (exit, or a fault a trap raises) or the
CPU faults; a fault goes to the fault guard (on_fault) when one is set,
which may resume the code elsewhere, else the call raises Died."""

import struct
from collections.abc import Callable, Sequence

import unicorn
from unicorn import x86_const as X

PAGE = 0x1000

# x86-64 System V passes the first six integer arguments in registers;
# i386 (cdecl, and stdcall alike) passes every argument on the stack.
ARGUMENT_REGISTERS = (X.UC_X86_REG_RDI, X.UC_X86_REG_RSI, X.UC_X86_REG_RDX, X.UC_X86_REG_RCX, X.UC_X86_REG_R8,
                      X.UC_X86_REG_R9)
# The registers a called function must leave as it found them (and the
# stack pointer), per width: what a long jump restores.
CALLEE_SAVED = {8: ("RBX", "RBP", "R12", "R13", "R14", "R15", "RSP"), 4: ("EBX", "EBP", "ESI", "EDI", "ESP")}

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
    """One address space of one width. Nothing is mapped but the stack and
    the return page; loaders and platform layers map the rest."""

    STACK, STACK_SIZE = 0x68000000, 0x100000
    RETURN_ADDRESS = 0x6D000000     # a page of `hlt`: a call ends when it returns here
    GDT = 0x6E000000                # the descriptor table of a 32-bit thread block (thread_block)

    def __init__(self, width: int, limit: int = 0):
        """width: 4 or 8 bytes; limit: instructions a call may run before it
        stops (0: no limit), for code that must not run away."""
        if width not in (4, 8):
            raise ValueError("width %r: 4 or 8" % width)
        self.width = width
        self.limit = limit
        self.uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64 if width == 8 else unicorn.UC_MODE_32)
        if width == 8:
            self.pc_register, self.sp_register, self.result_register = X.UC_X86_REG_RIP, X.UC_X86_REG_RSP, X.UC_X86_REG_RAX
        else:
            self.pc_register, self.sp_register, self.result_register = X.UC_X86_REG_EIP, X.UC_X86_REG_ESP, X.UC_X86_REG_EAX
        # Where a fault goes: called with (kind, reason), kind "cpu" for a
        # fault of the CPU and "fault" for one a trap raised; returns the
        # address to resume at, or None to end the call with Died (it may
        # raise Died itself, with a better reason).
        self.on_fault: Callable[[str, str], int | None] | None = None
        # Each gives what an invalid access at an address means (or None),
        # appended to the fault's reason; a null pointer needs none.
        self.fault_notes: list[Callable[[int], str | None]] = []
        self._stop: tuple[str, object] | None = None     # set by stop()
        self._invalid: str | None = None                 # the last invalid access
        self.uc.mem_map(self.STACK, self.STACK_SIZE)
        self.uc.mem_map(self.RETURN_ADDRESS, PAGE, unicorn.UC_PROT_READ | unicorn.UC_PROT_EXEC)
        self.uc.mem_write(self.RETURN_ADDRESS, b"\xf4" * PAGE)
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
        return struct.unpack("<Q" if self.width == 8 else "<I", self.read(address, self.width))[0]

    def write_ptr(self, address: int, value: int) -> None:
        self.write(address, struct.pack("<Q" if self.width == 8 else "<I", self.word(value)))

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
        return self.uc.reg_read(self.pc_register)

    @property
    def sp(self) -> int:
        return self.uc.reg_read(self.sp_register)

    @sp.setter
    def sp(self, value: int) -> None:
        self.uc.reg_write(self.sp_register, value)

    @property
    def result(self) -> int:
        return self.uc.reg_read(self.result_register)

    @result.setter
    def result(self, value: int) -> None:
        self.uc.reg_write(self.result_register, self.word(value))

    def argument(self, i: int) -> int:
        """Argument i of the function being entered (its return address on
        top of the stack), as the calling convention of the width passes it."""
        if self.width == 8:
            return self.uc.reg_read(ARGUMENT_REGISTERS[i])
        return struct.unpack("<I", self.read(self.sp + 4 + 4 * i, 4))[0]

    def thread_block(self, address: int) -> None:
        """Makes fs address the page at address (a 32-bit thread block, as
        Windows' fs:[0] reads the exception chain) so that page 0 stays
        unmapped: a descriptor table of a flat data segment, which the
        stack and data registers load again (32-bit), and the block's."""
        if self.width != 4:
            raise ValueError("a thread block through fs is a 32-bit matter")

        def segment(base: int, limit: int, granularity: int) -> bytes:
            # Present, ring 0, data, read-write; 32-bit; the limit in pages when granular.
            return struct.pack("<HHBBBB", limit & 0xFFFF, base & 0xFFFF, (base >> 16) & 0xFF, 0x92,
                               0x40 | granularity << 7 | (limit >> 16) & 0xF, base >> 24)
        self.map(self.GDT, PAGE)
        self.write(self.GDT, bytes(8) + segment(0, 0xFFFFF, 1) + segment(address, PAGE - 1, 0))
        self.uc.reg_write(X.UC_X86_REG_GDTR, (0, self.GDT, 3 * 8 - 1, 0))
        for register in (X.UC_X86_REG_SS, X.UC_X86_REG_DS, X.UC_X86_REG_ES):
            self.uc.reg_write(register, 8)
        self.uc.reg_write(X.UC_X86_REG_FS, 16)

    # -- calling ---------------------------------------------------------------

    def stop(self, kind: str, what: object) -> None:
        """Ends the running call, from a trap: ("exit", status) raises
        Exited, ("fault", reason) goes to the fault guard."""
        self._stop = (kind, what)
        self.uc.emu_stop()

    def call(self, function: int, *args: int) -> int:
        """Calls function(args...) with the calling convention of the width
        (x86-64 System V, i386 cdecl with a 16-byte aligned stack) and
        returns the raw result register. Raises Exited or Died."""
        sp = (self.STACK + self.STACK_SIZE - 0x100) & ~0xF
        if self.width == 8:
            if len(args) > len(ARGUMENT_REGISTERS):
                raise ValueError("more arguments than registers")
            for r, a in zip(ARGUMENT_REGISTERS, args):
                self.uc.reg_write(r, a & (2 ** 64 - 1))
            self.uc.reg_write(X.UC_X86_REG_RAX, 0)      # no vector registers for a variadic callee
        else:
            sp = (sp - 4 * len(args)) & ~0xF
            for i, a in enumerate(args):
                self.write(sp + 4 * i, struct.pack("<I", a & 0xFFFFFFFF))
        sp -= self.width
        self.write_ptr(sp, self.RETURN_ADDRESS)
        self.sp = sp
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
                raise Exited(what)
            resumed = self.on_fault(kind, what) if self.on_fault else None
            if resumed is None:
                raise Died(what, fault=kind == "cpu")
            pc = resumed

    def long_jump(self, saved: Sequence[int], pc: int, value: int) -> int:
        """Loads the callee-saved registers and the stack pointer from saved
        (in CALLEE_SAVED order) and value into the result register, as a
        long jump back to a point that saved them does; returns pc, where
        the code resumes."""
        for name, v in zip(CALLEE_SAVED[self.width], saved):
            self.uc.reg_write(getattr(X, "UC_X86_REG_" + name), v)
        self.result = value
        return pc

    def _on_invalid(self, uc, access, address, size, value, _user) -> bool:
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
