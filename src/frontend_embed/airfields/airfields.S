/* The built-in France airfield layer, placed in read-only data. */
    .section .rodata
    .balign 64
    .global skarvel_airfields_blob
    .global skarvel_airfields_blob_end
skarvel_airfields_blob:
    .incbin AIRFIELDS_PATH
skarvel_airfields_blob_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
