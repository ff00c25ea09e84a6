; A Kernal of our own that does nothing, for the 256K expansion's tests.
        * = $e000

reset   sei
        lda #$0b
        sta $d011
loop    jmp loop

nmi     rti

        * = $fffa
        .word nmi, reset, nmi
