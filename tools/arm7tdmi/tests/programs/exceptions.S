@ Exercises exception entry and return: a vector table at 0, SWI from ARM
@ and Thumb (returning with MOVS pc, lr), an undefined instruction, and an
@ IRQ handler returning with SUBS pc, lr, #4. The host offers the IRQ while
@ Thumb code sits between the two halves of a BL.

    .syntax unified
    .section .text.start, "ax"
    .arm
    .global _start
_start:
    b reset
    b undefined_handler
    b swi_handler
    b .
    b .
    b .
    b irq_handler
    b .

reset:
    mov r11, lr                 @ where the host wants us to return
    msr cpsr_c, #0xD2           @ IRQ mode
    ldr sp, =0x8000
    msr cpsr_c, #0xDB           @ Undefined mode
    ldr sp, =0x7800
    msr cpsr_c, #0xD3           @ Supervisor mode
    ldr sp, =0x7000
    msr cpsr_c, #0x5F           @ System mode, IRQs enabled
    ldr sp, =0x6000
    mov r4, #0x44
    swi 0x42
    add r4, r4, #1              @ runs after the SWI returns
    .global undefined_instruction
undefined_instruction:
    .word 0xE7F000F0            @ permanently undefined
    add r4, r4, #2
    adr r0, thumb_part + 1
    bx r0

    .global back_in_arm
back_in_arm:
    ldr r1, =results
    str r4, [r1, #28]
    bx r11

swi_handler:
    stmfd sp!, {r0-r2}
    mrs r2, spsr
    tst r2, #0x20
    ldrhne r0, [lr, #-2]
    andne r0, r0, #0xFF
    ldreq r0, [lr, #-4]
    biceq r0, r0, #0xFF000000
    ldr r1, =results
    ldr r2, [r1, #0]
    add r2, r2, r0
    str r2, [r1, #0]            @ results[0]: sum of SWI comments
    mrs r2, spsr
    str r2, [r1, #4]            @ results[1]: last SPSR seen
    ldmfd sp!, {r0-r2}
    movs pc, lr

undefined_handler:
    stmfd sp!, {r0, r1}
    ldr r1, =results
    ldr r0, [r1, #8]
    add r0, r0, #1
    str r0, [r1, #8]            @ results[2]: undefined count
    str lr, [r1, #12]           @ results[3]: its return address
    ldmfd sp!, {r0, r1}
    movs pc, lr

irq_handler:
    stmfd sp!, {r0, r1}
    ldr r1, =results
    ldr r0, [r1, #16]
    add r0, r0, #1
    str r0, [r1, #16]           @ results[4]: IRQ count
    str lr, [r1, #20]           @ results[5]: IRQ link
    mrs r0, spsr
    str r0, [r1, #24]           @ results[6]: SPSR of the IRQ
    ldmfd sp!, {r0, r1}
    subs pc, lr, #4

    .thumb
    .thumb_func
    .global thumb_part
thumb_part:
    bl thumb_function           @ the host interrupts between its halves
    adds r4, r4, r0
    swi 0x11
    ldr r0, =back_in_arm
    bx r0

    .thumb_func
thumb_function:
    movs r0, #0x70
    bx lr

    .ltorg

    .data
    .global results
results:
    .word 0, 0, 0, 0, 0, 0, 0, 0
