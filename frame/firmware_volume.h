// Reading a section of a firmware file from the system's firmware volumes.
#pragma once

#include "efi_types.h"

// Searches every firmware volume for a section of the file FileGuid: a freeform
// section whose sub-type is SubtypeGuid when given (Buffer then receives the
// payload after the sub-type GUID), else a raw section, then a PE32 section;
// answers the read's status with *Buffer, a boot-services pool block of *Size
// bytes that the caller owns, or EFI_INVALID_PARAMETER, EFI_NOT_FOUND or
// EFI_OUT_OF_RESOURCES with neither written.
EFI_STATUS ReadFvSection(VOID **Buffer, UINTN *Size, const EFI_GUID *FileGuid,
                         const EFI_GUID *SubtypeGuid);
