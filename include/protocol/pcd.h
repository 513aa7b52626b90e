// The two dynamic-PCD protocols of the platform: the PCD protocol addressed by
// token number and the PI PCD protocol addressed by token space and number.
// Members are listed in their published order; only those the system calls
// carry a prototype.
#pragma once

#include "../efi_types.h"
#include "../module_interfaces.h"

MODULE_GUID(gPcdProtocolGuid);

MODULE_GUID(gEfiPcdProtocolGuid);

struct PCD_PROTOCOL {
  VOID *SetSku;
  UINT8(EFIAPI *Get8)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(UINTN TokenNumber);
  // Untyped slots still take 8 bytes each; removing one would shift every later member and make
  // calls land on the wrong function.
  VOID *Get8Ex;
  VOID *Get16Ex;
  UINT32(EFIAPI *Get32Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  VOID *GetPtrEx;
  VOID *GetBoolEx;
  VOID *GetSizeEx;
  EFI_STATUS(EFIAPI *Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(UINTN TokenNumber, UINT64 Value);
  VOID *SetPtr;
  VOID *SetBool;
  VOID *Set8Ex;
  VOID *Set16Ex;
  EFI_STATUS(EFIAPI *Set32Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  VOID *SetPtrEx;
  VOID *SetBoolEx;
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  VOID *GetNextToken;
  VOID *GetNextTokenSpace;
};
static_assert(offsetof(PCD_PROTOCOL, Get32) == 0x18);
static_assert(offsetof(PCD_PROTOCOL, Get64) == 0x20);
static_assert(offsetof(PCD_PROTOCOL, Get8Ex) == 0x40);
// Set8 is the sixteenth slot: 15 pointers of 8 bytes come before it, which gives 0x78.
static_assert(offsetof(PCD_PROTOCOL, Set8) == 0x78);
static_assert(offsetof(PCD_PROTOCOL, Set32) == 0x88);
static_assert(offsetof(PCD_PROTOCOL, Set64) == 0x90);
static_assert(offsetof(PCD_PROTOCOL, CallbackOnSet) == 0xD8);
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);

// There are no Ex members here, so the set functions follow GetSize directly.
struct EFI_PCD_PROTOCOL {
  VOID *SetSku;
  UINT8(EFIAPI *Get8)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(const EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(const EFI_GUID *Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  VOID *SetPtr;
  VOID *SetBool;
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  VOID *GetNextToken;
  VOID *GetNextTokenSpace;
};
static_assert(offsetof(EFI_PCD_PROTOCOL, Get32) == 0x18);
static_assert(offsetof(EFI_PCD_PROTOCOL, Get64) == 0x20);
// The same offset holds Get8Ex in PCD_PROTOCOL, so mixing up the two tables would turn a read into
// a write.
static_assert(offsetof(EFI_PCD_PROTOCOL, Set8) == 0x40);
static_assert(offsetof(EFI_PCD_PROTOCOL, Set64) == 0x58);
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * 8);
