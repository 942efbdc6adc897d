@ A loop that reads the microsecond counter through the device path, asks
@ the core to sleep now and then, sends the click wheel a command (dated
@ with the instruction count), jumps over code that runs once late in the
@ loop (a bucket the first-execution record holds only from then on),
@ calls a Thumb routine on another page and, three times in four, an ARM
@ one there, and an ARM and a Thumb routine that fall through from one page
@ into the next: everything a run of whole pages between ticks must keep
@ exact.

        .equ USEC_TIMER, 0x60005010
        .equ CPU_CTRL,   0x60007000
        .equ WHEEL_BASE, 0x7000C000
        .equ WHEEL_SET_REPORTING, 0x0000052A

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
        and     r3, r0, #15
        cmp     r3, #8
        bne     2f
        ldr     r2, =WHEEL_BASE
        ldr     r3, =WHEEL_SET_REPORTING
        and     r1, r0, #0xFF0
        orr     r3, r3, r1, lsl #12     @ payload: bits 11-4 of the count
        str     r3, [r2, #0x120]        @ TX
        mov     r3, #0
        str     r3, [r2, #0x100]        @ CTRL, START clear
        mov     r3, #0x80000000
        str     r3, [r2, #0x100]        @ CTRL, START: transmit
2:      cmp     r0, #1000
        bne     4f
        .balign 16
        eor     r7, r7, r0
        add     r7, r7, #1
        .balign 16
4:      ldr     r2, =thumb_part + 1
        mov     lr, pc
        bx      r2
        tst     r0, #3
        blne    arm_part
        bl      arm_straddle
        ldr     r2, =thumb_straddle + 1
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
3:      sub     r3, #1
        bne     3b
        bx      lr

        .arm
        .balign 4
arm_part:
        add     r7, r7, r0, lsl #2
        bx      lr

        .balign 4096
        .skip   4096 - 12
        .arm
arm_straddle:                           @ three words on one page, two on the next
        add     r7, r7, #3
        eor     r7, r7, r0
        add     r7, r7, r0, lsl #1
        eor     r7, r7, r7, lsr #5
        bx      lr

        .balign 4096
        .skip   4096 - 6
        .thumb
        .thumb_func
thumb_straddle:                         @ three halfwords on one page, three on the next
        add     r7, #5
        eor     r7, r0
        lsl     r3, r7, #2
        add     r7, r3
        sub     r7, #1
        bx      lr
