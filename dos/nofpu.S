// NOFPU.COM: sets CR0's EM bit, as a BIOS does on a machine without a coprocessor, so
// that QUENZ.EXE takes its software arithmetic; for the figures and emulator tests.
    .code16
    .text
    .globl _start
_start:
    movl %cr0, %eax
    orb $0x04, %al
    movl %eax, %cr0
    ret
