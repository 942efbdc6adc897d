@ A boot ROM at address 0 that drives the click wheel the way the firmware
@ does: it opens the reporting gate, arms the receiver, enables interrupt 40
@ and then loops; its IRQ handler reads each frame from DATA, acknowledges it
@ in STATUS and appends it to a list in SDRAM.

        .equ FRAMES,        0x10F00000   @ +0 the count, then the frames in order
        .equ HANDLER_SP,    0x10F10000
        .equ WHEEL,         0x7000C100   @ CTRL; STATUS +0x04, TX +0x20, DATA +0x40
        .equ CPU_HI_INT_EN, 0x60004124

        .include "boot_rom.inc"

        vectors main

main:
        ldr     r0, =WHEEL
        ldr     r1, =0x8001052A         @ reporting on
        str     r1, [r0, #0x20]         @ TX
        wheel_start 0
        ldr     r0, =CPU_HI_INT_EN
        put     str, 0, 0x100           @ line 40
        mrs     r1, cpsr
        bic     r1, r1, #0x80
        msr     cpsr_c, r1
1:      add     r4, r4, #1
        b       1b

irq_handler:
        ldr     sp, =HANDLER_SP
        stmfd   sp!, {r0-r2}
        ldr     r0, =WHEEL
        ldr     r1, [r0, #0x40]         @ the frame
        mov     r2, #0x04000000         @ RX_READY is write-1-to-clear
        str     r2, [r0, #0x04]
        ldr     r0, =FRAMES
        ldr     r2, [r0]
        add     r2, r2, #1
        str     r2, [r0]
        str     r1, [r0, r2, lsl #2]
        ldmfd   sp!, {r0-r2}
        subs    pc, lr, #4

        .ltorg
