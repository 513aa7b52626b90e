// The S3 save-table library's situation: the standard platform with the SMM
// communication protocol, the S3 table handler behind it and the platform's
// communicate buffer. The shared record and table are read at the raw byte
// offsets of their layouts, written out here on their own.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/smm_communication.h"
#include "s3save/s3_events.h"
#include "s3save/s3_save_lib.h"
#include "s3save/s3_shared.h"
#include "s3save/s3_table.h"
#include "sim/driver_test.h"
#include "sim/image_instance.h"
#include "sim/observed.h"
#include "sim/port_log.h"
#include "sim/smm_communication.h"

namespace s3 {

// Private record.
constexpr size_t kLockNotified = 0, kTableClosed = 1, kTableHeader = 8, kRefCount = 16;
constexpr size_t kRecordSize = 24;
// Table.
constexpr size_t kSignature = 0, kVersion = 4, kTableSize = 32, kNextFreeOffset = 40;
constexpr size_t kEntries = 48;
constexpr size_t kDefaultBlock = 0x4004;

using sim::kS3Level;
constexpr UINTN kCommBufferToken = 0x27001;
// The handler GUID as it lies in the communicate buffer (EFI_GUID byte order).
inline const std::vector<uint8_t> kHandlerGuidBytes = {
    0xF0, 0x61, 0x40, 0x5C, 0x51, 0xD0, 0x43, 0x4F, 0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0};

using sim::ReadAt;
using sim::WriteAt;
inline void *AtAddress(UINT64 Address) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>(Address));
}
inline UINT64 AddressOf(const void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

// A table as the library makes one, TableSize bytes before the end marker:
// "TS3T", version 1, TableSize, NextFreeOffset 48, no entries.
inline std::vector<uint8_t> FreshTable(UINT64 TableSize) {
  std::vector<uint8_t> Bytes(TableSize + 4, 0);
  std::memcpy(&Bytes[kSignature], "TS3T", 4);
  WriteAt<UINT32>(Bytes.data(), kVersion, 1);
  WriteAt<UINT64>(Bytes.data(), kTableSize, TableSize);
  WriteAt<UINT64>(Bytes.data(), kNextFreeOffset, kEntries);
  WriteAt<UINT32>(Bytes.data(), TableSize, 0x01558844);
  return Bytes;
}

// Whether the stops of the library's checks are switched on.
enum class Stops { Off, On };

class S3LibTest : public DriverTest {
 protected:
  // Every stop comes back: a debug agent answers, so a failed check shows as
  // its two port writes and the code goes on. Tests that need the endless
  // round clear the answer.
  void SetUp() override {
    DriverTest::SetUp();
    smm = std::make_unique<sim::SmmCommunication>();
    handler = std::make_unique<sim::S3TableSmmHandler>(*smm);
    comm_buffer.assign(48, 0xCC);
    fw.InstallProtocol(gEfiSmmCommunicationProtocolGuid, smm->Protocol());
    fw.pcd.SetPi(sim::kS3CommBufferTokenSpaceGuid, kCommBufferToken, AddressOf(comm_buffer.data()));
    machine.DebugAgentAnswer = 1;
    fw.ClearCalls();
  }

  // The start-up of one driver carrying the library, up to its S3 step. The
  // configuration record switches stops on when both PCD protocols are
  // there; left as loaded (all zero), stops stay off.
  EFI_STATUS StartLibrary(Stops Mode = Stops::On) {
    UseFirmwareTables();
    if (Mode == Stops::On) {
      TarqCfgPcdBufLibDxeConstructor();
    }
    return TarqS3SaveLibConstructor();
  }

  // A further driver with the same library: a fresh image that starts.
  EFI_STATUS StartAnotherInstance(Stops Mode = Stops::On) {
    sim::ImageInstance::Fresh().Load();
    return StartLibrary(Mode);
  }

  uint8_t *Record() const { return static_cast<uint8_t *>(AtAddress(fw.pcd.Get(1636))); }
  uint8_t *Table() const { return static_cast<uint8_t *>(AtAddress(fw.pcd.Get(1637))); }
  UINT32 RefCount() const { return ReadAt<UINT32>(Record(), kRefCount); }

  void ReadyToBoot() { fw.SignalEventGroup(gEfiEventReadyToBootGuid); }
  void InstallReadyToLock() {
    fw.InstallProtocol(gEfiDxeSmmReadyToLockProtocolGuid, &ready_to_lock);
  }

  // Messages, each checked to carry the library's level.
  std::vector<std::string> Messages() const {
    std::vector<std::string> Texts;
    for (const auto &Message : fw.debug.Messages()) {
      EXPECT_EQ(Message.Level, kS3Level) << Message.Text;
      Texts.push_back(Message.Text);
    }
    return Texts;
  }
  // The codes of the stops raised so far. With the agent answering, each stop
  // is exactly two writes, 0xDEAD to port 0xE0 and its code to port 0x80; any
  // other port write fails the test, so an empty answer means no port written.
  std::vector<UINT32> StopCodes() const {
    std::vector<UINT32> Codes;
    const auto &Writes = machine.PortWrites();
    for (size_t Index = 0; Index < Writes.size(); Index += 2) {
      const bool Pair = Index + 1 < Writes.size() && Writes[Index].Port == 0xE0 &&
                        Writes[Index].Value == 0xDEAD && Writes[Index + 1].Port == 0x80;
      if (!Pair) {
        ADD_FAILURE() << "port write " << Index << " is not part of a stop";
        break;
      }
      Codes.push_back(Writes[Index + 1].Value);
    }
    return Codes;
  }
  size_t CallsOf(const std::string &Name) const {
    size_t Count = 0;
    for (const auto &Call : fw.Calls()) {
      Count += Call.Name == Name;
    }
    return Count;
  }

  // The record and the table stay for the rest of the boot.
  void ReleaseShared(UINTN TableBlock = kDefaultBlock) {
    fw.pool.ExpectHeldAndRelease(
        {{EfiRuntimeServicesData, kRecordSize}, {EfiRuntimeServicesData, TableBlock}});
  }

  std::unique_ptr<sim::SmmCommunication> smm;
  std::unique_ptr<sim::S3TableSmmHandler> handler;
  std::vector<uint8_t> comm_buffer;
  int ready_to_lock = 0;
};

// The library's steps called one at a time on the standard platform, without
// the SMM communication protocol. The stops are switched by hand through the
// flag byte of the configuration record, with or without a debug agent.
class S3StepTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
  }
  void SwitchStops(bool Enabled, UINT16 Agent = 1) {
    ConfigRecord[5] = Enabled ? 1 : 0;
    machine.DebugAgentAnswer = Agent;
  }
  TarqS3LibPrivateData *Record() { return mTarqS3LibPrivateData; }
  uint8_t *Table() { return static_cast<uint8_t *>(AtAddress(Record()->TableHeader)); }
  // The table as bytes, the whole pool block.
  std::vector<uint8_t> TableBytes() {
    return std::vector<uint8_t>(Table(), Table() + fw.pool.Info(Table()).Size);
  }
};

