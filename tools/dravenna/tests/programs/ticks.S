@ A boot ROM at address 0 that keeps every source of the interrupt tick busy
@ between long runs of plain code: TIMER1 repeating, TIMER2 one-shot and
@ re-armed by byte stores, forced lines raised by a store and by a PP DMA
@ transfer into INT_FORCED_SET, enables changed by STM, the drive's
@ IDENTIFY and a READ DMA of four bytes into INT_FORCED_SET, click-wheel
@ queries with reporting on, stretches with IRQs masked while lines are
@ pending, sleep requests and a store over a status word. The IRQ handler
@ acknowledges each source where it lives and counts it in COUNTS; both it
@ and the main loop fold the status words the ticks leave into COUNTS.

        .equ STACK_TOP,       0x10100000
        .equ IRQ_STACK,       0x10101000
        .equ COUNTS,          0x10200000 @ +0 TIMER1 +4 TIMER2 +8 drive +12 DMA +16 wheel
                                         @ +20 forced +24 IRQs +28 frames and status folded
                                         @ +32 status words seen by the main loop
        .equ FORCE_WORD,      0x10200100 @ what the PP DMA sends to INT_FORCED_SET
        .equ DMA_SINK,        0x10200104 @ or to here
        .equ CPU_INT_STAT,    0x60004000
        .equ INT_STAT,        0x60004010
        .equ INT_FORCED_STAT, 0x60004014
        .equ INT_FORCED_SET,  0x60004018
        .equ CPU_INT_EN,      0x60004024
        .equ CPU_INT_DIS,     0x60004028
        .equ CPU_HI_INT_EN,   0x60004124
        .equ TIMER1_CFG,      0x60005000
        .equ TIMER1_VAL,      0x60005004
        .equ TIMER2_CFG,      0x60005008
        .equ TIMER2_VAL,      0x6000500C
        .equ CPU_CTRL,        0x60007000
        .equ DMA_MASTER,      0x6000A000
        .equ DMA_CH0,         0x6000B000
        .equ DRIVE,           0xC3000000
        .equ WHEEL_BASE,      0x7000C000
        .equ ENABLED,         (1 << 0) | (1 << 1) | (1 << 5) | (1 << 6) | (1 << 23) | (1 << 26)

        .include "boot_rom.inc"

        .macro bump off
        ldr     r3, [r4, #\off]
        add     r3, r3, #1
        str     r3, [r4, #\off]
        .endm

        vectors reset

irq_handler:
        stmfd   sp!, {r0-r5, lr}
        ldr     r4, =COUNTS
        bump    24
        ldr     r5, =CPU_INT_STAT
        ldr     r1, [r5]
        tst     r1, #1 << 0
        beq     1f
        ldr     r0, =TIMER1_VAL
        ldr     r0, [r0]                @ acknowledges TIMER1
        bump    0
1:      tst     r1, #1 << 1
        beq     1f
        ldr     r0, =TIMER2_VAL
        ldrb    r0, [r0, #1]            @ a byte acknowledges too
        bump    4
1:      tst     r1, #1 << 23
        beq     1f
        ldr     r0, =DRIVE
        ldrb    r2, [r0, #0x1FC]        @ the status drops line 23
        mov     r2, #0x30
        strb    r2, [r0, #0x28]         @ IDE0_CFG's clear bits drop 23 and 55
        bump    8
1:      tst     r1, #1 << 26
        beq     1f
        ldr     r0, =DMA_CH0
        ldrb    r2, [r0, #7]            @ read-to-clear completion latch
        bump    12
1:      tst     r1, #1 << 30            @ the second bank: the wheel
        beq     1f
        ldr     r0, =WHEEL_BASE
        ldr     r2, [r0, #0x140]        @ DATA
        ldr     r3, [r4, #28]
        add     r3, r2, r3, ror #7
        str     r3, [r4, #28]
        mov     r2, #0x04000000
        str     r2, [r0, #0x104]        @ STATUS: RX_READY cleared
        bump    16
1:      ldr     r0, =INT_FORCED_STAT
        ldr     r2, [r0]
        cmp     r2, #0
        beq     1f
        str     r2, [r0, #8]            @ INT_FORCED_CLR
        bump    20
1:      mov     r0, #40                 @ a tick or two with IRQs masked, then
2:      subs    r0, r0, #1              @ what they left of the lines just acknowledged
        bne     2b
        ldr     r2, [r5, #0x10]         @ INT_STAT
        ldr     r1, [r5, #0x110]        @ HI_INT_STAT
        ldr     r3, [r4, #28]
        eor     r3, r2, r3, ror #5
        add     r3, r3, r1
        str     r3, [r4, #28]
        ldmfd   sp!, {r0-r5, lr}
        subs    pc, lr, #4

reset:
        stacks  IRQ_STACK, STACK_TOP
        ldr     r0, =TIMER1_CFG
        ldr     r1, =0xC000001D         @ TIMER1: enable, repeat, every 30 µs
        ldr     r2, =0x80000013         @ TIMER2: enable, once, after 20 µs
        str     r1, [r0]
        str     r2, [r0, #8]
        ldr     r0, =CPU_INT_EN
        ldr     r1, =ENABLED
        str     r1, [r0]
        ldr     r0, =CPU_HI_INT_EN
        put     str, 0, 1 << 8          @ the wheel
        ldr     r0, =DMA_MASTER
        put     str, 0, 0x80000000
        ldr     r0, =FORCE_WORD
        put     str, 0, 1 << 6
        ldr     r0, =WHEEL_BASE
        ldr     r1, =0x8001052A         @ reporting on
        bl      wheel_command
        mov     r11, #0
        msr     cpsr_c, #0x1F           @ interrupts on

main:
        bl      work
        and     r0, r11, #7
        add     pc, pc, r0, lsl #2
        nop
        b       force_line
        b       dma_to_forced
        b       identify
        b       timer2_off
        b       timer2_on
        b       enables_by_stm
        b       masked_stretch
        b       sleep_and_scribble
next:   tst     r11, #15
        bne     1f
        bl      work                    @ a query while nothing else is due
        ldr     r0, =WHEEL_BASE
        ldr     r1, =0x8000023A         @ query the buttons: a reply 100 µs later
        bl      wheel_command
1:      tst     r11, #31
        bleq    read_dma_to_forced
        add     r11, r11, #1
        b       main

        @ About 800 instructions of plain code that also watch the status
        @ words the ticks leave, folded into COUNTS + 32.
work:
        ldr     r3, =INT_STAT
        mov     r0, #120
1:      ldr     r2, [r3]
        add     r1, r2, r1, ror #3
        ldr     r2, [r3, #0x100]        @ HI_INT_STAT
        add     r1, r1, r2
        subs    r0, r0, #1
        bne     1b
        ldr     r3, =COUNTS
        str     r1, [r3, #32]
        bx      lr

force_line:
        ldr     r0, =INT_FORCED_SET
        put     str, 0, 1 << 5
        b       next

        @ Every other time to a word of SDRAM instead.
dma_to_forced:
        ldr     r0, =DMA_CH0
        ldr     r1, =FORCE_WORD
        str     r1, [r0, #0x10]         @ RAM address
        tst     r11, #8
        ldreq   r1, =INT_FORCED_SET
        ldrne   r1, =DMA_SINK
        str     r1, [r0, #0x18]         @ peripheral address
        ldr     r1, =0xC8000000         @ start, interrupt, RAM to peripheral, 4 bytes
        str     r1, [r0]
        b       next

identify:
        ldr     r0, =DRIVE
        drive_command r0, 0xEC          @ IDENTIFY DEVICE: completes 50 µs later
        b       next

timer2_off:
        ldr     r0, =TIMER2_CFG
        put     strb, 3, 0
        b       next

timer2_on:
        ldr     r0, =TIMER2_CFG
        put     strb, 3, 0x80
        b       next

enables_by_stm:
        ldr     r0, =CPU_INT_DIS
        put     str, 0, 1 << 0          @ TIMER1 off for a while
        bl      work
        ldr     r0, =CPU_INT_EN
        mov     r1, #1 << 0
        mov     r2, #0
        stmia   r0, {r1, r2}            @ CPU_INT_EN and CPU_INT_DIS in one go
        b       next

masked_stretch:
        msr     cpsr_c, #0x9F           @ IRQs masked while the timers go on
        bl      work
        bl      work
        bl      work
        msr     cpsr_c, #0x1F
        b       next

sleep_and_scribble:
        ldr     r0, =CPU_INT_STAT
        mvn     r1, #0
        str     r1, [r0]                @ the next tick writes it again
        ldr     r0, =CPU_CTRL
        put     str, 0, 0x80000000      @ sleep until the next deadline
        b       next

        @ r0: the wheel's base, r1: the command.
wheel_command:
        str     r1, [r0, #0x120]        @ TX
        put     str, 0x100, 0x40000000  @ CTRL: armed, START clear
        wheel_start 0x100
        bx      lr

read_dma_to_forced:
        ldr     r0, =DRIVE
        put     str, 0x408, 0           @ LENGTH: 4 bytes
        ldr     r1, =INT_FORCED_SET
        str     r1, [r0, #0x40C]        @ ADDRESS
        put     str, 0x400, 1           @ GO, before the command
        put     strb, 0x1E8, 1          @ one sector
        and     r1, r11, #0x3F
        strb    r1, [r0, #0x1EC]        @ at LBA r11 mod 64
        put     strb, 0x1F0, 0
        strb    r1, [r0, #0x1F4]        @ the rest of the LBA: zero
        drive_command r0, 0xC8          @ READ DMA
        bx      lr

        .ltorg
