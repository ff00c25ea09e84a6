; The processor port read as data, on the real Kernal (SYS 49152). Each step sets the
; direction and data registers or waits, then reads $01 four ways (zero page, absolute,
; (zp),Y and (zp,X) with their pointers aimed at it) and $00 through (zp),Y, keeping the
; five bytes at results + 8 * step. Interrupts stay off while the Kernal may be away.

results = $c800
done    = $c8ff
ptr1    = $fb           ; -> $0001
ptr0    = $fd           ; -> $0000
out     = $f7           ; the step's results

        * = $c000

        sei
        lda #1
        sta ptr1
        lda #0
        sta ptr1+1
        sta ptr0
        sta ptr0+1
        sta done
        lda #<results
        sta out
        lda #>results
        sta out+1
        ldx #0
step    lda steps,x
        beq finish
        cmp #1
        bne +
        lda steps+1,x
        sta $00
        lda steps+2,x
        sta $01
        jmp read
+       cmp #2
        bne +
        jsr wait_short
        jmp read
+       jsr wait_short
        jsr wait_long
read    stx keep_x
        ldy #0
        lda $01
        sta (out),y
        iny
        lda $0001
        sta (out),y
        ldy #1
        lda (ptr0),y            ; $0000 + 1
        ldy #2
        sta (out),y
        ldx #0
        lda (ptr1,x)
        iny
        sta (out),y
        ldy #0
        lda (ptr0),y
        ldy #4
        sta (out),y
        lda out
        clc
        adc #8
        sta out
        ldx keep_x
        inx
        inx
        inx
        jmp step

finish  lda #$2f
        sta $00
        lda #$37
        sta $01
        lda #$aa
        sta done
        cli
        rts

; About a tenth of a second: 78 times 1280 cycles.
wait_short
        ldy #78
        sty count
-       ldy #0
-       dey
        bne -
        dec count
        bne --
        rts

; About half a second more.
wait_long
        lda #5
        sta count2
-       jsr wait_short
        dec count2
        bne -
        rts

; Steps: 1 direction data (set), 2 0 0 (a tenth of a second), 3 0 0 (six tenths), 0 end.
steps   .byte 1, $2f, $37       ; 0: the Kernal's values
        .byte 1, $2f, $20       ; 1: LORAM, HIRAM, CHAREN driven low; the sense pulled up
        .byte 1, $0f, $37       ; 2: the motor bit an input reads 0
        .byte 1, $08, $30       ; 3: bits 0-2 inputs, pulled up
        .byte 1, $ef, $f7       ; 4: bits 6 and 7 driven high
        .byte 1, $2f, $37       ; 5: ... and let go: still high
        .byte 2, 0, 0           ; 6: a tenth of a second later
        .byte 3, 0, 0           ; 7: gone
        .byte 1, $ef, $77       ; 8: bit 6 driven high, bit 7 low
        .byte 1, $2f, $77       ; 9: let go
        .byte 1, $2f, $f7       ; 10: a 1 written to an input bit 7 does not charge it
        .byte 3, 0, 0           ; 11: bit 6 gone
        .byte 0

keep_x  .byte 0
count   .byte 0
count2  .byte 0
