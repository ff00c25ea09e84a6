; A two-bit fast loader's computer half, at $C000 (SYS 49152) once the drive half runs:
; receives blocks (link track, count, data) and stores the file's data behind the load
; address its first two bytes give; the end address (one past the last byte) is left in
; end_lo/end_hi. Interrupts and the screen's bad lines are off while it runs.
        * = $c000

ptr     = $fb
r0      = $fd           ; the first three reads are timed: zero page
r1      = $fe
r2      = $02

start   sei
        lda $d011
        and #$ef
        sta $d011
-       lda $d012       ; the blanked screen takes effect from the next frame
        cmp #$ff
        bne -
-       lda $d011
        bpl -
-       lda $d011
        bmi -
        lda #0
        sta first
block   jsr get
        sta link
        jsr get
        sta count
-       jsr get
        ldx first
        cpx #2
        bcs store
        sta ptr,x
        inc first
        bne next
store   ldy #0
        sta (ptr),y
        inc ptr
        bne next
        inc ptr + 1
next    dec count
        bne -
        lda link
        bne block
        lda ptr
        sta end_lo
        lda ptr + 1
        sta end_hi
        lda $d011
        ora #$10
        sta $d011
        cli
        rts

; One byte from the drive: wait for CLK low (a byte waits), pull DATA as ready, release
; it and read the four bit pairs at the drive's pace: 26 cycles after the release, then
; every 18, in the middle of the drive's windows whatever its polling loop's phase.
get     bit $dd00
        bvs get
        lda #$27        ; DATA OUT, VIC bank 0, TXD idle
        sta $dd00
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        lda #$07
        sta $dd00
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        lda $dd00
        sta r0
        nop
        nop
        nop
        nop
        bit $00
        lda $dd00
        sta r1
        nop
        nop
        nop
        nop
        bit $00
        lda $dd00
        sta r2
        nop
        nop
        nop
        nop
        bit $00
        lda $dd00
        sta r3
        lda r3
        and #$c0
        lsr
        lsr
        sta r3
        lda r2
        and #$c0
        ora r3
        lsr
        lsr
        sta r3
        lda r1
        and #$c0
        ora r3
        lsr
        lsr
        sta r3
        lda r0
        and #$c0
        ora r3
        eor #$ff
        rts

r3      .byte 0
link    .byte 0
count   .byte 0
first   .byte 0
end_lo  .byte 0
end_hi  .byte 0
