; A Kernal of our own that plays a 440 Hz sawtooth on voice 1 for ever.
        * = $e000

reset   sei
        ldx #$ff
        txs
        cld
        lda #0
        ldx #$18
-       sta $d400,x
        dex
        bpl -
        lda #$00        ; attack 2 ms, decay 6 ms
        sta $d405
        lda #$f0        ; sustain 15
        sta $d406
        lda #<7493      ; 440 Hz at the PAL clock: 440 * 2^24 / 985248
        sta $d400
        lda #>7493
        sta $d401
        lda #$0f        ; volume 15
        sta $d418
        lda #$21        ; sawtooth, gate on
        sta $d404
loop    lda #$0f        ; a store every pass, so the dump device has lines to write
        sta $d418
        ldy #0
-       dey
        bne -
        jmp loop

nmi     rti

        * = $fffa
        .word nmi, reset, nmi
