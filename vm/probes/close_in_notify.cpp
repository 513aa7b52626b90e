// The smallest application that shows how a firmware treats a notify
// function that closes its own event while the firmware call that signalled
// it is still running. UEFI lets a notify function close its own event (the
// driver's ready-to-lock and ready-to-boot callbacks do). Built twice: with
// CLOSE_IN_GROUP_SIGNAL the event is a member of an event group signalled
// through another member; without it, the event waits for a protocol through
// RegisterProtocolNotify and is signalled inside InstallProtocolInterface.
// Each build first does the same with a notify function that leaves its event
// open, then with one that closes it, and prints whether the call returned.
#include "efi_system_table.h"
#include "protocol/simple_text_output.h"
#include "x64/cpu_instructions.h"

namespace {
EFI_SYSTEM_TABLE *mSt;
EFI_BOOT_SERVICES *mBs;
BOOLEAN mCloseOwnEvent;

constexpr EFI_GUID ProbeGuids[2] = {
    {0x5E0F7A31, 0x2C4B, 0x4D17, {0x9A, 0x61, 0x3B, 0x8E, 0x0C, 0x52, 0xD4, 0x01}},
    {0x5E0F7A31, 0x2C4B, 0x4D17, {0x9A, 0x61, 0x3B, 0x8E, 0x0C, 0x52, 0xD4, 0x02}}};

VOID Say(const CHAR16 *Text) {
  auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(mSt->ConOut);
  Out->OutputString(Out, Text);
  Out->OutputString(Out, u"\r\n");
}

VOID EFIAPI Notified(EFI_EVENT Event, VOID *) {
  if (!mCloseOwnEvent) {
    Say(u"probe: the notify function ran and left its event open");
    return;
  }
  const EFI_STATUS Closed = mBs->CloseEvent(Event);
  Say(Closed == EFI_SUCCESS ? u"probe: the notify function closed its own event: EFI_SUCCESS"
                            : u"probe: the notify function closed its own event: an error");
}

#ifdef CLOSE_IN_GROUP_SIGNAL
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

constexpr const CHAR16 *Call = u"probe: calling SignalEvent of the group's other member";
EFI_STATUS Signal(UINTN Round) {
  EFI_EVENT Member = nullptr;
  EFI_EVENT Other = nullptr;
  mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notified, nullptr, &ProbeGuids[Round],
                     &Member);
  mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &ProbeGuids[Round], &Other);
  const EFI_STATUS Status = mBs->SignalEvent(Other);
  mBs->CloseEvent(Other);
  return Status;
}
#else
constexpr const CHAR16 *Call = u"probe: calling InstallProtocolInterface of the protocol";
EFI_STATUS Signal(UINTN Round) {
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  mBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notified, nullptr, &Event);
  mBs->RegisterProtocolNotify(&ProbeGuids[Round], Event, &Registration);
  EFI_HANDLE Handle = nullptr;
  return mBs->InstallProtocolInterface(&Handle, &ProbeGuids[Round], EFI_NATIVE_INTERFACE, nullptr);
}
#endif

VOID Round(UINTN Number, BOOLEAN CloseOwnEvent) {
  mCloseOwnEvent = CloseOwnEvent;
  Say(CloseOwnEvent ? u"probe: round 2: the notify function closes its own event"
                    : u"probe: round 1: the notify function leaves its event open");
  Say(Call);
  const EFI_STATUS Status = Signal(Number);
  if (Status != EFI_SUCCESS) {
    Say(u"probe: the call returned an error");
  } else {
    Say(CloseOwnEvent ? u"probe: round 2: the call returned EFI_SUCCESS"
                      : u"probe: round 1: the call returned EFI_SUCCESS");
  }
}
}  // namespace

extern "C" EFI_STATUS EFIAPI ProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mBs->SetWatchdogTimer(0, 0, 0, nullptr);
  Round(0, FALSE);
  Round(1, TRUE);
  Say(u"probe: done");
  X64Out32(0xF4, 0x10);  // isa-debug-exit: QEMU exits with status 33
  return EFI_SUCCESS;
}
