// The two PCD protocols, looked up once and kept, and the dynamic PCD reads
// and writes made through them. A read without its protocol gives 0 and a
// write without it is skipped, so nothing is ever called through a missing
// interface.
#pragma once

#include "efi_types.h"
#include "protocol/pcd.h"

// Looks the PCD protocol up until found, then keeps it; answers it, or NULL
// while the firmware has none.
PCD_PROTOCOL *GetPcdProtocol();
// Looks the PI PCD protocol up until found, then keeps it; answers it, or
// NULL while the firmware has none.
EFI_PCD_PROTOCOL *GetPiPcdProtocol();

// Reads the 32-bit PCD Token; answers its value, 0 without the protocol.
inline UINT32 PcdGet32(UINTN Token) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != nullptr ? Pcd->Get32(Token) : 0;
}

// Reads the 64-bit PCD Token; answers its value, 0 without the protocol.
inline UINT64 PcdGet64(UINTN Token) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != nullptr ? Pcd->Get64(Token) : 0;
}

// Writes Value to the 32-bit PCD Token; skipped without the protocol.
inline VOID PcdSet32(UINTN Token, UINT32 Value) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd != nullptr) {
    Pcd->Set32(Token, Value);
  }
}

// Writes Value to the 64-bit PCD Token; skipped without the protocol.
inline VOID PcdSet64(UINTN Token, UINT64 Value) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd != nullptr) {
    Pcd->Set64(Token, Value);
  }
}

// Reads the 64-bit PCD Token of the token space TokenSpace through the PI PCD
// protocol; answers its value, 0 without the protocol.
inline UINT64 PiPcdGet64(const EFI_GUID &TokenSpace, UINTN Token) {
  EFI_PCD_PROTOCOL *Pcd = GetPiPcdProtocol();
  return Pcd != nullptr ? Pcd->Get64(&TokenSpace, Token) : 0;
}
