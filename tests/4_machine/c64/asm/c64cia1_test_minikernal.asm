; A minimal Kernal for the CIA glue tests: CIA1 timer A interrupts counted in RAM, the
; keyboard matrix sampled into RAM, CIA2 selecting VIC bank 2.
        * = $e000

ticks   = $02           ; timer A interrupts seen (16 bits)
rows    = $04           ; $DC01 read with column 0 selected ($DC00 = $FE)
cols    = $05           ; $DC00 read with row line 0 driven low ($DC01 = $FE)
bank    = $06           ; $DD00 after selecting bank 2
ready   = $07           ; $A5 once set up

reset   sei
        ldx #$ff
        txs
        cld
        lda #0
        sta ticks
        sta ticks+1
        sta ready
        lda #$7f        ; all CIA1 interrupts off, pending ones cleared
        sta $dc0d
        lda $dc0d
        lda #<999       ; timer A: 1000 cycles a period
        sta $dc04
        lda #>999
        sta $dc05
        lda #$81
        sta $dc0d
        lda #$11        ; start, force load, continuous
        sta $dc0e
        lda #$03        ; CIA2: VIC bank 2 = PA1..0 = %01
        sta $dd02
        lda #$01
        sta $dd00
        lda $dd00
        sta bank
        lda #$a5
        sta ready
        cli
main    lda #$ff        ; keyboard: port A drives the columns
        sta $dc02
        lda #$00
        sta $dc03
        lda #$fe
        sta $dc00
        lda $dc01
        sta rows
        lda #$00        ; and the other way round
        sta $dc02
        lda #$ff
        sta $dc03
        lda #$fe
        sta $dc01
        lda $dc00
        sta cols
        jmp main

irq     pha
        lda $dc0d       ; acknowledge
        inc ticks
        bne +
        inc ticks+1
+       pla
nmi     rti

        * = $fffa
        .word nmi
        .word reset
        .word irq
