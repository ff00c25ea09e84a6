; Interrupts meeting interrupt sequences: BRK, and an IRQ taken from a run of NOPs. Each
; handler marks its entry with a store to $DE00 (IRQ and BRK, which also lets the test's IRQ
; line go) or $DE03 (NMI), then stores the flags and the return address it finds on the
; stack to $DE05-$DE07 or $DE08-$DE0A.

        * = $1000
irq     sta $de00
        tsx
        lda $0101,x
        sta $de05
        lda $0102,x
        sta $de06
        lda $0103,x
        sta $de07
        rti

nmi     sta $de03
        stx $fb                 ; the handler it may interrupt keeps its X
        tsx
        lda $0101,x
        sta $de08
        lda $0102,x
        sta $de09
        lda $0103,x
        sta $de0a
        ldx $fb
        rti

; The stack set and three NOPs from the reset (clock 6), then BRK at clock 16.
t_brk   ldx #$ff
        txs
        .fill 3, $ea
brk_at  .byte $00, $ea
        .fill 60, $ea
        jmp *

; The stack set, CLI, then NOPs: every boundary at an even clock.
t_nops  ldx #$ff
        txs
        cli
        .fill 100, $ea
        jmp *
