// The assertion stop: a failed internal check shows its code on the POST-code
// ports and halts, unless an external debug agent takes over.
#pragma once

#include "efi_types.h"

// A stop code is shown on port 0x80; the codes of this driver's checks carry
// 0x000A in their upper 16 bits.
constexpr UINT16 StopSignalPort = 0xE0;
constexpr UINT16 StopSignalValue = 0xDEAD;
constexpr UINT16 PostCodePort = 0x80;

// Each value of the endless round stays on port 0x80 this long.
constexpr UINT64 StopDisplayMicroseconds = 2500000;
constexpr int StopValuesPerRound = 6;

// Asks the debug agent whether it takes over; answers non-zero when it does.
UINT16 DebuggerProbe();

// Raises the stop with StopCode (callers test AssertStopEnabled() first);
// returns only when a debug agent answers the probe.
VOID AssertStop(UINT32 StopCode);
