@ A boot ROM at address 0 that maps a copy of itself in SDRAM over its own
@ addresses and then drives the device pages with every access width the
@ core issues, in an endless loop under TIMER1's interrupt: the
@ co-processor's host port by words, LDM/STM, halfwords and bytes; the
@ timers and the microsecond counter by LDM/STM, halfwords and bytes, and
@ polled; LDM and STM of many lengths and addressing modes over the port,
@ the timers and RAM, across page edges and from one register into the
@ next; a PP DMA transfer into the port and one out of it, polled through
@ its read-to-clear status; the drive's IDENTIFY, read by halfwords, words
@ and LDM; the flash's identity through its 16-bit command cycles; a Thumb
@ routine; routines in SDRAM that rewrite instructions ahead of themselves,
@ by a word store and by STM, and that store words, halfwords, bytes and a
@ block into data beside themselves, in ARM and Thumb; MRS and MSR as a kernel's critical section
@ makes them, TIMER1 coming in as they unmask it; and now and then a
@ command to the click wheel and a sleep request.
@ Everything it reads is folded into CHECKSUM, so whatever reaches the core
@ reaches the machine's memory.

        .equ STACK_TOP,    0x10100000
        .equ IRQ_STACK,    0x10101000
        .equ CHECKSUM,     0x10200000
        .equ SOURCE,       0x10200100   @ 64 bytes the DMA sends to the port
        .equ SINK,         0x10200200   @ where the DMA from the port lands
        .equ USER_REGS,    0x10200010   @ User's r13 and r14, stored from the IRQ handler
        .equ BLOCK_ALL,    0x10200400   @ sixteen registers
        .equ PAGE_EDGE,    0x10200FF0   @ the last four words of a page of SDRAM
        .equ BOOT_TRIGGER, 0x10000400
        .equ RAM_CODE,     0x10300000   @ the copied routines
        .equ BCM_DATA,     0x30000000
        .equ BCM_WR_ADDR,  0x30010000
        .equ BCM_RD_ADDR,  0x30020000
        .equ BCM_CONTROL,  0x30030000
        .equ BCM_ALT_DATA, 0x30040000
        .equ INT_EN,       0x60004024
        .equ TIMER1_CFG,   0x60005000
        .equ TIMER1_VAL,   0x60005004
        .equ TIMER2_CFG,   0x60005008
        .equ USEC_TIMER,   0x60005010
        .equ CPU_CTRL,     0x60007000
        .equ COP_STATUS,   0x60007004
        .equ DMA_MASTER,   0x6000A000
        .equ DMA_CH1,      0x6000B020
        .equ DRIVE,        0xC3000000
        .equ WHEEL_BASE,   0x7000C000
        .equ FLASH,        0x20000000
        .equ ROM_COPY,     0x10400000   @ where logical 0 is mapped once the ROM has copied itself
        .equ MMAP_WINDOW0, 0xF000F000

        .include "boot_rom.inc"

        vectors reset

