; A replacement Kernal that exercises both CIAs straight from reset and leaves its
; results at $0200-$02FF ($02FF = $AA when it got through). No VIC-II display, so no
; cycle is stolen and every timing below follows from the instruction cycle counts.

results = $0200
irqs    = $02f0
nmis    = $02f1
nmiicr  = $02f2
done    = $02ff

cia1    = $dc00
cia2    = $dd00

        * = $e000

reset   sei
        cld
        ldx #$ff
        txs
        lda #$7f
        sta cia1+13
        sta cia2+13
        lda cia1+13
        lda cia2+13
        lda #0
        sta irqs
        sta nmis
        sta done

; Timer A started with latch 5, read in the first cycles: the store acts in its write
; cycle s, the load reads at s+4 (5, 5, 4, 3, ... from s+1) and again at s+12.
        lda #0
        sta cia1+14
        lda #5
        sta cia1+4
        lda #0
        sta cia1+5
        lda #$01
        sta cia1+14
        ldx cia1+4
        stx results+0           ; 3
        ldx cia1+4
        stx results+1           ; 1

; One-shot with force load: START reads back set at once, clear after the underflow;
; the counter holds the latch; the ICR shows timer A once.
        lda #$19
        sta cia1+14
        lda cia1+14
        sta results+2           ; $09
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        lda cia1+14
        sta results+3           ; $08
        lda cia1+4
        sta results+4           ; 5
        lda cia1+13
        sta results+5           ; $01
        lda cia1+13
        sta results+6           ; $00

; TOD: 12 written to the hours flips AM/PM.
        lda #0
        sta cia1+15
        lda #$92
        sta cia1+11
        lda #0
        sta cia1+10
        sta cia1+9
        sta cia1+8
        lda cia1+11
        sta results+7           ; $12
        lda cia1+8              ; opens the latch again

; After a write to the hours the clock stands until the tenths are written.
        lda #$01
        sta cia1+11
        jsr delay
        lda cia1+8
        sta results+8           ; 0
        lda #0
        sta cia1+8
        jsr delay
        lda cia1+8
        sta results+9           ; 3 or 4

; Reading the hours freezes the other registers until the tenths are read.
        lda cia1+11
        sta results+10          ; $01
        jsr delay
        lda cia1+9
        sta results+11          ; 0: frozen
        lda cia1+8
        sta results+12          ; as results+9: frozen
        lda cia1+8
        sta results+13          ; live, moved on

; Timer A interrupts: latch $2000, IRQs counted over one delay.
        lda #$00
        sta cia1+4
        lda #$20
        sta cia1+5
        lda #$81
        sta cia1+13
        lda #$11
        sta cia1+14
        cli
        jsr delay
        sei
        lda #$7f
        sta cia1+13
        lda #0
        sta cia1+14

; CIA2 timer B one-shot raises the NMI.
        lda #$40
        sta cia2+6
        lda #0
        sta cia2+7
        lda #$82
        sta cia2+13
        lda #$19
        sta cia2+15
        ldx #0
-       dex
        bne -

        lda #$aa
        sta done
        jmp *

; About 329000 cycles: a little over three TOD tenths.
delay   ldy #0
        ldx #0
-       dex
        bne -
        dey
        bne -
        rts

irq     pha
        inc irqs
        lda cia1+13
        pla
        rti

nmi     pha
        inc nmis
        lda cia2+13
        sta nmiicr
        pla
        rti

        .fill $fffa - *, $ea
        .word nmi, reset, irq
