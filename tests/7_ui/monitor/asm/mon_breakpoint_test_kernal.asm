; A Kernal of our own for the monitor's checkpoint tests: a main loop that calls a
; subroutine long enough for a CIA1 timer interrupt to land inside it, then stores to the
; border colour; the subroutine ends with a read of $C000.
counter = $02
irqs    = $03

        * = $e000
reset   sei
        ldx #$ff
        txs
        cld
        lda #0
        sta counter
        sta irqs
        lda #$7f
        sta $dc0d
        lda #<1000
        sta $dc04
        lda #>1000
        sta $dc05
        lda #$81
        sta $dc0d
        lda #$11
        sta $dc0e
        cli
loop    jsr sub
after   inc counter
        lda counter
store   sta $d020
        jmp loop

sub     ldx #0
sub_l   dex
        bne sub_l
load    lda $c000
sub_rts rts

irq     pha
        inc irqs
        lda $dc0d
        pla
nmi     rti

        * = $fffa
        .word nmi
        .word reset
        .word irq
