; A Kernal of our own for the VIC-II interrupt and light-pen tests. The display is off
; (no bad lines) and no sprite is on unless a case asks for one, so the CPU owns every
; cycle and a case can place its access at a cycle it chooses: `sync` returns at a known
; cycle of a given line. The test writes a case number into `cmd`; the case runs with
; interrupts off, keeps what it saw in `res`, and its number goes into `done`. While
; idle, interrupts are on and the handler keeps what it saw of the chip.
        * = $e000

cmd      = $02          ; case to run (0 none)
done     = $03          ; case last finished
ready    = $04          ; $A5 once set up
tline    = $05          ; sync: target line (low 8 bits)
thalf    = $06          ; sync: $80 for a line of 256 or more
boot_d019 = $07         ; $D019 as the reset code found it
irq_count = $08         ; interrupts taken (8 bits)
irq_d019 = $09          ; $D019 read by the handler
irq_d012 = $0a          ; $D012 read by the handler
irq_d013 = $0b          ; light pen X and Y read by the handler
irq_d014 = $0c
vec      = $0e          ; case dispatch
res      = $10          ; results of a case, 8 bytes

; Case numbers (hex, so the label file gives them to the test).
sc_lp20     = $01         ; light pen from PB4 with the write in cycle 20 of line 100
sc_lp5      = $02         ; the same in cycle 5 of line 101
sc_lp_now   = $03         ; light pen from PB4 at once, wherever the beam is
sc_pen_irq  = $04         ; mask = light pen only, all flags acknowledged, PB4 an input
sc_d012_now = $05         ; $D012 := 100 in line 100
sc_d012_past = $06        ; $D012 := 99 in line 100
sc_d019_due_masked = $07  ; LDA $D019 begun in cycle 62 of line 100, compare line 101
sc_d019_due = $08         ; the same with the mask clear
sc_d019_early = $09       ; begun in cycle 59: the read is still in line 100
sc_inc_d019 = $0a        ; INC $D019 across the end of the first collision line
sc_inc_d012 = $0b        ; INC $D012 in line 100, compare line 50
sc_sta_d012 = $0c        ; STA $D012 with the same new value (101)
sc_inc_d012_hi = $0d     ; INC $D012 in line 100, compare line 300
sc_inc_d012_c0 = $0e     ; INC $D012 whose store is at cycle 0 of line 256, compare line 50
sc_inc_d012_c1 = $0f     ; the same one cycle later
sc_dec_d011_c0 = $10     ; DEC $D011 whose store is at cycle 0 of line 0, compare line 55
sc_dec_d011_c1 = $11     ; the same one cycle later
sc_last     = $11

; Exactly n cycles (n >= 2) of instructions that touch nothing but zero page $EA.
delay   .macro
        .if \1 & 1
        bit $ea
        .rept (\1 - 3) / 2
        nop
        .endrept
        .else
        .rept \1 / 2
        nop
        .endrept
        .fi
        .endm

; All flags acknowledged, then the display off with the compare line (0-511; 400 is
; outside the frame), the mask, and PB4 an input again.
prep    .macro mask, line
        lda #$0f
        sta $d019
        lda #$0b | ((\line >> 1) & $80)
        sta $d011
        lda #<\line
        sta $d012
        lda #\mask
        sta $d01a
        lda #0
        sta $dc03
        .endm

; Sync to line \1 (< 256, at least 65), back at its cycle 10.
syncto  .macro line
        lda #\line
        sta tline
        lda #0
        sta thalf
        jsr sync
        .endm

reset   sei
        ldx #$ff
        txs
        cld
        ldx #0
        txa
-       sta cmd,x
        inx
        cpx #res+8-cmd
        bne -
        lda $d019       ; before anything touches the chip
        sta boot_d019
        lda #$7f        ; no CIA interrupts
        sta $dc0d
        sta $dd0d
        lda $dc0d
        lda $dd0d
        lda #0
        sta $d015
        sta $d017
        sta $d01d
        sta $d010
        lda #$14        ; screen $0400, so the sprite pointers are at $07F8
        sta $d018
        ldx #63         ; sprite data block $80 ($2000): all pixels set
        lda #$ff
