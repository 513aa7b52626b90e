// The x86-64 instructions behind the hardware seam, as inline assembly. The
// image's seam is built on them; the host tests run the unprivileged ones
// (CPUID, RDTSC, PAUSE and the debugger probe) for real, and the QEMU
// harness uses them for its own port and register accesses.
#pragma once

#include "efi_types.h"

// Runs CPUID of Leaf with sub-leaf 0; Registers receives EAX, EBX, ECX, EDX.
inline VOID X64Cpuid(UINT32 Leaf, UINT32 Registers[4]) {
  UINT32 Eax, Ebx, Ecx, Edx;
  __asm__ __volatile__("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(Leaf), "c"(0));
  Registers[0] = Eax;
  Registers[1] = Ebx;
  Registers[2] = Ecx;
  Registers[3] = Edx;
}

// Reads the time-stamp counter (RDTSC); answers it.
inline UINT64 X64ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

// Gives the spin-loop hint (PAUSE).
inline VOID X64Pause() { __asm__ __volatile__("pause" ::: "memory"); }

// Reads the MSR Index (RDMSR); answers its value.
inline UINT64 X64ReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<UINT64>(High) << 32) | Low;
}

// Writes Value to the I/O port Port, 16 bits wide.
inline VOID X64Out16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %0, %1" : : "a"(Value), "Nd"(Port));
}

// Writes Value to the I/O port Port, 32 bits wide.
inline VOID X64Out32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %1" : : "a"(Value), "Nd"(Port));
}

// Reads the 32-bit register at Address in one move, aligned or not; answers
// its value.
inline UINT32 X64MmioRead32(UINTN Address) {
  UINT32 Value;
  __asm__ __volatile__("movl (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}

// Writes Value to the 32-bit register at Address in one move, aligned or not.
inline VOID X64MmioWrite32(UINTN Address, UINT32 Value) {
  __asm__ __volatile__("movl %0, (%1)" : : "r"(Value), "r"(Address) : "memory");
}

// Probes for a debug agent: CPUID leaf 0xBACCD00B with EBX 2 and SI 0, keeping
// RBX, RCX, RDX, RSI and RFLAGS; answers SI, non-zero when an agent wants to
// take over (defined in x64/debugger_probe.cpp).
extern "C" UINT16 X64DebuggerProbe();
