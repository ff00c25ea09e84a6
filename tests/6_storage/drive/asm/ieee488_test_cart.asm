; A 4 KB IEEE-488 cartridge ROM of our own that drives the TPI as the interface's ROM
; would: as controller it saves a made-up file to unit 8, loads it back, then loads a
; second file the test put on the disk, each as a raw byte stream (load address
; included). With the mode byte at $8009 set it only reads the directory ("$") of unit 8
; into first. Results at $0B00: +0 done flag, +1/+2 bytes of the first LOAD, +3/+4 of the
; second, +5 error flags (bit 0: a wait for DAV timed out), +6 the number of EOI bytes.

PA      = $df00
PB      = $df01
DDRA    = $df03
DDRB    = $df04

ptr     = $fb       ; 2 bytes
ctl     = $fa       ; port A in output mode; ATN in bit 3
eoi     = $f9       ; non-zero: the next byte sent carries EOI
wait    = $f7       ; 2 bytes, time-out counter
ysave   = $f5
eoiseen = $f4
count   = $f2       ; 2 bytes
ldname  = $f0       ; 2 bytes
left    = $ee       ; 2 bytes
np      = $ec       ; 2 bytes

results = $0b00
pattern = $2000
first   = $4000
second  = $5000
SAVELEN = 300

        * = $8000
        .word start, start
        .byte $c3, $c2, $cd, $38, $30
mode    .byte 0

start   sei
        ldx #$ff
        txs
        cld
        lda #0
        ldx #7
-       sta results,x
        dex
        bpl -
        ; the pattern: byte i = 11 + 37 * i
        lda #11
        ldy #0
-       sta pattern,y
        clc
        adc #37
        iny
        bne -
-       sta pattern+256,y
        clc
        adc #37
        iny
        cpy #SAVELEN-256
        bne -

        jsr init
        lda mode
        beq saveload
        lda #<first
        sta ptr
        lda #>first
        sta ptr+1
        ldx #<name3
        ldy #>name3
        jsr load
        jmp loaded

saveload
        ; SAVE "IEEEFILE": OPEN 1 with the name, DATA 1 with the bytes, CLOSE 1
        lda #$f1
        jsr listen_sa
        ldx #<name1
        ldy #>name1
        jsr send_name
        jsr unlisten
        lda #$61
        jsr listen_sa
        lda #<pattern
        jsr send
        lda #>pattern
        jsr send
        lda #<pattern
        sta ptr
        lda #>pattern
        sta ptr+1
        lda #<SAVELEN
        sta left
        lda #>SAVELEN
        sta left+1
saveb   lda left+1
        bne +
        lda left
        cmp #1
        bne +
        sta eoi
+       ldy #0
        lda (ptr),y
        jsr send
        inc ptr
        bne +
        inc ptr+1
+       lda left
        bne +
        dec left+1
+       dec left
        lda left
        ora left+1
        bne saveb
        jsr unlisten
        lda #$e1
        jsr listen_sa
        jsr unlisten

        ; LOAD "IEEEFILE" to first
        lda #<first
        sta ptr
        lda #>first
        sta ptr+1
        ldx #<name1
        ldy #>name1
        jsr load
loaded  lda count
        sta results+1
        lda count+1
        sta results+2
        lda mode
        bne finish

        ; LOAD "ALPHA" to second
        lda #<second
        sta ptr
        lda #>second
        sta ptr+1
        ldx #<name2
        ldy #>name2
        jsr load
        lda count
        sta results+3
        lda count+1
        sta results+4

finish  lda #1
        sta results
done    jmp done

; ---- Bus routines

init    lda #$ff
        sta PA          ; the pins stay as they are: a device, every line released
        sta PB
        lda #$3b        ; output mode: the mode bits, ATN, DAV and EOI are outputs
        sta DDRA
        lda #$ff
        sta DDRB
        lda #0
        sta eoi
        jmp atn_off     ; controller, talking, ATN released

atn_on  lda #$32
        sta ctl
        sta PA
        rts

atn_off lda #$3a
        sta ctl
        sta PA
        rts

; A byte out: data, wait for NRFD high, DAV (and EOI) low, wait for NDAC high, release.
send    eor #$ff
        sta PB
-       lda PA
        and #$80
        beq -
        lda ctl
        and #$ef
        ldx eoi
        beq +
        and #$df
+       sta PA
-       lda PA
        and #$40
        beq -
        lda ctl
        sta PA
        lda #$ff
        sta PB
        lda #0
        sta eoi
        rts

; LISTEN 8 with the secondary address in A, then ATN released.
listen_sa pha
        jsr atn_on
        lda #$28
        jsr send
        pla
        jsr send
        jmp atn_off

unlisten jsr atn_on
        lda #$3f
        jsr send
        jmp atn_off

; The NUL-terminated name at (X, Y), its last byte with EOI.
send_name stx np
        sty np+1
        ldy #0
nextch  lda (np),y
        beq +
        iny
        lda (np),y
        bne notlast
        lda #1
        sta eoi
notlast dey
        lda (np),y
        sty ysave
        jsr send
        ldy ysave
        iny
        bne nextch
+       rts

; OPEN 0 with the name at (X, Y), TALK 8 DATA 0, the bytes to (ptr) until EOI, UNTALK,
; CLOSE 0. count gets the number of bytes.
load    stx ldname
        sty ldname+1
        lda #$f0
        jsr listen_sa
        ldx ldname
        ldy ldname+1
        jsr send_name
        jsr unlisten
        jsr atn_on
        lda #$48
        jsr send
        lda #$60
        jsr send
        ; Turn around holding NRFD and NDAC: the talker finds NDAC low already.
        lda #$fb
        sta DDRA        ; NRFD and NDAC become outputs, the pins stay
        lda #$00
        sta DDRB        ; the data lines are inputs
        lda #$38        ; input mode, controller, ATN released, NRFD and NDAC low
        sta PA
        lda #$cb        ; DAV and EOI are inputs
        sta DDRA
        lda #0
        sta count
        sta count+1
rbyte   lda #$88        ; ready for data: NRFD released, NDAC held
        sta PA
        lda #0
        sta wait
        sta wait+1
-       lda PA
        and #$10
        beq got
        inc wait
        bne -
        inc wait+1
        bne -
        lda results+5
        ora #1
        sta results+5
        jmp ended
got     lda #$08        ; NRFD low while the byte is taken
        sta PA
        lda PA
        and #$20
        sta eoiseen
        lda PB
        eor #$ff
        ldy #0
        sta (ptr),y
        inc ptr
        bne +
        inc ptr+1
+       inc count
        bne +
        inc count+1
+       lda #$48        ; accepted: NDAC released
        sta PA
-       lda PA
        and #$10
        beq -
        lda #$08        ; NDAC held again
        sta PA
        lda eoiseen
        bne rbyte
        inc results+6
ended   lda #$32        ; output mode with ATN low: the listener lines let go
        sta ctl
        sta PA
        lda #$3b
        sta DDRA
        lda #$ff
        sta DDRB
        lda #$5f        ; UNTALK
        jsr send
        jsr atn_off
        lda #$e0
        jsr listen_sa
        jmp unlisten

name1   .null "ieeefile"
name2   .null "alpha"
name3   .null "$"

        .fill $9000 - *, $ff
