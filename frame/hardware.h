// The hardware seam: every processor and chipset access of the driver goes
// through these primitives. The image implements them with the instructions
// themselves; the host tests link a simulated processor and bus instead.
#pragma once

#include "efi_types.h"

// CPUID of a leaf with sub-leaf 0: Registers receives EAX, EBX, ECX, EDX.
VOID HwCpuid(UINT32 Leaf, UINT32 Registers[4]);

// The debug-agent probe: CPUID leaf 0xBACCD00B with EBX 2 and SI 0; answers SI.
// Keeps RBX, RCX, RDX, RSI and RFLAGS.
UINT16 HwDebuggerProbe();

UINT64 HwReadMsr(UINT32 Index);
UINT64 HwReadTsc();
VOID HwPause();

VOID HwIoWrite16(UINT16 Port, UINT16 Value);
VOID HwIoWrite32(UINT16 Port, UINT32 Value);

// One 32-bit access each, whatever the alignment of Address.
UINT32 HwMmioRead32(UINTN Address);
VOID HwMmioWrite32(UINTN Address, UINT32 Value);

// Read-modify-write of a 32-bit register: one read, one write.
inline UINT32 HwMmioAnd32(UINTN Address, UINT32 AndMask) {
  const UINT32 Value = HwMmioRead32(Address) & AndMask;
  HwMmioWrite32(Address, Value);
  return Value;
}
