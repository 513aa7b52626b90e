// The hardware seam of the image: each primitive is the instruction itself.
#include "frame/hardware.h"
#include "x64/cpu_instructions.h"

// Thin forwarders that add no checks, state or locking, so arguments reach the processor
// unchanged.
VOID HwCpuid(UINT32 Leaf, UINT32 Registers[4]) { X64Cpuid(Leaf, Registers); }
UINT16 HwDebuggerProbe() { return X64DebuggerProbe(); }
// RDMSR faults outside ring 0 or on an index the processor lacks.
UINT64 HwReadMsr(UINT32 Index) { return X64ReadMsr(Index); }
UINT64 HwReadTsc() { return X64ReadTsc(); }
VOID HwPause() { X64Pause(); }
VOID HwIoWrite16(UINT16 Port, UINT16 Value) { X64Out16(Port, Value); }
VOID HwIoWrite32(UINT16 Port, UINT32 Value) { X64Out32(Port, Value); }
UINT32 HwMmioRead32(UINTN Address) { return X64MmioRead32(Address); }
// One store without a read-back, so a posted write may still be in flight on return.
VOID HwMmioWrite32(UINTN Address, UINT32 Value) { X64MmioWrite32(Address, Value); }
