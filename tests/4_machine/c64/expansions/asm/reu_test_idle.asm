; A Kernal of our own that does nothing: the REU's device tests program the controller
; themselves and need only the machine around it. The display is off (no bad lines), so
; a transfer takes exactly its own cycles unless a test switches it on.
        * = $e000

reset   sei
        lda #$0b
        sta $d011
loop    jmp loop

nmi     rti

        * = $fffa
        .word nmi, reset, nmi
