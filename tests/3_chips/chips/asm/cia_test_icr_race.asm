; The ICR read racing a timer-A underflow, on the real Kernal (started with SYS 49152).
; For each CIA and each read cycle k from three before the underflow to three after it,
; the timer runs one-shot from a latch of 20 and the ICR is read k cycles after the
; underflow; the value read and the number of interrupts that followed are kept.
; The display is off first, so no cycle is stolen while the cycles are counted.

results = $c800         ; CIA2: 7 values read, 7 NMI counts; CIA1: the same for the IRQ
done    = $c8ff         ; $AA at the end
count   = $fb           ; interrupts seen by the handlers

cia1    = $dc00
cia2    = $dd00
latch   = 20

        * = $c000

        sei
        lda #$7f
        sta cia1+13
        sta cia2+13
        lda cia1+13
        lda cia2+13
        lda cia1+14
        sta save_cra
        lda #0
        sta cia1+14
        sta done
        lda $0314
        sta save_irq
        lda $0315
        sta save_irq+1
        lda $0318
        sta save_nmi
        lda $0319
        sta save_nmi+1
        lda #<irq
        sta $0314
        lda #>irq
        sta $0315
        lda #<nmi
        sta $0318
        lda #>nmi
        sta $0319
        ; Display off, then past the last line that could still be a bad line.
        lda $d011
        and #$ef
        sta $d011
-       bit $d011
        bpl -

; Exactly n cycles (n >= 2) that touch nothing but zero page $EA.
delay   .macro
        .if (\1) & 1
        bit $ea
        .rept ((\1) - 3) / 2
        nop
        .endrept
        .else
        .rept (\1) / 2
        nop
        .endrept
        .fi
        .endm

; One read k cycles after the underflow: the start store writes in cycle w, the underflow
; comes at w + 2 + latch and the load reads at w + 4 + its delay.
race    .macro cia, k, slot
        lda #0
        sta \cia+14
        lda #latch
        sta \cia+4
        lda #0
        sta \cia+5              ; stopped: the counter takes the latch
        sta count
        lda \cia+13
        lda #$81
        sta \cia+13
        lda #$09                ; start, one-shot
        sta \cia+14
        #delay latch - 2 + \k
        lda \cia+13
        sta results+\slot
        #delay 40               ; the interrupt, if any, is served here
        lda count
        sta results+7+\slot
        .endm

        .for k = -3, k <= 3, k += 1
        #race cia2, k, k + 3
        .next

        cli
        .for k = -3, k <= 3, k += 1
        #race cia1, k, 14 + k + 3
        .next
        sei

        ; The Kernal's own set-up again: its timer, its vectors, the display.
        lda #$7f
        sta cia2+13
        lda cia2+13
        lda save_irq
        sta $0314
        lda save_irq+1
        sta $0315
        lda save_nmi
        sta $0318
        lda save_nmi+1
        sta $0319
        lda $02a6
        beq ntsc
        ldx #$25
        ldy #$40
        bne settimer
ntsc    ldx #$95
        ldy #$42
settimer stx cia1+4
        sty cia1+5
        lda save_cra
        and #$80
        ora #$11
        sta cia1+14
        lda cia1+13
        lda #$81
        sta cia1+13
        lda $d011
        ora #$10
        sta $d011
        lda #$aa
        sta done
        cli
        rts

; Reached through the Kernal's entries: NMI through ($0318), IRQ through ($0314) with the
; registers on the stack.
nmi     pha
        lda cia2+13
        inc count
        pla
        rti

irq     lda cia1+13
        inc count
        jmp $ea81

save_cra .byte 0
save_irq .word 0
save_nmi .word 0
