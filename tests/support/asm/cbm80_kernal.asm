; A Kernal of our own that starts a cartridge the way the real one does: at reset it looks
; for the "CBM80" signature at $8004 and jumps through $8000; interrupts go through the
; RAM vectors at $0314 (IRQ), $0316 (BRK) and $0318 (NMI) with A, X and Y saved first.
        * = $e000

reset   sei
        ldx #$ff
        txs
        cld
        ldx #4
-       lda signature,x
        cmp $8004,x
        bne nocart
        dex
        bpl -
        jmp ($8000)
nocart  jmp nocart

signature .byte $c3, $c2, $cd, $38, $30

irq     pha
        txa
        pha
        tya
        pha
        tsx
        lda $0104,x
        and #$10
        bne isbrk
        jmp ($0314)
isbrk   jmp ($0316)

nmi     sei
        jmp ($0318)

        * = $fffa
        .word nmi, reset, irq
