// The shared private record and table of the S3 save-table library: creation
// or attachment at start-up, the instance count, and the table's integrity
// check before it is closed.
#include "frame/diag/assert_stop.h"
#include "frame/frame.h"
#include "frame/hardware.h"
#include "s3save/s3_save_lib.h"

MODULE_STATE TarqS3LibPrivateData *mTarqS3LibPrivateData;

namespace {
// TRUE once this instance's start-up step has raised RefCount, so that its
// shutdown lowers only a count it raised.
MODULE_STATE BOOLEAN mInstanceCounted;

// The table this instance made or attached to, and its size then. PCD 1638 is
// a dynamic platform setting that may change after the table was made: only
// this size tells how large the table's block is.
MODULE_STATE UINT64 mKnownTable;
MODULE_STATE UINT64 mKnownTableSize;

constexpr UINT32 MmioCfgBaseMsr = 0xC0010058;
constexpr UINT64 MmioCfgBaseEnable = 1;  // bit 0

constexpr UINT64 MaxTableSize = ~UINT64{0} - sizeof(UINT32);  // block size must not wrap

template <typename Condition> BOOLEAN S3CheckHolds(UINT32 StopCode, Condition Holds) {
  if (Holds()) {
    return TRUE;
  }
  S3AssertStop(StopCode);  // a debug agent that takes over may put it right
  return Holds();
}

UINT32 ReadUint32(const UINT8 *At) {
  UINT32 Value;
  CopyBuffer(&Value, At, sizeof(Value));
  return Value;
}

// The size this library gives a table: the platform's request, at least 0x4000.
UINT64 RequestedTableSize() {
  const UINT64 Requested = S3PcdGet64(PcdS3LibTableSize);
  return Requested < TarqS3MinTableSize ? TarqS3MinTableSize : Requested;
}

const TarqS3LibTableHeader *HeaderAt(UINT64 Table) {
  return reinterpret_cast<const TarqS3LibTableHeader *>(static_cast<UINTN>(Table));
}

// A table another instance made: its size is the header's TableSize as read
// now, trusted no further than the largest table this library makes. A header
// beyond that names no size, and the table never passes the check.
VOID AttachTable(UINT64 Table) {
  const UINT64 Size = HeaderAt(Table)->TableSize;
  mKnownTable = Table;
  mKnownTableSize = Size <= MinValue(RequestedTableSize(), MaxTableSize) ? Size : 0;
}

TarqS3LibPrivateData *CreatePrivateData() {
  DebugPrint(DEBUG_S3_LIBRARY, "TarqS3LibPrivateData allocation\n");
  auto *Record = static_cast<TarqS3LibPrivateData *>(
      AllocateZeroedPool(EfiRuntimeServicesData, sizeof(TarqS3LibPrivateData)));
  if (Record == nullptr) {
    S3AssertStop(StopS3PrivateDataAllocation);
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3LibPrivateData allocate fail\n");
    return nullptr;
  }
  Record->LockNotified = 0;
  Record->TableClosed = 0;
  Record->TableHeader = 0;
  Record->RefCount = 1;
  S3PcdSet64(PcdS3LibPrivateDataAddress, reinterpret_cast<UINTN>(Record));
  return Record;
}

// This instance becomes the owner of both library events.
EFI_STATUS TakeLibraryEvents() {
  DebugPrint(DEBUG_S3_LIBRARY, "Create mS3ScriptLockEvent & mCloseTableEvent.\n");
  mS3ScriptLockEvent = CreateScriptLockEvent();
  if (!S3CheckHolds(StopS3ScriptLockEvent, [] { return mS3ScriptLockEvent != nullptr; })) {
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3SaveLib create BootScriptLock Event fail\n");
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(CreateCloseTableEvent())) {
    S3AssertStop(StopS3CloseTableEvent);
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3SaveLib create CloseTable Event fail\n");
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CreateTable(TarqS3LibPrivateData *Record) {
  const UINT64 Size = RequestedTableSize();
  DebugPrint(DEBUG_S3_LIBRARY, "TarqS3LibTableHeader buffer size = 0x%x\n", Size);

  UINT8 *Table = nullptr;
  if (Size <= MaxTableSize) {
    Table = static_cast<UINT8 *>(
        AllocateZeroedPool(EfiRuntimeServicesData, Size + sizeof(TarqS3TableEndMarker)));
  }
  if (Table == nullptr) {
    // Nothing is published: a later instance finds no table and tries again.
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3LibTableHeader allocate fail\n");
    return EFI_OUT_OF_RESOURCES;
  }
  S3PcdSet64(PcdS3LibTableAddress, reinterpret_cast<UINTN>(Table));
  Record->TableHeader = reinterpret_cast<UINTN>(Table);

  auto *Header = reinterpret_cast<TarqS3LibTableHeader *>(Table);
  Header->Signature = TarqS3TableSignature;
  Header->Version = TarqS3TableVersion;
  Header->TableSize = Size;
  Header->NextFreeOffset = sizeof(TarqS3LibTableHeader);
  CopyBuffer(Table + Size, &TarqS3TableEndMarker, sizeof(TarqS3TableEndMarker));
  mKnownTable = reinterpret_cast<UINTN>(Table);
  mKnownTableSize = Size;
  return EFI_SUCCESS;
}

BOOLEAN SignatureHolds(const UINT8 *Table) {
  return reinterpret_cast<const TarqS3LibTableHeader *>(Table)->Signature ==
         TarqS3TableSignature;
}

// The end marker sits at TableSize, which is trusted no further than the size
// the table had when this instance made it or attached to it. NextFreeOffset
// must lie in the entries, between the header and the end marker, with room
// for the terminator written there on closing: one pointing into the header
// or onto the marker would have the terminator overwrite what the SMM handler
// reads the table by. Each field is read once; on success *CheckedNext is the
// NextFreeOffset that passed.
BOOLEAN BoundaryHolds(const UINT8 *Table, UINT64 *CheckedNext) {
  const auto *Header = reinterpret_cast<const TarqS3LibTableHeader *>(Table);
  const UINT64 Size = Header->TableSize;
  const UINT64 Next = Header->NextFreeOffset;
  if (Size > mKnownTableSize) {
    return FALSE;
  }
  if (Next < sizeof(TarqS3LibTableHeader) || Next > Size ||
      Size - Next < sizeof(TableTerminator)) {
    return FALSE;
  }
  if (ReadUint32(Table + Size) != TarqS3TableEndMarker) {
    return FALSE;
  }
  *CheckedNext = Next;
  return TRUE;
}
}  // namespace

VOID S3AssertStop(UINT32 StopCode) {
  if (AssertStopEnabled() != 0) {
    AssertStop(StopCode);
  }
}

UINT64 S3PcdGet64(UINTN Token) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != nullptr ? Pcd->Get64(Token) : 0;
}

VOID S3PcdSet64(UINTN Token, UINT64 Value) {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd != nullptr) {
    Pcd->Set64(Token, Value);
  }
}

