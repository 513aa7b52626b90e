// The firmware the test application runs on: its image handle and the
// firmware's tables, kept once at the entry point for every room to use.
#pragma once

#include "efi_system_table.h"

extern EFI_SYSTEM_TABLE *mSt;
extern EFI_BOOT_SERVICES *mBs;
extern EFI_RUNTIME_SERVICES *mRt;
extern EFI_HANDLE mAppImage;
// Keeps the image's handle and the firmware's tables in the four above.
VOID KeepFirmware(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
