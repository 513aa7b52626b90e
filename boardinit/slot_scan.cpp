// Placeholder until this policy is built: answers "nothing to do".
#include "boardinit/board_pci_init.h"

EFI_STATUS EFIAPI BridgeSubtreeScan(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *) {
  return EFI_UNSUPPORTED;
}

