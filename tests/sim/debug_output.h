// The platform's debug-print protocol: formats each message in UEFI print
// style and keeps it with its error level.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "frame/debug_print_protocol.h"

namespace sim {

// One message with its level; compares and prints as a value in tests.
struct DebugMessage {
  UINTN Level;
  std::string Text;
  bool operator==(const DebugMessage &Other) const {
    return Level == Other.Level && Text == Other.Text;
  }
};
inline std::ostream &operator<<(std::ostream &Out, const DebugMessage &Value) {
  return Out << "{0x" << std::hex << Value.Level << std::dec << ", \"" << Value.Text << "\"}";
}

// The UEFI print formatter of testkit/uefi_print.h, as a string.
std::string FormatUefi(const char *Format, VA_LIST Marker);
// A status as %r shows it ("Not Found"), or NULL.
const char *StatusName(EFI_STATUS Status);

class DebugOutput {
 public:
  DebugOutput();
  DebugPrintProtocol *Protocol() { return &protocol_; }
  const std::vector<DebugMessage> &Messages() const { return messages_; }
  std::vector<std::string> Texts() const;
  void Clear() { messages_.clear(); }
  // Echo every message to stderr as it arrives (for debugging a test).
  bool Echo = false;

  EFI_STATUS Print(UINTN Level, const char *Format, VA_LIST Marker);

 private:
  DebugPrintProtocol protocol_{};
  std::vector<DebugMessage> messages_;
};

}  // namespace sim
