/* QUENZ.EXE: a 32-byte EXE header, then one segment loaded at PSP:0100h holding code,
   constant data, data, static data that starts zero and the stack. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 12288;
HEADER_SIZE = 32;
LOAD_OFFSET = 0x100;

SECTIONS
{
  program_psp = 0;
  .exehdr 0 : AT(0) { KEEP(*(.exehdr)) }

  .text LOAD_OFFSET : AT(HEADER_SIZE) {
    _text_start = .;
    KEEP(*(.startup))
    _startup_end = .;
    _x87_start = .;
    *(.text.x87)
    _x87_end = .;
    *(.text .text.*)
    _text_end = .;
  }
  .rodata : AT(ADDR(.rodata) - LOAD_OFFSET + HEADER_SIZE) {
    *(.rodata .rodata.*)
  }
  .data : AT(ADDR(.data) - LOAD_OFFSET + HEADER_SIZE) {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
    _data_end = .;
  }
  .bss (NOLOAD) : {
    _bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    _bss_end = .;
  }
  _stack_top = _bss_end + STACK_SIZE;
  ASSERT(_stack_top <= 0xFFF0, "code, data and stack must fit one segment")

  _exe_file_size = HEADER_SIZE + (_data_end - LOAD_OFFSET);
  _exe_last_page = _exe_file_size % 512;
  _exe_pages = (_exe_file_size + 511) / 512;
  _exe_min_paras = (_stack_top - _data_end + 15) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) *(.fini_array*) }
}