-       sta $2000,x
        dex
        bpl -
        lda #$80
        sta $07fe
        sta $07ff
        #prep 0, 400
        lda #$a5
        sta ready
idle    cli
-       lda cmd
        beq -
        sei
        cmp #sc_last+1
        bcs finish
        tax
        lda cases_lo-1,x
        sta vec
        lda cases_hi-1,x
        sta vec+1
        jmp (vec)

finish  lda cmd
        sta done
        lda #0
        sta cmd
        jmp idle

irq     pha
        lda $d019
        sta irq_d019
        lda $d012
        sta irq_d012
        lda $d013
        sta irq_d013
        lda $d014
        sta irq_d014
        lda irq_d019
        sta $d019       ; acknowledge what was read
        inc irq_count
        pla
nmi     rti

; Results of a light-pen case: the latch and the flags right after the trigger (0-2),
; the interrupt taken; then a second trigger in the same frame (3-5) and a trigger in
; line 50 of the next frame (6, 7).
pen_prep
        #prep 8, 400
        lda #$10        ; PB4 an output, still high
        sta $dc01
        sta $dc03
-       bit $d011       ; a fresh frame: the pen is armed again
        bpl -
-       bit $d011
        bmi -
        lda #$0f
        sta $d019
        rts

pen_rest
        lda $d013
        sta res+0
        lda $d014
        sta res+1
        lda $d019
        sta res+2
        cli             ; the light-pen interrupt
        nop
        nop
        sei
        lda #$10
        sta $dc01
        ldx #20
-       dex
        bne -
        lda #0
        sta $dc01
        lda $d013
        sta res+3
        lda $d014
        sta res+4
        lda $d019
        sta res+5
        lda #$10
        sta $dc01
-       bit $d011       ; line 0 of the next frame
        bpl -
-       bit $d011
        bmi -
        lda #50
-       cmp $d012
        bne -
        lda #0
        sta $dc01
        lda $d013
        sta res+6
        lda $d014
        sta res+7
        cli
        nop
        nop
        sei
        jmp finish

lp20    jsr pen_prep
        #syncto 100
        lda #0          ; cycle 12
        #delay 5
        sta $dc01       ; cycles 17-20, the write in cycle 20
        jmp pen_rest

lp5     jsr pen_prep
        #syncto 100
        lda #0
        #delay 53       ; cycle 2 of line 101
        sta $dc01       ; the write in cycle 5
        jmp pen_rest

lp_now  lda #$10
        sta $dc01
        sta $dc03
        lda #0
        sta $dc01
        lda $d013
        sta res+0
        lda $d014
        sta res+1
        lda $d019
        sta res+2
        jmp finish

pen_irq #prep 8, 400
        jmp finish

; $D012 written in line 100 (the compare line was 105); res+0: $D019 right after.
d012_now
        #prep 1, 105
        #syncto 100
        lda #$0f
        sta $d019       ; cycle 16
        lda #100
        sta $d012       ; the store at cycle 22
        lda $d019
        sta res+0
        jmp finish

d012_past
        #prep 1, 105
        #syncto 100
        lda #$0f
        sta $d019
        lda #99
        sta $d012
        lda $d019
        sta res+0
        jmp finish

; LDA $D019 begun at cycle 62 (read in cycle 2 of line 101) or 59 (read in cycle 62).
d019case .macro mask, wait
        #prep \mask, 101
        #syncto 100
        lda #$0f
        sta $d019       ; cycle 16
        #delay \wait
        lda $d019
        sta res+0
        jmp finish
        .endm

d019_due_masked #d019case 1, 46
d019_due        #d019case 0, 46
d019_early      #d019case 1, 43

