// Placeholder until this policy is built: answers "nothing to do".
#include "boardinit/board_pci_init.h"

EFI_STATUS EFIAPI SelectDisplayHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MarkDisplayHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DeviceQuirkHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

