#pragma once

// The files are assembled into read-only data at build time; the paths come from the build.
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
