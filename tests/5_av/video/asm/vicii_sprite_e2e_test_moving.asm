; A Kernal of our own: eight X- and Y-expanded multicolour sprites over a text screen
; with a block of solid characters. A raster interrupt at line 252 (below the display)
; reads both collision latches, keeps the positions of the frame just shown and moves
; every sprite. From frame 16 on the collision interrupts are enabled too; their handler
; acknowledges first and then reads the latch, so no collision is lost in between. From
; frame 32 on the even sprites are behind the characters.
        * = $e000

ss_frame = $02          ; $D01E as the raster handler read it
sb_frame = $03          ; $D01F as the raster handler read it
ss_irq   = $04          ; $D01E bits the collision handler read during the frame
sb_irq   = $05          ; $D01F bits the collision handler read during the frame
ss_count = $06          ; sprite-sprite interrupts taken during the frame
sb_count = $07          ; sprite-background interrupts taken during the frame
frame    = $08          ; frames moved
ready    = $09          ; $A5 once set up
flags    = $0a
ss_acc   = $0b
sb_acc   = $0c
ss_n     = $0d
sb_n     = $0e
tmp      = $0f
xs       = $10          ; X of sprites 0-7 (the MSBs stay clear)
ys       = $18          ; Y of sprites 0-7
shown    = $20          ; xs and ys of the frame just shown
ss_line0 = $30          ; $D012 in the frame's first sprite-sprite interrupt
sb_line0 = $31          ; $D012 in the frame's first sprite-background interrupt
ss_line  = $32          ; the same of the frame just shown
sb_line  = $33
line     = $34          ; $D012 as the handler began

reset   sei
        ldx #$ff
        txs
        cld
        lda #$7f        ; no CIA interrupts
        sta $dc0d
        sta $dd0d
        lda $dc0d
        lda $dd0d
        ldx #0          ; zero page work bytes
        txa
-       sta $02,x
        inx
        cpx #$35
        bne -
        ldx #0          ; the screen: spaces
        lda #$20
-       sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $06e8,x
        inx
        bne -
        ldx #7          ; glyph $20 empty, glyph 1 solid
-       lda #0
        sta $3100,x
        lda #$ff
        sta $3008,x
        dex
        bpl -
        ldx #5          ; solid white cells: row 10, columns 8-13 and row 14, columns 20-25
-       lda #1
        sta $0400+40*10+8,x
        sta $d800+40*10+8,x
        sta $0400+40*14+20,x
        sta $d800+40*14+20,x
        dex
        bpl -
        ldx #0          ; sprite data at $2000: a running pattern, data pointers $80-$87
        lda #$17
-       sta $2000,x
        clc
        adc #29
        sta $2100,x
        adc #53
        inx
        bne -
        ldx #7
-       txa
        ora #$80
        sta $07f8,x
        lda start_x,x
        sta xs,x
        lda start_y,x
        sta ys,x
        txa
        clc
        adc #8
        sta $d027,x
        dex
        bpl -
        jsr place
        lda #0
        sta $d010
        sta $d01b       ; sprites in front of the characters
        lda #$ff
        sta $d017
        sta $d01d
        sta $d01c
        sta $d015
        lda #2
        sta $d025
        lda #7
        sta $d026
        lda #14
        sta $d020
        lda #6
        sta $d021
        lda #$08
        sta $d016
        lda #$1c        ; screen $0400, characters $3000
        sta $d018
        lda #$1b
        sta $d011
        lda #252
        sta $d012
        lda $d01e       ; clear the latches
        lda $d01f
        lda #$0f
        sta $d019
        lda #$01
        sta $d01a
        lda #$a5
        sta ready
        cli
main    jmp main

place   ldx #7
-       txa
        asl
        tay
        lda xs,x
        sta $d000,y
        lda ys,x
        sta $d001,y
        dex
        bpl -
        rts

irq     pha
        txa
        pha
        tya
        pha
        lda $d012       ; the line the handler began in
        sta line
        lda $d019       ; the sources that are enabled
        and $d01a
        and #$0f
        sta flags
        and #$06
        beq raster
        sta $d019       ; acknowledge, then read the latch
        and #$04
        beq +
        ldx ss_n
        bne ss_more
        ldx line
        stx ss_line0
ss_more inc ss_n
        lda $d01e
        ora ss_acc
        sta ss_acc
+       lda flags
        and #$02
        beq raster
        ldx sb_n
        bne sb_more
        ldx line
        stx sb_line0
sb_more inc sb_n
        lda $d01f
        ora sb_acc
        sta sb_acc
raster  lda flags
        and #$01
        beq done
        sta $d019
        lda $d01e
        sta ss_frame
        lda $d01f
        sta sb_frame
        lda ss_acc
        sta ss_irq
        lda sb_acc
        sta sb_irq
        lda ss_n
        sta ss_count
        lda sb_n
        sta sb_count
        lda ss_line0
        sta ss_line
        lda sb_line0
        sta sb_line
        lda #0
        sta ss_acc
        sta sb_acc
        sta ss_n
        sta sb_n
        ldx #15
-       lda xs,x
        sta shown,x
        dex
        bpl -
        ldx #7          ; X moves n + 1 within 24-231, Y one line within 50-199
-       stx tmp
        lda xs,x
        sec
        adc tmp
        cmp #232
        bcc +
        sbc #200
+       sta xs,x
        lda ys,x
        clc
        adc #1
        cmp #200
        bcc +
        sbc #150
+       sta ys,x
        dex
        bpl -
        jsr place
        inc frame
        lda frame
        cmp #16
        bne +
        lda #$07        ; collision interrupts on
        sta $d01a
+       cmp #32
        bne done
        lda #$55        ; the even sprites behind the characters
        sta $d01b
done    pla
        tay
        pla
        tax
        pla
nmi     rti

start_x .byte 24, 49, 74, 99, 124, 149, 174, 199
start_y .byte 50, 68, 86, 104, 122, 140, 158, 176

        * = $fffa
        .word nmi, reset, irq
