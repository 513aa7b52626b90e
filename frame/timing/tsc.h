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

constexpr UINT32 CpuidProcessorSignature = 0x80000001;
constexpr UINT32 CpuidPowerFeatures = 0x80000007;
constexpr UINT32 InvariantTscFlag = 1u << 8;
constexpr UINT32 PStateStatusMsr = 0xC0010063;
constexpr UINT32 PStateDefinitionMsrBase = 0xC0010064;  // P-state 0; P-state n at base + n
constexpr UINT32 PStateIndexMask = 0x7;

// This driver's copy of the record; all zero until TscInfoConstructor fills it.
extern TscInfoTable mTscInfo;

// Start-up step: reuses the table another driver published (refreshing it
// when stale) or publishes a new one.
VOID TscInfoConstructor();
// The TSC frequency in Hz, refreshed first when the P-state definition it was
// computed from has changed.
UINT64 GetTscFrequency();
// Fills Info from CPUID and the P-state MSRs.
VOID RefreshTscInfo(TscInfoTable *Info);
// Busy-waits Microseconds on the TSC.
VOID TscWaitMicroseconds(UINT64 Microseconds);
