// EFI_SMM_COMMUNICATION_PROTOCOL, the communicate-buffer header and the SMM
// ready-to-lock protocol of the PI specification.
#pragma once

#include "../efi_types.h"
#include "../module_interfaces.h"

MODULE_GUID(gEfiSmmCommunicationProtocolGuid);

MODULE_GUID(gEfiDxeSmmReadyToLockProtocolGuid);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_STATUS(EFIAPI *Communicate)(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                  UINTN *CommSize);
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8);

struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  // The payload starts here, at offset 24; sizeof the struct is 32 because of tail padding.
  UINT8 Data[1];
};
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24);
