; Sends "HI!" through the Kernal's RS232 routines at 300 baud (device 2), waits until the
; last byte is on its way, then reads six bytes back from the receive buffer. Markers:
; armed (1 once the receiver is on), count (bytes received so far), done (1 when the six
; bytes are at `got`). With `prime` non-zero the program sets the Kernal's start-bit flag
; (RINONE, $A9) to $90 after CHKIN, as the Kernal itself does only once a byte has ended.
        * = $c000
start   lda #0
        sta armed
        sta done
        sta count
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
        lda prime
        beq +
        sta $a9
+       lda #1
        sta armed
        ldy #0
recv    jsr $ffe4       ; GETIN: 0 while the buffer is empty
        cmp #0          ; (GETIN's flags are not the byte's)
        beq recv
        sta got,y
        iny
        sty count
        cpy #6
        bne recv
        jsr $ffcc
        lda #1
        sta done
        rts
name    .byte 6
text    .byte $48, $49, $21   ; "HI!" in ASCII
armed   .byte 0
done    .byte 0
prime   .byte 0
count   .byte 0
got     .fill 6, 0
