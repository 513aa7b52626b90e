// The platform's dynamic PCD database behind both PCD protocols: a token store
// addressed by number (PCD protocol) and by token space and number (PI PCD
// protocol), with a log of every Get and Set.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/pcd.h"

namespace sim {

// Token space of the S3 communication buffer PCD.
inline constexpr EFI_GUID kS3CommBufferTokenSpaceGuid = {
    0x7788ADF0, 0x9788, 0x4A3F, {0x83, 0xFA, 0xCB, 0x51, 0x2E, 0x7C, 0xF8, 0xDD}};

struct PcdAccess {
  std::string Op;  // "Get32", "Set64", "PiGet64", ...
  UINTN Token;
  UINT64 Value;
};

class PcdStore {
 public:
  PcdStore();

  PCD_PROTOCOL *Protocol() { return &protocol_; }
  EFI_PCD_PROTOCOL *PiProtocol() { return &pi_protocol_; }

  // Defines or changes a token. The board's tokens exist from the start with
  // value 0; reading a token that was never defined fails the test.
  void Set(UINTN Token, UINT64 Value) { tokens_[Token] = Value; }
  UINT64 Get(UINTN Token) const;
  bool Has(UINTN Token) const { return tokens_.count(Token) != 0; }
  void SetPi(const EFI_GUID &Space, UINTN Token, UINT64 Value);
  UINT64 GetPi(const EFI_GUID &Space, UINTN Token) const;

  const std::vector<PcdAccess> &Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  // Members behind the EFIAPI trampolines.
  UINT64 Read(const char *Op, UINTN Token, UINT64 Mask);
  EFI_STATUS Write(const char *Op, UINTN Token, UINT64 Value, UINT64 Mask);
  UINT64 ReadPi(const char *Op, const EFI_GUID *Space, UINTN Token, UINT64 Mask);
  EFI_STATUS WritePi(const char *Op, const EFI_GUID *Space, UINTN Token, UINT64 Value, UINT64 Mask);

 private:
  std::map<UINTN, UINT64> tokens_;
  std::map<std::pair<std::string, UINTN>, UINT64> pi_tokens_;
  std::vector<PcdAccess> log_;
  PCD_PROTOCOL protocol_{};
  EFI_PCD_PROTOCOL pi_protocol_{};
};

}  // namespace sim
