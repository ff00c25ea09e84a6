; A Kernal of our own that gates voice 3 on with attack 0 and reads ENV3 ($D41C) every
; 14 cycles into $1000-$10FF, with the screen off so that no bad line steals a cycle.
; The phase byte turns 1 when the reads are done.
        * = $e000

phase   = $02

reset   sei
        ldx #$ff
        txs
        cld
        lda #0
        sta phase
        sta $d011       ; display off: no bad lines
        ldx #$18
-       sta $d400,x
        dex
        bpl -
        lda #$00        ; voice 3: attack 0, decay 0
        sta $d413
        lda #$f0        ; sustain 15, release 0
        sta $d414
        ldx #0
        lda #$01        ; gate on, no waveform
        sta $d412
loop    lda $d41c       ; 4 cycles
        sta $1000,x     ; 5
        inx             ; 2
        bne loop        ; 3 when taken: 14 cycles a read
        lda #1
        sta phase
done    jmp done

nmi
irq     rti

        * = $fffa
        .word nmi
        .word reset
        .word irq
