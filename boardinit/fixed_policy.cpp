// Placeholder until this policy is built: answers "nothing to do".
#include "boardinit/board_pci_init.h"

EFI_STATUS EFIAPI NullBoardInit(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FixedDeviceStep2Init(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MmioBitStep2Init(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

