; Started with SYS 49152 on the real machine with a 128 KB REU: moves a block into the REU
; and back, verifies it, swaps another block, and times transfers with CIA 2's timer A.
; Results go to `results`; `done` holds $AA at the end.
reu     = $df00
pattern = $c800          ; 256 bytes of a pattern
copy    = $c900          ; the fetch lands here
other   = $ca00          ; swapped with REU $000100

        * = $c000
start   sei
        lda #$0b         ; display off: no bad lines lengthen the measured transfers
        sta $d011
        ldx #0
fill    txa
        eor #$5a
        sta pattern,x
        txa
        eor #$ff
        sta other,x
        inx
        bne fill

        #setup pattern, $0000, 256
        lda #$90         ; stash at once
        sta reu+1
        #setup copy, $0000, 256
        lda #$91         ; fetch at once
        sta reu+1
        ldx #0
        lda #1
        sta res_fetch
cmp1    lda pattern,x
        cmp copy,x
        beq +
        lda #0
        sta res_fetch
+       inx
        bne cmp1
        #setup pattern, $0000, 256
        lda #$93         ; verify
        sta reu+1
        lda reu          ; status: end of block, no verify error
        sta res_verify

        ; The same code around transfers of 1 and 256 bytes: the difference of the timer
        ; readings is the difference of the transfers' cycles.
        #setup pattern, $0200, 1
        #measure $90
        stx res_t1
        sty res_t1+1
        #setup pattern, $0200, 256
        #measure $90
        stx res_t256
        sty res_t256+1
        #setup other, $0100, 256
        #measure $92     ; swap: two cycles a byte
        stx res_swap
        sty res_swap+1
        lda #$aa
        sta done
        lda #$1b
        sta $d011
        cli
        rts

; computer address, REU address (bank 0), length; no interrupts, both addresses counting
setup   .macro c64, reuaddr, len
        lda #<\c64
        sta reu+2
        lda #>\c64
        sta reu+3
        lda #<\reuaddr
        sta reu+4
        lda #>\reuaddr
        sta reu+5
        lda #0
        sta reu+6
        sta reu+9
        sta reu+10
        lda #<\len
        sta reu+7
        lda #>\len
        sta reu+8
        .endm

; CIA 2 timer A counts down from $FFFF across the command store; X/Y = what is left.
measure .macro cmd
        lda #$ff
        sta $dd04
        sta $dd05
        lda #$19         ; force load, one-shot, start
        sta $dd0e
        lda #\cmd
        sta reu+1
        lda #$08         ; stop
        sta $dd0e
        ldx $dd04
        ldy $dd05
        .endm

        * = $c700
results
res_fetch  .byte 0
res_verify .byte 0
res_t1     .word 0
res_t256   .word 0
res_swap   .word 0
done       .byte 0
