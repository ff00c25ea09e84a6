; Sieve of Eratosthenes over 8192 flags at $4000, repeated for ever. After every pass the
; number of primes below 8192 (1028) is left at `result`.
flags   = $4000
pages   = $20                   ; 8192 flags
ptr     = $fb                   ; the flag being struck
cand    = $02                   ; the candidate
count   = $04
result  = $06

        * = $1000
pass    lda #>flags             ; clear the flags
        sta ptr+1
        lda #0
        sta ptr
        tay
        ldx #pages
clear   sta (ptr),y
        iny
        bne clear
        inc ptr+1
        dex
        bne clear
        sta count
        sta count+1
        sta cand+1
        lda #2
        sta cand
next    lda cand                ; ptr = flags + cand
        sta ptr
        lda cand+1
        clc
        adc #>flags
        sta ptr+1
        lda (ptr),y             ; y is 0 throughout
        bne skip
        inc count
        bne strike
        inc count+1
strike  clc                     ; every multiple from 2 * cand on
        lda ptr
        adc cand
        sta ptr
        lda ptr+1
        adc cand+1
        sta ptr+1
        cmp #>(flags + pages * 256)
        bcs skip
        lda #1
        sta (ptr),y
        bne strike
skip    inc cand
        bne +
        inc cand+1
+       lda cand+1
        cmp #pages
        bcc next
        lda count
        sta result
        lda count+1
        sta result+1
        jmp pass
