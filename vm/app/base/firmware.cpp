// The firmware the test application runs on, kept at its entry point.
#include "firmware.h"

EFI_SYSTEM_TABLE *mSt;
EFI_BOOT_SERVICES *mBs;
EFI_RUNTIME_SERVICES *mRt;
EFI_HANDLE mAppImage;

VOID KeepFirmware(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;
  mAppImage = ImageHandle;
}
