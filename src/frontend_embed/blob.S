/* The embedded front-end files, placed in read-only data. */
    .section .rodata
    .balign 64
    .global skarvel_frontend_blob
    .global skarvel_frontend_blob_end
skarvel_frontend_blob:
    .incbin FRONTEND_BLOB_PATH
skarvel_frontend_blob_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
