// The S3 library's table: made at start-up by the first instance (or attached
// to by later ones), checked before it is closed, and at ready-to-boot
// terminated, handed to the SMM handler with the shared record and freed.
#include "s3save/s3_table.h"

#include "frame/memory.h"
#include "frame/pcd.h"
#include "frame/pool.h"
#include "frame/services.h"
#include "protocol/smm_communication.h"

MODULE_STATE TarqS3LibPrivateData *mTarqS3LibPrivateData;

namespace {
// The table this instance made or attached to, and its size then. PCD 1638 is
// a dynamic platform setting that may change after the table was made: only
// this size tells how large the table's block is.
MODULE_STATE UINT64 mKnownTable;
MODULE_STATE UINT64 mKnownTableSize;

constexpr UINT64 MaxTableSize = ~UINT64{0} - sizeof(UINT32);  // block size must not wrap

// The size this library gives a table: the platform's request, at least 0x4000.
UINT64 RequestedTableSize() {
  const UINT64 Requested = PcdGet64(PcdS3LibTableSize);
  // (A request of exactly the floor is the floor either way.)
  return Requested < TarqS3MinTableSize ? TarqS3MinTableSize : Requested;
}

const TarqS3LibTableHeader *HeaderAt(UINT64 Table) {
  return reinterpret_cast<const TarqS3LibTableHeader *>(static_cast<UINTN>(Table));
}

BOOLEAN SignatureHolds(const UINT8 *Table) {
  return reinterpret_cast<const TarqS3LibTableHeader *>(Table)->Signature == TarqS3TableSignature;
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
  // (Next at Size is refused by the room test as well.)
  if (Next < sizeof(TarqS3LibTableHeader) || Next > Size || Size - Next < sizeof(TableTerminator)) {
    return FALSE;
  }
  if (ReadUnaligned32(Table + Size) != TarqS3TableEndMarker) {
    return FALSE;
  }
  *CheckedNext = Next;
  return TRUE;
}

// Writes the 40-byte message, reserved bytes zero. The buffer may lie at any
// alignment, so the message is built here, every field given, and copied.
VOID FillCloseTableMessage(VOID *Buffer, const TarqS3LibPrivateData *Record) {
  const S3CloseTableMessage Message = {S3TableSmmHandlerGuid, S3CloseTableMessageLength,
                                       S3CloseTableCommand, 0, reinterpret_cast<UINTN>(Record)};
  CopyBuffer(Buffer, &Message, sizeof(Message));
}
}  // namespace

// A table another instance made: its size is the header's TableSize as read
// now, trusted no further than the largest table this library makes. A header
// beyond that names no size, and the table never passes the check.
VOID AttachS3Table(UINT64 Table) {
  const UINT64 Size = HeaderAt(Table)->TableSize;
  mKnownTable = Table;
  mKnownTableSize = Size <= MinValue(RequestedTableSize(), MaxTableSize) ? Size : 0;
}

EFI_STATUS CreateS3Table(TarqS3LibPrivateData *Record) {
  const UINT64 Size = RequestedTableSize();
  DebugPrint(DEBUG_S3_LIBRARY, "TarqS3LibTableHeader buffer size = 0x%x\n", Size);

  // (No pool holds a block of MaxTableSize + 4 bytes either.)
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
  PcdSet64(PcdS3LibTableAddress, reinterpret_cast<UINTN>(Table));
  Record->TableHeader = reinterpret_cast<UINTN>(Table);

  auto *Header = reinterpret_cast<TarqS3LibTableHeader *>(Table);
  Header->Signature = TarqS3TableSignature;
  Header->Version = TarqS3TableVersion;
  Header->TableSize = Size;
  Header->NextFreeOffset = sizeof(TarqS3LibTableHeader);
  WriteUnaligned32(Table + Size, TarqS3TableEndMarker);
  mKnownTable = reinterpret_cast<UINTN>(Table);
  mKnownTableSize = Size;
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
    AttachS3Table(TableAddress);  // met here for the first time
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

VOID HandOverS3Table() {
  // The record is shared with other drivers: each of its values, and each
  // of the table's, is read once, and only the checked ones are used.
  TarqS3LibPrivateData *Record = mTarqS3LibPrivateData;
  if (Record != nullptr && Record->TableClosed == 1) {
    return;  // handed over before: the table is gone
  }
  const UINT64 TableAddress = Record != nullptr ? Record->TableHeader : 0;
  if (TableAddress == 0) {
    DebugPrint(DEBUG_S3_LIBRARY, "mTarqS3LibPrivateData is NULL\n");
    return;
  }
  UINT64 NextFreeOffset = 0;
  if (CheckS3TableAt(TableAddress, &NextFreeOffset) != 0) {
    return;  // the table stays allocated and open
  }

  UINT8 *Table = reinterpret_cast<UINT8 *>(static_cast<UINTN>(TableAddress));
  WriteUnaligned16(Table + NextFreeOffset, TableTerminator);

  const UINT64 BufferAddress = PiPcdGet64(S3CommBufferTokenSpaceGuid, PcdS3CommBufferAddress);
  if (BufferAddress == 0) {
    S3AssertStop(StopS3CommBufferMissing);
    return;
  }
  VOID *Buffer = reinterpret_cast<VOID *>(static_cast<UINTN>(BufferAddress));
  FillCloseTableMessage(Buffer, Record);

  VOID *Interface = nullptr;
  if (mBootServices->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, nullptr, &Interface) !=
      EFI_SUCCESS) {
    S3AssertStop(StopS3SmmCommunicationLookup);
  }
  if (Interface == nullptr) {
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3SaveLib locate SmmCommunicationProtocol fail \n");
    return;
  }
  auto *Smm = static_cast<EFI_SMM_COMMUNICATION_PROTOCOL *>(Interface);
  UINTN Size = sizeof(S3CloseTableMessage);
  Smm->Communicate(Smm, Buffer, &Size);  // the handler takes what it needs during the call

  Record->TableClosed = 1;
  FreePool(Table);
}
