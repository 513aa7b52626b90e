// The hardware seam: every processor and chipset access of the driver goes
// through these primitives. The image implements them with the instructions
// themselves; the host tests link a simulated processor and bus instead.
#pragma once

#include "efi_types.h"

// Runs CPUID of Leaf with sub-leaf 0; Registers receives EAX, EBX, ECX, EDX.
VOID HwCpuid(UINT32 Leaf, UINT32 Registers[4]);

// Probes for a debug agent: CPUID leaf 0xBACCD00B with EBX 2 and SI 0, keeping
// RBX, RCX, RDX, RSI and RFLAGS; answers SI (0 without an agent).
UINT16 HwDebuggerProbe();

// Reads the MSR Index; answers its value.
UINT64 HwReadMsr(UINT32 Index);
// Reads the time-stamp counter; answers it.
UINT64 HwReadTsc();
// Gives the spin-loop hint (PAUSE).
VOID HwPause();

// Writes Value to the I/O port Port, 16 bits wide.
VOID HwIoWrite16(UINT16 Port, UINT16 Value);
// Writes Value to the I/O port Port, 32 bits wide.
VOID HwIoWrite32(UINT16 Port, UINT32 Value);

// Reads the 32-bit register at Address in one access, whatever its alignment;
// answers its value.
UINT32 HwMmioRead32(UINTN Address);
// Writes Value to the 32-bit register at Address in one access, whatever its
// alignment.
VOID HwMmioWrite32(UINTN Address, UINT32 Value);

// Clears the bits of the 32-bit register at Address that AndMask clears, in
// one read and one write; answers the value written.
inline UINT32 HwMmioAnd32(UINTN Address, UINT32 AndMask) {
  const UINT32 Value = HwMmioRead32(Address) & AndMask;
  HwMmioWrite32(Address, Value);
  return Value;
}
