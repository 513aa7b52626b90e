// The platform's debug-output protocol. Only its first member is used: it takes
// the error level, an ASCII format in UEFI print style and the argument list.
#pragma once

#include "efi_types.h"
#include "module_interfaces.h"

MODULE_GUID(DebugPrintProtocolGuid);

struct DebugPrintProtocol {
  EFI_STATUS(EFIAPI *Print)(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);
};
static_assert(offsetof(DebugPrintProtocol, Print) == 0);