; Sprites 6 and 7 on top of each other from line 121: their first collision line. The
; raster flag of line 116 is set; INC $D019 reads it in line 121 and writes after the
; line has ended, when the sprite-sprite flag has come. res+0: $D019 after the INC.
inc_d019
        #prep 0, 116
        lda #100
        sta $d00c
        sta $d00e
        lda #120
        sta $d00d
        sta $d00f
        #syncto 120
        lda #$c0
        sta $d015       ; cycle 16
        lda $d01e       ; latch and flag clear
        lda #$05        ; mask: raster and sprite-sprite
        sta $d01a       ; cycle 26
        #delay 88       ; the sprites' fetch takes 7 cycles early in line 121
        inc $d019       ; begun at cycle 58
        lda $d019
        sta res+0
        lda #0
        sta $d015
        jmp finish

; Read-modify-write stores into the compare registers: the compare line set, a sync,
; all flags acknowledged (cycle 16), a wait, the store; res+0 is $D019 right after.
rmw_pre .macro cmp_hi, cmp_lo, line, wait
        #prep 1, \cmp_lo
        lda #\cmp_hi
        sta $d011
        .if \line < 256
        #syncto \line
        .else
        lda #<\line
        sta tline
        lda #$80
        sta thalf
        jsr sync
        .fi
        lda #$0f
        sta $d019
        #delay \wait
        .endm

rmw_post .macro
        lda $d019
        sta res+0
        jmp finish
        .endm

inc_d012 #rmw_pre $0b, 50, 100, 2
        inc $d012       ; begun at cycle 18: reads line 100, the store at cycle 24
        #rmw_post
sta_d012 #rmw_pre $0b, 50, 100, 2
        lda #101
        sta $d012
        #rmw_post
inc_d012_hi #rmw_pre $8b, 44, 100, 2
        inc $d012
        #rmw_post
inc_d012_c0 #rmw_pre $0b, 50, 255, 41
        inc $d012       ; begun at cycle 57: reads 255, the store at cycle 0 of line 256
        #rmw_post
inc_d012_c1 #rmw_pre $0b, 50, 255, 42
        inc $d012
        #rmw_post
dec_d011_c0 #rmw_pre $0b, 55, 311, 41
        dec $d011       ; reads $8B in line 311, the store at cycle 0 of line 0
        #rmw_post
dec_d011_c1 #rmw_pre $0b, 55, 311, 42
        dec $d011
        #rmw_post

cases_lo .byte <lp20, <lp5, <lp_now, <pen_irq, <d012_now, <d012_past
        .byte <d019_due_masked, <d019_due, <d019_early, <inc_d019
        .byte <inc_d012, <sta_d012, <inc_d012_hi, <inc_d012_c0, <inc_d012_c1
        .byte <dec_d011_c0, <dec_d011_c1
cases_hi .byte >lp20, >lp5, >lp_now, >pen_irq, >d012_now, >d012_past
        .byte >d019_due_masked, >d019_due, >d019_early, >inc_d019
        .byte >inc_d012, >sta_d012, >inc_d012_hi, >inc_d012_c0, >inc_d012_c1
        .byte >dec_d011_c0, >dec_d011_c1

; Returns at cycle 10 of line `tline` (+256 when `thalf` is $80). Lines tline-9 to
; tline hold no bad line and no sprite DMA; tline is 65 or more in the lower half and
; 265 or more in the upper, so its low byte names one line of the frame.
        .align 256
sync    lda thalf
        beq _coarse
_lo     bit $d011       ; through the lower half into the upper
        bmi _lo
_hi     bit $d011
        bpl _hi
_coarse lda tline
        sec
        sbc #9
        tax
_wait   cpx $d012       ; the read (last cycle) is 0-6 cycles into line tline-9
        bne _wait
        nop             ; 63 cycles to the next read
_drift  ldy #10         ; 62 cycles a round: each read a cycle earlier in its line
_d1     dey
        bne _d1
        nop
        inx
        cpx $d012
        beq _drift
        ldx tline       ; the read was in cycle 62 of the line before: now cycle 2
_line   ldy #11         ; 63 cycles a round: every read in cycle 1
_l1     dey
        bne _l1
        cpx $d012
        bne _line
        rts             ; cycle 4 of line tline: back at cycle 10
        .cerror (* & $ff00) != sync, "sync must stay in one page"

        * = $fffa
        .word nmi, reset, irq
