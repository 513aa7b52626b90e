// The 27-byte configuration record built at start-up. Its byte 5,
// AssertStopEnabled, is 1 exactly when both PCD protocols were found, and
// switches the assertion stop on; the other bytes hold the board's fixed
// values and two PCD words, and are read by nothing.
#pragma once

#include "efi_types.h"
#include "module_interfaces.h"

constexpr UINTN ConfigRecordSize = 27;
constexpr UINTN AssertStopEnabledOffset = 5;
MODULE_PCD(PcdConfigWordA);  // bytes 17..20 of the record
MODULE_PCD(PcdConfigWordB);  // bytes 21..24 of the record

// The level of the constructor's messages about a missing PCD protocol.
constexpr UINTN DEBUG_CONFIG_LOOKUP = 0x80000000ULL;

extern UINT8 ConfigRecord[ConfigRecordSize];

// Reads byte 5 of the record; answers 1 when the assertion stop is on, else 0.
inline UINT8 AssertStopEnabled() { return ConfigRecord[AssertStopEnabledOffset]; }

// Start-up step: zeroes the record, then fills it when both PCD protocols are
// there (reporting the first one missing).
VOID TarqCfgPcdBufLibDxeConstructor();
