; A DOS of our own for the 1570/1571/1581 tests: it counts in $10/$11 as fast as it
; can (8 cycles a step), so the count tells the drive clock's rate. Entry `fast` first
; switches a 1570/1571 to 2 MHz through VIA1 port A bit 5, entry `slow` back to 1 MHz;
; the IRQ routine counts the CIA's interrupts in $12 and acknowledges them.
        * = $8000
        .fill $e000 - *, $ea

        * = $e000
reset   sei
        cld
        ldx #$ff
        txs
        lda #0
        sta $10
        sta $11
        sta $12
count   inc $10
        bne count
        inc $11
        jmp count

fast    lda #$20
        sta $1803       ; DDRA bit 5 an output
        sta $1801       ; 2 MHz
        jmp count

slow    lda #$20
        sta $1803
        lda #$00
        sta $1801       ; 1 MHz
        jmp count

irq     pha
        inc $12
        lda $400d       ; ICR of the CIA at $4000 (read clears it)
        pla
        rti

        .fill $fffa - *, $ea
        .word irq, reset, irq
