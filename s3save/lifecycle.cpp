// The S3 library's start-up and shutdown steps: the shared private record
// found or made, the instance counted in it, the library events taken by the
// first live instance, and the table made or attached to.
#include "s3save/s3_save_lib.h"

#include "frame/hardware.h"
#include "frame/pcd.h"
#include "frame/pool.h"
#include "frame/services.h"
#include "s3save/s3_events.h"
#include "s3save/s3_shared.h"
#include "s3save/s3_table.h"

namespace {
// TRUE once this instance's start-up step has raised RefCount, so that its
// shutdown lowers only a count it raised.
MODULE_STATE BOOLEAN mInstanceCounted;

constexpr UINT32 MmioCfgBaseMsr = 0xC0010058;
constexpr UINT64 MmioCfgBaseEnable = 1;  // bit 0

TarqS3LibPrivateData *CreatePrivateData() {
  DebugPrint(DEBUG_S3_LIBRARY, "TarqS3LibPrivateData allocation\n");
  auto *Record = static_cast<TarqS3LibPrivateData *>(
      AllocateZeroedPool(EfiRuntimeServicesData, sizeof(TarqS3LibPrivateData)));
  if (Record == nullptr) {
    S3AssertStop(StopS3PrivateDataAllocation);
    DebugPrint(DEBUG_S3_LIBRARY, "TarqS3LibPrivateData allocate fail\n");
    return nullptr;
  }
  // The block comes zeroed; the fields are written all the same, as the
  // record's first state.
  Record->LockNotified = 0;
  Record->TableClosed = 0;
  Record->TableHeader = 0;
  Record->RefCount = 1;
  PcdSet64(PcdS3LibPrivateDataAddress, reinterpret_cast<UINTN>(Record));
  return Record;
}
}  // namespace

EFI_STATUS TarqS3SaveLibConstructor() {
  const UINT64 RecordAddress = PcdGet64(PcdS3LibPrivateDataAddress);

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
  if (PcdGet64(PcdS3LibTableAddress) != 0) {
    // Another instance made the table.
    const UINT64 Table = Record->TableHeader;
    if (Table != 0) {
      AttachS3Table(Table);
    }
    return EFI_SUCCESS;
  }
  return CreateS3Table(Record);
}

// Runs at most once per load (ShutdownSequence, after the one DriverEntry):
// what it clears is not read again. An instance counted has a record.
EFI_STATUS TarqS3SaveLibDestructor() {
  CloseS3LibraryEvents();
  if (mTarqS3LibPrivateData != nullptr && mInstanceCounted) {
    mTarqS3LibPrivateData->RefCount -= 1;
    mInstanceCounted = FALSE;
  }
  return EFI_SUCCESS;
}
