; Interrupt timing programs for the main CPU loop test. The test points the reset vector at
; one entry; stores to $DE0x are seen by the test's I/O1 handler with the CPU clock.
mark_irq = $de00        ; IRQ handler entry (the handler also releases the IRQ line)
mark_p   = $de02        ; the status byte the interrupt pushed
mark_nmi = $de03        ; NMI handler entry
mark     = $de04        ; a plain marker

        * = $1000
irq     sta mark_irq
        tsx
        lda $0101,x
        sta mark_p
        rti

nmi     sta mark_nmi
        rti

; CLI, then a long run of 2-cycle NOPs: every boundary at an even clock.
t_nops  cli
        .fill 200, $ea
        jmp *

; SEI while an IRQ becomes due.
t_sei   cli
        .fill 20, $ea
sei_at  sei
        .fill 100, $ea
        jmp *

; CLI while an IRQ is pending.
t_cli   sei
        .fill 20, $ea
cli_at  cli
        .fill 100, $ea
        jmp *

; A taken branch that stays in its page.
t_br    cli
        ldx #1
        .fill 10, $ea
br_at   bne br_next
br_next .fill 100, $ea
        jmp *

; A taken branch across a page.
t_brx   cli
        ldx #1
        jmp brx_at

; BRK with the stack inspected by the IRQ/BRK handler.
t_brk   .byte $00, $ea
        .fill 40, $ea
        jmp *

; JAM.
t_jam   .byte $02

        * = $20f0
brx_at  bne brx_next
        .fill $20, $ea
brx_next
        .fill 100, $ea
        jmp *
