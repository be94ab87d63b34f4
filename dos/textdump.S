// TEXTDUMP.COM FILE: writes the 4000 bytes of the text screen at B800h (80x25
// characters and attributes) to FILE, for the emulator tests. ERRORLEVEL 1 when the
// file cannot be made or written.
    .code16
    .text
    .globl _start
_start:
    cld
    movw $0x81, %si
    movb 0x80, %cl
    xorb %ch, %ch
skip:
    jcxz fail
    lodsb
    decw %cx
    cmpb $' ', %al
    jbe skip
    leaw -1(%si), %dx                // the name starts here
    movw %dx, %si
name:
    lodsb                            // the tail always ends in a CR
    cmpb $' ', %al
    ja name
    movb $0, -1(%si)
    movw $0x3C00, %ax                // create, normal attributes
    xorw %cx, %cx
    int $0x21
    jc fail
    movw %ax, %bx
    pushw %ds
    movw $0xB800, %ax
    movw %ax, %ds
    xorw %dx, %dx
    movw $4000, %cx
    movb $0x40, %ah
    int $0x21
    popw %ds
    jc fail
    cmpw $4000, %ax
    jne fail
    movb $0x3E, %ah
    int $0x21
    movw $0x4C00, %ax
    int $0x21
fail:
    movw $0x4C01, %ax
    int $0x21

    .section .note.GNU-stack, "", @progbits
