; The computer's half of the parallel cable test, as the Kernal: it waits for the drive's
; "ready" handshake (FLAG of CIA2), sends sixteen bytes on the user port, each with the
; strobe of a port B store and waiting for the drive's handshake, then reads the drive's
; answer from the port.
        * = $e000
reset   sei
        cld
        ldx #$ff
        txs
        lda #$7f
        sta $dd0d       ; no NMIs
        lda #$00
        sta $02         ; the answer
        sta $03         ; $A5 once done
ready   lda $dd0d
        and #$10
        beq ready
        lda #$ff
        sta $dd03       ; port B: outputs
        ldx #0
send    txa
        eor #$c3
        sta $dd01       ; the byte, and the strobe
ack     lda $dd0d
        and #$10
        beq ack
        inx
        cpx #16
        bne send
        lda #$00
        sta $dd03       ; port B: inputs, the cable is the drive's
answer  lda $dd0d
        and #$10
        beq answer
        lda $dd01
        sta $02
        lda #$a5
        sta $03
done    jmp done

        .fill $fffa - *, $ea
        .word reset, reset, reset
