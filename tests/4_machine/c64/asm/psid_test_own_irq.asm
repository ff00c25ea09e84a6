; An RSID-style tune with no play address, loaded at $1000: init points the IRQ vector at
; a handler of its own, which counts its calls at `calls` and acknowledges CIA 1.
        * = $1000

init    lda #<handler
        sta $0314
        lda #>handler
        sta $0315
        lda #0
        sta calls
        sta calls+1
        rts

handler inc calls
        bne +
        inc calls+1
+       lda $dc0d
        pla
        tay
        pla
        tax
        pla
        rti

calls   .word 0
