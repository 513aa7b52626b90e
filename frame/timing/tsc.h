// The TSC frequency service: the frequency of the processor's time-stamp
// counter, worked out from the P-state registers, published to every driver as
// a configuration table and used to time busy waits.
#pragma once

#include "efi_system_table.h"

MODULE_GUID(TscInfoTableGuid);

// The published record; every driver that reads the table shares this layout.
struct TscInfoTable {
  UINT64 TscFrequency;       // Hz
  UINT64 PStateDefinition;   // raw P-state definition MSR the frequency came from
  UINT32 PStateIndex;        // current P-state (MSR 0xC0010063 bits 2:0) at that time
  UINT32 PowerFeatureFlags;  // CPUID 0x80000007 EDX; bit 8: invariant TSC
};
static_assert(sizeof(TscInfoTable) == 24);
static_assert(offsetof(TscInfoTable, TscFrequency) == 0);
static_assert(offsetof(TscInfoTable, PStateDefinition) == 8);
static_assert(offsetof(TscInfoTable, PStateIndex) == 16);
static_assert(offsetof(TscInfoTable, PowerFeatureFlags) == 20);

// Start-up step: reuses the table another driver published (refreshing it
// when stale) or publishes a new one.
VOID TscInfoConstructor();
// Refreshes the record first when the P-state definition it was computed from
// has changed; answers the TSC frequency in Hz.
UINT64 GetTscFrequency();
// Busy-waits Microseconds on the TSC.
VOID TscWaitMicroseconds(UINT64 Microseconds);
