// The platform's SMM communication protocol and a stand-in for the SMM handler
// that receives the closed S3 table. Communicate records every message as it
// arrived and runs the handler registered under the message's GUID
// synchronously, inside the call, as SMM does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/smm_communication.h"

namespace sim {

// One Communicate call as the firmware received it.
struct SmmMessage {
  const VOID *Buffer;          // where the caller's buffer lies
  UINTN CommSize;              // the size the caller passed in
  std::vector<uint8_t> Bytes;  // CommSize bytes of the buffer at the call
  EFI_STATUS Status;           // what Communicate answered
};

class SmmCommunication {
 public:
  // Data and Length are the payload after the 24-byte communicate header.
  using Handler = std::function<EFI_STATUS(uint8_t *Data, UINTN Length)>;

  SmmCommunication();
  SmmCommunication(const SmmCommunication &) = delete;
  SmmCommunication &operator=(const SmmCommunication &) = delete;

  EFI_SMM_COMMUNICATION_PROTOCOL *Protocol() { return &interface_.Protocol; }
  void RegisterHandler(const EFI_GUID &Guid, Handler Run);
  const std::vector<SmmMessage> &Messages() const { return messages_; }

  EFI_STATUS Communicate(VOID *CommBuffer, UINTN *CommSize);
  static SmmCommunication *OwnerOf(const EFI_SMM_COMMUNICATION_PROTOCOL *This);

 private:
  // The interface handed out, with the way back from This to this object.
  struct Interface {
    EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
    SmmCommunication *Owner;
  };
  Interface interface_{};
  std::map<std::string, Handler> handlers_;
  std::vector<SmmMessage> messages_;
};

// What the S3 table handler saw during one call. The handler reads the
// payload, the private record it names and the table behind that record's
// TableHeader, at the raw offsets of their layouts.
struct S3HandlerView {
  UINTN MessageLength = 0;
  UINT32 Command = 0;
  UINT32 Reserved = 0;
  UINT64 RecordAddress = 0;
  std::vector<uint8_t> Record;  // the 24-byte record, when it is a live pool block
  std::vector<uint8_t> Table;   // the whole table block, when it is a live pool block
  EFI_TPL Tpl = 0;              // the caller's TPL during the call
};

class S3TableSmmHandler {
 public:
  explicit S3TableSmmHandler(SmmCommunication &Smm);
  const std::vector<S3HandlerView> &Views() const { return views_; }

 private:
  EFI_STATUS Receive(uint8_t *Data, UINTN Length);
  std::vector<S3HandlerView> views_;
};

}  // namespace sim
