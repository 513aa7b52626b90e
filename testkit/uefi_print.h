// The firmware's print conventions, shared by the simulated firmware's
// debug-print protocol and the QEMU test application (freestanding).
#pragma once

#include "efi_types.h"

// Formats in UEFI print style (%a %s %c %d %i %u %x %X %p %r %g, flags - and 0,
// a width, l or L for 64-bit values; without it numbers are 32-bit) into
// Buffer, always NUL-terminated; what does not fit is dropped. Returns the
// length written.
UINTN UefiFormatV(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, VA_LIST Marker);

// "EFI_NOT_FOUND", or NULL for a value without a name.
const CHAR8 *UefiStatusName(EFI_STATUS Status);
// The same status as %r shows it ("Not Found"), or NULL.
const CHAR8 *UefiStatusText(EFI_STATUS Status);
