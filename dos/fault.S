// FAULT.COM D|U: stays resident and, two seconds later (36 timer ticks), raises one
// divide error (D) or invalid opcode (U) from its INT 1Ch handler, as a resident
// program's fault would come while QUENZ.EXE runs; for the emulator tests.
    .set Ticks, 36
    .code16
    .text
    .globl _start
_start:
    movw $0x81, %si
1:  lodsb
    cmpb $' ', %al
    je 1b
    andb $0xDF, %al                  // upper case
    movb %al, kind
    movw $0x351C, %ax
    int $0x21
    movw %bx, old_vector
    movw %es, old_vector + 2
    movw $0x251C, %ax
    movw $handler, %dx
    int $0x21
    movw $resident_end + 15, %dx
    movb $4, %cl
    shrw %cl, %dx
    movw $0x3100, %ax                // keep the paragraphs up to resident_end
    int $0x21

handler:
    cmpw $0, %cs:count
    je chain
    decw %cs:count
    jnz chain
    cmpb $'U', %cs:kind
    je 2f
    xorb %cl, %cl
    divb %cl                         // AX / 0
    jmp chain
2:  .byte 0x0F, 0x0B                 // an undefined opcode on every processor
chain:
    ljmp *%cs:old_vector

old_vector:
    .word 0, 0
count:
    .word Ticks
kind:
    .byte 0
resident_end:
