@ A small boot ROM at address 0: exception vectors whose handlers count
@ their arrivals in SDRAM, and a main loop that runs TIMER1 interrupts.

        .equ COUNTERS,   0x10F00000   @ +0 IRQs, +4 SWIs, +8 undefined
        .equ HANDLER_SP, 0x10F01000
        .equ TIMER1_CFG, 0x60005000
        .equ TIMER1_VAL, 0x60005004
        .equ CPU_INT_EN, 0x60004024

        .section .text.start, "ax"
        .arm
        .global _start
_start:
        b       reset
        b       undef_handler
        b       swi_handler
        b       .
        b       .
        b       .
        b       irq_handler
        b       .

reset:  b       .

        @ r0: TIMER1's period minus one, in microseconds. Never returns.
        .global timer_main
timer_main:
        ldr     r1, =TIMER1_CFG
        orr     r0, r0, #0xC0000000     @ enable, repeat
        str     r0, [r1]
        ldr     r1, =CPU_INT_EN
        mov     r2, #1                  @ line 0: TIMER1
        str     r2, [r1]
        mrs     r2, cpsr
        bic     r2, r2, #0x80
        msr     cpsr_c, r2
1:      add     r4, r4, #1
        b       1b

        @ Bumps the counter at COUNTERS + r1 with r0 and r1 saved.
count_in_r1:
        ldr     r0, =COUNTERS
        ldr     r2, [r0, r1]
        add     r2, r2, #1
        str     r2, [r0, r1]
        bx      lr

irq_handler:
        ldr     sp, =HANDLER_SP
        stmfd   sp!, {r0-r2, lr}
        mov     r1, #0
        bl      count_in_r1
        ldr     r0, =TIMER1_VAL         @ reading it acknowledges the timer
        ldr     r0, [r0]
        ldmfd   sp!, {r0-r2, lr}
        subs    pc, lr, #4

swi_handler:
        ldr     sp, =HANDLER_SP
        stmfd   sp!, {r0-r2, lr}
        mov     r1, #4
        bl      count_in_r1
        ldmfd   sp!, {r0-r2, lr}
        movs    pc, lr

undef_handler:
        ldr     sp, =HANDLER_SP
        stmfd   sp!, {r0-r2, lr}
        mov     r1, #8
        bl      count_in_r1
        ldmfd   sp!, {r0-r2, lr}
        movs    pc, lr

        .ltorg
