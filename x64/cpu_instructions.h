// The x86-64 instructions behind the hardware seam, as inline assembly. The
// image's seam is built on them; the host tests run the unprivileged ones
// (CPUID, RDTSC, PAUSE and the debugger probe) for real.
#pragma once

#include "efi_types.h"

inline VOID X64Cpuid(UINT32 Leaf, UINT32 Registers[4]) {
  UINT32 Eax, Ebx, Ecx, Edx;
  __asm__ __volatile__("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(Leaf), "c"(0));
  Registers[0] = Eax;
  Registers[1] = Ebx;
  Registers[2] = Ecx;
  Registers[3] = Edx;
}

inline UINT64 X64ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

inline VOID X64Pause() { __asm__ __volatile__("pause" ::: "memory"); }

inline UINT64 X64ReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<UINT64>(High) << 32) | Low;
}

inline VOID X64Out16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %0, %1" : : "a"(Value), "Nd"(Port));
}

inline VOID X64Out32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %1" : : "a"(Value), "Nd"(Port));
}

// Single 32-bit moves; the address need not be aligned.
inline UINT32 X64MmioRead32(UINTN Address) {
  UINT32 Value;
  __asm__ __volatile__("movl (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}

inline VOID X64MmioWrite32(UINTN Address, UINT32 Value) {
  __asm__ __volatile__("movl %0, (%1)" : : "r"(Value), "r"(Address) : "memory");
}

// CPUID leaf 0xBACCD00B with EBX 2 and SI 0: a debug agent that wants to take
// over answers with a non-zero SI. RBX, RCX, RDX, RSI and RFLAGS are kept;
// the answer comes back in AX. Defined in x64/debugger_probe.cpp.
extern "C" UINT16 X64DebuggerProbe();
