/* The Natural Earth countries GeoJSON, placed in read-only data. */
    .section .rodata
    .balign 16
    .global skarvel_natural_earth_countries
    .global skarvel_natural_earth_countries_end
skarvel_natural_earth_countries:
    .incbin NATURAL_EARTH_PATH
skarvel_natural_earth_countries_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
