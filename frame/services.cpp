// Access to the firmware: the cached tables, debug output through the platform
// protocol, protocol lookup and the configuration table.
#include "frame/services.h"

#include "frame/debug_print_protocol.h"

MODULE_STATE EFI_SYSTEM_TABLE *mSystemTable;
MODULE_STATE EFI_BOOT_SERVICES *mBootServices;
MODULE_STATE EFI_RUNTIME_SERVICES *mRuntimeServices;

namespace {
MODULE_STATE DebugPrintProtocol *mDebugPrint;
}  // namespace

EFI_STATUS LocateProtocolInterface(const EFI_GUID *Guid, VOID **Interface) {
  *Interface = nullptr;
  const EFI_STATUS Status = mBootServices->LocateProtocol(Guid, nullptr, Interface);
  // The failed call may have written to the pointer; clearing it again keeps LocateProtocolCached
  // from storing a leftover value and skipping its next lookup.
  if (EFI_ERROR(Status)) {
    *Interface = nullptr;
    return Status;
  }
  return *Interface != nullptr ? Status : EFI_NOT_FOUND;
}

// Has to run before the other routines here, which dereference these pointers without a check;
// SystemTable itself must not be NULL.
VOID CacheFirmwareTables(EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
}

EFI_STATUS EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  // While the protocol is absent each call looks it up again, so a message sent before it appears
  // is dropped with the lookup's error.
  const EFI_STATUS Status = LocateProtocolCached(DebugPrintProtocolGuid, &mDebugPrint);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  const EFI_STATUS Printed = mDebugPrint->Print(ErrorLevel, Format, Marker);
  VA_END(Marker);
  return Printed;
}

EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  for (UINTN Index = 0; Index < mSystemTable->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE &Entry = mSystemTable->ConfigurationTable[Index];
    // The first match wins, and its VendorTable is handed out as it stands, even when NULL.
    if (GuidEquals(Entry.VendorGuid, *Guid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
