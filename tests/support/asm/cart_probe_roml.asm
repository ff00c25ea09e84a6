; The probe as a ROML image at $8000 with the start signature the Kernal looks for.
        * = $8000
        .word start, start
        .byte $c3, $c2, $cd, $38, $30
table   = $8300
        .include "cart_probe.inc"
