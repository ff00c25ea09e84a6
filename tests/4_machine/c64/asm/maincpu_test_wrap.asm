; One instruction at $FFFE or $FFFF whose bytes run on past $FFFF, started from BASIC with
; SYS 49152 on the real Kernal. The test puts the instruction's bytes into the RAM under
; the Kernal and the registers into the block below; the runner switches to RAM
; everywhere ($01 = $24: $00 then reads $2F, $01 reads $34 with the cassette sense pulled
; up), jumps to the instruction and keeps the registers it comes back with. $0002 holds a
; NOP and $0003 a JMP back, where the instruction goes on past $FFFF.

        * = $c000

run     sei
        ldx #3
-       lda $02,x
        sta save,x
        dex
        bpl -
        lda #$ea
        sta $02
        lda #$4c
        sta $03
        lda #<back
        sta $04
        lda #>back
        sta $05
        tsx
        stx sp_in
        lda #$24
        sta $01
        lda p_in
        pha
        lda a_in
        ldx x_in
        ldy y_in
        plp
        jmp (entry)

back    php
        sta a_out
        stx x_out
        sty y_out
        pla
        sta p_out
        tsx
        stx sp_out
        ldx sp_in
        txs
        lda #$37
        sta $01
        ldx #3
-       lda save,x
        sta $02,x
        dex
        bpl -
        cli
        rts

        * = $c100
entry   .word $ffff
a_in    .byte 0
x_in    .byte 0
y_in    .byte 0
p_in    .byte 0
a_out   .byte 0
x_out   .byte 0
y_out   .byte 0
p_out   .byte 0
sp_in   .byte 0
sp_out  .byte 0
save    .fill 4
