#pragma once

// The shared entry of the engine's first-call binders (Capture/VideoLibraries.cpp,
// Platform/GraphicsLibraries.cpp), on x86-64: each function they stand for is a stub that jumps through a slot of
// its own, which first leads here with the slot's address in %r11 and the stack as the caller left it (8 mod
// 16). The entry keeps the caller's argument registers (seven pushes and 128 bytes for %xmm0-7 bring the stack to
// 0 mod 16), calls `bind` (a hidden C function taking the slot and answering the function to run), restores the
// registers and jumps to that function, which returns to the caller as if called directly.
//
// TS_LAZY_BIND_ENTRY(entry, bind) is the assembly text of such an entry named `entry`, for a top-level asm().
#define TS_LAZY_BIND_ENTRY(entry, bind)                                                                       \
    "    .pushsection .text\n"                                                                                \
    "    .p2align 4\n"                                                                                        \
    "    .type " #entry ",@function\n" #entry ":\n"                                                           \
    "    pushq %rdi\n"                                                                                        \
    "    pushq %rsi\n"                                                                                        \
    "    pushq %rdx\n"                                                                                        \
    "    pushq %rcx\n"                                                                                        \
    "    pushq %r8\n"                                                                                         \
    "    pushq %r9\n"                                                                                         \
    "    pushq %rax\n"                                                                                        \
    "    subq $128, %rsp\n"                                                                                   \
    "    movdqu %xmm0, 0(%rsp)\n"                                                                             \
    "    movdqu %xmm1, 16(%rsp)\n"                                                                            \
    "    movdqu %xmm2, 32(%rsp)\n"                                                                            \
    "    movdqu %xmm3, 48(%rsp)\n"                                                                            \
    "    movdqu %xmm4, 64(%rsp)\n"                                                                            \
    "    movdqu %xmm5, 80(%rsp)\n"                                                                            \
    "    movdqu %xmm6, 96(%rsp)\n"                                                                            \
    "    movdqu %xmm7, 112(%rsp)\n"                                                                           \
    "    movq %r11, %rdi\n"                                                                                   \
    "    call " #bind "@PLT\n"                                                                                \
    "    movq %rax, %r11\n"                                                                                   \
    "    movdqu 0(%rsp), %xmm0\n"                                                                             \
    "    movdqu 16(%rsp), %xmm1\n"                                                                            \
    "    movdqu 32(%rsp), %xmm2\n"                                                                            \
    "    movdqu 48(%rsp), %xmm3\n"                                                                            \
    "    movdqu 64(%rsp), %xmm4\n"                                                                            \
    "    movdqu 80(%rsp), %xmm5\n"                                                                            \
    "    movdqu 96(%rsp), %xmm6\n"                                                                            \
    "    movdqu 112(%rsp), %xmm7\n"                                                                           \
    "    addq $128, %rsp\n"                                                                                   \
    "    popq %rax\n"                                                                                         \
    "    popq %r9\n"                                                                                          \
    "    popq %r8\n"                                                                                          \
    "    popq %rcx\n"                                                                                         \
    "    popq %rdx\n"                                                                                         \
    "    popq %rsi\n"                                                                                         \
    "    popq %rdi\n"                                                                                         \
    "    jmpq *%r11\n"                                                                                        \
    "    .size " #entry ", .-" #entry "\n"                                                                    \
    "    .popsection\n"
