@ A boot ROM at address 0 whose two timers repeat faster than the interrupt
@ ticks come, mostly with their interrupts off, so that every tick finds
@ them due again with their lines already raised: TIMER1 every 2 µs, TIMER2
@ every 5 µs. Between long runs of plain code that fold INT_STAT and the
@ microsecond counter into CHECK, it drops a timer's line by reading its
@ value word, asks to sleep, slows TIMER2 below the ticks' pace and speeds
@ it up again, takes TIMER1's interrupt for a while, masks IRQs while that
@ line is pending, and turns TIMER1 off and on again by a byte store.

        .equ STACK_TOP,       0x10100000
        .equ IRQ_STACK,       0x10101000
        .equ CHECK,           0x10200000 @ +0 the folded reads, +4 IRQs taken, +8 what they saw
        .equ CPU_INT_STAT,    0x60004000
        .equ INT_STAT,        0x60004010
        .equ CPU_INT_EN,      0x60004024
        .equ CPU_INT_DIS,     0x60004028
        .equ TIMER1_CFG,      0x60005000
        .equ TIMER1_VAL,      0x60005004
        .equ TIMER2_CFG,      0x60005008
        .equ TIMER2_VAL,      0x6000500C
        .equ USEC_TIMER,      0x60005010
        .equ CPU_CTRL,        0x60007000
        .equ TIMER1_FAST,     0xC0000001 @ enable, repeat, every 2 µs
        .equ TIMER2_FAST,     0xC0000004 @ every 5 µs
        .equ TIMER2_SLOW,     0xC0000027 @ every 40 µs

        .include "boot_rom.inc"

        vectors reset

irq_handler:
        stmfd   sp!, {r0-r4, lr}
        ldr     r4, =CHECK
        ldr     r0, =CPU_INT_STAT
        ldr     r1, [r0]
        ldr     r0, =TIMER1_VAL
        ldr     r0, [r0]                @ acknowledges TIMER1
        ldr     r3, [r4, #4]
        add     r3, r3, #1
        str     r3, [r4, #4]
        ldr     r0, =USEC_TIMER
        ldr     r0, [r0]
        ldr     r3, [r4, #8]
        eor     r3, r1, r3, ror #3
        add     r3, r3, r0
        str     r3, [r4, #8]
        ldmfd   sp!, {r0-r4, lr}
        subs    pc, lr, #4

reset:
        stacks  IRQ_STACK, STACK_TOP
        ldr     r0, =TIMER1_CFG
        ldr     r1, =TIMER1_FAST
        ldr     r2, =TIMER2_FAST
        str     r1, [r0]
        str     r2, [r0, #8]
        mov     r11, #0
        msr     cpsr_c, #0x1F           @ interrupts on, none enabled yet

main:
        bl      work
        and     r0, r11, #7
        add     pc, pc, r0, lsl #2
        nop
        b       drop_timer1
        b       drop_timer2
        b       sleep
        b       timer2_slow
        b       timer2_fast
        b       timer1_irq
        b       masked
        b       timer1_off_on
next:   add     r11, r11, #1
        b       main

        @ About 1000 instructions, reading only words that no read changes.
work:
        ldr     r3, =INT_STAT
        ldr     r4, =USEC_TIMER
        ldr     r5, =CHECK
        ldr     r1, [r5]
        mov     r0, #100
1:      ldr     r2, [r3]
        add     r1, r2, r1, ror #3
        tst     r0, #15
        ldreq   r2, [r4]
        eoreq   r1, r1, r2
        subs    r0, r0, #1
        bne     1b
        str     r1, [r5]
        bx      lr

drop_timer1:
        ldr     r0, =TIMER1_VAL
        ldr     r0, [r0]
        b       next

drop_timer2:
        ldr     r0, =TIMER2_VAL
        ldrb    r0, [r0, #2]            @ a byte drops it too
        b       next

sleep:
        ldr     r0, =CPU_CTRL
        put     str, 0, 0x80000000      @ to the nearest deadline
        b       next

timer2_slow:
        ldr     r0, =TIMER2_CFG
        ldr     r1, =TIMER2_SLOW
        str     r1, [r0]
        b       next

timer2_fast:
        ldr     r0, =TIMER2_CFG
        ldr     r1, =TIMER2_FAST
        str     r1, [r0]
        b       next

timer1_irq:
        ldr     r0, =CPU_INT_EN
        put     str, 0, 1 << 0
        bl      work
        ldr     r0, =CPU_INT_DIS
        put     str, 0, 1 << 0
        b       next

masked:
        msr     cpsr_c, #0x9F           @ TIMER1 pending and enabled, IRQs masked
        ldr     r0, =CPU_INT_EN
        put     str, 0, 1 << 0
        bl      work
        bl      work
        ldr     r0, =CPU_INT_DIS
        put     str, 0, 1 << 0
        bl      work
        msr     cpsr_c, #0x1F
        b       next

timer1_off_on:
        ldr     r0, =TIMER1_CFG
        put     strb, 3, 0x40           @ repeat, not enabled
        bl      work
        ldr     r0, =TIMER1_CFG
        put     strb, 3, 0xC0
        b       next

        .ltorg
