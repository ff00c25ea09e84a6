; A Kernal just large enough to start cartridges: the processor port set up, the screen
; cleared, then the cartridge's cold start when $8004 holds its signature. NMI goes through
; $0318 as with the Commodore Kernal.
        * = $e000

reset   sei
        ldx #$ff
        txs
        cld
        lda #$2f
        sta $00
        lda #$37
        sta $01
        lda #<rti_
        sta $0318
        lda #>rti_
        sta $0319
        ldx #5
-       lda $8003,x
        cmp sig-1,x
        bne nocart
        dex
        bne -
        jmp ($8000)
nocart  jmp nocart
sig     .byte $c3, $c2, $cd, $38, $30
nmi     jmp ($0318)
rti_    rti

        * = $fffa
        .word nmi, reset, rti_
