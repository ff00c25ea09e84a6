; A Kernal of our own that plays on voice 1: a 440 Hz sawtooth, then a 1 kHz pulse
; through the low-pass filter, wide open first, then swept down to a low cutoff and held
; there. The phase byte tells the test what is playing.
        * = $e000

phase   = $02           ; 1 sawtooth, 2 pulse with the filter open, 3 filter swept down, 4 done
cut     = $03
cnt     = $04

reset   sei
        ldx #$ff
        txs
        cld
        lda #0
        sta phase
        ldx #$18
-       sta $d400,x
        dex
        bpl -
        lda #$00        ; attack 2 ms, decay 6 ms
        sta $d405
        lda #$f0        ; sustain 15, release 6 ms
        sta $d406
        lda #<7493      ; 440 Hz at the PAL clock: 440 * 2^24 / 985248
        sta $d400
        lda #>7493
        sta $d401
        lda #$0f        ; volume 15, no filter
        sta $d418
        lda #$21        ; sawtooth, gate on
        sta $d404
        lda #1
        sta phase
        ldx #2
        jsr wait

        lda #<17028     ; 1 kHz: 1000 * 2^24 / 985248
        sta $d400
        lda #>17028
        sta $d401
        lda #$00        ; pulse width 50 %
        sta $d402
        lda #$08
        sta $d403
        lda #$07        ; cutoff at the top
        sta $d415
        lda #$ff
        sta $d416
        lda #$01        ; voice 1 through the filter, no resonance
        sta $d417
        lda #$1f        ; low-pass, volume 15
        sta $d418
        lda #$41        ; pulse, gate on
        sta $d404
        lda #2
        sta phase
        ldx #2
        jsr wait

        lda #$ff        ; sweep the cutoff down to $20
        sta cut
sweep   lda cut
        sta $d416
        ldy #0
-       dey
        bne -
        dec cut
        lda cut
        cmp #$20
        bne sweep
        sta $d416
        lda #3
        sta phase
        ldx #2
        jsr wait
        lda #4
        sta phase
done    jmp done

; About X * 330000 cycles.
wait    lda #0
        sta cnt
w1      ldy #0
w2      dey
        bne w2
        dec cnt
        bne w1
        dex
        bne wait
        rts

nmi
irq     rti

        * = $fffa
        .word nmi
        .word reset
        .word irq
