/* The layout of VEKO.COM and VEKO286.COM.
 *
 * DOS loads a .COM file at offset 0x100 of the segment of its program
 * segment prefix. The code runs there, in that segment. Everything else
 * lives in a segment of its own, 64 KiB above it: the start-up code copies
 * the data to its offset 0x10 and clears what follows, the stack takes the
 * rest of the first 64 KiB of that segment and the heap of the tagline
 * file's text begins at 64 KiB (src/platform/memory_dos.h).
 * Code addresses and data addresses are thus offsets in different
 * segments, which the compiled code never mixes: it only ever calls code
 * and reads data. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* A run needs about 42 KiB of stack at its deepest: the run's frame with
 * the tagline table and the write-back's pieces, 24 KiB, and under it the
 * DOS write with its buffer of 16 KiB. The stack takes all of the first
 * 64 KiB that the data leave, and at least 54 KiB: 12 KiB more than the
 * run needs, and 4 KiB more than any one function may take (the build
 * warns of any function that needs more than 50 KiB, see
 * cmake/dos_flags.cmake), for the functions it calls and for interrupts. */
veko_least_stack_size = 0xD800;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    veko_code_end = .;
    /* What the start-up code writes before the data segment is set. */
    *(.rodata.start)
    . = ALIGN(16);
  }
  veko_data_image = .;

  .data 0x10 : AT(veko_data_image) {
    veko_data_start = .;
    *(.rodata .rodata.*)
    . = ALIGN(4);
    veko_init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    veko_init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
    veko_data_end = .;
  }
  .bss (NOLOAD) : {
    veko_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    veko_bss_end = .;
  }
  veko_stack_top = 0xFFF0;
  veko_stack_limit = veko_bss_end;
  ASSERT(veko_stack_top - veko_stack_limit >= veko_least_stack_size, "the data and the stack do not fit in 64 KiB")
  /* DOS puts a word at the top of the code segment before the program
   * starts, so the image ends below it. */
  ASSERT(veko_data_image + (veko_data_end - veko_data_start) <= 0xFFF0, "the program is too large for a .COM file")

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.gcc_except_table .gcc_except_table.*) *(.fini_array .fini_array.*)
  }
}
