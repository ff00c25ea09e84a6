; Bruce Clark's decimal mode test (public domain, 6502.org), for the NMOS 6502 with every
; flag checked, in 64tass syntax. ERROR is 0 when every ADC and SBC operand pair with both
; carry values gave the predicted accumulator and N, V, Z, C flags; the test then loops at
; `done`.
N1      = $10
N2      = $11
HA      = $12
HNVZC   = $13
DA      = $14
DNVZC   = $15
AR      = $16
NF      = $17
VF      = $18
ZF      = $19
CF      = $1a
ERROR   = $1b
N1L     = $1c
N1H     = $1d
N2L     = $1e
N2H     = $1f           ; two bytes

        * = $0200
test    ldy #1
        sty ERROR
        lda #0
        sta N1
        sta N2
loop1   lda N2
        and #$0f
        sta N2L
        lda N2
        and #$f0
        sta N2H
        ora #$0f
        sta N2H+1
loop2   lda N1
        and #$0f
        sta N1L
        lda N1
        and #$f0
        sta N1H
        jsr add
        jsr a6502
        jsr compare
        bne done
        jsr sub
        jsr s6502
        jsr compare
        bne done
        inc N1
        bne loop2
        inc N2
        bne loop1
        dey
        bpl loop1
        lda #0
        sta ERROR
done    jmp done

add     sed
        cpy #1
        lda N1
        adc N2
        sta DA
        php
        pla
        sta DNVZC
        cld
        cpy #1
        lda N1
        adc N2
        sta HA
        php
        pla
        sta HNVZC
        cpy #1
        lda N1L
        adc N2L
        cmp #$0a
        ldx #0
        bcc a1
        inx
        adc #5
        and #$0f
        sec
a1      ora N1H
        adc N2H,x
        php
        bcs a2
        cmp #$a0
        bcc a3
a2      adc #$5f
        sec
a3      sta AR
        php
        pla
        sta CF
        pla
        sta VF
        rts

sub     sed
        cpy #1
        lda N1
        sbc N2
        sta DA
        php
        pla
        sta DNVZC
        cld
        cpy #1
        lda N1
        sbc N2
        sta HA
        php
        pla
        sta HNVZC
        rts

sub1    cpy #1
        lda N1L
        sbc N2L
        ldx #0
        bcs s11
        inx
        sbc #5
        and #$0f
        clc
s11     ora N1H
        sbc N2H,x
        bcs s12
        sbc #$5f
s12     sta AR
        rts

compare lda DA
        cmp AR
        bne c1
        lda DNVZC
        eor NF
        and #$80
        bne c1
        lda DNVZC
        eor VF
        and #$40
        bne c1
        lda DNVZC
        eor ZF
        and #2
        bne c1
        lda DNVZC
        eor CF
        and #1
c1      rts

a6502   lda VF
        sta NF
        lda HNVZC
        sta ZF
        rts

s6502   jsr sub1
        lda HNVZC
        sta NF
        sta VF
        sta ZF
        sta CF
        rts