EFI_STATUS TarqS3SaveLibConstructor() {
  const UINT64 RecordAddress = S3PcdGet64(PcdS3LibPrivateDataAddress);

  if ((HwReadMsr(MmioCfgBaseMsr) & MmioCfgBaseEnable) == 0) {
    S3AssertStop(StopS3MmioConfigDisabled);
  }

  auto *Record = reinterpret_cast<TarqS3LibPrivateData *>(static_cast<UINTN>(RecordAddress));
  if (Record == nullptr) {
    Record = CreatePrivateData();
    if (Record == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  mTarqS3LibPrivateData = Record;

  // A count of exactly 1 means no live instance owns the events.
  if (Record->RefCount == 1) {
    const EFI_STATUS Status = TakeLibraryEvents();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Record->RefCount += 1;
  mInstanceCounted = TRUE;

  // A table handed to SMM is gone, though the record and PCD 1637 still hold
  // its address: a driver that starts after ready-to-boot makes no table and
  // uses none.
  if (Record->TableClosed == 1) {
    return EFI_SUCCESS;
  }
  if (S3PcdGet64(PcdS3LibTableAddress) != 0) {
    // Another instance made the table.
    const UINT64 Table = Record->TableHeader;
    if (Table != 0) {
      AttachTable(Table);
    }
    return EFI_SUCCESS;
  }
  return CreateTable(Record);
}

EFI_STATUS TarqS3SaveLibDestructor() {
  CloseS3LibraryEvents();
  if (mTarqS3LibPrivateData != nullptr && mInstanceCounted) {
    mTarqS3LibPrivateData->RefCount -= 1;
    mInstanceCounted = FALSE;
  }
  return EFI_SUCCESS;
}

UINT32 TarqS3LibTableCheck() {
  const TarqS3LibPrivateData *Record = mTarqS3LibPrivateData;
  if (Record == nullptr || Record->TableClosed == 1) {
    return TarqS3TableUnsound;  // no table, or one handed over and gone
  }
  const UINT64 Table = Record->TableHeader;
  if (Table == 0) {
    return TarqS3TableUnsound;
  }
  UINT64 NextFreeOffset = 0;
  return CheckS3TableAt(Table, &NextFreeOffset);
}

UINT32 CheckS3TableAt(UINT64 TableAddress, UINT64 *NextFreeOffset) {
  if (TableAddress != mKnownTable) {
    AttachTable(TableAddress);  // met here for the first time
  }
  const auto *Table = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(TableAddress));

  if (!S3CheckHolds(StopS3TableSignature, [Table] { return SignatureHolds(Table); })) {
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3Lib table Signature check fail\n");
    return TarqS3TableUnsound;
  }
  UINT64 Next = 0;
  if (!S3CheckHolds(StopS3TableBoundary, [Table, &Next] { return BoundaryHolds(Table, &Next); })) {
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3Lib table boundary check fail\n");
    return TarqS3TableUnsound;
  }
  *NextFreeOffset = Next;
  return 0;
}
