#pragma once

// A file assembled into read-only data at build time, between the hidden symbols
// `<sym>_begin` and `<sym>_end` (16-byte aligned, one NUL byte after the end so text reads
// as a C string). The path comes from the build; the file is the object's dependency there.
// Declare the two symbols `extern "C"` where they are read.
#define VELMORA_INCBIN(sym, file)                                   \
    asm(".section .rodata\n"                                        \
        ".balign 16\n"                                              \
        ".global " #sym "_begin\n"                                  \
        ".hidden " #sym "_begin\n" #sym "_begin:\n"                 \
        ".incbin \"" file "\"\n"                                    \
        ".global " #sym "_end\n"                                    \
        ".hidden " #sym "_end\n" #sym "_end:\n"                     \
        ".byte 0\n"                                                 \
        ".previous\n")
