// The assertion stop: 0xDEAD on port 0xE0 and the code on port 0x80, then,
// without a debug agent, the code scrolled byte by byte across the port 0x80
// display for ever.
#include "frame/diag/assert_stop.h"

#include "frame/hardware.h"
#include "frame/timing/tsc.h"

namespace {
// 0xDEAD in bits 63:48, the code in bits 47:16, zero below.
constexpr UINT64 StopPattern(UINT32 StopCode) {
  return (UINT64{StopSignalValue} << 48) | (UINT64{StopCode} << 16);
}
static_assert(StopPattern(0xA0725) == 0xDEAD000A07250000ULL);
}  // namespace

UINT16 DebuggerProbe() { return HwDebuggerProbe(); }

VOID AssertStop(UINT32 StopCode) {
  HwIoWrite16(StopSignalPort, StopSignalValue);
  HwIoWrite32(PostCodePort, StopCode);
  if (DebuggerProbe() != 0) {
    return;  // the agent takes over; the caller goes on
  }

  UINT64 Pattern = StopPattern(StopCode);
  for (;;) {
    // Six byte steps show DE, AD, 00 and the four code bytes, most significant
    // first, in the low byte of the port.
    for (int Step = 0; Step < StopValuesPerRound; ++Step) {
      Pattern = RotateLeft64(Pattern, 8);
      HwIoWrite32(PostCodePort, static_cast<UINT32>(Pattern));
      TscWaitMicroseconds(StopDisplayMicroseconds);
    }
    Pattern = RotateLeft64(Pattern, 16);  // back at its starting value
  }
}
