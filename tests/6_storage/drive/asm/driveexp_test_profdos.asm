; A Professional DOS image of our own ($6000-$7FFF): code in the lower half that reads
; three bytes of the upper half, each through the address lines the access before left.
        * = $6000
start   lda $7012       ; after a reset: $7002, then state 2
        sta $20
        lda $7345       ; $7325, state 5
        sta $21
        lda $7850       ; $7855, state 5
        sta $22
        lda #$a5
        sta $23
idle    jmp idle

        .fill $7002 - *, $00
        .byte $11
        .fill $7325 - *, $00
        .byte $22
        .fill $7855 - *, $00
        .byte $33
        .fill $8000 - *, $00
