; A small DOS for the DOS processor of a 4040 (12 KB at $D000-$FFFF). It does the disk
; controller's start-up handshake through the shared memory, then serves the IEEE-488
; bus through the two RIOTs: under ATN it acknowledges and takes command bytes as a
; listener (LISTEN/TALK/UNLISTEN/UNTALK to its own device number, read from the jumpers),
; as a listener it collects the bytes after ATN as a name, and as a talker it answers
; with the directory: the controller seeks track 18 and reads sector 1 through the job
; queue, and the name of every used entry goes out followed by a carriage return, the
; last byte with EOI. An ATN edge interrupt counts the attentions.

r1pa    = $0200         ; RIOT1: port A the data lines in
r1ddra  = $0201
r1pb    = $0202         ; port B the data lines out
r1ddrb  = $0203
r2pa    = $0280         ; RIOT2: handshake (see the drive code)
r2ddra  = $0281
r2pb    = $0282         ; jumpers, LEDs, NDAC and NRFD in
r2ddrb  = $0283
r2flags = $0285         ; read: interrupt flags, clears the PA7 flag
r2edge  = $0287         ; write: PA7 rising edge with interrupt

hs      = $1000         ; controller handshake byte
job0    = $1003         ; job byte of slot 0
hdr0    = $1021         ; its header: ID, ID, track, sector
buf0    = $1100         ; its data buffer
outbuf  = $1200         ; the answer being built (slot 1's buffer, unused by jobs)

; Variables in the RIOT RAM (which is also the stack page; the stack stays above $40).
listening = $00
talking   = $01
ack       = $02         ; ATN acknowledge bit while serving ATN
atncount  = $03
namelen   = $04
devnum    = $05
lastcmd   = $06
outlen    = $07
ptr       = $08         ; 2 bytes
jobresult = $0a
entry     = $0b
name      = $10         ; up to 32 bytes

        * = $d000
; The DOS's format routine as the controller knows it: 512 bytes from $D000.
format_code
        .fill 512, $ea

reset   sei
        cld
        ldx #$ff
        txs
        lda #$00
        sta r1ddra
        lda #$ff
        sta r1pb
        sta r1ddrb
        lda #$1c        ; EOI, DAV released; NRFD ready; NDAC released
        sta r2pa
        lda #$1f
        sta r2ddra
        lda #$00
        sta r2pb
        lda #$38
        sta r2ddrb
        ldx #$3f
        lda #$00
-       sta $00,x
        dex
        bpl -
        lda r2pb        ; device number from the jumpers
        and #$07
        clc
        adc #8
        sta devnum

        ; the controller's start-up handshake
-       lda hs
        cmp #$3f
        bne -
        lda #$d0
        sta job0
-       lda job0
        bne -
        lda #$00
        sta hs
-       lda hs
        cmp #$0f
        bne -

        sta r2edge
        cli
        jmp idle

main    lda r2pa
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
        lda #$ff
        sta r1pb
        lda #$1f        ; acknowledged; NDAC held, NRFD ready
        sta r2pa
atnloop lda r2pa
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
        lda #$1e        ; a listener holds NDAC between bytes
        sta r2pa
        jmp main
idle    lda #$1c
        sta r2pa
        jmp main

; One byte from the bus (DAV is asserted): A = the byte.
take_byte
        lda r1pa
        eor #$ff
        pha
        lda #$18        ; not ready for more, data accepted
        ora ack
        sta r2pa
-       lda r2pa
        and #$40
        beq -
        lda #$1e        ; ready again, NDAC held for the next byte
        ora ack
        sta r2pa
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
        cmp #$f0        ; OPEN: the name follows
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

; A job for drive 0 in slot 0; A = code, the result in A.
job     sta job0
-       lda job0
        bmi -
        sta jobresult
        rts

talk_out
        lda #$1c        ; a talker leaves NDAC and NRFD to the listeners
        sta r2pa
        lda #$10        ; drive 0's LED while the disk works
        sta r2pb
        lda #18
        sta hdr0+2
        lda #$00
        sta hdr0+3
        lda #$b0        ; seek: the header gets the disk's ID
        jsr job
        lda #$01
        sta hdr0+3
        lda #$80        ; read track 18, sector 1
        jsr job
        lda #$00
        sta r2pb
        sta outlen
        lda jobresult
        cmp #$01
        bne out_done
        lda #<buf0
        sta ptr
        lda #>buf0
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
        dec entry
        bne next_entry
out_done
        lda outlen
        bne +
        lda #$0d        ; an empty directory is one carriage return
        sta outbuf
        inc outlen
+       ldx #$00
send_next
        lda r2pa        ; ATN takes the bus back at once
        bmi abort
        lda r2pb        ; wait for every listener to be ready
        bpl send_next
        lda outbuf,x
        eor #$ff
        sta r1pb
        inx
        lda #$0c        ; DAV asserted, EOI released
        cpx outlen
        bne +
        lda #$04        ; the last byte: EOI with it
+       sta r2pa
-       lda r2pa
        bmi abort
        lda r2pb        ; wait until the byte is accepted (NDAC released)
        and #$40
        beq -
        lda #$1c
        sta r2pa
        lda #$ff
        sta r1pb
        cpx outlen
        bne send_next
        lda #$00
        sta talking
        jmp main
abort   ldx #$ff
        txs
        lda #$ff
        sta r1pb
        jmp attention

irq     pha
        lda r2flags
        inc atncount
        pla
nmi     rti

        * = $fffa
        .word nmi, reset, irq
