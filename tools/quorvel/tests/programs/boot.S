@ A boot ROM of ours for the assembled machine: from the reset vector it
@ touches what a snapshot must carry (banked registers, an MMAP window, the
@ NOR chip, a half-read IDENTIFY, the co-processor's latches), opens the
@ click wheel's reporting gate and draws a band through the co-processor's
@ host port, then spins counting in r4.

        .equ MMAP_W2_LOGICAL, 0xF000F010
        .equ FLASH,           0x20000000
        .equ ATA_DATA,        0xC30001E0
        .equ ATA_COMMAND,     0xC30001FC
        .equ BCM_DATA,        0x30000000
        .equ BCM_WR_ADDR,     0x30010000
        .equ BCM_RD_ADDR,     0x30020000
        .equ WHEEL_CTRL,      0x7000C100
        .equ WHEEL_TX,        0x7000C120
        .equ IRAM,            0x40000000

        .section .text.start, "ax"
        .arm
        .global _start
_start:
        b       reset
        .rept 7
        b       .
        .endr

reset:
        @ IRQ mode's banked registers, then back to System mode.
        msr     cpsr_c, #0xD2
        ldr     sp, =0x10800000
        ldr     lr, =0x12345678
        msr     cpsr_c, #0xDF

        @ MMAP window 2: logical 0x08000000 onto SDRAM.
        ldr     r0, =MMAP_W2_LOGICAL
        ldr     r1, =0x08003C00
        ldr     r2, =0x10000F84
        stmia   r0, {r1, r2}

        @ The NOR chip's identity. The flash answers with identity words
        @ while the chip is out of read-array mode, so the probe runs from IRAM.
        ldr     r0, =nor_probe
        ldr     r1, =nor_probe_end
        ldr     r2, =IRAM
4:      ldr     r3, [r0], #4
        str     r3, [r2], #4
        cmp     r0, r1
        blo     4b
        mov     lr, pc
        ldr     pc, =IRAM
        ldr     r6, =0x08000000
        str     r5, [r6]                @ kept in SDRAM through the MMAP window

        @ IDENTIFY, then read the first 100 bytes of its block.
        ldr     r0, =ATA_COMMAND
        mov     r1, #0xEC
        strb    r1, [r0]
        ldr     r0, =ATA_DATA
        mov     r1, #100
1:      ldrb    r2, [r0]
        subs    r1, r1, #1
        bne     1b

        @ The wheel: reporting on, then the receiver armed.
        ldr     r0, =WHEEL_TX
        ldr     r1, =0x8001052A
        str     r1, [r0]
        ldr     r0, =WHEEL_CTRL
        mov     r1, #0xC0000000
        str     r1, [r0]
        mov     r1, #0x40000000         @ START falls, the receiver stays armed
        str     r1, [r0]

        @ A band of 320 x 8 white pixels at the top of the front surface.
        ldr     r0, =BCM_WR_ADDR
        mov     r1, #0x0000
        strh    r1, [r0]
        mov     r1, #0x000E
        strh    r1, [r0]
        ldr     r0, =BCM_DATA
        ldr     r1, =0xFFFF
        mov     r2, #2560
2:      strh    r1, [r0]
        subs    r2, r2, #1
        bne     2b
        @ The read latch, left half-set (low half only).
        ldr     r0, =BCM_RD_ADDR
        ldr     r1, =0x1234
        strh    r1, [r0]

3:      add     r4, r4, #1
        b       3b

        .ltorg

        @ Position-independent: copied to IRAM and run there. Returns the
        @ manufacturer word in r5, with the chip back in read-array mode.
nor_probe:
        ldr     r0, 5f
        ldr     r1, 5f + 4
        ldr     r2, 5f + 8
        mov     r3, #0xAA
        strh    r3, [r0, r1]
        mov     r3, #0x55
        strh    r3, [r0, r2]
        mov     r3, #0x90
        strh    r3, [r0, r1]
        ldrh    r5, [r0]                @ 0x00BF
        mov     r3, #0xF0
        strh    r3, [r0]
        bx      lr
5:      .word   FLASH, 0xAAAA, 0x5554
nor_probe_end:
