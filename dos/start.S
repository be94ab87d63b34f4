// Start-up of QUENZ.EXE: the EXE header, the processor check in 8086 instructions
// (nothing before it may need more than an 8086 or a 286 executes), the refusal under
// a virtual-8086 monitor, flat real mode, and the entry stubs of the interrupt handlers.
// The program runs in one 64 KB segment for code, stack and static data, with the
// PSP at offset 0; DS and ES have a 4 GB limit, so 32-bit offsets reach all memory
// below 1 MB (heap blocks, A000h, B800h).

    .set ProbeVector, 6 * 4
    .set CpuRefusedCode, 386 & 0xFF
    .set RealModeNeededCode, 1

// 28 bytes of header and 4 of padding: the image follows at file offset 20h and is
// loaded at PSP:0100h (CS and SS are the load segment minus 10h).
    .section .exehdr, "a"
    .ascii "MZ"
    .word _exe_last_page, _exe_pages, 0, 2
    .word _exe_min_paras, _exe_min_paras
    .word 0xFFF0, _stack_top
    .word 0, _start, 0xFFF0, 0x1C, 0, 0

    .section .startup, "ax"
    .code16
    .globl _start, cpu_check_end, refuse_cpu, refuse_end, probe_xadd, probe_cr0, probe_smsw
_start:
    cld
    movw %cs, %ax
    movw %ax, %ds
    // The 8086 and 80186 push the already decremented stack pointer.
    movw %sp, %ax
    pushw %sp
    popw %bx
    cmpw %ax, %bx
    je 1f                           // 8086 jumps: short conditional ones only
    jmp refuse_cpu
1:

    // Each probe 3 bytes, the fault handler skipping it. SMSW first: it tells a 286 and
    // later from an 80186, and its PE bit a virtual-8086 monitor (EMM386, QEMM) from real
    // mode before MOV EDX,CR0, which such a monitor would trap. Then newest first.
    xorw %ax, %ax
    movw %ax, %es
    movw %es:ProbeVector, %ax
    movw %ax, saved_vector6
    movw %es:ProbeVector + 2, %ax
    movw %ax, saved_vector6 + 2
    cli
    movw $probe_fault, %es:ProbeVector
    movw %cs, %es:ProbeVector + 2
    sti
    movw $1, %cx
    movb $1, probe_ok
probe_smsw:
    .byte 0x0F, 0x01, 0xE2          // SMSW DX
    cmpb $1, probe_ok
    jne probes_done
    testb $1, %dl
    jz 2f
    movw $-2, %cx                   // protected mode: a virtual-8086 monitor
    jmp probes_done
2:  movw $4, %cx
    movb $1, probe_ok
probe_xadd:
    .byte 0x0F, 0xC1, 0xD2          // XADD DX, DX
    cmpb $1, probe_ok
    je probes_done
    movw $3, %cx
    movb $1, probe_ok
probe_cr0:
    .byte 0x0F, 0x20, 0xC2          // MOV EDX, CR0
    cmpb $1, probe_ok
    je probes_done
    movw $2, %cx
probes_done:
    cli
    movw saved_vector6, %ax
    movw %ax, %es:ProbeVector
    movw saved_vector6 + 2, %ax
    movw %ax, %es:ProbeVector + 2
    sti
    cmpw $-2, %cx
    jne 3f
    jmp refuse_v86
3:  cmpw $3, %cx
    jge cpu_check_end
    jmp refuse_cpu
cpu_check_end:

    // From here on a 386 in real mode. A data descriptor of 4 GB from base 0, loaded into DS, ES, FS and GS in a brief
    // switch to protected mode; back in real mode the segments get their real bases
    // and keep the limit.
    movw %cs, %ax
    movzwl %ax, %eax
    shll $4, %eax
    movl %eax, program_base
    addl $flat_gdt, %eax
    movl %eax, flat_gdt_pointer + 2
    movw %cs, %ax
    movw %ax, program_segment
    movw %ax, %ss
    movzwl %sp, %esp
    calll EnterFlatMode
    sti

    // Static data that starts zero.
    movl $_bss_start, %edi
    movl $_bss_end, %ecx
    subl %edi, %ecx
    xorb %al, %al
    addr32 rep stosb

    movl $__init_array_start, %esi
3:  cmpl $__init_array_end, %esi
    jae 4f
    pushl %esi
    calll *(%esi)
    popl %esi
    addl $4, %esi
    jmp 3b
4:  calll DosStart
    // DosStart does not return.
    hlt

// The refusal and the probes' fault handler run on any processor, too.
refuse_cpu:
    movw $cpu_refused_text, %dx
    movb $CpuRefusedCode, %bl
    jmp refuse
refuse_v86:
    movw $v86_refused_text, %dx
    movb $RealModeNeededCode, %bl
refuse:
    movw $0x4000, %ax              // write to standard output
    movw %dx, %si
    xorw %cx, %cx
5:  cmpb $0, (%si)
    je 6f
    incw %cx
    incw %si
    jmp 5b
6:  pushw %bx
    movw $1, %bx
    int $0x21
    popw %bx
    movb %bl, %al
    movb $0x4C, %ah
    int $0x21

// Vector 6 during the probes: note the fault and resume after the 3-byte instruction.
probe_fault:
    pushw %bp
    movw %sp, %bp
    addw $3, 2(%bp)
    movb $0, %cs:probe_ok
    popw %bp
    iret
