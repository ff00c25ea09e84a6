; A small DOS for the 2031 (16 KB at $C000-$FFFF). It serves the IEEE-488 bus through
; VIA1 at $1800: under ATN it acknowledges and takes command bytes as a listener
; (LISTEN/TALK/UNLISTEN/UNTALK to the device number the jumpers give while CA2 is low),
; as a listener it collects the bytes after ATN as a name, and as a talker it answers with
; the directory: it reads sector 1 of the track under the head (18) through VIA2 at
; $1C00, waiting for the sync marks and taking each GCR byte at byte ready, decodes it,
; and sends the name of every used entry followed by a carriage return, the last byte
; with EOI. A CA1 interrupt counts the attentions.

via1b   = $1800         ; VIA1 port B: ATN acknowledge, NRFD, NDAC, EOI, talk, DAV, ATN in
via1a   = $1801         ; port A: the data lines
via1ddrb = $1802
via1ddra = $1803
via1pcr = $180c
via1ifr = $180d
via1ier = $180e
via2b   = $1c00         ; VIA2 port B: motor, speed zone, SYNC in
via2a   = $1c01         ; port A: the GCR byte
via2ddrb = $1c02
via2ddra = $1c03
via2pcr = $1c0c

LISTENER = $17          ; port B directions: listening reads EOI and DAV,
TALKER  = $59           ; talking reads NRFD and NDAC

listening = $00
talking   = $01
ack       = $02
atncount  = $03
namelen   = $04
devnum    = $05
lastcmd   = $06
outlen    = $07
ptr       = $08         ; 2 bytes
want      = $0a
entry     = $0b
src       = $0c         ; 2 bytes
dst       = $0e         ; 2 bytes
g0        = $10         ; 5 bytes: the GCR group being decoded
tmp       = $15
groups    = $16
tries     = $17
name      = $20         ; up to 32 bytes

hraw    = $0200         ; the 5 GCR bytes after a sync
hdr     = $0208         ; their 4 bytes: $08, checksum, sector, track
raw     = $0300         ; the 325 GCR bytes of a data block
decoded = $0500         ; its 260 bytes: $07, the sector, checksum, 0, 0
outbuf  = $0700         ; the answer being built

        * = $c000
reset   sei
        cld
        ldx #$ff
        txs
        ldx #$3f
        lda #$00
-       sta $00,x
        dex
        bpl -
        ; VIA1: the data lines in, the jumpers read with CA2 low
        lda #$00
        sta via1ddra
        lda #$06
        sta via1b
        lda #$10
        sta via1ddrb
        lda #$0d
        sta via1pcr
        lda via1b
        and #$03
        clc
        adc #8
        sta devnum
        lda #$0f        ; CA2 high, CA1 on the rising edge (ATN asserted)
        sta via1pcr
        lda #LISTENER
        sta via1ddrb
        lda #$82
        sta via1ier
        ; VIA2: motor on, speed zone 2 (tracks 18-24), reading with byte ready
        lda #$6f
        sta via2ddrb
        lda #$44
        sta via2b
        lda #$00
        sta via2ddra
        lda #$ee
        sta via2pcr
        cli
        jmp idle

main    lda via1b
        bmi attention
        ldx listening
        beq main
        and #$40        ; DAV asserted?
        bne main
        jsr take_byte
        ldx namelen
        cpx #32
        bcs main
        sta name,x
        inc namelen
        jmp main

attention
        lda #$01
        sta ack
        lda #$00
        sta via1ddra
        lda #$03        ; acknowledged; NRFD ready, NDAC held
        sta via1b
        lda #LISTENER
        sta via1ddrb
atnloop lda via1b
        bpl atn_end
        and #$40
        bne atnloop
        jsr take_byte
        jsr command
        jmp atnloop

atn_end lda #$00
        sta ack
        lda talking
        beq +
        jmp talk_out
+       lda listening
        beq idle
        lda #$02        ; a listener holds NDAC between bytes
        sta via1b
        jmp main
idle    lda #$06
        sta via1b
        jmp main

; One byte from the bus (DAV is asserted): A = the byte.
take_byte
        lda via1a
        eor #$ff
        pha
        lda #$04        ; not ready for more, data accepted
        ora ack
        sta via1b
-       lda via1b
        and #$40
        beq -
        lda #$02        ; ready again, NDAC held for the next byte
        ora ack
        sta via1b
        pla
        rts

command sta lastcmd
        cmp #$3f
        beq unlisten
        cmp #$5f
        beq untalk
        and #$e0
        cmp #$20
        beq listen
        cmp #$40
        beq talk
        lda lastcmd
        and #$f0
        cmp #$f0
        bne +
        lda #$00
        sta namelen
+       rts
listen  lda lastcmd
        and #$1f
        cmp devnum
        bne unlisten
        lda #$01
        sta listening
        lda #$00
        sta talking
        rts
unlisten
        lda #$00
        sta listening
        rts
