; The program a command-line autostart must run: a BASIC line "10 SYS2061" and machine
; code that prints a line on printer 4 through the Kernal and returns to BASIC, so that the
; program's own printer file shows that it ran.
        * = $0801
        .word next, 10
        .byte $9e
        .text "2061"
        .byte 0
next    .word 0
start   lda #4          ; file 4 on device 4, no secondary address
        ldx #4
        ldy #$ff
        jsr $ffba       ; SETLFS
        lda #0
        jsr $ffbd       ; SETNAM: no name
        jsr $ffc0       ; OPEN
        ldx #4
        jsr $ffc9       ; CHKOUT
        ldx #0
-       lda line,x
        beq +
        jsr $ffd2       ; CHROUT
        inx
        bne -
+       jsr $ffcc       ; CLRCHN
        lda #4
        jmp $ffc3       ; CLOSE, and back to BASIC
        ; plain PETSCII letters (the printer's capitals), then a carriage return
line    .byte $46, $49, $52, $45, $20, $52, $41, $4e, 13, 0
