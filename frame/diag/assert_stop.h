// The assertion stop: a failed internal check shows its code on the POST-code
// ports and halts, unless an external debug agent takes over.
#pragma once

#include "efi_types.h"

// Codes shown on port 0x80, one per failed check. All carry 0x000A in their
// upper 16 bits.
constexpr UINT32 StopS3TableSignature = 0xA0725;         // table signature is not "TS3T"
constexpr UINT32 StopS3TableBoundary = 0xA0730;          // end marker missing at TableSize
constexpr UINT32 StopS3CommBufferMissing = 0xA0847;      // no SMM communicate buffer
constexpr UINT32 StopS3SmmCommunicationLookup = 0xA0861; // SMM communication protocol lookup
constexpr UINT32 StopS3MmioConfigDisabled = 0xA0896;     // MMIO configuration base disabled
constexpr UINT32 StopS3PrivateDataAllocation = 0xA0902;  // shared record not allocated
constexpr UINT32 StopS3ScriptLockEvent = 0xA0934;        // script-lock event not created
constexpr UINT32 StopS3CloseTableEvent = 0xA0952;        // close-table event not created
constexpr UINT32 StopS3ScriptLockEventClose = 0xA1001;   // closing the script-lock event
constexpr UINT32 StopS3CloseTableEventClose = 0xA1007;   // closing the close-table event

constexpr UINT16 StopSignalPort = 0xE0;
constexpr UINT16 StopSignalValue = 0xDEAD;
constexpr UINT16 PostCodePort = 0x80;

// Each value of the endless round stays on port 0x80 this long.
constexpr UINT64 StopDisplayMicroseconds = 2500000;
constexpr int StopValuesPerRound = 6;

// Asks the debug agent whether it takes over: non-zero means it does.
UINT16 DebuggerProbe();

// Raises the stop. Callers test AssertStopEnabled() first. Returns only when
// a debug agent answers the probe.
VOID AssertStop(UINT32 StopCode);
