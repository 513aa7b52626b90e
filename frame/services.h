// Access to the firmware: the system table and its two service tables, kept
// at start-up, debug output through the platform's protocol, protocol lookup
// and the configuration table.
#pragma once

#include "efi_system_table.h"
#include "frame/module_state.h"

extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;

// Keeps the system table and its two service tables for every later call.
VOID CacheFirmwareTables(EFI_SYSTEM_TABLE *SystemTable);

// Hands the message to the platform's debug-print protocol, unformatted; the
// protocol's answer, or the lookup's error when there is none.
EFI_STATUS EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);

// LocateProtocol of the first interface of Guid. A lookup that succeeds
// without an interface answers EFI_NOT_FOUND, so that nothing is ever called
// through a missing one; warnings are passed on with the interface.
EFI_STATUS LocateProtocolInterface(const EFI_GUID *Guid, VOID **Interface);

// The same lookup for an interface of a known layout.
template <typename Interface>
EFI_STATUS LocateProtocolInterface(const EFI_GUID &Guid, Interface **Found) {
  VOID *Located = nullptr;
  const EFI_STATUS Status = LocateProtocolInterface(&Guid, &Located);
  *Found = static_cast<Interface *>(Located);
  return Status;
}

// Keeps the first interface of Guid in *Cache: one lookup, then the cached
// pointer. A failed lookup leaves the cache empty, so that the next call
// tries again.
template <typename Interface>
EFI_STATUS LocateProtocolCached(const EFI_GUID &Guid, Interface **Cache) {
  if (*Cache != nullptr) {
    return EFI_SUCCESS;
  }
  return LocateProtocolInterface(Guid, Cache);
}

// The first entry of the system table's configuration table with Guid:
// EFI_SUCCESS with its table, or EFI_NOT_FOUND with *Table NULL.
EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table);
