; A two-bit fast loader's drive half, uploaded with M-W to $0500 and started with M-E.
; It reads the directory's first sector, then follows the first file's block chain with
; the DOS's job queue (buffer 0 at $0300) and sends each block as: link track, count,
; the data bytes. A byte goes out as four bit pairs on DATA OUT (PB1) and CLK OUT (PB3),
; 18 cycles apart, timed from the moment the computer releases DATA.
        * = $0500

via1pb  = $1800
job0    = $00
trk0    = $06
sec0    = $07
buf0    = $0300

start   lda #18
        sta trk0
        lda #1
        sta sec0
        jsr readblk
        lda buf0 + 3    ; the first entry's first block
        sta trk0
        lda buf0 + 4
        sta sec0
block   jsr readblk
        ldx #254
        lda buf0
        bne full
        ldx buf0 + 1    ; last block: bytes $0302 up to this offset
        dex
full    stx count
        lda buf0        ; link track (0: last block)
        jsr send
        lda count
        jsr send
        ldy #2
data    lda buf0,y
        sty index
        jsr send
        ldy index
        iny
        dec count
        bne data
        lda buf0
        beq done
        sta trk0
        lda buf0 + 1
        sta sec0
        jmp block
done    lda #0
        sta via1pb
        cli
        rts

; Reads the block at trk0/sec0 into buffer 0; the job runs in the DOS's interrupt.
readblk lda #$80
        sta job0
        cli
-       lda job0
        bmi -
        sei
        rts

send    sta value
        ldx #0
-       lda #0
        asl value
        bcc +
        ora #$02
+       asl value
        bcc +
        ora #$08
+       sta pairs,x
        inx
        cpx #4
        bne -
        lda #$08        ; CLK low: a byte is waiting
        sta via1pb
-       lda via1pb      ; the computer pulls DATA: ready
        lsr
        bcc -
-       lda via1pb      ; ... and lets go: the clock starts here
        lsr
        bcs -
        lda pairs
        sta via1pb
        nop
        nop
        nop
        nop
        nop
        lda pairs + 1
        sta via1pb
        nop
        nop
        nop
        nop
        nop
        lda pairs + 2
        sta via1pb
        nop
        nop
        nop
        nop
        nop
        lda pairs + 3
        sta via1pb
        nop
        nop
        nop
        nop
        nop
        lda #0
        sta via1pb
        rts

; The DOS's zero page is its own (its job code uses it): the loader's bytes sit here.
value   .byte 0
pairs   .fill 4
count   .byte 0
index   .byte 0
