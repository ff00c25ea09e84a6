; Sends "HI!" through the Kernal's RS232 routines at 300 baud (device 2), waits until the
; last byte is on its way, then reads four bytes back from the receive buffer. Markers:
; armed (1 once the receiver is on), done (1 when the four bytes are at `got`).
; The Kernal never sets its start-bit flag (RINONE, $A9) before the first byte after
; power-on, so it takes that byte's start bit for data: the peer sends a byte of its own
; first.
        * = $c000
start   lda #0
        sta armed
        sta done
        lda #2
        ldx #2
        ldy #0
        jsr $ffba       ; SETLFS 2,2,0
        lda #1
        ldx #<name
        ldy #>name
        jsr $ffbd       ; SETNAM: the control register, 300 baud
        jsr $ffc0       ; OPEN
        ldx #2
        jsr $ffc9       ; CHKOUT
        ldx #0
send    lda text,x
        jsr $ffd2
        inx
        cpx #3
        bne send
        jsr $ffcc       ; CLRCHN
wait    lda $02a1       ; transmit NMI still on
        and #1
        bne wait
        ldx #2
        jsr $ffc6       ; CHKIN: the receiver waits for a start bit
        lda #1
        sta armed
        ldy #0
recv    jsr $ffe4       ; GETIN: 0 while the buffer is empty
        cmp #0          ; (GETIN's flags are not the byte's)
        beq recv
        sta got,y
        iny
        cpy #4
        bne recv
        jsr $ffcc
        lda #1
        sta done
        rts
name    .byte 6
text    .byte $48, $49, $21   ; "HI!" in ASCII
armed   .byte 0
done    .byte 0
got     .fill 4
