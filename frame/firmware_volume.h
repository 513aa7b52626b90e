// Reading a section of a firmware file from the system's firmware volumes.
#pragma once

#include "efi_types.h"

// Searches every firmware volume for a section of the file FileGuid: a freeform
// section whose sub-type is SubtypeGuid when given (Buffer then receives the
// payload after the sub-type GUID), else a raw section, then a PE32 section.
// On success *Buffer is a boot-services pool block of *Size bytes that the
// caller owns; on failure neither is written.
EFI_STATUS ReadFvSection(VOID **Buffer, UINTN *Size, const EFI_GUID *FileGuid,
                         const EFI_GUID *SubtypeGuid);
