; A Kernal of our own that measures the cycles a bad line takes from the CPU: CIA1 timer
; A counts every clock cycle, also those the CPU loses; a raster interrupt at line 50
; reads it around a block of NOPs that spans the bad line 51 (Y scroll 3) and around an
; equal block on good lines 52-53. The differences go to RAM.
        * = $e000

badwin  = $02           ; timer cycles of the window across the bad line
goodwin = $03           ; timer cycles of the window across good lines
count   = $04           ; interrupts taken
ready   = $05           ; $A5 once set up

reset   sei
        ldx #$ff
        txs
        cld
        lda #$7f
        sta $dc0d
        sta $dd0d
        lda $dc0d
        lda $dd0d
        lda #0
        sta count
        lda #$ff        ; timer A free running from $FFFF, no interrupt
        sta $dc04
        sta $dc05
        lda #$1b        ; display on, 25 rows, Y scroll 3: bad lines 51, 59, ...
        sta $d011
        lda #50
        sta $d012
        lda #$0f
        sta $d019
        lda #$01
        sta $d01a
        lda #$a5
        sta ready
        cli
main    jmp main

; window: timer reloaded, then two reads of its low byte 84 cycles apart
window  .macro
        lda #$11        ; force load $FFFF, start, continuous
        sta $dc0e
        lda $dc04
        .rept 40
        nop
        .endrept
        ldx $dc04
        stx $06
        sec
        sbc $06
        .endm

irq     pha
        txa
        pha
        #window         ; line 50 into line 51: over the bad line's fetch
        sta badwin
        #window         ; lines 51-53: good lines only
        sta goodwin
        inc count
        lda #$01
        sta $d019
        pla
        tax
        pla
nmi     rti

        * = $fffa
        .word nmi, reset, irq
