/*
 * Receives the driver's debug prints, formats them and stores them with their level for tests to
 * inspect. The protocol's function pointer leads to a free function, which passes the call to the
 * DebugOutput of the current Firmware.
 */
#include "sim/debug_output.h"

#include <cstdio>

#include "sim/firmware.h"
#include "testkit/uefi_print.h"

namespace sim {

namespace {
EFI_STATUS EFIAPI PrintTrampoline(UINTN Level, const CHAR8 *Format, VA_LIST Marker) {
  // The call carries no interface pointer, so the object is found through the current Firmware,
  // which must exist by then.
  return Firmware::Current().debug.Print(Level, Format, Marker);
}
}  // namespace

const char *StatusName(EFI_STATUS Status) { return UefiStatusText(Status); }

std::string FormatUefi(const char *Format, VA_LIST Marker) {
  // Driver messages are a line or two; a longer one is cut, not overrun.
  char Text[4096];
  const UINTN Length = UefiFormatV(Text, sizeof(Text), Format, Marker);
  return std::string(Text, Length);
}

DebugOutput::DebugOutput() { protocol_.Print = PrintTrampoline; }

EFI_STATUS DebugOutput::Print(UINTN Level, const char *Format, VA_LIST Marker) {
  std::string Text = FormatUefi(Format, Marker);
  if (Echo) {
    std::fprintf(stderr, "[debug %llx] %s", static_cast<unsigned long long>(Level), Text.c_str());
  }
  // Moves Text away, so the echo has to come first.
  messages_.push_back({Level, std::move(Text)});
  return EFI_SUCCESS;
}

std::vector<std::string> DebugOutput::Texts() const {
  std::vector<std::string> Out;
  for (const auto &Message : messages_) {
    Out.push_back(Message.Text);
  }
  return Out;
}

}  // namespace sim
