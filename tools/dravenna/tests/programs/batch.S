@ A loop that reads the microsecond counter through the device path, asks
@ the core to sleep now and then, and calls a Thumb routine on another page:
@ everything a run of whole pages between ticks must keep exact.

        .equ USEC_TIMER, 0x60005010
        .equ CPU_CTRL,   0x60007000

        .section .text.start, "ax"
        .arm
        .global _start
_start:                                 @ r0: iterations; returns a checksum
        stmfd   sp!, {r4-r7, lr}
        ldr     r4, =USEC_TIMER
        ldr     r5, =CPU_CTRL
        mov     r6, #0x80000000
        mov     r7, #0
1:      ldr     r1, [r4]
        add     r7, r1, r7, ror #3
        tst     r0, #15
        streq   r6, [r5]                @ sleep until the next deadline
        ldr     r2, =thumb_part + 1
        mov     lr, pc
        bx      r2
        subs    r0, r0, #1
        bne     1b
        mov     r0, r7
        ldmfd   sp!, {r4-r7, lr}
        bx      lr
        .ltorg

        .balign 4096
        .thumb
        .thumb_func
thumb_part:
        ldr     r1, [r4]
        eor     r7, r1
        lsl     r3, r7, #1
        add     r7, r3
        mov     r3, #7
2:      sub     r3, #1
        bne     2b
        bx      lr
