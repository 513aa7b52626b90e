// The S3 library's two events: the script-lock event notes SMM ready-to-lock
// in the shared record; the close-table event, at ready-to-boot, has the table
// checked, terminated, handed to the SMM handler and freed.
#include "s3save/s3_events.h"

#include "frame/services.h"
#include "protocol/smm_communication.h"
#include "s3save/s3_shared.h"
#include "s3save/s3_table.h"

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

// One library event at shutdown: closed unless its callback already did.
// Shutdown runs at most once per load, so the handle is not used again.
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

EFI_EVENT CreateScriptLockEvent() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, S3ScriptLockCallBack,
                                           nullptr, &Event))) {
    return nullptr;
  }
  mS3ScriptLockEventClosed = FALSE;  // as at load: the events are made once per load
  VOID *Registration = nullptr;      // not kept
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

VOID EFIAPI S3ScriptLockCallBack(EFI_EVENT Event, VOID *) {
  VOID *ReadyToLock = nullptr;
  if (EFI_ERROR(mBootServices->LocateProtocol(&gEfiDxeSmmReadyToLockProtocolGuid, nullptr,
                                              &ReadyToLock))) {
    return;  // not installed yet: the event stays armed
  }
  CloseOwnEvent(Event, &mS3ScriptLockEventClosed);
  // (The event exists only once the record does; the test keeps the
  // callback safe on its own.)
  if (mTarqS3LibPrivateData != nullptr) {
    mTarqS3LibPrivateData->LockNotified = 1;
  }
}

VOID EFIAPI TarqS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *) {
  CloseOwnEvent(Event, &mCloseTableEventClosed);  // the hand-over runs at most once
  DebugPrint(DEBUG_S3_LIBRARY, "TarqS3SaveCloseTableCallBack\n");
  HandOverS3Table();
}

VOID CloseS3LibraryEvents() {
  DestroyEvent(&mS3ScriptLockEvent, mS3ScriptLockEventClosed, "Destory S3ScriptLockEvent.\n",
               StopS3ScriptLockEventClose);
  DestroyEvent(&mCloseTableEvent, mCloseTableEventClosed, "Destory mCloseTableEvent.\n",
               StopS3CloseTableEventClose);
}
