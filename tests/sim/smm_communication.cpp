/*
 * Delivers SMM communicate messages to handlers inside the call and keeps a record of what
 * arrived. Communicate copies the buffer, checks the header, finds the handler by the GUID's text
 * and stores its answer with the message. The S3 table handler registers itself there and follows
 * the addresses in its payload to copy the record and the table while both are live.
 */
#include "sim/smm_communication.h"

#include <cstring>

#include "sim/firmware.h"
#include "sim/observed.h"

namespace sim {

namespace {
// 16 bytes of GUID, then an 8-byte length at offset 16.
constexpr UINTN kHeaderSize = 24;  // HeaderGuid and MessageLength

// The handler GUID of the closed S3 table, written out here on its own.
const EFI_GUID kS3TableHandler = GuidFromText("5C4061F0-D051-4F43-BC23-5E5E89B3CEC0");

EFI_STATUS EFIAPI CommunicateThunk(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                   UINTN *CommSize) {
  return SmmCommunication::OwnerOf(This)->Communicate(CommBuffer, CommSize);
}

// A copy of the live pool block that starts at Address; empty when there is none.
std::vector<uint8_t> CopyPoolBlock(UINT64 Address) {
  const VOID *Start = reinterpret_cast<const VOID *>(static_cast<uintptr_t>(Address));
  const Pool &Blocks = Firmware::Current().pool;
  // Only the exact start of a live block counts. An address inside one gives an empty copy, and
  // checking first keeps Info from failing the test.
  if (Address == 0 || !Blocks.Owns(Start)) {
    return {};
  }
  const auto *Bytes = static_cast<const uint8_t *>(Start);
  return std::vector<uint8_t>(Bytes, Bytes + Blocks.Info(Start).Size);
}
}  // namespace

SmmCommunication::SmmCommunication() {
  interface_.Protocol.Communicate = CommunicateThunk;
  interface_.Owner = this;
}

SmmCommunication *SmmCommunication::OwnerOf(const EFI_SMM_COMMUNICATION_PROTOCOL *This) {
  static_assert(offsetof(Interface, Protocol) == 0);
  // The cast holds only while Protocol is the first member of Interface, and only for a This that
  // Protocol() handed out.
  return reinterpret_cast<const Interface *>(This)->Owner;
}

void SmmCommunication::RegisterHandler(const EFI_GUID &Guid, Handler Run) {
  // A second registration under the same GUID replaces the first.
  handlers_[GuidText(Guid)] = std::move(Run);
}

EFI_STATUS SmmCommunication::Communicate(VOID *CommBuffer, UINTN *CommSize) {
  if (CommBuffer == nullptr || CommSize == nullptr) {
    messages_.push_back({CommBuffer, 0, {}, EFI_INVALID_PARAMETER});
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = static_cast<uint8_t *>(CommBuffer);
  // Copied before the handler runs, since the handler gets the caller's own buffer and may change
  // it.
  SmmMessage Message{CommBuffer, *CommSize, std::vector<uint8_t>(Bytes, Bytes + *CommSize), 0};
  const size_t Index = messages_.size();
  messages_.push_back(Message);

  EFI_STATUS Status = EFI_SUCCESS;
  EFI_GUID Guid{};
  UINTN Length = 0;
  // Must come before the subtraction below, which would wrap for a size under 24.
  if (*CommSize < kHeaderSize) {
    Status = EFI_BAD_BUFFER_SIZE;
  } else {
    std::memcpy(&Guid, Bytes, sizeof(Guid));
    Length = ReadAt<UINTN>(Bytes, 16);
    // With a size of 40, Length may be at most 16. Comparing this way avoids the overflow that
    // adding 24 to a huge Length could cause.
    if (Length > *CommSize - kHeaderSize) {
      Status = EFI_BAD_BUFFER_SIZE;
    }
  }
  if (Status == EFI_SUCCESS) {
    auto It = handlers_.find(GuidText(Guid));
    Status = It == handlers_.end() ? EFI_NOT_FOUND : It->second(Bytes + kHeaderSize, Length);
  }
  // Found by index because a handler that calls Communicate again appends messages, which can move
  // the vector's storage.
  messages_[Index].Status = Status;
  return Status;
}

S3TableSmmHandler::S3TableSmmHandler(SmmCommunication &Smm) {
  // The lambda keeps this, so the object must stay at its address as long as Smm can deliver
  // messages.
  Smm.RegisterHandler(kS3TableHandler,
                      [this](uint8_t *Data, UINTN Length) { return Receive(Data, Length); });
}

// Payload: UINT32 command at 0, 4 reserved bytes, UINT64 record address at 8.
// Record: UINT64 TableHeader at offset 8.
EFI_STATUS S3TableSmmHandler::Receive(uint8_t *Data, UINTN Length) {
  S3HandlerView View;
  View.MessageLength = Length;
  View.Tpl = Firmware::Current().CurrentTpl();
  if (Length < 16) {
    // A short message is still recorded, with only its length and TPL filled in.
    views_.push_back(View);
    return EFI_INVALID_PARAMETER;
  }
  View.Command = ReadAt<UINT32>(Data, 0);
  View.Reserved = ReadAt<UINT32>(Data, 4);
  View.RecordAddress = ReadAt<UINT64>(Data, 8);
  View.Record = CopyPoolBlock(View.RecordAddress);
  // The table address takes up bytes 8 to 15 of the record, so a shorter or absent record leaves
  // Table empty.
  if (View.Record.size() >= 16) {
    View.Table = CopyPoolBlock(ReadAt<UINT64>(View.Record.data(), 8));
  }
  views_.push_back(View);
  return EFI_SUCCESS;
}

}  // namespace sim
