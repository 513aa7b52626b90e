// The protocol that stands for "the board's platform is in place" in the
// QEMU harness. Only the harness installs it: the test application before it
// has the VM firmware dispatch the test-only driver from a volume, the
// board-platform companion driver once its stand-ins are in place. The
// test-only driver's dependency expression names it beside the driver's own,
// so that the firmware's dispatcher never starts that driver before the
// harness stands between it and the firmware. The GUID is the build's
// (BOARD_PLATFORM_READY_GUID in vm/vm.cmake, the one place it is written).
#pragma once

#include "efi_types.h"

namespace platform_ready {

constexpr UINT8 HexValue(char Digit) {
  return static_cast<UINT8>(Digit <= '9' ? Digit - '0' : (Digit | 0x20) - 'a' + 10);
}

// The 8-4-4-4-12 text form, read at compile time.
constexpr UINT64 HexField(const char *Text, int From, int Digits) {
  UINT64 Value = 0;
  for (int Index = 0; Index < Digits; ++Index) {
    Value = Value << 4 | HexValue(Text[From + Index]);
  }
  return Value;
}

constexpr EFI_GUID GuidFromText(const char *Text) {
  EFI_GUID Guid{static_cast<UINT32>(HexField(Text, 0, 8)),
                static_cast<UINT16>(HexField(Text, 9, 4)),
                static_cast<UINT16>(HexField(Text, 14, 4)),
                {}};
  constexpr int Bytes[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int Index = 0; Index < 8; ++Index) {
    Guid.Data4[Index] = static_cast<UINT8>(HexField(Text, Bytes[Index], 2));
  }
  return Guid;
}

static_assert(sizeof(BOARD_PLATFORM_READY_GUID) == 37, "BOARD_PLATFORM_READY_GUID: 8-4-4-4-12");

}  // namespace platform_ready

inline constexpr EFI_GUID BoardPlatformReadyGuid =
    platform_ready::GuidFromText(BOARD_PLATFORM_READY_GUID);
