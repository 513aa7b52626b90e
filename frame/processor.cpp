// CPUID access and the processor gate.
#include "frame/processor.h"

#include "frame/hardware.h"

UINT32 CpuidQuery(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 Registers[4];
  HwCpuid(Leaf, Registers);
  // Same order as HwCpuid fills Registers, so one index pairs pointer and value.
  UINT32 *const Out[4] = {Eax, Ebx, Ecx, Edx};
  for (int Index = 0; Index < 4; ++Index) {
    if (Out[Index] != nullptr) {
      *Out[Index] = Registers[Index];
    }
  }
  return Leaf;
}

BOOLEAN ProcessorMatches(const ProcessorIdentity *Identity) {
  UINT32 Eax = 0;
  UINT32 Ebx = 0;
  CpuidQuery(0x80000001, &Eax, &Ebx, nullptr, nullptr);
  // EAX 0x00B00F21 masks to 0x00B00F00 and EBX 0x70000000 shifts down to 7, which together match
  // {0x00B00F00, 7}.
  return (Eax & ProcessorSignatureMask) == Identity->CpuSignature &&
         (Ebx >> 28) == Identity->PackageType;
}
