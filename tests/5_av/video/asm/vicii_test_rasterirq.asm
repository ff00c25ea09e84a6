; A Kernal of our own for the raster interrupt tests: the display is switched off, so
; every line is border; a raster interrupt at line 100 turns the border red and one at
; line 200 turns it light blue again. The handler keeps the line it read from $D012.
        * = $e000

line100 = $02           ; $D012 as the line-100 handler read it
count   = $03           ; interrupts taken (8 bits)
ready   = $04           ; $A5 once set up

reset   sei
        ldx #$ff
        txs
        cld
        lda #$7f        ; no CIA interrupts
        sta $dc0d
        sta $dd0d
        lda $dc0d
        lda $dd0d
        lda #0
        sta count
        sta line100
        lda #$0b        ; display off (blank), 25 rows, Y scroll 3
        sta $d011
        lda #14
        sta $d020
        lda #100
        sta $d012
        lda #$0f
        sta $d019
        lda #$01
        sta $d01a
        lda #$a5
        sta ready
        cli
main    jmp main

irq     pha
        lda $d012
        cmp #100
        bne second
        sta line100
        lda #2
        sta $d020
        lda #200
        sta $d012
        jmp done
second  lda #14
        sta $d020
        lda #100
        sta $d012
done    inc count
        lda #$01
        sta $d019
        pla
nmi     rti

        * = $fffa
        .word nmi, reset, irq
