// Placeholder until this policy is built: answers "nothing to do".
#include "boardinit/board_pci_init.h"

EFI_STATUS EFIAPI NicOptionRomHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DropOptionRomHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

