/*
 * Answers the two PCD protocols from in-memory maps, so that a driver reads and writes tokens as
 * it would on a board. A call through either protocol table enters a small free function, which
 * finds the current firmware's store and passes on the operation name and a mask for the width.
 * The store looks the token up, cuts the value to the mask and logs the access. An access to an
 * undefined token fails the test but still returns, so the run goes on.
 */
#include "sim/pcd_store.h"

#include <gtest/gtest.h>

#include "sim/firmware.h"

namespace sim {

namespace {
// One mask for each access width, applied to what is read as well as to what is stored.
constexpr UINT64 k8 = 0xFF, k16 = 0xFFFF, k32 = 0xFFFFFFFF, k64 = ~0ULL;

// The protocol functions get no This pointer, so the store is looked up at each call. It is the
// current firmware's store, whichever object's table the caller holds.
PcdStore &Store() { return Firmware::Current().pcd; }

UINT8 EFIAPI Get8(UINTN T) { return static_cast<UINT8>(Store().Read("Get8", T, k8)); }
UINT16 EFIAPI Get16(UINTN T) { return static_cast<UINT16>(Store().Read("Get16", T, k16)); }
UINT32 EFIAPI Get32(UINTN T) { return static_cast<UINT32>(Store().Read("Get32", T, k32)); }
UINT64 EFIAPI Get64(UINTN T) { return Store().Read("Get64", T, k64); }
EFI_STATUS EFIAPI Set8(UINTN T, UINT8 V) { return Store().Write("Set8", T, V, k8); }
EFI_STATUS EFIAPI Set16(UINTN T, UINT16 V) { return Store().Write("Set16", T, V, k16); }
EFI_STATUS EFIAPI Set32(UINTN T, UINT32 V) { return Store().Write("Set32", T, V, k32); }
EFI_STATUS EFIAPI Set64(UINTN T, UINT64 V) { return Store().Write("Set64", T, V, k64); }

UINT8 EFIAPI PiGet8(const EFI_GUID *G, UINTN T) {
  return static_cast<UINT8>(Store().ReadPi("PiGet8", G, T, k8));
}
UINT16 EFIAPI PiGet16(const EFI_GUID *G, UINTN T) {
  return static_cast<UINT16>(Store().ReadPi("PiGet16", G, T, k16));
}
UINT32 EFIAPI PiGet32(const EFI_GUID *G, UINTN T) {
  return static_cast<UINT32>(Store().ReadPi("PiGet32", G, T, k32));
}
UINT64 EFIAPI PiGet64(const EFI_GUID *G, UINTN T) { return Store().ReadPi("PiGet64", G, T, k64); }
EFI_STATUS EFIAPI PiSet8(const EFI_GUID *G, UINTN T, UINT8 V) {
  return Store().WritePi("PiSet8", G, T, V, k8);
}
EFI_STATUS EFIAPI PiSet16(const EFI_GUID *G, UINTN T, UINT16 V) {
  return Store().WritePi("PiSet16", G, T, V, k16);
}
EFI_STATUS EFIAPI PiSet32(const EFI_GUID *G, UINTN T, UINT32 V) {
  return Store().WritePi("PiSet32", G, T, V, k32);
}
EFI_STATUS EFIAPI PiSet64(const EFI_GUID *G, UINTN T, UINT64 V) {
  return Store().WritePi("PiSet64", G, T, V, k64);
}
}  // namespace

PcdStore::PcdStore() {
  // The board's dynamic tokens.
  for (UINTN Token : {1419, 1420, 1610, 1636, 1637, 1638}) {
    tokens_[Token] = 0;
  }
  SetPi(kS3CommBufferTokenSpaceGuid, 0x27001, 0);

  // Members not assigned here or below stay null from the value-initialised tables.
  protocol_.Get8 = Get8;
  protocol_.Get16 = Get16;
  protocol_.Get32 = Get32;
  protocol_.Get64 = Get64;
  protocol_.Set8 = Set8;
  protocol_.Set16 = Set16;
  protocol_.Set32 = Set32;
  protocol_.Set64 = Set64;

  pi_protocol_.Get8 = PiGet8;
  pi_protocol_.Get16 = PiGet16;
  pi_protocol_.Get32 = PiGet32;
  pi_protocol_.Get64 = PiGet64;
  pi_protocol_.Set8 = PiSet8;
  pi_protocol_.Set16 = PiSet16;
  pi_protocol_.Set32 = PiSet32;
  pi_protocol_.Set64 = PiSet64;
}

// For tests: unlike Read, it neither logs nor fails on an undefined token, so 0 can also mean
// undefined. Has tells the two apart.
UINT64 PcdStore::Get(UINTN Token) const {
  auto It = tokens_.find(Token);
  return It == tokens_.end() ? 0 : It->second;
}

void PcdStore::SetPi(const EFI_GUID &Space, UINTN Token, UINT64 Value) {
  // The GUID's text serves as the key, since a map needs an ordering.
  pi_tokens_[{GuidText(Space), Token}] = Value;
}

UINT64 PcdStore::GetPi(const EFI_GUID &Space, UINTN Token) const {
  auto It = pi_tokens_.find({GuidText(Space), Token});
  return It == pi_tokens_.end() ? 0 : It->second;
}

UINT64 PcdStore::Read(const char *Op, UINTN Token, UINT64 Mask) {
  auto It = tokens_.find(Token);
  if (It == tokens_.end()) {
    ADD_FAILURE() << Op << " of PCD token " << Token << ", which the platform does not define";
    log_.push_back({Op, Token, 0});
    return 0;
  }
  log_.push_back({Op, Token, It->second & Mask});
  // The stored value keeps its full width: with 0x1234 stored, Get8 gives 0x34 and a later Get16
  // still gives 0x1234.
  return It->second & Mask;
}

EFI_STATUS PcdStore::Write(const char *Op, UINTN Token, UINT64 Value, UINT64 Mask) {
  // Logged before the lookup, so a refused write shows in the log too, with its value.
  log_.push_back({Op, Token, Value & Mask});
  // Checked first because the subscript below would otherwise define the token.
  if (tokens_.count(Token) == 0) {
    ADD_FAILURE() << Op << " of PCD token " << Token << ", which the platform does not define";
    return EFI_NOT_FOUND;
  }
  // Replaces the whole value: Set8 of 0x56 over 0x1234 leaves 0x56, not 0x1256.
  tokens_[Token] = Value & Mask;
  return EFI_SUCCESS;
}

UINT64 PcdStore::ReadPi(const char *Op, const EFI_GUID *Space, UINTN Token, UINT64 Mask) {
  auto It = pi_tokens_.find({GuidText(*Space), Token});
  if (It == pi_tokens_.end()) {
    ADD_FAILURE() << Op << " of PCD " << GuidText(*Space) << " " << Token
                  << ", which the platform does not define";
    log_.push_back({Op, Token, 0});
    return 0;
  }
  // The log entry has no token space, so equal numbers in two spaces look alike there.
  log_.push_back({Op, Token, It->second & Mask});
  return It->second & Mask;
}

EFI_STATUS PcdStore::WritePi(const char *Op, const EFI_GUID *Space, UINTN Token, UINT64 Value,
                             UINT64 Mask) {
  log_.push_back({Op, Token, Value & Mask});
  auto It = pi_tokens_.find({GuidText(*Space), Token});
  if (It == pi_tokens_.end()) {
    ADD_FAILURE() << Op << " of PCD " << GuidText(*Space) << " " << Token
                  << ", which the platform does not define";
    return EFI_NOT_FOUND;
  }
  It->second = Value & Mask;
  return EFI_SUCCESS;
}

}  // namespace sim
