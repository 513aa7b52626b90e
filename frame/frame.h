// The driver frame: entry point, library start-up and shutdown, and the access
// to firmware services and the processor that every other part of the driver
// uses.
#pragma once

#include "efi_system_table.h"
#include "frame/module_state.h"
#include "protocol/pcd.h"

// ---- Entry point and library sequences ------------------------------------------
extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Runs every library start-up step once, in the fixed order of the driver.
VOID StartupSequence(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Undoes what the start-up steps left behind; runs only when the driver fails to
// install its protocol.
EFI_STATUS ShutdownSequence();

extern EFI_HANDLE mInitProtocolHandle;

// Three runtime blocks of 32, 100 and 8 bytes that the start-up keeps for the
// life of the driver.
constexpr UINTN RuntimeBuffer32Size = 32;
constexpr UINTN RuntimeBuffer100Size = 100;
constexpr UINTN RuntimeBuffer8Size = 8;

// ---- Configuration record ----------------------------------------------------
constexpr UINTN ConfigRecordSize = 27;
constexpr UINTN AssertStopEnabledOffset = 5;
constexpr UINTN PcdConfigWordA = 1420;  // bytes 17..20 of the record
constexpr UINTN PcdConfigWordB = 1419;  // bytes 21..24 of the record

extern UINT8 ConfigRecord[ConfigRecordSize];

// 1 exactly when both PCD protocols were found at start-up: switches the
// assertion stop on.
inline UINT8 AssertStopEnabled() { return ConfigRecord[AssertStopEnabledOffset]; }

VOID TarqCfgPcdBufLibDxeConstructor();

// ---- Firmware tables --------------------------------------------------------------
extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;

// First step of the start-up: keeps the system table and its two service tables.
VOID CacheFirmwareTables(EFI_SYSTEM_TABLE *SystemTable);

// ---- Debug output -----------------------------------------------------------------
constexpr UINTN DEBUG_CONFIG_LOOKUP = 0x80000000ULL;       // configuration lookups
constexpr UINTN DEBUG_S3_LIBRARY = 0x0004000000000000ULL;  // every S3 library message

EFI_STATUS EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);

// ---- Protocol lookup ----------------------------------------------------------------
// LocateProtocol of the first interface of Guid. A lookup that succeeds
// without an interface answers EFI_NOT_FOUND, so that nothing is ever called
// through a missing one; warnings are passed on with the interface.
EFI_STATUS LocateProtocolInterface(const EFI_GUID *Guid, VOID **Interface);

// ---- PCD protocols --------------------------------------------------------------
PCD_PROTOCOL *GetPcdProtocol();
EFI_PCD_PROTOCOL *GetPiPcdProtocol();

// ---- Configuration table ----------------------------------------------------------
EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table);

// ---- Pool ---------------------------------------------------------------------------
VOID *AllocateBootPool(UINTN Size);
VOID *AllocateZeroedPool(EFI_MEMORY_TYPE PoolType, UINTN Size);
VOID *AllocateCopyBootPool(UINTN Size, const VOID *Source);
// Releases a block that came from one of the routines above (or from firmware).
VOID FreePool(VOID *Buffer);
// How many allocations of the routines above the pool has refused since the
// driver was loaded. A routine that carries on past a refusal (the text
// conversion skips a node it could not build) can be told apart by it.
UINTN RefusedPoolAllocations();

// ---- Memory primitives --------------------------------------------------------------
VOID *ZeroBuffer(VOID *Buffer, UINTN Length);
VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length);
INTN CompareBuffer(const VOID *A, const VOID *B, UINTN Length);

// ---- Processor ------------------------------------------------------------------------
UINT32 CpuidQuery(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

struct ProcessorIdentity {
  UINT32 CpuSignature;  // CPUID 0x80000001 EAX masked with ProcessorSignatureMask
  UINT8 PackageType;    // CPUID 0x80000001 EBX bits 31:28
};

// Keeps extended family, extended model and base family; drops base model,
// stepping and the reserved bits.
constexpr UINT32 ProcessorSignatureMask = 0x0FFF0F00;

BOOLEAN ProcessorMatches(const ProcessorIdentity *Identity);

// The one processor kind this board's policies hold for (family 1Ah, extended
// model 0, package type 7). Defined in its own object so that a test image can
// be linked from the same objects with another identity.
extern const ProcessorIdentity BoardProcessorIdentity;
