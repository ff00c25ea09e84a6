; The program an autostart must run: a BASIC line "10 SYS2061" and machine code that
; writes a marker (screen codes 1 to 16, then "OKRA") to the first screen row and a
; count of its runs to $C000, then waits.
        * = $0801
        .word next, 10
        .byte $9e
        .text "2061"
        .byte 0
next    .word 0
start   ldx #0
loop    txa
        clc
        adc #1
        sta $0400,x
        inx
        cpx #16
        bne loop
        ldx #3
word    lda okra,x
        sta $0410,x
        dex
        bpl word
        inc $c000
        jmp *
okra    .byte $0f, $0b, $12, $01
