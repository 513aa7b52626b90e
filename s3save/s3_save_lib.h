// The S3 save-table library. Every driver that carries it shares one private
// record and one table in runtime memory, found through dynamic PCDs: the first
// instance creates them, later ones attach and count themselves. The instance
// that owns the library events notes SMM ready-to-lock and, at ready-to-boot,
// checks and terminates the table and hands the record to the SMM handler.
#pragma once

#include "efi_system_table.h"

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
  UINT32 Signature;  // "TS3T"
  UINT32 Version;    // 1
  UINT8 Reserved[24];  // belongs to the drivers that fill the table and to SMM
  UINT64 TableSize;    // bytes before the end marker; also the marker's offset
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
constexpr UINTN PcdS3LibPrivateDataAddress = 1636;
constexpr UINTN PcdS3LibTableAddress = 1637;
constexpr UINTN PcdS3LibTableSize = 1638;  // requested table size, a platform setting

// Address of the SMM communicate buffer, in its own token space (PI PCD protocol).
constexpr UINTN PcdS3CommBufferAddress = 0x27001;
inline constexpr EFI_GUID S3CommBufferTokenSpaceGuid = {
    0x7788ADF0, 0x9788, 0x4A3F, {0x83, 0xFA, 0xCB, 0x51, 0x2E, 0x7C, 0xF8, 0xDD}};

// ---- SMM hand-over --------------------------------------------------------------------
inline constexpr EFI_GUID S3TableSmmHandlerGuid = {
    0x5C4061F0, 0xD051, 0x4F43, {0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0}};

// The communicate buffer: the SMM communicate header and a 16-byte payload.
struct S3CloseTableMessage {
  EFI_GUID HeaderGuid;   // S3TableSmmHandlerGuid
  UINT64 MessageLength;  // 16
  UINT32 Command;        // 1: the table is closed
  UINT32 Reserved;
  UINT64 PrivateData;    // address of TarqS3LibPrivateData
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

// ---- Module state ------------------------------------------------------------------------
extern TarqS3LibPrivateData *mTarqS3LibPrivateData;
// The two library events, held only by the instance that owns them.
extern EFI_EVENT mS3ScriptLockEvent;
extern EFI_EVENT mCloseTableEvent;

// ---- Start-up and shutdown -------------------------------------------------------------------
// EFI_SUCCESS, EFI_OUT_OF_RESOURCES or EFI_UNSUPPORTED.
EFI_STATUS TarqS3SaveLibConstructor();
// Closes the events this instance owns, then gives up its count. EFI_SUCCESS.
EFI_STATUS TarqS3SaveLibDestructor();

// 0 when the table behind the private record is sound, TarqS3TableUnsound
// otherwise, and for a table already handed to SMM.
UINT32 TarqS3LibTableCheck();

// ---- Library events ----------------------------------------------------------------------------
// The script-lock event, registered for SMM ready-to-lock and signalled once;
// NULL when it cannot be created.
EFI_EVENT CreateScriptLockEvent();
// The close-table event in the ready-to-boot group, stored in mCloseTableEvent.
EFI_STATUS CreateCloseTableEvent();
VOID EFIAPI S3ScriptLockCallBack(EFI_EVENT Event, VOID *Context);
VOID EFIAPI TarqS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context);
// Event half of the shutdown step.
VOID CloseS3LibraryEvents();

// ---- Shared by the library's sources ----------------------------------------------------------
// TarqS3LibTableCheck on the table at TableAddress, read from the record once
// by the caller. On 0, *NextFreeOffset is the checked offset for the terminator.
UINT32 CheckS3TableAt(UINT64 TableAddress, UINT64 *NextFreeOffset);
// Raises the assertion stop when stops are switched on.
VOID S3AssertStop(UINT32 StopCode);
// PCD access: a read without the PCD protocol gives 0, a write without it is skipped.
UINT64 S3PcdGet64(UINTN Token);
VOID S3PcdSet64(UINTN Token, UINT64 Value);
