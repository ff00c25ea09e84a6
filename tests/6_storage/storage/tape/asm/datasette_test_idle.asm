; A Kernal of our own that does nothing: the deck's tests drive the machine's alarms
; themselves and need only the machine around the datasette.
        * = $e000

reset   sei
loop    jmp loop

nmi     rti

        * = $fffa
        .word nmi, reset, nmi
