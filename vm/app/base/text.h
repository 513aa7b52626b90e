// Text in NUL-terminated CHAR8 buffers: UEFI-style formatting, comparing,
// copying, and the names of the firmware's values.
#pragma once

#include "efi_types.h"

// UefiFormatV (testkit/uefi_print.h) formats in UEFI print style; these
// format into or append to a NUL-terminated buffer of Size bytes.
UINTN Format(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...);
// Appends to a NUL-terminated buffer of Size bytes.
VOID Append(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...);

BOOLEAN TextEquals(const CHAR8 *A, const CHAR8 *B);
// TRUE when Text begins with Prefix.
BOOLEAN StartsWith(const CHAR8 *Text, const CHAR8 *Prefix);
UINTN TextLength(const CHAR8 *Text);
// A copy of Text in a block of HarnessAllocate.
CHAR8 *CopyText(const CHAR8 *Text);

// "EFI_NOT_FOUND", or NULL for a value without a name.
const CHAR8 *StatusName(EFI_STATUS Status);
// The same status as %r shows it ("Not Found").
const CHAR8 *StatusText(EFI_STATUS Status);
// The name of a memory type ("EfiACPIMemoryNVS"), or "another memory type".
const CHAR8 *MemoryTypeName(UINT32 Type);
