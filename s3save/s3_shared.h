// What the S3 library's sources share: the layouts of the shared record, the
// table and the SMM message, the PCDs that carry them, the level of the
// library's messages, its stop codes and the stop itself. Internal to the
// library.
#pragma once

#include "efi_system_table.h"
#include "frame/config_record.h"
#include "frame/diag/assert_stop.h"

// ---- Shared private record (by address also seen by the SMM handler) ------------
struct TarqS3LibPrivateData {
  UINT8 LockNotified;  // 1 once SMM is ready to lock
  UINT8 TableClosed;   // 1 once the table was handed to SMM
  UINT8 Reserved1[6];
  UINT64 TableHeader;  // address of the table; 0 until it is created
  UINT32 RefCount;     // 1 at creation, +1 per started instance, -1 per shutdown
  UINT8 Reserved2[4];
};
static_assert(sizeof(TarqS3LibPrivateData) == 24);
static_assert(offsetof(TarqS3LibPrivateData, LockNotified) == 0);
static_assert(offsetof(TarqS3LibPrivateData, TableClosed) == 1);
static_assert(offsetof(TarqS3LibPrivateData, TableHeader) == 8);
static_assert(offsetof(TarqS3LibPrivateData, RefCount) == 16);

// ---- The table: this header, entries from offset 48, the end marker at TableSize --
struct TarqS3LibTableHeader {
  UINT32 Signature;       // "TS3T"
  UINT32 Version;         // 1
  UINT8 Reserved[24];     // belongs to the drivers that fill the table and to SMM
  UINT64 TableSize;       // bytes before the end marker; also the marker's offset
  UINT64 NextFreeOffset;  // first byte not used by entries
};
static_assert(sizeof(TarqS3LibTableHeader) == 48);
static_assert(offsetof(TarqS3LibTableHeader, Signature) == 0);
static_assert(offsetof(TarqS3LibTableHeader, Version) == 4);
static_assert(offsetof(TarqS3LibTableHeader, Reserved) == 8);
static_assert(offsetof(TarqS3LibTableHeader, TableSize) == 32);
static_assert(offsetof(TarqS3LibTableHeader, NextFreeOffset) == 40);

constexpr UINT32 TarqS3TableSignature = 0x54335354;  // bytes 'T', 'S', '3', 'T'
constexpr UINT32 TarqS3TableVersion = 1;
constexpr UINT32 TarqS3TableEndMarker = 0x01558844;
constexpr UINT16 TableTerminator = 0xFFFF;  // written at NextFreeOffset on closing
constexpr UINT64 TarqS3MinTableSize = 0x4000;
// TarqS3LibTableCheck's answer for a damaged table.
constexpr UINT32 TarqS3TableUnsound = 7;

// ---- Dynamic PCDs ---------------------------------------------------------------------
MODULE_PCD(PcdS3LibPrivateDataAddress);
MODULE_PCD(PcdS3LibTableAddress);
MODULE_PCD(PcdS3LibTableSize);  // requested table size, a platform setting

// Address of the SMM communicate buffer, in its own token space (PI PCD protocol).
MODULE_PCD(PcdS3CommBufferAddress);
MODULE_GUID(S3CommBufferTokenSpaceGuid);

// ---- SMM hand-over --------------------------------------------------------------------
MODULE_GUID(S3TableSmmHandlerGuid);

// The communicate buffer: the SMM communicate header and a 16-byte payload.
struct S3CloseTableMessage {
  EFI_GUID HeaderGuid;   // S3TableSmmHandlerGuid
  UINT64 MessageLength;  // 16
  UINT32 Command;        // 1: the table is closed
  UINT32 Reserved;
  UINT64 PrivateData;  // address of TarqS3LibPrivateData
};
static_assert(sizeof(S3CloseTableMessage) == 40);
static_assert(offsetof(S3CloseTableMessage, HeaderGuid) == 0);
static_assert(offsetof(S3CloseTableMessage, MessageLength) == 16);
static_assert(offsetof(S3CloseTableMessage, Command) == 24);
static_assert(offsetof(S3CloseTableMessage, Reserved) == 28);
static_assert(offsetof(S3CloseTableMessage, PrivateData) == 32);

constexpr UINT64 S3CloseTableMessageLength =
    sizeof(S3CloseTableMessage) - offsetof(S3CloseTableMessage, Command);
static_assert(S3CloseTableMessageLength == 16);
constexpr UINT32 S3CloseTableCommand = 1;

// ---- Messages and stops ------------------------------------------------------------------
// The level of every message of the library.
constexpr UINTN DEBUG_S3_LIBRARY = 0x0004000000000000ULL;

// The stop code of each failed check.
constexpr UINT32 StopS3TableSignature = 0xA0725;          // table signature is not "TS3T"
constexpr UINT32 StopS3TableBoundary = 0xA0730;           // end marker missing at TableSize
constexpr UINT32 StopS3CommBufferMissing = 0xA0847;       // no SMM communicate buffer
constexpr UINT32 StopS3SmmCommunicationLookup = 0xA0861;  // SMM communication protocol lookup
constexpr UINT32 StopS3MmioConfigDisabled = 0xA0896;      // MMIO configuration base disabled
constexpr UINT32 StopS3PrivateDataAllocation = 0xA0902;   // shared record not allocated
constexpr UINT32 StopS3ScriptLockEvent = 0xA0934;         // script-lock event not created
constexpr UINT32 StopS3CloseTableEvent = 0xA0952;         // close-table event not created
constexpr UINT32 StopS3ScriptLockEventClose = 0xA1001;    // closing the script-lock event
constexpr UINT32 StopS3CloseTableEventClose = 0xA1007;    // closing the close-table event

// Raises the assertion stop when stops are switched on.
inline VOID S3AssertStop(UINT32 StopCode) {
  if (AssertStopEnabled() != 0) {
    AssertStop(StopCode);
  }
}

// Whether Holds() is true, asked again after the stop for its failure: a debug
// agent that takes over may put it right.
template <typename Condition>
BOOLEAN S3CheckHolds(UINT32 StopCode, Condition Holds) {
  if (Holds()) {
    return TRUE;
  }
  S3AssertStop(StopCode);
  return Holds();
}

// ---- Module state ------------------------------------------------------------------------
// The shared record, once this instance's start-up has found or made it.
extern TarqS3LibPrivateData *mTarqS3LibPrivateData;
