// The two PCD protocols, looked up once and kept, and the dynamic PCD reads
// and writes made through them. A read without its protocol gives 0 and a
// write without it is skipped, so nothing is ever called through a missing
// interface.
#pragma once

#include "efi_types.h"
#include "protocol/pcd.h"

PCD_PROTOCOL *GetPcdProtocol();
EFI_PCD_PROTOCOL *GetPiPcdProtocol();

inline UINT32 PcdGet32(UINTN Token) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != nullptr ? Pcd->Get32(Token) : 0;
}

inline UINT64 PcdGet64(UINTN Token) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != nullptr ? Pcd->Get64(Token) : 0;
}

inline VOID PcdSet32(UINTN Token, UINT32 Value) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd != nullptr) {
    Pcd->Set32(Token, Value);
  }
}

inline VOID PcdSet64(UINTN Token, UINT64 Value) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd != nullptr) {
    Pcd->Set64(Token, Value);
  }
}

// A 64-bit PCD of the token space TokenSpace, through the PI PCD protocol.
inline UINT64 PiPcdGet64(const EFI_GUID &TokenSpace, UINTN Token) {
  EFI_PCD_PROTOCOL *Pcd = GetPiPcdProtocol();
  return Pcd != nullptr ? Pcd->Get64(&TokenSpace, Token) : 0;
}