// The library started, the SMM communication protocol and the S3 table
// handler behind it installed under the GUIDs as published, and the
// communicate buffer (48 bytes of 0xCC) named by its PCD.
class S3HandOverTest : public S3StepTest {
 protected:
  void SetUp() override {
    S3StepTest::SetUp();
    ASSERT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
    fw.InstallProtocol(sim::GuidFromText(sim::kSmmCommunicationGuid), smm.Protocol());
    fw.pcd.SetPi(sim::kS3CommBufferTokenSpaceGuid, kCommBufferToken, AddressOf(buffer.data()));
    fw.debug.Clear();
    fw.ClearCalls();
  }
  void ReadyToBoot() { fw.SignalEventGroup(sim::GuidFromText(sim::kReadyToBootGuid)); }
  // The 40-byte message the handler is to receive: its GUID, MessageLength
  // 16, command 1, the record's address.
  std::vector<uint8_t> MessageBytes() {
    std::vector<uint8_t> Bytes = kHandlerGuidBytes;
    Bytes.insert(Bytes.end(), {16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    const UINT64 Address = AddressOf(Record());
    for (int Byte = 0; Byte < 8; ++Byte)
      Bytes.push_back(static_cast<uint8_t>(Address >> (8 * Byte)));
    return Bytes;
  }
  std::vector<uint8_t> buffer = std::vector<uint8_t>(48, 0xCC);
  sim::SmmCommunication smm;
  sim::S3TableSmmHandler handler{smm};
};

}  // namespace s3