irq_handler:
        stmfd   sp!, {r0-r3, lr}
        mrs     r1, spsr                @ read and written back, as a nesting handler does
        msr     spsr_fsxc, r1
        ldr     r0, =TIMER1_VAL
        ldrh    r1, [r0]                @ a halfword read acknowledges too
        ldr     r0, =USER_REGS
        stmia   r0, {r13, r14}^
        ldr     r0, =CHECKSUM
        ldr     r1, [r0, #4]
        add     r1, r1, #1
        str     r1, [r0, #4]
        ldmfd   sp!, {r0-r3, lr}
        subs    pc, lr, #4

reset:
        stacks  IRQ_STACK, STACK_TOP
        ldr     r0, =TIMER1_CFG
        ldr     r1, =0xC0000013         @ enable, repeat, every 20 µs
        str     r1, [r0]
        ldr     r0, =INT_EN
        mov     r1, #1                  @ line 0: TIMER1
        str     r1, [r0]
        ldr     r0, =DMA_MASTER
        mov     r1, #0x80000000
        str     r1, [r0]
        ldr     r0, =ram_code
        ldr     r1, =RAM_CODE
        ldr     r2, =ram_code_end
1:      ldmia   r0!, {r3-r6}
        stmia   r1!, {r3-r6}
        cmp     r0, r2
        blo     1b
        @ Run on from a copy in SDRAM: the first megabyte of logical addresses
        @ becomes an MMAP window onto it, between two instructions.
        mov     r0, #0
        ldr     r1, =ROM_COPY
1:      ldmia   r0!, {r3-r6}
        stmia   r1!, {r3-r6}
        cmp     r0, r2
        blo     1b
        ldr     r1, =FOLD_SHIFT_IN_COPY @ the copy folds with another rotation, so
        ldr     r3, [r1]                @ code fetched from the wrong one shows
        bic     r3, r3, #0xF80
        orr     r3, r3, #(9 << 7)
        str     r3, [r1]
        ldr     r0, =MMAP_WINDOW0
        ldr     r1, =0x00003FF0         @ logical 0, bits 29..20 compared
        ldr     r2, =ROM_COPY | 0xF00
        stmia   r0, {r1, r2}
        ldr     r0, =SOURCE
        ldr     r1, =0x01020304
        mov     r2, #16
2:      str     r1, [r0], #4
        add     r1, r1, r1, ror #11
        subs    r2, r2, #1
        bne     2b
        mov     r11, #0
        msr     cpsr_c, #0x1F           @ interrupts on

main:
        bl      port_stream
        bl      port_read_back
        bl      timer_words
        bl      dma_through_port
        bl      drive_identify
        bl      block_transfers
        and     r0, r11, #7
        cmp     r0, #4
        bleq    psr_transfers
        ldr     r12, =RAM_CODE
        mov     lr, pc
        mov     pc, r12                 @ nor_identity
        ldr     r12, =SELF_MODIFY_IN_RAM
        mov     lr, pc
        mov     pc, r12
        ldr     r12, =BLOCK_MODIFY_IN_RAM
        mov     lr, pc
        mov     pc, r12
        ldr     r12, =BESIDE_CODE_IN_RAM
        mov     lr, pc
        mov     pc, r12
        ldr     r12, =THUMB_BESIDE_CODE_IN_RAM + 1
        mov     lr, pc
        bx      r12
        ldr     r12, =thumb_part + 1
        mov     lr, pc
        bx      r12
        tst     r11, #7                 @ a command to the wheel, dated by the bus
        bne     1f
        ldr     r0, =WHEEL_BASE
        ldr     r1, =0x0000052A
        orr     r1, r1, r11, lsl #16
        str     r1, [r0, #0x120]        @ TX
        mov     r1, #0
        str     r1, [r0, #0x100]        @ CTRL, START clear
        mov     r1, #0x80000000
        str     r1, [r0, #0x100]        @ CTRL, START: transmit
1:      tst     r11, #3
        ldreq   r0, =CPU_CTRL
        moveq   r1, #0x80000000
        streq   r1, [r0]                @ sleep until TIMER1's next deadline
        add     r11, r11, #1
        b       main

        @ The PSR transfers as a kernel makes them: interrupts off for longer
        @ than TIMER1's period and back on, when the pending IRQ comes in;
        @ the flags written and read back; a visit to Supervisor's bank; the
        @ SPSR that System has not, read and written.
psr_transfers:
        stmfd   sp!, {r4, lr}
        mrs     r4, cpsr
        orr     r0, r4, #0xC0
        msr     cpsr_c, r0
        mov     r0, #55                 @ TIMER1 runs every 100 instructions
1:      subs    r0, r0, #1
        bne     1b
        msr     cpsr_c, r4
        msr     cpsr_f, #0xA0000000     @ N and C, where the loop left Z and C
        adc     r0, r11, #0
        addmi   r0, r0, #0x100
        addeq   r0, r0, #0x200
        mrs     r1, cpsr
        eor     r0, r0, r1
        msr     cpsr_c, #0xD3           @ Supervisor, interrupts off
        eor     r0, r0, sp
        msr     cpsr_c, #0x1F           @ System, interrupts on
        mrs     r1, spsr
        eor     r0, r0, r1
        msr     spsr_fsxc, r0
        bl      fold
        ldmfd   sp!, {r4, pc}

        @ Folds r0 into the checksum.
fold:
        ldr     r1, =CHECKSUM
        ldr     r2, [r1]
fold_shift:
        add     r2, r0, r2, ror #5
        str     r2, [r1]
        bx      lr

port_stream:
        stmfd   sp!, {r4-r7, lr}
        ldr     r0, =BCM_WR_ADDR
        and     r1, r11, #0xFF
        mov     r1, r1, lsl #4
        add     r1, r1, #0xE0000
        strh    r1, [r0]                @ the latch's low half, then its high half
        mov     r2, r1, lsr #16
        strh    r2, [r0]
        ldr     r0, =BCM_DATA
        ldr     r4, =0x11112222
        add     r4, r4, r11
        add     r5, r4, #0x100
        add     r6, r4, #0x200
        add     r7, r4, #0x300
        stmia   r0, {r4, r5}
        strb    r7, [r0, #1]            @ an odd byte alone pairs with the last even one
        stmia   r0, {r4-r7}
        str     r4, [r0, #8]
        strh    r5, [r0]
        strb    r6, [r0]                @ the even byte waits for the odd one
        strb    r7, [r0, #1]
        ldr     r0, =BCM_ALT_DATA
        stmia   r0, {r5, r6}
        ldr     r0, =BCM_WR_ADDR
        add     r1, r1, #0x1000
        str     r1, [r0]                @ a word: both halves of the latch
        ldr     r1, =BCM_DATA
        stmia   r1, {r4-r7}
        ldr     r2, =0x000E0101         @ an odd address: cells of their own
        str     r2, [r0]
        stmia   r1, {r4, r5}
        ldr     r2, =0x000EFFF6         @ a stream across a 64 KiB page of its memory
        str     r2, [r0]
        stmia   r1, {r4-r7}
        ldmfd   sp!, {r4-r7, pc}

port_read_back:
        stmfd   sp!, {r4-r10, lr}
        ldr     r0, =BCM_RD_ADDR
        and     r1, r11, #0xFF
        mov     r1, r1, lsl #4
        add     r1, r1, #0xE0000
        str     r1, [r0]
        ldr     r0, =BCM_DATA
        ldmia   r0, {r2-r5}             @ eight halfwords
        ldrh    r6, [r0]
        ldrb    r7, [r0]                @ the even byte fetches a halfword
        ldrb    r8, [r0, #1]            @ the odd one only its high byte
        ldr     r9, =BCM_CONTROL
        ldrh    r10, [r9]
        add     r2, r2, r10
        ldrb    r10, [r9, #1]
        add     r3, r3, r10
        ldr     r10, [r9]
        add     r4, r4, r10
        ldr     r9, =BCM_WR_ADDR
        ldr     r10, [r9]
        eor     r0, r2, r3, ror #3
        eor     r0, r0, r4, ror #7
        eor     r0, r0, r5, ror #11
        eor     r0, r0, r6, ror #13
        eor     r0, r0, r7, ror #17
        eor     r0, r0, r8, ror #19
        eor     r0, r0, r10, ror #23
        bl      fold
        ldmfd   sp!, {r4-r10, pc}

timer_words:
        stmfd   sp!, {r4-r8, lr}
        ldr     r0, =TIMER1_CFG
        ldmia   r0, {r1-r5}             @ configurations, values (acknowledging), counter
        eor     r0, r1, r2
        eor     r0, r0, r3
        eor     r0, r0, r4
        eor     r0, r0, r5, ror #9
        bl      fold
        ldr     r0, =TIMER2_CFG
        ldr     r1, =0x80000031         @ TIMER2 one-shot, 50 µs
        add     r2, r11, #7
        stmia   r0, {r1, r2}            @ its configuration and its value word
        ldr     r4, =USEC_TIMER
        ldrh    r5, [r4, #2]
        ldrb    r6, [r4, #1]
        ldr     r7, [r4]
        eor     r0, r5, r6, ror #8
        bl      fold
1:      ldr     r8, [r4]                @ a polled word: wait until 3 µs have passed
        sub     r8, r8, r7
        cmp     r8, #3
        blo     1b
        ldr     r4, =COP_STATUS
        ldr     r5, [r4]
        ldrh    r6, [r4, #2]
        ldrb    r7, [r4, #3]
        str     r11, [r4]               @ lands in memory, never read back
        ldr     r4, =TIMER1_VAL
        ldrb    r8, [r4, #2]
        eor     r0, r5, r6
        eor     r0, r0, r7, ror #4
        eor     r0, r0, r8, ror #8
        bl      fold
        ldmfd   sp!, {r4-r8, pc}

dma_through_port:
        stmfd   sp!, {r4-r6, lr}
        ldr     r0, =BCM_WR_ADDR
        ldr     r1, =0x00100000
        str     r1, [r0]
        ldr     r4, =DMA_CH1
        ldr     r1, =SOURCE
        str     r1, [r4, #0x10]
        ldr     r1, =BCM_DATA
        str     r1, [r4, #0x18]
        ldr     r1, =0xC800003C         @ start, interrupt, RAM to port, 64 bytes
        str     r1, [r4]
1:      ldr     r5, [r4, #4]            @ the status word until the latch shows
        tst     r5, #0x40000000
        beq     1b
        ldrb    r6, [r4, #7]            @ the word read has cleared it
        eor     r0, r5, r6
        bl      fold
        ldr     r0, =BCM_RD_ADDR
        ldr     r1, =0x00100000
        str     r1, [r0]
        ldr     r1, =SINK
        str     r1, [r4, #0x10]
        ldr     r1, =0x4000001C         @ interrupt, port to RAM, 32 bytes
        str     r1, [r4]
        orr     r1, r1, #0x80000000     @ now started
        str     r1, [r4]
2:      ldrh    r6, [r4, #4]            @ bytes 0-1 of the status do not clear
        ldrh    r5, [r4, #6]            @ bytes 2-3: read-to-clear too
        tst     r5, #0x4000
        beq     2b
        ldr     r0, [r4, #4]
        bl      fold
        ldr     r0, =SINK
        ldmia   r0, {r0-r3}
        eor     r0, r0, r3
        bl      fold
        ldmfd   sp!, {r4-r6, pc}

drive_identify:
        stmfd   sp!, {r4-r10, lr}
        ldr     r4, =DRIVE
        drive_command r4, 0xEC          @ IDENTIFY DEVICE
1:      ldrb    r2, [r4, #0x1FC]        @ polled status, until DRQ
        tst     r2, #0x08
        beq     1b
        add     r3, r4, #0x1E0
        mov     r5, #64
        mov     r0, #0
2:      ldrh    r6, [r3]
        eor     r0, r6, r0, ror #3
        subs    r5, r5, #1
        bne     2b
        mov     r5, #16
3:      ldr     r6, [r3]
        eor     r0, r6, r0, ror #5
        subs    r5, r5, #1
        bne     3b
        mov     r5, #8
4:      ldmia   r3, {r6-r9}             @ the data register and the three after it
        eor     r0, r0, r6
        eor     r0, r0, r7, ror #7
        eor     r0, r0, r8, ror #9
        eor     r0, r0, r9, ror #11
        subs    r5, r5, #1
        bne     4b
        bl      fold
        mov     r1, #0x30               @ acknowledge the completion
        strb    r1, [r4, #0x28]
        ldmfd   sp!, {r4-r10, pc}

block_transfers:
        stmfd   sp!, {r4-r10, lr}
        ldr     r9, =TIMER2_CFG + 8     @ TIMER2 off, so that a tick disarms it
        mov     r1, #0
        mov     r2, r11
        stmdb   r9, {r1, r2}            @ its configuration and its value word
        add     r1, r11, #0x100
        add     r2, r1, r1, lsl #9
        add     r3, r2, r1, lsl #13
        add     r4, r3, r2, ror #7
        add     r5, r4, r3, ror #11
        add     r6, r5, r4, ror #13
        add     r7, r6, r5, ror #17
        add     r8, r7, r6, ror #19
        @ Runs of 1, 3 and 8 words into the port's data register, to the end
        @ of a 64 KiB page of its memory and on
        ldr     r0, =BCM_WR_ADDR
        ldr     r9, =0x000EFFE8
        add     r9, r9, r11, lsl #2
        str     r9, [r0]
        ldr     r0, =BCM_DATA
        stmia   r0, {r1}
        stmia   r0, {r1-r3}
        stmia   r0, {r1-r8}
        add     r9, r0, #0x1000
        stmdb   r9, {r1-r4}             @ the last words of a page of the port
        ldr     r9, =BCM_DATA + 0xFF8
        stmia   r9, {r1-r4}             @ across two pages of the data register
        @ Two pixels, then two words into the address latch that follows
        ldr     r9, =BCM_DATA + 0xFFF8
        ldr     r3, =0x000E3000
        ldr     r4, =0x000E2000
        stmia   r9, {r1-r4}
        stmia   r0, {r5-r8}             @ at the latch the run left
        @ A run onto the boot trigger
        ldr     r9, =BCM_WR_ADDR
        ldr     r10, =BOOT_TRIGGER - 8
        str     r10, [r9]
        stmia   r0, {r5-r8}
        @ Reads of 1 and 5 words from the data register
        ldr     r9, =BCM_RD_ADDR
        ldr     r10, =0x000EFFF0
        str     r10, [r9]
        ldmia   r0, {r9}
        ldmia   r0, {r1-r5}
        eor     r0, r9, r1
        eor     r0, r0, r2, ror #3
        eor     r0, r0, r3, ror #5
        eor     r0, r0, r4, ror #7
        eor     r0, r0, r5, ror #9
        bl      fold
        @ The timers: down from the microsecond counter, and a run from the
        @ interrupt controller's page into theirs
        ldr     r9, =USEC_TIMER + 4
        ldmdb   r9, {r1-r5}
        ldr     r9, =0x60004FF8
        ldmia   r9, {r6-r8, r10}
        eor     r0, r1, r2
        eor     r0, r0, r3, ror #3
        eor     r0, r0, r4, ror #5
        eor     r0, r0, r6, ror #9
        eor     r0, r0, r7, ror #11
        eor     r0, r0, r8, ror #13
        eor     r0, r0, r10, ror #15
        bl      fold
        @ SDRAM: across a page edge, at an unaligned base, with the base in
        @ the list, and all sixteen registers
        add     r1, r11, #0x300
        add     r2, r1, r1, lsl #7
        add     r3, r2, r1, lsl #15
        add     r4, r3, r2, ror #5
        add     r5, r4, r3, ror #9
        add     r6, r5, r4, ror #15
        add     r7, r6, r5, ror #21
        ldr     r9, =PAGE_EDGE
        stmia   r9, {r1-r7}
        ldmib   r9, {r1-r6}
        add     r10, r9, #2
        stmia   r10!, {r1, r2}
        ldmda   r10!, {r3, r4}
        stmia   r9!, {r9, r10}          @ the base first: its value before
        .inst   0xe8a90300              @ stmia r9!, {r8, r9}: not first, the written-back value
        .inst   0xe9390300              @ ldmdb r9!, {r8, r9}: loaded, no writeback
        eor     r0, r1, r2, ror #3
        eor     r0, r0, r3, ror #5
        eor     r0, r0, r4, ror #7
        eor     r0, r0, r5, ror #9
        eor     r0, r0, r6, ror #11
        eor     r0, r0, r8, ror #13
        eor     r0, r0, r9, ror #15
        eor     r0, r0, r10, ror #17
        bl      fold
        ldr     r9, =BLOCK_ALL
        stmia   r9, {r0-r15}
        ldmia   r9, {r0-r8}
        eor     r0, r0, r8
        bl      fold
        ldr     r9, =TIMER2_CFG
        ldr     r1, =0x800000FF         @ TIMER2 one-shot again, 256 µs: a deadline to sleep to
        stmia   r9, {r1}
        ldmfd   sp!, {r4-r10, pc}

        .ltorg

        .thumb
        .thumb_func
thumb_part:
        push    {r4, lr}
        ldr     r0, =USEC_TIMER
        ldrh    r1, [r0]
        ldrb    r2, [r0, #3]
        ldr     r0, =BCM_DATA
        strh    r1, [r0]
        strb    r2, [r0]
        mov     r3, #1
        strb    r3, [r0, r3]
        ldrh    r4, [r0]
        add     r0, r1, r4
        bl      thumb_fold
        pop     {r4}
        pop     {r0}
        bx      r0
thumb_fold:
        ldr     r1, =CHECKSUM
        ldr     r2, [r1]
        add     r2, r2, r0
        str     r2, [r1]
        bx      lr
        .ltorg

        .arm
        .balign 16
        @ Copied to RAM_CODE: position-independent, with their literals.
ram_code:
nor_identity:
        stmfd   sp!, {r4-r8, lr}
        mrs     r8, cpsr
        orr     r1, r8, #0x80           @ the vectors are unreadable while the chip talks
        msr     cpsr_c, r1
        ldr     r4, =FLASH
        ldr     r1, =0xAAA
        mov     r2, #0xAA
        strh    r2, [r4, r1]
        ldr     r1, =0x554
        mov     r2, #0x55
        strh    r2, [r4, r1]
        ldr     r1, =0xAAA
        mov     r2, #0x90               @ autoselect
        strh    r2, [r4, r1]
        ldrh    r5, [r4]
        ldrh    r6, [r4, #2]
        ldr     r7, [r4]
        ldrb    r0, [r4, #3]
        add     r5, r5, r0
        mov     r2, #0xF0               @ back to reading the array
        strb    r2, [r4]
        mov     r2, #0
        strb    r2, [r4, #1]
        msr     cpsr_c, r8
        eor     r0, r5, r6, ror #16
        eor     r0, r0, r7
        ldr     r1, =CHECKSUM
        ldr     r2, [r1]
        add     r2, r0, r2, ror #5
        str     r2, [r1]
        ldmfd   sp!, {r4-r8, pc}
        .ltorg

self_modify:
        adr     r0, patched
        ldr     r1, [r0]
        bic     r1, r1, #0xFF
        and     r2, r11, #0xFF
        orr     r1, r1, r2
        str     r1, [r0]                @ the next instructions run it
        nop
patched:
        mov     r0, #0
        ldr     r1, =CHECKSUM
        ldr     r2, [r1, #8]
        add     r2, r2, r0
        str     r2, [r1, #8]
        bx      lr
        .ltorg

block_modify:
        adr     r0, block_patched
        ldmia   r0, {r1, r2}
        bic     r1, r1, #0xFF
        and     r3, r11, #0x7F
        orr     r1, r1, r3
        bic     r2, r2, #0xFF
        orr     r2, r2, r3, lsl #1
        stmia   r0, {r1, r2}            @ both of the next instructions at once
block_patched:
        mov     r0, #0
        add     r0, r0, #0
        ldr     r1, =CHECKSUM
        ldr     r2, [r1, #12]
        add     r2, r2, r0
        str     r2, [r1, #12]
        bx      lr
        .ltorg

beside_code:                            @ data in the page of these routines
        adr     r0, beside_data
        add     r1, r11, r11, lsl #9
        str     r1, [r0]
        strh    r1, [r0, #6]
        strb    r1, [r0, #9]
        add     r2, r1, #1
        add     r3, r1, #2
        add     r12, r0, #16
        stmia   r12, {r1-r3}
        ldmia   r0, {r1-r3}
        eor     r1, r1, r2
        eor     r1, r1, r3
        ldr     r2, [r0, #20]
        eor     r1, r1, r2
        ldr     r3, =CHECKSUM
        ldr     r2, [r3]
        add     r2, r1, r2, ror #7
        str     r2, [r3]
        bx      lr
        .ltorg

        .thumb
thumb_beside_code:
        adr     r0, beside_data + 32
        mov     r1, r11
        strb    r1, [r0, #1]
        strh    r1, [r0, #2]
        str     r1, [r0, #4]
        ldr     r2, [r0]
        ldr     r3, [r0, #4]
        eor     r2, r3
        ldr     r3, =CHECKSUM
        ldr     r1, [r3]
        add     r1, r2
        str     r1, [r3]
        bx      lr
        .ltorg

        .arm
        .balign 64
        .space  64                      @ never run: the data lies a line apart from the code
beside_data:
        .space  64
ram_code_end:

        .equ SELF_MODIFY_IN_RAM, RAM_CODE + (self_modify - ram_code)
        .equ BLOCK_MODIFY_IN_RAM, RAM_CODE + (block_modify - ram_code)
        .equ BESIDE_CODE_IN_RAM, RAM_CODE + (beside_code - ram_code)
        .equ THUMB_BESIDE_CODE_IN_RAM, RAM_CODE + (thumb_beside_code - ram_code)
        .equ FOLD_SHIFT_IN_COPY, ROM_COPY + (fold_shift - _start)
