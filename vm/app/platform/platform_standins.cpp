// The platform pieces the board's firmware provides to the driver before the
// host PCI bus driver runs: the debug-print protocol and SMM communication.
// The test application installs them before it starts the driver; the board
// platform companion (vm/companion/) links the same code and installs them
// at boot, when the DXE core dispatches the driver from flash.
#include "standins.h"

#include "interpose.h"
#include "pcd_standin.h"
#include "protocol/smm_communication.h"
#include "testkit/uefi_print.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"

EFI_HANDLE NewHandleWith(const EFI_GUID *Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status =
      mBs->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
  if (EFI_ERROR(Status)) {
    AbortRun("installing %g: %a", Guid, StatusName(Status));
  }
  return Handle;
}

// ---- Debug output ------------------------------------------------------------------------------
EFI_STATUS EFIAPI DebugPrintStandIn(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Text[400];
  UINTN Length = UefiFormatV(Text, sizeof(Text), Format, Marker);
  if (Length != 0 && Text[Length - 1] == '\n') {
    Text[--Length] = 0;
  } else {
    Fail("driver message without a closing newline: \"%a\"", Text);
  }
  // One console line per line of the message.
  CHAR8 *Line = Text;
  for (UINTN Index = 0;; ++Index) {
    if (Text[Index] == '\n' || Text[Index] == 0) {
      const BOOLEAN End = Text[Index] == 0;
      Text[Index] = 0;
      PrintLine("driver 0x%lx: %a", ErrorLevel, Line);
      if (End) {
        break;
      }
      Line = Text + Index + 1;
    }
  }
  return EFI_SUCCESS;
}

namespace {
DebugPrintInterface mDebugPrint = {DebugPrintStandIn};

// ---- SMM communication
// ------------------------------------------------------------------------------
HandOverSeen mHandOver;
UINT8 *mCommBuffer;

// The record and table as the SMM handler finds them, read only through
// addresses that are the driver's own pool blocks of the right size.
VOID ReadSharedState(UINT64 RecordAddress) {
  UINT64 PcdRecord = 0;
  ReadPcd(nullptr, PcdS3PrivateData, &PcdRecord);
  const DriverBlock *Record = FindDriverBlock(reinterpret_cast<VOID *>(RecordAddress));
  if (RecordAddress == 0 || RecordAddress != PcdRecord || Record == nullptr ||
      Record->FreedAt != 0 || Record->Size < S3PrivateDataSize) {
    return;
  }
  mHandOver.RecordRead = TRUE;
  CopyBytes(mHandOver.Record, Record->Address, S3PrivateDataSize);
  const UINT64 TableAddress = ReadAt<UINT64>(Record->Address, 8);
  const DriverBlock *Table = FindDriverBlock(reinterpret_cast<VOID *>(TableAddress));
  if (Table == nullptr || Table->FreedAt != 0 || Table->Size < S3TableHeaderSize) {
    return;
  }
  CopyBytes(mHandOver.TableHeader, Table->Address, S3TableHeaderSize);
  const UINT64 TableSize = ReadAt<UINT64>(Table->Address, 32);
  const UINT64 NextFree = ReadAt<UINT64>(Table->Address, 40);
  if (TableSize > Table->Size - 4 || NextFree > Table->Size - 2) {
    return;
  }
  mHandOver.TableRead = TRUE;
  mHandOver.Terminator = ReadAt<UINT16>(Table->Address, NextFree);
  mHandOver.EndMarker = ReadAt<UINT32>(Table->Address, TableSize);
}

EFI_SMM_COMMUNICATION_PROTOCOL mSmmCommunication;

// What the SMM handler finds at a Communicate call; TRUE for the first call,
// the one that is kept.
BOOLEAN NoteCommunicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                        UINTN *CommSize) {
  Happened("SMM Communicate(size %ld)", CommSize != nullptr ? *CommSize : 0);
  if (This != &mSmmCommunication) {
    Fail("Communicate called with another This");
  }
  if (++mHandOver.Calls > 1) {
    return FALSE;  // only the first message is kept
  }
  mHandOver.Serial = NextSerial();
  mHandOver.SizeGiven = CommSize != nullptr ? *CommSize : 0;
  mHandOver.BufferIsPcd = CommBuffer == mCommBuffer && CommBuffer != nullptr;
  if (mHandOver.BufferIsPcd) {
    CopyBytes(mHandOver.Message, CommBuffer, S3MessageSize);
    ReadSharedState(ReadAt<UINT64>(mHandOver.Message, 32));
  }
  return TRUE;
}

EFI_STATUS EFIAPI CommunicateStandIn(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                     UINTN *CommSize) {
  if (NoteCommunicate(This, CommBuffer, CommSize)) {
    mHandOver.Answer = EFI_SUCCESS;
    mHandOver.SizeAfter = CommSize != nullptr ? *CommSize : 0;
  }
  return EFI_SUCCESS;
}

// The firmware's own SMM communication, reached through a view that notes the
// message as the handler finds it and what the firmware answered.
EFI_SMM_COMMUNICATION_PROTOCOL *mFirmwareSmm;
EFI_STATUS EFIAPI CommunicateThroughFirmware(const EFI_SMM_COMMUNICATION_PROTOCOL *This,
                                             VOID *CommBuffer, UINTN *CommSize) {
  const BOOLEAN First = NoteCommunicate(This, CommBuffer, CommSize);
  const EFI_STATUS Status = mFirmwareSmm->Communicate(mFirmwareSmm, CommBuffer, CommSize);
  Happened("the firmware's SMM Communicate answered %a, CommSize %ld", StatusName(Status),
           CommSize != nullptr ? *CommSize : 0);
  if (First) {
    mHandOver.ToFirmware = TRUE;
    mHandOver.Answer = Status;
    mHandOver.SizeAfter = CommSize != nullptr ? *CommSize : 0;
  }
  return Status;
}
}  // namespace

VOID InstallDebugOutput() { NewHandleWith(&DebugPrintGuid, &mDebugPrint); }

VOID InstallSmmCommunication(UINT8 *CommBuffer) {
  mCommBuffer = CommBuffer;
  mSmmCommunication.Communicate = CommunicateStandIn;
  NewHandleWith(&gEfiSmmCommunicationProtocolGuid, &mSmmCommunication);
  // A firmware with an SMM communication protocol of its own lists it first.
  DecideForDriver(&gEfiSmmCommunicationProtocolGuid, &mSmmCommunication);
}

VOID OfferFirmwareSmmCommunication(EFI_SMM_COMMUNICATION_PROTOCOL *Firmware, UINT8 *CommBuffer) {
  mCommBuffer = CommBuffer;
  mFirmwareSmm = Firmware;
  mSmmCommunication.Communicate = CommunicateThroughFirmware;
  DecideForDriver(&gEfiSmmCommunicationProtocolGuid, &mSmmCommunication);
}

const HandOverSeen &HandOver() { return mHandOver; }

VOID AdoptHandOver(const HandOverSeen &Seen) { mHandOver = Seen; }

VOID ForgetHandOver() { mHandOver = {}; }
