// CPUID access and the processor gate: whether the processor is the one kind
// the board's policies hold for.
#pragma once

#include "efi_types.h"

// Runs CPUID of Leaf (no sub-leaf) and stores each register whose pointer is
// not NULL; answers Leaf.
UINT32 CpuidQuery(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

struct ProcessorIdentity {
  UINT32 CpuSignature;  // CPUID 0x80000001 EAX masked with ProcessorSignatureMask
  UINT8 PackageType;    // CPUID 0x80000001 EBX bits 31:28
};

// Keeps extended family, extended model and base family; drops base model,
// stepping and the reserved bits.
constexpr UINT32 ProcessorSignatureMask = 0x0FFF0F00;

// Reads CPUID 0x80000001 and compares its signature, masked, and its package
// type with Identity; answers TRUE when both match.
BOOLEAN ProcessorMatches(const ProcessorIdentity *Identity);

// The one processor kind this driver serves (family 1Ah, extended model 0,
// package type 7). Defined in its own object so that a test image can be
// linked from the same objects with another identity.
extern const ProcessorIdentity BoardProcessorIdentity;
