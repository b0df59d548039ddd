/* The world relief stream (gzip MDEM1), placed in read-only data. */
    .section .rodata
    .balign 16
    .global skarvel_world_relief
    .global skarvel_world_relief_end
skarvel_world_relief:
    .incbin WORLD_RELIEF_PATH
skarvel_world_relief_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
