/* The flashing program in the chip's RAM: from FLASHER_ORIGIN (clear of the
 * boot ROM's ISP work area below it) up to FLASHER_LIMIT (clear of the top
 * 32 bytes the IAP uses and the boot ROM's stack below them), its stack at
 * the end. */
ENTRY(Entry)
SECTIONS
{
    . = FLASHER_ORIGIN;
    .text : { KEEP(*(.entry)) *(.text*) *(.rodata*) }
    .data : { *(.data*) }
    . = ALIGN(4);
    __bss_start__ = .;
    .bss (NOLOAD) : { *(.bss*) *(COMMON) }
    . = ALIGN(8);
    __bss_end__ = .;
    . = . + FLASHER_STACK;
    __stack_top = .;
    ASSERT(__stack_top <= FLASHER_LIMIT, "the flashing program does not fit its RAM")
    /DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.ARM.attributes) }
}
