// The S3 library's two events, held only by the instance that owns them: the
// script-lock event notes SMM ready-to-lock in the shared record, the
// close-table event hands the table over at ready-to-boot. Internal to the
// library.
#pragma once

#include "efi_system_table.h"

extern EFI_EVENT mS3ScriptLockEvent;
extern EFI_EVENT mCloseTableEvent;

// This instance becomes the owner of both events: EFI_SUCCESS, or
// EFI_UNSUPPORTED (with its message) when one cannot be created.
EFI_STATUS TakeLibraryEvents();
// The script-lock event, registered for SMM ready-to-lock and signalled once;
// NULL when it cannot be created.
EFI_EVENT CreateScriptLockEvent();
// The close-table event in the ready-to-boot group, stored in mCloseTableEvent.
EFI_STATUS CreateCloseTableEvent();
VOID EFIAPI S3ScriptLockCallBack(EFI_EVENT Event, VOID *Context);
VOID EFIAPI TarqS3SaveCloseTableCallBack(EFI_EVENT Event, VOID *Context);
// Event half of the shutdown step: closes the events this instance still holds.
VOID CloseS3LibraryEvents();
