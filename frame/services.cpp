// Access to the firmware: the cached tables, debug output through the platform
// protocol, the PCD protocols, the configuration table and the pool.
#include "frame/debug_print_protocol.h"
#include "frame/frame.h"

MODULE_STATE EFI_SYSTEM_TABLE *mSystemTable;
MODULE_STATE EFI_BOOT_SERVICES *mBootServices;
MODULE_STATE EFI_RUNTIME_SERVICES *mRuntimeServices;

namespace {
MODULE_STATE DebugPrintProtocol *mDebugPrint;
MODULE_STATE PCD_PROTOCOL *mPcd;
MODULE_STATE EFI_PCD_PROTOCOL *mPiPcd;

// Looks a protocol up once; a failed lookup leaves the cache empty so that the
// next call tries again.
template <typename Interface>
EFI_STATUS LocateCached(const EFI_GUID &Guid, Interface **Cache) {
  if (*Cache != nullptr) {
    return EFI_SUCCESS;
  }
  VOID *Found = nullptr;
  const EFI_STATUS Status = LocateProtocolInterface(&Guid, &Found);
  if (!EFI_ERROR(Status)) {
    *Cache = static_cast<Interface *>(Found);
  }
  return Status;
}
}  // namespace

EFI_STATUS LocateProtocolInterface(const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  const EFI_STATUS Status = mBootServices->LocateProtocol(Guid, nullptr, Interface);
  if (EFI_ERROR(Status)) {
    *Interface = nullptr;
    return Status;
  }
  return *Interface != nullptr ? Status : EFI_NOT_FOUND;
}

VOID CacheFirmwareTables(EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
}

EFI_STATUS EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  const EFI_STATUS Status = LocateCached(DebugPrintProtocolGuid, &mDebugPrint);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  const EFI_STATUS Printed = mDebugPrint->Print(ErrorLevel, Format, Marker);
  VA_END(Marker);
  return Printed;
}

PCD_PROTOCOL *GetPcdProtocol() {
  LocateCached(gPcdProtocolGuid, &mPcd);
  return mPcd;
}

EFI_PCD_PROTOCOL *GetPiPcdProtocol() {
  LocateCached(gEfiPcdProtocolGuid, &mPiPcd);
  return mPiPcd;
}

EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  for (UINTN Index = 0; Index < mSystemTable->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE &Entry = mSystemTable->ConfigurationTable[Index];
    if (GuidEquals(Entry.VendorGuid, *Guid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

namespace {
MODULE_STATE UINTN mRefusedAllocations;

VOID *AllocatePoolOfType(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBootServices->AllocatePool(PoolType, Size, &Buffer))) {
    Buffer = nullptr;
  }
  if (Buffer == nullptr) {
    ++mRefusedAllocations;
  }
  return Buffer;
}
}  // namespace

UINTN RefusedPoolAllocations() { return mRefusedAllocations; }

VOID *AllocateBootPool(UINTN Size) { return AllocatePoolOfType(EfiBootServicesData, Size); }

VOID *AllocateZeroedPool(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  VOID *Buffer = AllocatePoolOfType(PoolType, Size);
  if (Buffer != nullptr && Size != 0) {
    ZeroBuffer(Buffer, Size);
  }
  return Buffer;
}

VOID *AllocateCopyBootPool(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePoolOfType(EfiBootServicesData, Size);
  if (Buffer != nullptr && Size != 0 && Buffer != Source) {
    CopyBuffer(Buffer, Source, Size);
  }
  return Buffer;
}

VOID FreePool(VOID *Buffer) { mBootServices->FreePool(Buffer); }
