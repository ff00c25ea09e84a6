; The probe as an Ultimax image at $E000: the CPU takes its vectors from it.
        * = $e000
table   = $e300
        .include "cart_probe.inc"
        * = $fffa
        .word nmi, start, irq
irq     = $0bfe ; an RTI the body leaves there
