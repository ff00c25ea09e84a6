; A DOS of our own for the parallel cable test on a 1571: it reads sixteen bytes from the
; cable, one per handshake of the computer (FLAG of the CIA at $4000), keeps them at
; $0300, then puts their sum on the cable with its own handshake.
        * = $8000
        .fill $e000 - *, $ea

        * = $e000
reset   sei
        cld
        ldx #$ff
        txs
        lda #$00
        sta $4003       ; port B: inputs
        sta $02         ; the sum
        lda #$7f
        sta $400d       ; no interrupts
        lda $400d       ; flags cleared
        sta $4001       ; a store of port B pulses PC: "ready" for the computer
        ldx #0
wait    lda $400d
        and #$10        ; FLAG: the computer's strobe
        beq wait
        lda $4001       ; the byte (the read pulses PC: the computer goes on)
        sta $0300,x
        clc
        adc $02
        sta $02
        inx
        cpx #16
        bne wait
        lda #$ff
        sta $4003       ; port B: outputs
        lda $02
        sta $4001       ; the sum, with a handshake
done    jmp done

        .fill $fffa - *, $ea
        .word reset, reset, reset