talk    lda lastcmd
        and #$1f
        cmp devnum
        bne untalk
        lda #$01
        sta talking
        lda #$00
        sta listening
        rts
untalk  lda #$00
        sta talking
        rts

; ---- The disk

; Waits for a sync mark; the next byte ready is the first byte after it.
wait_sync
-       bit via2b
        bmi -
        lda via2a
        clv
        rts

; Sector `want` of the track under the head into decoded: carry clear when found.
read_sector
        lda #$00
        sta tries
rs_next dec tries
        beq rs_fail
        jsr wait_sync
        ldx #$00
-       bvc *
        clv
        lda via2a
        sta hraw,x
        inx
        cpx #5
        bne -
        lda hraw        ; a header block starts with the GCR of $08
        cmp #$52
        bne rs_next
        jsr wait_sync   ; its data block follows
        ldx #$00
-       bvc *
        clv
        lda via2a
        sta raw,x
        inx
        bne -
-       bvc *
        clv
        lda via2a
        sta raw+256,x
        inx
        cpx #69
        bne -
        lda #<hraw
        sta src
        lda #>hraw
        sta src+1
        lda #<hdr
        sta dst
        lda #>hdr
        sta dst+1
        jsr decode5
        lda hdr+2
        cmp want
        bne rs_next
        lda #<raw
        sta src
        lda #>raw
        sta src+1
        lda #<decoded
        sta dst
        lda #>decoded
        sta dst+1
        lda #65
        sta groups
-       jsr decode5
        dec groups
        bne -
        lda decoded
        cmp #$07
        bne rs_fail
        clc
        rts
rs_fail sec
        rts

; Five GCR bytes at (src) into four bytes at (dst); both move on.
decode5 ldy #4
-       lda (src),y
        sta g0,y
        dey
        bpl -
        ldy #0
-       jsr group
        asl a
        asl a
        asl a
        asl a
        sta tmp
        jsr group
        ora tmp
        sta (dst),y
        iny
        cpy #4
        bne -
        clc
        lda src
        adc #5
        sta src
        bcc +
        inc src+1
+       clc
        lda dst
        adc #4
        sta dst
        bcc +
        inc dst+1
+       rts

; The next five bits of g0..g4 as a nybble.
group   lda #$00
        ldx #5
-       asl g0+4
        rol g0+3
        rol g0+2
        rol g0+1
        rol g0
        rol a
        dex
        bne -
        tax
        lda gcrdec,x
        rts

gcrdec  .byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 1, 0, $c, 4, 5
        .byte 0, 0, 2, 3, 0, $f, 6, 7, 0, 9, $a, $b, 0, $d, $e, 0

; ---- The answer

talk_out
        lda #$06        ; nobody held while the disk is read
        sta via1b
        lda #$01
        sta want
        lda #$00
        sta outlen
        jsr read_sector
        bcs out_done
        lda #<decoded+1
        sta ptr
        lda #>decoded+1
        sta ptr+1
        lda #$08
        sta entry
next_entry
        ldy #$02        ; the file type; 0 is an unused entry
        lda (ptr),y
        beq skip_entry
        ldy #$05        ; the name, up to 16 bytes padded with $A0
-       lda (ptr),y
        cmp #$a0
        beq +
        ldx outlen
        sta outbuf,x
        inc outlen
        iny
        cpy #21
        bne -
+       lda #$0d
        ldx outlen
        sta outbuf,x
        inc outlen
skip_entry
        lda ptr
        clc
        adc #32
        sta ptr
        bcc +
        inc ptr+1
+       dec entry
        bne next_entry
out_done
        lda outlen
        bne +
        lda #$0d
        sta outbuf
        inc outlen
+       lda #$ff        ; talker: the data lines out
        sta via1a
        sta via1ddra
        lda #$58        ; talk, EOI and DAV released
        sta via1b
        lda #TALKER
        sta via1ddrb
        ldx #$00
send_next
        lda via1b       ; ATN takes the bus back at once
        bmi abort
        and #$02        ; wait for every listener to be ready (NRFD released)
        beq send_next
        lda outbuf,x
        eor #$ff
        sta via1a
        inx
        lda #$18        ; DAV asserted, EOI released
        cpx outlen
        bne +
        lda #$10        ; the last byte: EOI with it
+       sta via1b
-       lda via1b
        bmi abort
        and #$04        ; wait until the byte is accepted (NDAC released)
        beq -
        lda #$58
        sta via1b
        lda #$ff
        sta via1a
        cpx outlen
        bne send_next
        lda #$00
        sta talking
        sta via1ddra
        lda #$06
        sta via1b
        lda #LISTENER
        sta via1ddrb
        jmp main
abort   ldx #$ff
        txs
        jmp attention

irq     pha
        lda #$02        ; CA1's flag
        sta via1ifr
        inc atncount
        pla
nmi     rti

        * = $fffa
        .word nmi, reset, irq
