// The 27-byte configuration record. Its byte 5 switches the assertion stop on;
// the other bytes are written with the board's fixed values and read by nothing.
#include "frame/config_record.h"

#include "frame/memory.h"
#include "frame/pcd.h"
#include "frame/services.h"

MODULE_STATE UINT8 ConfigRecord[ConfigRecordSize];

namespace {
constexpr UINT8 RecordHead[5] = {0x01, 0x01, 0x03, 0x80, 0x00};
constexpr UINT8 RecordMiddle[11] = {0x00, 0x00, 0x02, 0x02, 0x02, 0x02,
                                    0x00, 0x06, 0xE3, 0x03, 0x00};
constexpr UINT8 RecordTail[2] = {0xB0, 0x02};

constexpr UINTN MiddleOffset = 6;
constexpr UINTN WordAOffset = 17;
constexpr UINTN WordBOffset = 21;
constexpr UINTN TailOffset = 25;
static_assert(sizeof(RecordHead) == AssertStopEnabledOffset);
static_assert(MiddleOffset + sizeof(RecordMiddle) == WordAOffset);
static_assert(TailOffset + sizeof(RecordTail) == ConfigRecordSize);

// Both PCD protocols are looked up only as a test of presence.
BOOLEAN PcdProtocolPresent(const EFI_GUID &Guid, const CHAR8 *Message) {
  VOID *Interface = nullptr;
  const EFI_STATUS Status = mBootServices->LocateProtocol(&Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    DebugPrint(DEBUG_CONFIG_LOOKUP, Message, "TarqCfgPcdBufLibDxeConstructor", Status);
    return FALSE;
  }
  return TRUE;
}
}  // namespace

VOID TarqCfgPcdBufLibDxeConstructor() {
  ZeroBuffer(ConfigRecord, ConfigRecordSize);

  if (!PcdProtocolPresent(gPcdProtocolGuid,
                          "[%a] LocateProtocol: gPcdProtocolGuid, Status: %r\n")) {
    return;
  }
  if (!PcdProtocolPresent(gEfiPcdProtocolGuid,
                          "[%a] LocateProtocol: gEfiPcdProtocolGuid, Status: %r\n")) {
    return;
  }

  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  if (Pcd == nullptr) {
    return;  // a lookup that succeeded without an interface: keep the record empty
  }
  CopyBuffer(ConfigRecord, RecordHead, sizeof(RecordHead));
  ConfigRecord[AssertStopEnabledOffset] = 1;
  CopyBuffer(ConfigRecord + MiddleOffset, RecordMiddle, sizeof(RecordMiddle));
  const UINT32 WordA = Pcd->Get32(PcdConfigWordA);
  const UINT32 WordB = Pcd->Get32(PcdConfigWordB);
  WriteUnaligned32(ConfigRecord + WordAOffset, WordA);
  WriteUnaligned32(ConfigRecord + WordBOffset, WordB);
  CopyBuffer(ConfigRecord + TailOffset, RecordTail, sizeof(RecordTail));
}
