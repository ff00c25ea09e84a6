; A tune for the player tests, loaded at $1000: init (A = song index) sets up voice 1 as a
; sawtooth with no pitch; play gives it the song's pitch (so the tone sounds only when
; play is called) and counts its calls at `calls`.
        * = $1000

init    jmp doinit
play    jmp doplay

doinit  sta index
        lda #0
        sta calls
        sta calls+1
        sta $d400
        sta $d401
        lda #$00        ; attack 2 ms, decay 6 ms
        sta $d405
        lda #$f0        ; sustain 15
        sta $d406
        lda #$0f
        sta $d418
        lda #$21        ; sawtooth, gate on
        sta $d404
        lda #1
        sta inited
        rts

doplay  inc calls
        bne +
        inc calls+1
+       ldx index
        cpx #3
        bcc +
        ldx #0
+       lda freqlo,x
        sta $d400
        lda freqhi,x
        sta $d401
        rts

; 440, 880 and 660 Hz at the PAL clock (f * 2^24 / 985248)
freqlo  .byte <7493, <14986, <11239
freqhi  .byte >7493, >14986, >11239

index   .byte 0
inited  .byte 0
calls   .word 0
