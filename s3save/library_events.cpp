// The S3 library's two events: the script-lock event notes SMM ready-to-lock
// in the shared record; the close-table event, at ready-to-boot, checks and
// terminates the table, hands the record to the SMM handler and frees the table.
#include "frame/diag/assert_stop.h"
#include "frame/frame.h"
#include "protocol/smm_communication.h"
#include "s3save/s3_save_lib.h"

MODULE_STATE EFI_EVENT mS3ScriptLockEvent;
MODULE_STATE EFI_EVENT mCloseTableEvent;

namespace {
// Set when a notify function has closed its own event, so that shutdown does
// not close it again. The script-lock callback may do so while its event is
// still being created, before mS3ScriptLockEvent holds it.
MODULE_STATE BOOLEAN mS3ScriptLockEventClosed;
MODULE_STATE BOOLEAN mCloseTableEventClosed;

// Closes the event a notify function was called for, when one is given.
VOID CloseOwnEvent(EFI_EVENT Event, BOOLEAN *Closed) {
  if (Event != nullptr && mBootServices->CloseEvent(Event) == EFI_SUCCESS) {
    *Closed = TRUE;
  }
}

VOID WriteUint16(UINT8 *At, UINT16 Value) { CopyBuffer(At, &Value, sizeof(Value)); }

UINT64 CommBufferAddress() {
  EFI_PCD_PROTOCOL *Pcd = GetPiPcdProtocol();
  return Pcd != nullptr ? Pcd->Get64(&S3CommBufferTokenSpaceGuid, PcdS3CommBufferAddress) : 0;
}

// Writes the 40-byte message, reserved bytes zero. The buffer may lie at any
// alignment, so the message is built here and copied.
VOID FillCloseTableMessage(VOID *Buffer, const TarqS3LibPrivateData *Record) {
  S3CloseTableMessage Message;
  ZeroBuffer(&Message, sizeof(Message));
  Message.HeaderGuid = S3TableSmmHandlerGuid;
  Message.MessageLength = S3CloseTableMessageLength;
  Message.Command = S3CloseTableCommand;
  Message.PrivateData = reinterpret_cast<UINTN>(Record);
  CopyBuffer(Buffer, &Message, sizeof(Message));
}

// One library event at shutdown: closed unless its callback already did.
VOID DestroyEvent(EFI_EVENT *Event, BOOLEAN ClosedByCallBack, const CHAR8 *Message,
                  UINT32 StopCode) {
  if (*Event == nullptr || ClosedByCallBack) {
    return;
  }
  DebugPrint(DEBUG_S3_LIBRARY, Message);
  if (mBootServices->CloseEvent(*Event) != EFI_SUCCESS) {
    S3AssertStop(StopCode);
    return;
  }
  *Event = nullptr;
}
}  // namespace

EFI_EVENT CreateScriptLockEvent() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, S3ScriptLockCallBack,
                                           nullptr, &Event))) {
    return nullptr;
  }
  mS3ScriptLockEventClosed = FALSE;
  VOID *Registration = nullptr;  // not kept
  mBootServices->RegisterProtocolNotify(&gEfiDxeSmmReadyToLockProtocolGuid, Event, &Registration);
  // Runs the callback at once, for a protocol installed before the event.
  mBootServices->SignalEvent(Event);
  return Event;
}

EFI_STATUS CreateCloseTableEvent() {
  EFI_EVENT Event = nullptr;
  const EFI_STATUS Status =
      mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TarqS3SaveCloseTableCallBack,
                                   nullptr, &gEfiEventReadyToBootGuid, &Event);
  if (!EFI_ERROR(Status)) {
    mCloseTableEventClosed = FALSE;
    mCloseTableEvent = Event;
  }
  return Status;
}

VOID EFIAPI S3ScriptLockCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  VOID *ReadyToLock = nullptr;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gEfiDxeSmmReadyToLockProtocolGuid, nullptr,
                                              &ReadyToLock))) {
    return;  // not installed yet: the event stays armed
  }
  CloseOwnEvent(Event, &mS3ScriptLockEventClosed);
  if (mTarqS3LibPrivateData != nullptr) {
    mTarqS3LibPrivateData->LockNotified = 1;
  }
}

VOID EFIAPI TarqS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  CloseOwnEvent(Event, &mCloseTableEventClosed);  // the hand-over runs at most once
  DebugPrint(DEBUG_S3_LIBRARY, "TarqS3SaveCloseTableCallBack\n");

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
  WriteUint16(Table + NextFreeOffset, TableTerminator);

  const UINT64 BufferAddress = CommBufferAddress();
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

VOID CloseS3LibraryEvents() {
  DestroyEvent(&mS3ScriptLockEvent, mS3ScriptLockEventClosed, "Destory S3ScriptLockEvent.\n",
               StopS3ScriptLockEventClose);
  DestroyEvent(&mCloseTableEvent, mCloseTableEventClosed, "Destory mCloseTableEvent.\n",
               StopS3CloseTableEventClose);
}
