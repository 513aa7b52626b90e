// The image entry point and the start-up and shutdown sequences of the
// driver's libraries.
#include "driver/driver_entry.h"

#include "boardinit/board_pci_init.h"
#include "frame/config_record.h"
#include "frame/module_state.h"
#include "frame/pool.h"
#include "frame/processor.h"
#include "frame/services.h"
#include "frame/timing/tsc.h"
#include "s3save/s3_save_lib.h"

MODULE_STATE EFI_HANDLE mInitProtocolHandle;

namespace {
// Three blocks of runtime memory, of 32, 100 and 8 bytes, allocated at
// start-up and kept for the life of the driver. Nothing in the driver reads
// or writes them, so their sizes are all their names can tell.
MODULE_STATE VOID *RuntimeBuffer32;
MODULE_STATE VOID *RuntimeBuffer100;
MODULE_STATE VOID *RuntimeBuffer8;

// The 32-byte block is kept as allocated; the other two are zeroed. When the
// first allocation fails none of the three is made.
VOID AllocateRuntimeBuffers() {
  RuntimeBuffer32 = AllocatePoolOfType(EfiRuntimeServicesData, RuntimeBuffer32Size);
  if (RuntimeBuffer32 == nullptr) {
    return;
  }
  RuntimeBuffer100 = AllocateZeroedPool(EfiRuntimeServicesData, RuntimeBuffer100Size);
  RuntimeBuffer8 = AllocateZeroedPool(EfiRuntimeServicesData, RuntimeBuffer8Size);
}

VOID FreeRuntimeBuffer(VOID **Buffer) {
  FreePool(*Buffer);
  *Buffer = nullptr;
}
}  // namespace

VOID StartupSequence(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  CacheFirmwareTables(SystemTable);
  TarqCfgPcdBufLibDxeConstructor();
  TarqS3SaveLibConstructor();  // a failed step leaves the driver running
  TscInfoConstructor();
  AllocateRuntimeBuffers();
}

EFI_STATUS ShutdownSequence() {
  FreeRuntimeBuffer(&RuntimeBuffer32);
  FreeRuntimeBuffer(&RuntimeBuffer100);
  FreeRuntimeBuffer(&RuntimeBuffer8);
  TarqS3SaveLibDestructor();
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  StartupSequence(ImageHandle, SystemTable);

  if (!ProcessorMatches(&BoardProcessorIdentity)) {
    return EFI_SUCCESS;  // another processor: the board's policies do not hold
  }

  const EFI_STATUS Status = mBootServices->InstallMultipleProtocolInterfaces(
      &mInitProtocolHandle, &BoardPciInitProtocolGuid, BoardPciInitInterface, nullptr);
  if (EFI_ERROR(Status)) {
    ShutdownSequence();
  }
  return Status;
}
