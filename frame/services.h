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

// Hands the message, Format and its arguments at ErrorLevel, to the platform's
// debug-print protocol unformatted; answers the protocol's status, or the
// lookup's error when there is none.
EFI_STATUS EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);

// Looks up the first interface of Guid with LocateProtocol into *Interface;
// answers the lookup's status, EFI_NOT_FOUND for a success without an
// interface (so that nothing is ever called through a missing one), a warning
// with the interface.
EFI_STATUS LocateProtocolInterface(const EFI_GUID *Guid, VOID **Interface);

// Looks up the first interface of Guid, of a known layout, into *Found;
// answers as the lookup above.
template <typename Interface>
EFI_STATUS LocateProtocolInterface(const EFI_GUID &Guid, Interface **Found) {
  VOID *Located = nullptr;
  const EFI_STATUS Status = LocateProtocolInterface(&Guid, &Located);
  *Found = static_cast<Interface *>(Located);
  return Status;
}

// Looks up the first interface of Guid into *Cache unless it holds one
// already (a failed lookup leaves it empty, so that the next call tries
// again); answers EFI_SUCCESS for a cached interface, else the lookup's
// status.
template <typename Interface>
EFI_STATUS LocateProtocolCached(const EFI_GUID &Guid, Interface **Cache) {
  if (*Cache != nullptr) {
    return EFI_SUCCESS;
  }
  return LocateProtocolInterface(Guid, Cache);
}

// Finds the first entry of the system table's configuration table with Guid;
// answers EFI_SUCCESS with its table in *Table, or EFI_NOT_FOUND with *Table
// NULL.
EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table);