refuse_end:

// Loads the 4 GB descriptor into DS, ES, FS and GS in a brief switch to protected
// mode; back in real mode they get the program's segment again and keep the limit.
// Called again after DOS and BIOS calls, in case a memory manager's copy or a resident
// program reset the limits.
    .globl EnterFlatMode
EnterFlatMode:
    pushfl
    pushl %eax
    pushl %ebx
    cli
    lgdtl flat_gdt_pointer
    movl %cr0, %eax
    orb $1, %al
    movl %eax, %cr0
    jmp 1f
1:  movw $8, %bx
    movw %bx, %ds
    movw %bx, %es
    movw %bx, %fs
    movw %bx, %gs
    andb $0xFE, %al
    movl %eax, %cr0
    jmp 2f
2:  movw %cs:program_segment, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    popl %ebx
    popl %eax
    popfl
    retl

// RealInterrupt(number, registers): a BIOS or DOS call with the registers of a
// RealRegisters record (eax, ebx, ecx, edx, esi, edi, ds, es, flags), which receives
// what the call returns. The interrupt number is patched into the INT instruction.
    .globl RealInterrupt
RealInterrupt:
    pushal
    pushw %ds
    pushw %es
    movb 40(%esp), %al
    movb %al, real_interrupt_number
    movl 44(%esp), %ebp
    pushl %ebp
    movw %ds:26(%ebp), %ax
    movw %ax, %es
    movl %ds:4(%ebp), %ebx
    movl %ds:8(%ebp), %ecx
    movl %ds:12(%ebp), %edx
    movl %ds:16(%ebp), %esi
    movl %ds:20(%ebp), %edi
    pushw %ds:24(%ebp)
    movl %ds:0(%ebp), %eax
    popw %ds
    jmp 3f
3:  .byte 0xCD
real_interrupt_number:
    .byte 0
    pushfw
    pushl %eax
    movw %cs:program_segment, %ax
    movw %ax, %ds
    movl 6(%esp), %ebp
    popl %ds:0(%ebp)
    popw %ds:28(%ebp)
    addl $4, %esp
    movl %ebx, %ds:4(%ebp)
    movl %ecx, %ds:8(%ebp)
    movl %edx, %ds:12(%ebp)
    movl %esi, %ds:16(%ebp)
    movl %edi, %ds:20(%ebp)
    movw %es, %ds:26(%ebp)
    popw %es
    popw %ds
    popal
    retl


// The program's handlers are entered through these stubs: registers saved, the
// program's data addressed, a stack of its own (the interrupt may come inside a BIOS
// or DOS call, on their stack), then handler(context, frame) with the frame that the
// processor pushed, which the handler may change; IRET at the end.
    .globl isr_entry_0, isr_entry_1, isr_entry_2, isr_entry_3, isr_entry_4, isr_entry_5
isr_entry_0:
    pushw $0
    jmp isr_common
isr_entry_1:
    pushw $8
    jmp isr_common
isr_entry_2:
    pushw $16
    jmp isr_common
isr_entry_3:
    pushw $24
    jmp isr_common
isr_entry_4:
    pushw $32
    jmp isr_common
isr_entry_5:
    pushw $40
isr_common:
    pushal
    pushw %ds
    pushw %es
    cld
    movw %sp, %bp
    movw %cs:program_segment, %ax
    movw %ax, %ds
    movw %ax, %es
    // The frame's address as a program data offset: ss * 16 + sp + 38 - base.
    movw %ss, %bx
    movzwl %bx, %ebx
    shll $4, %ebx
    movzwl %bp, %ecx
    addl %ecx, %ebx
    addl $38, %ebx
    subl program_base, %ebx
    movzwl 36(%bp), %esi
    cmpb $0, isr_depth
    jne 7f
    movw %ss, isr_saved_ss
    movw %sp, isr_saved_sp
    movw %ax, %ss
    movl $isr_stack_top, %esp
7:  incb isr_depth
    pushl %ebx
    pushl isr_slots + 4(%esi)
    calll *isr_slots(%esi)
    addl $8, %esp
    decb isr_depth
    jnz 8f
    movw isr_saved_ss, %ss
    movw isr_saved_sp, %sp
8:  popw %es
    popw %ds
    popal
    addw $2, %sp
    iret

    .globl program_segment_word
program_segment_word:
program_segment:
    .word 0

    .section .rodata
cpu_refused_text:
    .asciz "Error: 386+ CPU required\r\n"
v86_refused_text:
    .asciz "Error: 386 real mode required (a memory manager runs DOS in virtual 8086 mode)\r\n"

    .section .data
    .balign 8
flat_gdt:
    .quad 0
    .quad 0x008F92000000FFFF        // data, base 0, limit 4 GB (page granular)
flat_gdt_pointer:
    .word 15
    .long 0
saved_vector6:
    .word 0, 0
probe_ok:
    .byte 0
isr_depth:
    .byte 0
isr_saved_ss:
    .word 0
isr_saved_sp:
    .word 0
    .globl program_base, isr_slots
program_base:
    .long 0
    .balign 4
isr_slots:                          // handler and context for each stub
    .long 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

    .section .bss
    .balign 16
isr_stack:
    .skip 2048
isr_stack_top:

    .section .note.GNU-stack, "", @progbits
