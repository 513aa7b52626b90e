// The platform's debug-output protocol. Only its first member is used: it takes
// the error level, an ASCII format in UEFI print style and the argument list.
#pragma once

#include "efi_types.h"

inline constexpr EFI_GUID DebugPrintProtocolGuid = {
    0x669ED5B1, 0x49A3, 0x4C59, {0x9D, 0x2D, 0x04, 0x32, 0xAD, 0x6C, 0xDB, 0x61}};

struct DebugPrintProtocol {
  EFI_STATUS(EFIAPI *Print)(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);
};
static_assert(offsetof(DebugPrintProtocol, Print) == 0);
