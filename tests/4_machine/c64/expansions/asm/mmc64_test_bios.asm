; A BIOS for the MMC64 (8 KB at $8000, a CBM80 cartridge): resets the card, reads the
; 512-byte block at $200 and writes the block at $400, keeping every answer of the card.
; Answers: $C000-$C203 the block read ($FE, 511 bytes, 0, 1, ...), $C300 and $C301 the
; two reads after the write, $C302 the status, $C303 the identification, $C310-$C315 the
; reset answers; `done` ($C3FF) holds $42 at the end.
spi     = $df10
done    = $c3ff

        * = $8000
        .word start, start
        .byte $c3, $c2, $cd, $38, $30

start   sei
        ldx #$ff
        txs
        ldy #cmd_reset - commands
        jsr send
        ldx #0
-       lda spi
        sta $c310,x
        inx
        cpx #6
        bne -

        ldy #cmd_read - commands
        jsr send
        ldx #0
-       lda spi
        sta $c000,x
        inx
        bne -
-       lda spi
        sta $c100,x
        inx
        bne -
-       lda spi
        sta $c200,x
        inx
        cpx #4
        bne -

        ldy #cmd_write - commands
        jsr send
        lda #$fe         ; start token
        sta spi
        ldx #0
-       txa
        eor #$a5
        sta spi
        inx
        bne -
-       txa
        eor #$5a
        sta spi
        inx
        bne -
        lda #$12         ; two check bytes
        sta spi
        sta spi
        lda spi
        sta $c300
        lda spi
        sta $c301
        lda spi+2
        sta $c302
        lda spi+3
        sta $c303
        lda #$42
        sta done
-       jmp -

; Sends the ten bytes of the frame at commands + Y.
send    ldx #10
-       lda commands,y
        sta spi
        iny
        dex
        bne -
        rts

commands
cmd_reset .byte $ff, $40, 0, 0, 0, 0, $95, $ff, $ff, $ff
cmd_read  .byte $ff, $51, 0, 0, 2, 0, $ff, $ff, $ff, $ff
cmd_write .byte $ff, $58, 0, 0, 4, 0, $ff, $ff, $ff, $ff

        .fill $a000 - *, $ff
