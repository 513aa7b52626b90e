// The debug-agent probe, written out instruction by instruction so that the
// saved registers are exactly those the agent's protocol expects to be kept.
// The same text assembles for the image (COFF) and for the host tests (ELF).
__asm__(
    ".text\n"
    ".globl X64DebuggerProbe\n"
    ".p2align 4\n"
    "X64DebuggerProbe:\n"
    "  pushfq\n"
    "  pushq %rbx\n"
    "  pushq %rcx\n"
    "  pushq %rdx\n"
    "  pushq %rsi\n"
    "  xorl %esi, %esi\n"
    "  movl $0xBACCD00B, %eax\n"
    "  movl $2, %ebx\n"
    "  cpuid\n"
    "  movzwl %si, %eax\n"
    "  popq %rsi\n"
    "  popq %rdx\n"
    "  popq %rcx\n"
    "  popq %rbx\n"
    "  popfq\n"
    "  ret\n");
