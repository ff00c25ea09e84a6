; A Kernal of our own that measures what sprite DMA takes from the CPU over a frame:
; CIA1 timer A counts every clock cycle, also those the CPU loses, while the CPU runs a
; fixed block of about 20,000 cycles from line 250 on, which covers lines 100-142 of the
; next frame once. The display is off, so there are no bad lines. Each row of the table
; ($D015, $D017) is measured in turn; the timer's value after each block goes to RAM.
        * = $e000

ready   = $05           ; $A5 once every row is measured
results = $10           ; two bytes per row: timer low, high
rowi    = $06           ; offset of the row being measured

reset   sei
        ldx #$ff
        txs
        cld
        lda #$7f
        sta $dc0d
        sta $dd0d
        lda $dc0d
        lda $dd0d
        lda #$0b        ; display off, 25 rows: no bad lines
        sta $d011
        lda #0
        sta $d01a
        ldx #14         ; all eight sprites on line 100
ypos    lda #100
        sta $d001,x
        lda #0
        sta $d000,x
        dex
        dex
        bpl ypos
        lda #$ff
        sta $dc04
        sta $dc05
        lda #0
        sta rowi
row     ldx rowi
        lda table,x
        cmp #$ee
        beq done
        sta $d015
        lda table+1,x
        sta $d017
        jsr line250     ; a whole frame with the new sprites first
        jsr line250
        lda #$11        ; force load $FFFF, start, continuous
        sta $dc0e
        jsr block
        lda #$00        ; stop
        sta $dc0e
        ldx rowi
        lda $dc04
        sta results,x
        lda $dc05
        sta results+1,x
        inx
        inx
        stx rowi
        jmp row
done    lda #$a5
        sta ready
idle    jmp idle

; waits for the start of raster line 250 (there is only one: $D012 = 250 and bit 8 clear)
line250 lda $d012
        cmp #250
        beq line250     ; still in the line of the last wait
wait    lda $d012
        cmp #250
        bne wait
        lda $d011
        bmi wait
        rts

; 16 x 1286 cycles of register-only work: no store the sprite fetches could overlap
        .align 256
block   ldy #16
outer   ldx #0
inner   dex
        bne inner
        dey
        bne outer
        rts

table   .byte $00, $00, $ff, $00, $ff, $ff, $05, $00, $09, $00, $aa, $00, $80, $00, $ee

nmi     rti

        * = $fffa
        .word nmi, reset, nmi
