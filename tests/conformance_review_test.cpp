// A second reading of the driver frame, the board policies and the S3 library:
// each case states the board situation, the call, and what the host, the
// firmware and the hardware see afterwards, with the exact messages, levels,
// call orders and register accesses the driver is built to. GUIDs, offsets and
// values are written out here from their published forms, apart from the
// driver's own definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boardinit/board_hooks.h"
#include "frame/config_record.h"
#include "frame/diag/assert_stop.h"
#include "frame/firmware_volume.h"
#include "frame/memory.h"
#include "frame/pcd.h"
#include "frame/pool.h"
#include "frame/processor.h"
#include "frame/services.h"
#include "frame/timing/tsc.h"
#include "s3save/s3_events.h"
#include "s3save/s3_save_lib.h"
#include "s3save/s3_shared.h"
#include "s3save/s3_table.h"
#include "sim/board_protocols.h"
#include "sim/board_registers.h"
#include "sim/driver_test.h"
#include "sim/firmware_volume.h"
#include "sim/image_instance.h"
#include "sim/port_log.h"
#include "sim/smm_communication.h"

namespace {

using sim::GuidFromText;
using sim::HostBlock;
using sim::HostDescriptor;
using sim::HostRecord;
namespace layout = sim::layout;

// Levels are compared together with the text, so a message printed at the wrong level fails. The
// S3 level has bit 50 set and therefore needs the full 64 bits of UINTN; a level cut down to 32
// bits anywhere on its way to the debug protocol would arrive as 0.
constexpr UINTN kConfigLevel = 0x80000000;
constexpr UINTN kS3Level = 0x0004000000000000;

// These texts are used in two ways: GuidFromText turns them into binary GUIDs for the simulator,
// and they are compared as plain strings with the detail of logged calls. The spelling, upper case
// included, must therefore stay as the simulator writes it, or the string comparisons fail while
// the GUID itself is still right.
const char *const kPcdGuid = "11B34006-D85B-4D0A-A290-D5A571310EF7";
const char *const kPiPcdGuid = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34";
const char *const kDebugPrintGuid = "669ED5B1-49A3-4C59-9D2D-0432AD6CDB61";
const char *const kInitProtocolGuid = "EC63428D-66CA-4BF9-82AE-840F6D5C2305";
const char *const kTscTableGuid = "614FACF7-1AC6-4B15-A88C-2C1A70D777EC";
const char *const kReadyToLockGuid = "60FF8964-E906-41D0-AFED-F241E974E08E";
const char *const kReadyToBootGuid = "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B";
const char *const kSmmCommunicationGuid = "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332";
const char *const kS3HandlerGuid = "5C4061F0-D051-4F43-BC23-5E5E89B3CEC0";
const char *const kCommBufferSpaceGuid = "7788ADF0-9788-4A3F-83FA-CB512E7CF8DD";
const char *const kFv2Guid = "220E73B6-6BDB-4413-8405-B974B108619A";
const char *const kNicRomFileGuid = "601F27E3-BE16-4B1A-A69C-9C760CFCE8D2";
const char *const kNicRomSectionGuid = "D63CB75B-56DB-4832-AAD3-E02B7308C9FB";

// Equality here and the stream operator below let EXPECT_EQ compare whole vectors of messages and
// show both sides in readable form when they differ. Comparing vectors pins the order and the
// number of messages as well as their content.
struct Message {
  UINTN Level;
  std::string Text;
  bool operator==(const Message &Other) const {
    return Level == Other.Level && Text == Other.Text;
  }
};
std::ostream &operator<<(std::ostream &Out, const Message &Value) {
  return Out << "{0x" << std::hex << Value.Level << ", \"" << Value.Text << "\"}";
}

// Copies the simulator's log into the comparable form, in the order of printing. Tests call
// fw.debug.Clear() first when they want only the messages of a later step.
std::vector<Message> Printed(const sim::Firmware &Fw) {
  std::vector<Message> Out;
  for (const auto &Line : Fw.debug.Messages()) {
    Out.push_back({Line.Level, Line.Text});
  }
  return Out;
}

// The firmware calls of the listed kinds, as "Name Detail".
std::vector<std::string> CallsOf(const sim::Firmware &Fw, std::initializer_list<const char *> Names) {
  std::vector<std::string> Out;
  // The outer loop runs over the logged calls and the inner one over the wanted names, so the
  // result follows the order of the calls and not the order of Names. This is what lets a test
  // check how calls of different services follow one another. A call without a detail appears as
  // its bare name, such as "CreateEvent".
  for (const auto &Call : Fw.Calls()) {
    for (const char *Name : Names) {
      if (Call.Name == Name) {
        Out.push_back(Call.Detail.empty() ? Call.Name : Call.Name + " " + Call.Detail);
      }
    }
  }
  return Out;
}

// Both parts must match exactly. An empty Detail matches calls that were logged without one; it is
// not a wildcard for calls of that name.
size_t CountCalls(const sim::Firmware &Fw, const char *Name, const std::string &Detail) {
  size_t Count = 0;
  for (const auto &Call : Fw.Calls()) {
    Count += Call.Name == Name && Call.Detail == Detail;
  }
  return Count;
}

// Reduces the port log to port and value in the order written. The access width is dropped here,
// so a test that cares about 16 or 32 bits has to look at Machine::PortWrites() itself.
[[maybe_unused]] std::vector<std::pair<int, UINT32>> Ports(const sim::Machine &Machine) {
  std::vector<std::pair<int, UINT32>> Out;
  for (const auto &Write : Machine.PortWrites()) {
    Out.push_back({Write.Port, Write.Value});
  }
  return Out;
}

// What an answered stop leaves on the ports: 0xDEAD on 0xE0, the code on 0x80.
[[maybe_unused]] std::vector<std::pair<int, UINT32>> AnsweredStop(UINT32 Code) { return {{0xE0, 0xDEAD}, {0x80, Code}}; }

// Reads a field at a byte offset through memcpy, because the offset need not be aligned for T and
// the bytes may belong to an object of another type. Using written-out offsets keeps the check
// independent of the driver's own structure declarations.
template <typename T> T At(const void *Base, size_t Offset) {
  T Value;
  std::memcpy(&Value, static_cast<const uint8_t *>(Base) + Offset, sizeof(T));
  return Value;
}

// ============================================================================================
// Entry point, configuration record, firmware services
// ============================================================================================

class FrameReview : public DriverTest {};

// Runs the constructor with both PCD protocols, then with one or the other missing. A missing
// protocol ends the work early: the record stays zero, one message is printed, and no PCD is read.
// The debug-print lookup in the failing rows is the one needed to deliver that message, and the PI
// PCD protocol is not asked for once the first lookup has failed.
TEST_F(FrameReview, ConfigRecordByPcdProtocolsPresent) {
  struct Case {
    const char *Name;
    bool Pcd;
    bool PiPcd;
    std::vector<Message> Messages;
    std::vector<std::string> Lookups;  // GUIDs asked of LocateProtocol
    bool Filled;
  };
  const std::string NotFound = sim::StatusName(EFI_NOT_FOUND);
  const std::vector<Case> Cases = {
      {"both", true, true, {}, {kPcdGuid, kPiPcdGuid, kPcdGuid}, true},
      {"no PCD protocol", false, true,
       {{kConfigLevel, "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gPcdProtocolGuid, Status: " +
                           NotFound + "\n"}},
       {kPcdGuid, kDebugPrintGuid}, false},
      {"no PI PCD protocol", true, false,
       {{kConfigLevel,
         "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gEfiPcdProtocolGuid, Status: " +
             NotFound + "\n"}},
       {kPcdGuid, kPiPcdGuid, kDebugPrintGuid}, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new start for each row, so that no interface pointer kept from the previous row hides a
    // lookup. The PCD values and the removals must follow it, since they belong to the platform it
    // sets up.
    Reboot();
    fw.pcd.Set(1420, 0x44332211);
    fw.pcd.Set(1419, 0x88776655);
    if (!C.Pcd) fw.RemoveProtocol(GuidFromText(kPcdGuid));
    if (!C.PiPcd) fw.RemoveProtocol(GuidFromText(kPiPcdGuid));
    memset(ConfigRecord, 0x5A, sizeof(ConfigRecord));  // zeroed first, whatever it held
    // The constructor is called directly here. Tests that go through StartDriver do without this
    // call; tests that enter the libraries themselves make it first so that the driver's firmware
    // services are usable.
    UseFirmwareTables();
    fw.ClearCalls();
    fw.pcd.ClearLog();

    TarqCfgPcdBufLibDxeConstructor();

    // Bytes 17 to 20 are PCD 1420 in little-endian order (0x44332211 gives 11 22 33 44) and bytes
    // 21 to 24 are PCD 1419 (0x88776655 gives 55 66 77 88). Byte 5, here 1, is the flag that
    // AssertStopEnabled answers from, which is why a record left at zero also means that stops are
    // off.
    const std::vector<uint8_t> Filled = {0x01, 0x01, 0x03, 0x80, 0x00, 0x01, 0x00, 0x00, 0x02,
                                         0x02, 0x02, 0x02, 0x00, 0x06, 0xE3, 0x03, 0x00, 0x11,
                                         0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xB0, 0x02};
    const std::vector<uint8_t> Record(ConfigRecord, ConfigRecord + 27);
    EXPECT_EQ(Record, C.Filled ? Filled : std::vector<uint8_t>(27, 0));
    EXPECT_EQ(AssertStopEnabled(), C.Filled ? 1 : 0);
    EXPECT_EQ(Printed(fw), C.Messages);
    std::vector<std::string> Lookups;
    for (const auto &Call : fw.Calls()) {
      if (Call.Name == "LocateProtocol") Lookups.push_back(Call.Detail);
    }
    EXPECT_EQ(Lookups, C.Lookups);
    std::vector<std::pair<std::string, UINTN>> Reads;
    for (const auto &Access : fw.pcd.Log()) Reads.push_back({Access.Op, Access.Token});
    using Accesses = std::vector<std::pair<std::string, UINTN>>;
    const Accesses Expected = {{"Get32", 1420}, {"Get32", 1419}};
    // The two reads come in this order and are made once each. A row that misses either protocol
    // expects an empty list: the values are not read before both lookups have succeeded.
    EXPECT_EQ(Reads, C.Filled ? Expected : Accesses());
  }
}

// CPUID 0x80000001: EAX masked with 0x0FFF0F00 must be 0x00B00F00 and EBX
// bits 31:28 must be 7; the entry point answers EFI_SUCCESS either way.
TEST_F(FrameReview, ProcessorGateDecidesInstallation) {
  struct Case {
    UINT32 Eax, Ebx;
    bool Installed;
  };
  // The mask drops stepping, model and the top nibble: 0x00B00FFF and 0xF0B0FF00 both reduce to
  // 0x00B00F00 and pass, while 0x00B10F00 keeps its extra 1 in bit 16 and fails. For EBX the top
  // nibble is compared as a whole, so 0xF0000000 gives 15 and is refused although the three bits
  // of 7 are set in it.
  const Case Cases[] = {
      {0x00B00F21, 0x70000000, true},  {0x00B00F00, 0x70000000, true},
      {0x00B00FFF, 0x7FFFFFFF, true},  {0xF0B0FF00, 0x70000000, true},
      {0x00B00F21, 0x60000000, false}, {0x00A00F11, 0x70000000, false},
      {0x00B10F00, 0x70000000, false}, {0x00A00F00, 0x70000000, false},
      {0x00B00E00, 0x70000000, false}, {0x00B00F00, 0x6FFFFFFF, false},
      {0x00B00F00, 0xF0000000, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "EAX " << C.Eax << " EBX " << C.Ebx);
    Reboot();
    machine.SetCpuid(0x80000001, C.Eax, C.Ebx, 0, 0);
    EXPECT_EQ(StartDriver(), EFI_SUCCESS);
    auto *Installed = static_cast<BoardPciInitProtocol *>(fw.FindProtocol(GuidFromText(kInitProtocolGuid)));
    EXPECT_EQ(Installed != nullptr, C.Installed);
    if (Installed != nullptr) {
      EXPECT_EQ(fw.HandlesWith(GuidFromText(kInitProtocolGuid)).size(), 1u);
      // The protocol goes onto a handle of its own, not onto the driver's image handle. The
      // interface starts with two 8-byte values, 0 and 7, followed by the function pointers from
      // offset 16 on; slot 6, for example, lies at 16 + 8 * 6 = 64. Callers reach the functions by
      // position, so the order of Slots is part of the interface.
      EXPECT_NE(fw.HandlesWith(GuidFromText(kInitProtocolGuid))[0], fw.ImageHandle());
      EXPECT_EQ(At<UINT64>(Installed, 0), 0u);
      EXPECT_EQ(At<UINT64>(Installed, 8), 7u);
      const BoardPciInitFunction Slots[] = {
          DeviceHookDispatch, RootBridgeBusRangeFromService, RootBridgeBusRangeFromRegisters,
          BridgeSubtreeScan,  NullBoardInit,                 FixedDeviceStep2Init,
          MmioBitStep2Init};
      for (size_t Slot = 0; Slot < 7; ++Slot) {
        EXPECT_EQ(At<BoardPciInitFunction>(Installed, 16 + 8 * Slot), Slots[Slot]) << Slot;
      }
    }
    // Either way the start-up's blocks stay: the S3 record and table, the TSC
    // table and the three runtime buffers.
    EXPECT_EQ(fw.debug.Messages().size(), 3u);
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24},
                                  {EfiRuntimeServicesData, 0x4004},
                                  {EfiACPIMemoryNVS, 24},
                                  {EfiRuntimeServicesData, 32},
                                  {EfiRuntimeServicesData, 100},
                                  {EfiRuntimeServicesData, 8}});
  }
}

// The start-up steps in their order, seen through the pool, the events and the
// configuration table; then the installation.
TEST_F(FrameReview, StartupRunsItsStepsInOrder) {
  // Sets the requested table size explicitly so that the expected block size can be written out:
  // 0x4000 bytes of table plus the 4-byte end marker make 16388.
  fw.pcd.Set(1638, 0x4000);
  EXPECT_EQ(StartDriver(), EFI_SUCCESS);
  const std::vector<std::string> Expected = {
      "AllocatePool EfiRuntimeServicesData 24",      // S3 private record
      "CreateEvent",                                 // script-lock event
      "CreateEventEx " + std::string(kReadyToBootGuid),
      "AllocatePool EfiRuntimeServicesData 16388",   // S3 table
      "AllocatePool EfiBootServicesData 24",         // TSC record, then its published block
      "AllocatePool EfiACPIMemoryNVS 24",
      "InstallConfigurationTable " + std::string(kTscTableGuid),
      "FreePool EfiBootServicesData 24",
      "AllocatePool EfiRuntimeServicesData 32",
      "AllocatePool EfiRuntimeServicesData 100",
      "AllocatePool EfiRuntimeServicesData 8",
      "InstallMultipleProtocolInterfaces " + std::string(kInitProtocolGuid),
  };
  EXPECT_EQ(CallsOf(fw, {"AllocatePool", "FreePool", "CreateEvent", "CreateEventEx",
                         "InstallConfigurationTable", "InstallMultipleProtocolInterfaces"}),
            Expected);
  // The 100- and 8-byte blocks are zeroed; the 32-byte block is kept as allocated.
  for (const auto &[Buffer, Block] : fw.pool.Blocks()) {
    if (Block.Type != EfiRuntimeServicesData || Block.Size > 100) continue;
    const auto *Bytes = static_cast<const uint8_t *>(Buffer);
    if (Block.Size == 100 || Block.Size == 8) {
      EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + Block.Size), std::vector<uint8_t>(Block.Size, 0));
    }
    if (Block.Size == 32) {
      EXPECT_EQ(Bytes[0], 0xAF) << "the 32-byte block is not zeroed";
    }
  }
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24},
                                {EfiRuntimeServicesData, 0x4004},
                                {EfiACPIMemoryNVS, 24},
                                {EfiRuntimeServicesData, 32},
                                {EfiRuntimeServicesData, 100},
                                {EfiRuntimeServicesData, 8}});
}

// Fails one of the three runtime buffers at a time. Without the 32-byte block neither of the other
// two is held; without the 100-byte block the 8-byte one still is, and the reverse. The step does
// not report its failure: the driver still installs its protocol and answers EFI_SUCCESS.
TEST_F(FrameReview, RuntimeBufferAllocationFailures) {
  struct Case {
    UINTN FailedSize;
    std::multiset<UINTN> Kept;
  };
  const Case Cases[] = {{32, {}}, {100, {32, 8}}, {8, {32, 100}}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.FailedSize);
    Reboot();
    StartDriver();
    // The ordinal of the allocation to fail, from a run that fails none.
    uint64_t Ordinal = 0, Count = 0;
    // Finds the number of the wanted allocation by counting pool requests in a start that fails
    // none. Deriving it keeps the test valid when an earlier start-up step gains or loses an
    // allocation, as long as type and size still tell the block apart.
    for (const auto &Call : fw.Calls()) {
      if (Call.Name != "AllocatePool") continue;
      ++Count;
      if (Call.Detail == "EfiRuntimeServicesData " + std::to_string(C.FailedSize)) Ordinal = Count;
    }
    ASSERT_NE(Ordinal, 0u);
    fw.pool.ReleaseAll();
    Reboot();
    // The ordinal was counted from a fresh start, so it has to be armed directly after another one
    // and before StartDriver makes its first request.
    fw.pool.FailAllocationNumber(Ordinal);
    EXPECT_EQ(StartDriver(), EFI_SUCCESS);
    EXPECT_NE(fw.FindProtocol(GuidFromText(kInitProtocolGuid)), nullptr);
    std::multiset<UINTN> Kept;
    for (const auto &[Buffer, Block] : fw.pool.Blocks()) {
      // Picks out the three runtime buffers by type and size: the 24-byte S3 record, the larger S3
      // table and the NVS block of the TSC table are left out, so Kept holds sizes from 32, 100
      // and 8 alone.
      if (Block.Type == EfiRuntimeServicesData && Block.Size <= 100 && Block.Size != 24) {
        Kept.insert(Block.Size);
      }
    }
    EXPECT_EQ(Kept, C.Kept);
    fw.pool.ReleaseAll();
  }
}

// A failed installation runs the shutdown: the runtime buffers first, then the
// S3 library's two events, and returns the installation's own status.
TEST_F(FrameReview, FailedInstallationShutsDown) {
  for (EFI_STATUS Failure : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}) {
    SCOPED_TRACE(Failure);
    Reboot();
    fw.ForceStatus(sim::Service::InstallMultipleProtocolInterfaces, Failure);
    EXPECT_EQ(StartDriver(), Failure);
    std::vector<std::string> Tail = CallsOf(fw, {"InstallMultipleProtocolInterfaces", "FreePool", "CloseEvent"});
    ASSERT_EQ(Tail.size(), 7u);
    // Seven calls are expected: the free of the temporary TSC record, the failed installation,
    // three buffer frees and two event closings. Dropping the first leaves the installation at
    // index 0 and the shutdown after it.
    Tail.erase(Tail.begin(), Tail.begin() + 1);  // the TSC record's free comes before
    EXPECT_EQ(Tail[0], "InstallMultipleProtocolInterfaces " + std::string(kInitProtocolGuid));
    EXPECT_EQ(Tail[1], "FreePool EfiRuntimeServicesData 32");
    EXPECT_EQ(Tail[2], "FreePool EfiRuntimeServicesData 100");
    EXPECT_EQ(Tail[3], "FreePool EfiRuntimeServicesData 8");
    // Compared by prefix because the detail of a CloseEvent call depends on the event handle,
    // which the test does not predict.
    EXPECT_EQ(Tail[4].rfind("CloseEvent ", 0), 0u);
    EXPECT_EQ(Tail[5].rfind("CloseEvent ", 0), 0u);
    EXPECT_TRUE(fw.LiveEvents().empty());
    // The texts are compared byte for byte, so the spelling "Destory" is part of what is checked.
    // Changing it in the driver means changing it here and in the S3 shutdown tests below as well.
    const std::vector<Message> Expected = {
        {kS3Level, "TarqS3LibPrivateData allocation\n"},
        {kS3Level, "Create mS3ScriptLockEvent & mCloseTableEvent.\n"},
        {kS3Level, "TarqS3LibTableHeader buffer size = 0x4000\n"},
        {kS3Level, "Destory S3ScriptLockEvent.\n"},
        {kS3Level, "Destory mCloseTableEvent.\n"},
    };
    EXPECT_EQ(Printed(fw), Expected);
    // The shared record and table stay for other drivers, the count lowered.
    ASSERT_NE(mTarqS3LibPrivateData, nullptr);
    // Creation leaves the count at 1 and a completed start-up raises it to 2, so one shutdown
    // brings it back to 1. The next instance to start reads that 1 as "no live owner" and makes
    // the events again.
    EXPECT_EQ(mTarqS3LibPrivateData->RefCount, 1u);
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24},
                                  {EfiRuntimeServicesData, 0x4004},
                                  {EfiACPIMemoryNVS, 24}});
  }
}

// A warning from the installation is not a failure: no shutdown, and the
// status comes back unchanged.
TEST_F(FrameReview, InstallationWarningIsReturnedWithoutShutdown) {
  // UEFI errors have the top bit of the status set and warnings do not, so EFI_ERROR is false for
  // this status. A plain comparison with EFI_SUCCESS in the entry point would run the shutdown
  // here; both events being live shows that it did not.
  fw.ForceStatus(sim::Service::InstallMultipleProtocolInterfaces, EFI_WARN_STALE_DATA);
  EXPECT_EQ(StartDriver(), EFI_WARN_STALE_DATA);
  EXPECT_EQ(CountCalls(fw, "CloseEvent", ""), 0u);
  EXPECT_EQ(fw.LiveEvents().size(), 2u);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24},
                                {EfiRuntimeServicesData, 0x4004},
                                {EfiACPIMemoryNVS, 24},
                                {EfiRuntimeServicesData, 32},
                                {EfiRuntimeServicesData, 100},
                                {EfiRuntimeServicesData, 8}});
}

TEST_F(FrameReview, MemoryPrimitives) {
  // Overlapping copies within one buffer of 14 bytes 0..13.
  struct CopyCase {
    size_t To, From;
    std::vector<uint8_t> After;
  };
  // Both directions of overlap. Copying 0..9 to offset 4 front to back would overwrite bytes 4 to
  // 7 before they are read, so offset 8 would receive 0 in place of 4. Copying from offset 4 to 0
  // goes wrong the other way round, when done from the end. A copy that picks its direction passes
  // both.
  const CopyCase Copies[] = {
      {4, 0, {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {0, 4, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 10, 11, 12, 13}},
  };
  for (const CopyCase &C : Copies) {
    std::vector<uint8_t> Buffer = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(CopyBuffer(Buffer.data() + C.To, Buffer.data() + C.From, 10), Buffer.data() + C.To);
    EXPECT_EQ(Buffer, C.After) << C.From << " -> " << C.To;
  }

  struct CompareCase {
    std::vector<uint8_t> A, B;
    UINTN Length;
    INTN Result;
  };
  // The result is the difference of the first unequal bytes, taken as unsigned: 0x80 against 0x7F
  // gives 1, where signed bytes would give -255. The later bytes play no part, so {00, FF} against
  // {FF, 00} is -255. With length 2 the differing third byte of the first pair is not reached and
  // the answer is 0.
  const CompareCase Compares[] = {
      {{0x61, 0x62, 0x63}, {0x61, 0x62, 0x64}, 3, -1},
      {{0x61, 0x62, 0x63}, {0x61, 0x62, 0x64}, 2, 0},
      {{0x80}, {0x7F}, 1, 1},
      {{0x00, 0xFF}, {0xFF, 0x00}, 2, -255},
      {{0xFF, 0x00}, {0x00, 0x00}, 2, 255},
  };
  for (const CompareCase &C : Compares) {
    EXPECT_EQ(CompareBuffer(C.A.data(), C.B.data(), C.Length), C.Result);
  }

  // The range starts one byte into the vector and is 17 bytes long, so it is not a whole number of
  // 4- or 8-byte words. The bytes at either end keep 0xEE and would show a write that reaches past
  // the range.
  std::vector<uint8_t> Zeroed(19, 0xEE);
  EXPECT_EQ(ZeroBuffer(Zeroed.data() + 1, 17), Zeroed.data() + 1);
  std::vector<uint8_t> Expected(19, 0);
  Expected.front() = Expected.back() = 0xEE;
  EXPECT_EQ(Zeroed, Expected);
}

TEST_F(FrameReview, AllocationRoutines) {
  UseFirmwareTables();
  const uint8_t Source[5] = {1, 2, 3, 4, 5};
  auto *Copy = static_cast<uint8_t *>(AllocateCopyBootPool(5, Source));
  ASSERT_NE(Copy, nullptr);
  // The type is checked as well as the content, because it decides how long a block lives:
  // boot-services data is given back when the operating system takes over, runtime data stays.
  EXPECT_EQ(fw.pool.Info(Copy).Type, EfiBootServicesData);
  EXPECT_EQ(std::vector<uint8_t>(Copy, Copy + 5), std::vector<uint8_t>(Source, Source + 5));
  FreePool(Copy);

  auto *Zeroed = static_cast<uint8_t *>(AllocateZeroedPool(EfiRuntimeServicesData, 9));
  ASSERT_NE(Zeroed, nullptr);
  EXPECT_EQ(fw.pool.Info(Zeroed).Type, EfiRuntimeServicesData);
  EXPECT_EQ(std::vector<uint8_t>(Zeroed, Zeroed + 9), std::vector<uint8_t>(9, 0));
  FreePool(Zeroed);

  VOID *Empty = AllocateZeroedPool(EfiBootServicesData, 0);
  EXPECT_NE(Empty, nullptr);  // what the pool delivers for 0 bytes
  FreePool(Empty);

  auto *Plain = static_cast<uint8_t *>(AllocateBootPool(3));
  ASSERT_NE(Plain, nullptr);
  EXPECT_EQ(fw.pool.Info(Plain).Type, EfiBootServicesData);
  EXPECT_EQ(Plain[0], 0xAF) << "not zeroed";
  FreePool(Plain);

  // With every allocation refused, the zeroing and copying variants have to return null before
  // they touch the buffer. Three logged requests of 3 bytes for three calls show that each asks
  // once and does not try again.
  fw.ClearCalls();
  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(AllocateBootPool(3), nullptr);
  EXPECT_EQ(AllocateZeroedPool(EfiBootServicesData, 3), nullptr);
  EXPECT_EQ(AllocateCopyBootPool(3, Source), nullptr);
  EXPECT_EQ(CountCalls(fw, "AllocatePool", "EfiBootServicesData 3"), 3u);
}

TEST_F(FrameReview, ConfigurationTableLookup) {
  UseFirmwareTables();
  const EFI_GUID Wanted = GuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
  // Differs from the wanted GUID in the lowest bit of its last byte alone, so a comparison that
  // stops before byte 16 would take this entry.
  EFI_GUID NearMiss = Wanted;
  NearMiss.Data4[7] ^= 1;
  int First = 0, Second = 0, Other = 0;
  // Starts as a valid pointer so that the following check can tell a result cleared on failure
  // from one that was left as it was.
  VOID *Table = &Other;
  EXPECT_EQ(GetConfigurationTable(&Wanted, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);

  // The wanted GUID occurs twice behind the near miss. The first match wins, and the lookup must
  // pass over a non-matching entry to reach it.
  fw.SetConfigurationTable({{NearMiss, &Other}, {Wanted, &First}, {Wanted, &Second}});
  EXPECT_EQ(GetConfigurationTable(&Wanted, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &First);
  const EFI_GUID Absent = GuidFromText("11111111-2222-3333-4444-555555555555");
  Table = &Other;
  EXPECT_EQ(GetConfigurationTable(&Absent, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

// The debug-print protocol and the PCD protocols are looked up until found,
// then kept; a missing one is tried again at the next call.
TEST_F(FrameReview, LazyProtocolLookups) {
  fw.RemoveProtocol(GuidFromText(kDebugPrintGuid));
  fw.RemoveProtocol(GuidFromText(kPcdGuid));
  fw.RemoveProtocol(GuidFromText(kPiPcdGuid));
  UseFirmwareTables();

  // With no protocol to print through, the text is dropped and the lookup's status comes back. It
  // is not held back for later, as the expected list at the end starts with "kept".
  EXPECT_EQ(DebugPrint(kS3Level, "lost %a\n", "one"), EFI_NOT_FOUND);
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  EXPECT_EQ(GetPiPcdProtocol(), nullptr);

  fw.InstallStandardPlatform();
  fw.ClearCalls();
  EXPECT_EQ(GetPcdProtocol(), fw.pcd.Protocol());
  EXPECT_EQ(GetPiPcdProtocol(), fw.pcd.PiProtocol());
  EXPECT_EQ(DebugPrint(kS3Level, "kept %a %x\n", "two", 0x1F), EFI_SUCCESS);
  // One lookup for each of the three interfaces. The second round of calls must leave this count
  // at three, which shows that the pointers are kept after the first success, whereas the failures
  // above were not remembered.
  EXPECT_EQ(fw.Calls().size(), 3u);
  GetPcdProtocol();
  GetPiPcdProtocol();
  DebugPrint(kConfigLevel, "again %r\n", EFI_NOT_FOUND);
  EXPECT_EQ(fw.Calls().size(), 3u) << "a found interface is kept";
  const std::vector<Message> Expected = {{kS3Level, "kept two 1f\n"},
                                         {kConfigLevel, "again " + std::string(sim::StatusName(EFI_NOT_FOUND)) + "\n"}};
  EXPECT_EQ(Printed(fw), Expected);
}

// A protocol may be installed with no interface (marker protocols are); a
// debug-print protocol found that way is no way to print, and a PCD protocol
// found that way is none.
TEST_F(FrameReview, ProtocolsFoundWithoutInterface) {
  fw.RemoveProtocol(GuidFromText(kDebugPrintGuid));
  fw.RemoveProtocol(GuidFromText(kPcdGuid));
  fw.InstallProtocol(GuidFromText(kDebugPrintGuid), nullptr);
  // LocateProtocol succeeds in this situation and delivers a null interface, so a test of the
  // status alone would lead to a call through a null pointer.
  fw.InstallProtocol(GuidFromText(kPcdGuid), nullptr);
  UseFirmwareTables();
  EXPECT_TRUE(EFI_ERROR(DebugPrint(kS3Level, "nowhere\n")));
  EXPECT_EQ(GetPcdProtocol(), nullptr);
}

// CPUID through the query: every register whose pointer is given, the leaf
// returned.
TEST_F(FrameReview, CpuidQueryStoresOnlyWhatIsAsked) {
  // EBX and ECX have values here but are not asked for; writing them through the null pointers
  // would crash the test. The return value is the leaf that was passed in, not the content of EAX,
  // which is 0x11.
  machine.SetCpuid(0x80000008, 0x11, 0x22, 0x33, 0x44);
  UINT32 Eax = 0, Edx = 0;
  EXPECT_EQ(CpuidQuery(0x80000008, &Eax, nullptr, nullptr, &Edx), 0x80000008u);
  EXPECT_EQ(Eax, 0x11u);
  EXPECT_EQ(Edx, 0x44u);
}

// ============================================================================================
// TSC frequency table, timed waits, assertion stop
// ============================================================================================

class TscReview : public DriverTest {
 protected:
  // A processor: CPUID 0x80000001 EAX, CPUID 0x80000007 EDX, MSR 0xC0010063
  // and the eight definition registers.
  void Processor(UINT32 Eax, UINT32 Edx, UINT64 Status, std::vector<std::pair<int, UINT64>> Definitions) {
    // Sets up one processor. EBX is fixed at the value the entry point accepts, since these tests
    // are about frequencies. The eight definition registers are cleared before the listed ones are
    // set, so a read of the wrong P-state yields 0 and not a value left by the default machine.
    machine.SetCpuid(0x80000001, Eax, 0x70000000, 0, 0);
    machine.SetCpuid(0x80000007, 0, 0, 0, Edx);
    machine.SetMsr(0xC0010063, Status);
    for (int Index = 0; Index < 8; ++Index) machine.SetMsr(0xC0010064 + Index, 0);
    for (const auto &[Index, Value] : Definitions) machine.SetMsr(0xC0010064 + Index, Value);
  }
  static std::vector<uint8_t> RecordBytes(UINT64 Frequency, UINT64 Definition, UINT32 Index, UINT32 Flags) {
    // Lays out the 24-byte record by hand: frequency at 0, definition at 8, P-state index at 16,
    // CPUID flags at 20. The parts fill the block without a gap, so whole records can be compared
    // byte by byte.
    std::vector<uint8_t> Bytes(24);
    std::memcpy(&Bytes[0], &Frequency, 8);
    std::memcpy(&Bytes[8], &Definition, 8);
    std::memcpy(&Bytes[16], &Index, 4);
    std::memcpy(&Bytes[20], &Flags, 4);
    return Bytes;
  }
  static std::vector<uint8_t> BytesOf(const void *Record) {
    const auto *Bytes = static_cast<const uint8_t *>(Record);
    return std::vector<uint8_t>(Bytes, Bytes + 24);
  }
  const EFI_GUID TableGuid = GuidFromText(kTscTableGuid);
};

TEST_F(TscReview, FrequencyFromThePStateRegisters) {
  struct Case {
    const char *Name;
    UINT32 Eax, Edx;
    UINT64 Status;
    std::vector<std::pair<int, UINT64>> Definitions;
    UINT64 Frequency, Definition;
    UINT32 Index;
    UINT32 DefinitionMsr;
  };
  // The newer processors count 5 MHz units in the definition: 0x3E8 is 1000 and gives 5 GHz. The
  // older ones give FID * 200 / DID in MHz, rounded to the nearest 100: 0x088C is 140 * 200 / 8 =
  // 3500; 0x0431 is 49 * 200 / 4 = 2450 and becomes 2500; 0x338C is 140 * 200 / 51 = 549 and
  // becomes 500. With an invariant TSC the definition of P-state 0 is used, while the record still
  // notes the current index 3.
  const Case Cases[] = {
      {"1Ah, 1000 units", 0x00B00F21, 0, 0, {{0, 0xABCD0000000003E8}}, 5000000000, 0xABCD0000000003E8, 0, 0xC0010064},
      {"1Ah, 750 units, P-state 3", 0x00B00F21, 0, 3, {{0, 0x3E8}, {3, 0x2EE}}, 3750000000, 0x2EE, 3, 0xC0010067},
      {"1Ah, status bits above 2:0 ignored", 0x00B00F21, 0, 0xFB, {{3, 0x2EE}}, 3750000000, 0x2EE, 3, 0xC0010067},
      {"invariant TSC uses P-state 0", 0x00B00F21, 0x100, 3, {{0, 0x3E8}, {3, 0x2EE}}, 5000000000, 0x3E8, 3, 0xC0010064},
      {"extended family above 0x0B", 0x00C00F00, 0, 0, {{0, 0x2EE}}, 3750000000, 0x2EE, 0, 0xC0010064},
      {"older: FID 0x8C DID 8", 0x00A00F00, 0, 0, {{0, 0x088C}}, 3500000000, 0x088C, 0, 0xC0010064},
      {"older: FID 0x64 DID 12 rounds up", 0x00A00F00, 0, 0, {{0, 0x0C64}}, 1700000000, 0x0C64, 0, 0xC0010064},
      {"older: remainder 50 rounds up", 0x00A00F00, 0, 0, {{0, 0x0431}}, 2500000000, 0x0431, 0, 0xC0010064},
      {"older: DID 0 counts as 1", 0x00A00F00, 0, 0, {{0, 0x0010}}, 3200000000, 0x0010, 0, 0xC0010064},
      {"older: remainder 49 rounds down", 0x00A00F00, 0, 0, {{0, 0x338C}}, 500000000, 0x338C, 0, 0xC0010064},
      {"base family not 0xF", 0x00B00E00, 0, 0, {{0, 0x088C}}, 3500000000, 0x088C, 0, 0xC0010064},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    Processor(C.Eax, C.Edx, C.Status, C.Definitions);
    TscInfoTable Info;
    // Filled with a pattern first, so that a field the refresh leaves out shows up in the
    // comparison of all 24 bytes.
    std::memset(&Info, 0x5A, sizeof(Info));
    RefreshTscInfo(&Info);
    EXPECT_EQ(BytesOf(&Info), RecordBytes(C.Frequency, C.Definition, C.Index, C.Edx));
    // Exactly two register reads, the status first and then the definition it leads to. The order
    // matters because the low three bits of the status choose the second register.
    EXPECT_EQ(machine.MsrReads(), (std::vector<UINT32>{0xC0010063, C.DefinitionMsr}));
  }
}

TEST_F(TscReview, StartupPublishesOrReusesTheTable) {
  // Nothing published yet: a new NVS block is installed and copied.
  Processor(0x00B00F21, 0, 2, {{2, 0x2BC}});
  // 0x2BC is 700 units of 5 MHz, hence the 3.5 GHz expected in the published record. The driver
  // keeps its own copy in mTscInfo, which must agree with the block that other drivers can see.
  UseFirmwareTables();
  TscInfoConstructor();
  const auto Published = fw.ConfigurationTable();
  ASSERT_EQ(Published.size(), 1u);
  EXPECT_TRUE(GuidEquals(Published[0].VendorGuid, TableGuid));
  EXPECT_EQ(fw.pool.Info(Published[0].VendorTable).Type, EfiACPIMemoryNVS);
  EXPECT_EQ(fw.pool.Info(Published[0].VendorTable).Size, 24u);
  EXPECT_EQ(BytesOf(Published[0].VendorTable), RecordBytes(3500000000, 0x2BC, 2, 0));
  EXPECT_EQ(BytesOf(&mTscInfo), BytesOf(Published[0].VendorTable));
  EXPECT_EQ(fw.pool.Outstanding(), 1u) << "the temporary record is freed";
  fw.pool.ReleaseAll();

  struct Case {
    const char *Name;
    std::vector<uint8_t> Found;  // what another driver published
    UINT64 Current;              // the definition register of the found record's P-state now
    std::vector<uint8_t> After;
  };
  // In the stale row the register has moved from 0x2BC to 0x2EE, so the record is computed again
  // as 750 * 5 MHz. The invariant row carries a frequency of 1, which no calculation here would
  // give; finding it unchanged proves that the record was taken over as it stood.
  const Case Cases[] = {
      {"current", RecordBytes(3500000000, 0x2BC, 2, 0), 0x2BC, RecordBytes(3500000000, 0x2BC, 2, 0)},
      {"stale", RecordBytes(3500000000, 0x2BC, 2, 0), 0x2EE, RecordBytes(3750000000, 0x2EE, 2, 0)},
      {"invariant, never stale", RecordBytes(1, 0x2BC, 2, 0x100), 0x2EE, RecordBytes(1, 0x2BC, 2, 0x100)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    Processor(0x00B00F21, 0, 2, {{2, C.Current}});
    // A copy, because the driver refreshes a found table where it lies. The vector also has to
    // outlive the constructor call, since the configuration table holds its address.
    std::vector<uint8_t> Found = C.Found;
    fw.SetConfigurationTable({{TableGuid, Found.data()}});
    UseFirmwareTables();
    TscInfoConstructor();
    EXPECT_EQ(Found, C.After);
    EXPECT_EQ(BytesOf(&mTscInfo), C.After);
    EXPECT_EQ(fw.ConfigurationTable().size(), 1u);
    EXPECT_EQ(CountCalls(fw, "InstallConfigurationTable", kTscTableGuid), 0u);
    EXPECT_EQ(fw.pool.AllocationCount(), 0u);
  }
}

TEST_F(TscReview, StartupAllocationFailuresPublishNothing) {
  // The first allocation is the temporary record and the second the block to publish. In both rows
  // the driver's own copy stays zero and nothing is held, so the second row also shows that the
  // temporary record is given back on that path.
  for (uint64_t Failing : {1, 2}) {
    SCOPED_TRACE(Failing);
    Reboot();
    UseFirmwareTables();
    fw.pool.FailAllocationNumber(Failing);
    TscInfoConstructor();
    EXPECT_TRUE(fw.ConfigurationTable().empty());
    EXPECT_EQ(BytesOf(&mTscInfo), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(fw.pool.Outstanding(), 0u);
  }
}

TEST_F(TscReview, FrequencyRefreshedOnlyWhenTheDefinitionChanged) {
  // Invariant: no register read at all.
  UseFirmwareTables();
  // The machine as it starts has an invariant TSC at 3.5 GHz, so the frequency is answered from
  // the record. The comparison of read counts before and after catches even a harmless extra
  // register read.
  TscInfoConstructor();
  const size_t ReadsAfterStartup = machine.MsrReads().size();
  EXPECT_EQ(GetTscFrequency(), 3500000000u);
  EXPECT_EQ(machine.MsrReads().size(), ReadsAfterStartup);
  fw.pool.ReleaseAll();

  Reboot();
  Processor(0x00B00F21, 0, 1, {{1, 0x2BC}});
  UseFirmwareTables();
  TscInfoConstructor();
  auto *Published = static_cast<TscInfoTable *>(fw.ConfigurationTable()[0].VendorTable);
  machine.SetMsr(0xC0010063, 4);  // another current P-state alone changes nothing
  const size_t Before = machine.MsrReads().size();
  EXPECT_EQ(GetTscFrequency(), 3500000000u);
  // The check reads the definition register of the P-state noted in the record, 0xC0010064 + 1,
  // and not the status register. That is why the change of the current P-state just above goes
  // unnoticed.
  EXPECT_EQ(std::vector<UINT32>(machine.MsrReads().begin() + Before, machine.MsrReads().end()),
            std::vector<UINT32>{0xC0010065});

  machine.SetMsr(0xC0010065, 0x2EE);
  // The refresh reads the current P-state anew. Left at 4 it would take the definition of P-state
  // 4, which Processor cleared, so the status is put back to 1 before the change of definition is
  // noticed.
  machine.SetMsr(0xC0010063, 1);
  EXPECT_EQ(GetTscFrequency(), 3750000000u);
  EXPECT_EQ(BytesOf(Published), RecordBytes(3750000000, 0x2EE, 1, 0)) << "refreshed in place";
  EXPECT_EQ(BytesOf(&mTscInfo), BytesOf(Published));
  fw.pool.ReleaseAll();
}

// 2,500,000 us at 3.5 GHz: a deadline 8,750,000,000 ticks after the first
// read; the wait goes on while the TSC is at or below it.
TEST_F(TscReview, WaitSpansTheTicksOfItsDuration) {
  UseFirmwareTables();
  TscInfoConstructor();
  struct Case {
    UINT64 PerPause;
    uint64_t Pauses;
  };
  // Time moves only by pauses, as TscPerRead is 0. At 1,000,000,000 ticks each, 8 pauses stay
  // below 8,750,000,000 and the ninth passes it. At 875,000,000 each, ten pauses land exactly on
  // the deadline, where the wait still goes on, so an eleventh is needed.
  for (const Case &C : {Case{1000000000, 9}, Case{875000000, 11}}) {
    machine.Tsc = 1000;
    machine.TscPerRead = 0;
    machine.TscPerPause = C.PerPause;
    machine.Pauses = 0;
    TscWaitMicroseconds(2500000);
    EXPECT_EQ(machine.Pauses, C.Pauses) << C.PerPause;
  }
  fw.pool.ReleaseAll();
}

class AssertStopReview : public DriverTest {};

TEST_F(AssertStopReview, AnAnsweringAgentSeesOnlyTheTwoPortWrites) {
  // An answering agent makes AssertStop return after one probe, so the test can go on. The widths
  // are checked here because the Ports helper leaves them out: 16 bits for the 0xDEAD on port 0xE0
  // and 32 bits for the code on port 0x80.
  machine.DebugAgentAnswer = 0x0001;
  AssertStop(0xA0725);
  EXPECT_EQ(Ports(machine), AnsweredStop(0xA0725));
  EXPECT_EQ(machine.PortWrites()[0].Width, 16);
  EXPECT_EQ(machine.PortWrites()[1].Width, 32);
  EXPECT_EQ(machine.Probes, 1u);
}

// The probe's own instructions, run on this processor (no agent answers):
// answer 0, and RBX, RCX, RDX, RSI and RFLAGS as they were.
TEST(DebuggerProbeReview, KeepsTheAgentProtocolsRegisters) {
  // Distinct patterns in the registers show a swap as well as a loss. The answer starts with a
  // value whose low 16 bits are not zero, so the 0 checked below must come from the probe.
  UINT64 Rbx = 0x1111222233334444, Rcx = 0x5555666677778888, Rdx = 0x99990000AAAABBBB,
         Rsi = 0xCCCCDDDDEEEEFFFF;
  UINT64 Answer = 0x123456789, FlagsBefore = 0, FlagsAfter = 0;
  // The stack pointer is moved with lea because lea leaves the flags alone; sub or add would
  // change the carry set by stc. The flags are taken directly before and after the call for the
  // same reason. Without the 128-byte step the pushes could overwrite locals that the compiler
  // keeps below the stack pointer. The two flag outputs are early-clobbered, so they share no
  // register with an input.
  __asm__ __volatile__(
      "lea -128(%%rsp), %%rsp\n\t"  // keep the caller's red zone
      "stc\n\t"
      "pushfq\n\t"
      "pop %[before]\n\t"
      "call X64DebuggerProbe\n\t"
      "pushfq\n\t"
      "pop %[after]\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      : "+b"(Rbx), "+c"(Rcx), "+d"(Rdx), "+S"(Rsi), "+a"(Answer), [before] "=&r"(FlagsBefore),
        [after] "=&r"(FlagsAfter)
      :
      : "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
  // Only the low 16 bits form the answer, so the upper part of RAX is not looked at.
  EXPECT_EQ(Answer & 0xFFFF, 0u);
  EXPECT_EQ(Rbx, 0x1111222233334444u);
  EXPECT_EQ(Rcx, 0x5555666677778888u);
  EXPECT_EQ(Rdx, 0x99990000AAAABBBBu);
  EXPECT_EQ(Rsi, 0xCCCCDDDDEEEEFFFFu);
  EXPECT_EQ(FlagsAfter, FlagsBefore);
  EXPECT_EQ(FlagsAfter & 1, 1u) << "the carry set before the call";
}

TEST_F(AssertStopReview, WithoutAnAgentTheCodeScrollsForEver) {
  UseFirmwareTables();
  TscInfoConstructor();
  machine.TscPerPause = 4000000000;  // each 2.5 s wait passes in a few pauses
  // The scroll loop does not end by itself, so the simulated machine ends the process after a set
  // number of port writes: two for the stop and six for each of three rounds. EXPECT_EXIT runs the
  // call in a child process and compares its exit code and the port log it prints.
  machine.PortWriteLimit = 2 + 6 * 3;
  // The six values are a 4-byte window moved one byte at a time over 25 00 00 DE AD 00 0A 07 25,
  // that is 0000DEAD followed by 000A0725, with the last byte of the code leading in. A reader of
  // a 32-bit port display can so pick up the code at whatever moment he looks.
  const std::vector<UINT32> Round = {0x250000DE, 0x0000DEAD, 0x00DEAD00,
                                     0xDEAD000A, 0xAD000A07, 0x000A0725};
  std::vector<std::pair<int, UINT32>> Expected = AnsweredStop(0xA0725);
  for (int Rounds = 0; Rounds < 3; ++Rounds) {
    for (UINT32 Value : Round) Expected.push_back({0x80, Value});
  }
  EXPECT_EXIT(AssertStop(0xA0725), testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
              sim::PortLines(Expected));
  // The exit happened in the child alone. This process still holds the block that the TSC start-up
  // published and has to give it back.
  fw.pool.ReleaseAll();
}

// The S3 start-up runs before the TSC start-up: a stop raised there times its
// waits without a published table and with an empty copy.
TEST_F(AssertStopReview, StopBeforeTheTscTableExists) {
  machine.SetMsr(0xC0010058, 0);  // MMIO configuration base disabled: stop 0xA0896
  machine.TscPerPause = 4000000000;
  // StartDriver is called inside EXPECT_EXIT and the TSC start-up is left out on purpose, so the
  // stop meets a driver that has not yet set up its frequency. As the start takes place in the
  // child, there is no block to release here.
  machine.PortWriteLimit = 2 + 6 * 2;
  std::vector<std::pair<int, UINT32>> Expected = AnsweredStop(0xA0896);
  for (int Rounds = 0; Rounds < 2; ++Rounds) {
    for (UINT32 Value : {0x960000DEu, 0x0000DEADu, 0x00DEAD00u, 0xDEAD000Au, 0xAD000A08u, 0x000A0896u}) {
      Expected.push_back({0x80, Value});
    }
  }
  EXPECT_EXIT(StartDriver(), testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
              sim::PortLines(Expected));
}

TEST_F(AssertStopReview, PatternOfAnotherCode) {
  UseFirmwareTables();
  TscInfoConstructor();
  machine.TscPerPause = 4000000000;
  machine.PortWriteLimit = 2 + 6;
  // For 0xA1007 the window runs over 07 00 00 DE AD 00 0A 10 07. Together with the first test this
  // shows that the values are built from the code and not fixed.
  const std::vector<std::pair<int, UINT32>> Expected = {
      {0xE0, 0xDEAD},     {0x80, 0x000A1007}, {0x80, 0x070000DE}, {0x80, 0x0000DEAD},
      {0x80, 0x00DEAD00}, {0x80, 0xDEAD000A}, {0x80, 0xAD000A10}, {0x80, 0x000A1007}};
  EXPECT_EXIT(AssertStop(0xA1007), testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
              sim::PortLines(Expected));
  fw.pool.ReleaseAll();
}

// ============================================================================================
// S3 save-table library
// ============================================================================================

class S3Review : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
  }
  // The flag byte of the configuration record switches the stops on.
  void Stops(bool Enabled, UINT16 Agent = 1) {
    ConfigRecord[5] = Enabled ? 1 : 0;
    machine.DebugAgentAnswer = Agent;
  }
  // The library's own pointer, read anew at each use because the constructor sets it. It is null
  // when the record could not be allocated, and Table() follows it without a check, so tests of
  // failing start-ups assert it first.
  TarqS3LibPrivateData *Record() { return mTarqS3LibPrivateData; }
  uint8_t *Table() {
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Record()->TableHeader));
  }
  // The table as bytes, the whole pool block.
  std::vector<uint8_t> TableBytes() {
    return std::vector<uint8_t>(Table(), Table() + fw.pool.Info(Table()).Size);
  }
  std::vector<std::pair<std::string, UINTN>> PcdAccesses() {
    std::vector<std::pair<std::string, UINTN>> Out;
    for (const auto &Access : fw.pcd.Log()) Out.push_back({Access.Op, Access.Token});
    return Out;
  }
  // A table as this library makes one, of Size bytes before the marker.
  static std::vector<uint8_t> FreshTable(UINT64 Size) {
    // The block is 4 bytes longer than Size, which counts the table without its end marker. Offset
    // 32 holds the size and offset 40 the next free offset, which starts at 48, directly behind
    // the header. The marker sits at offset Size, for example at 0x4000 to 0x4003 of a block of
    // 0x4004 bytes.
    std::vector<uint8_t> Bytes(Size + 4, 0);
    std::memcpy(&Bytes[0], "TS3T", 4);
    Bytes[4] = 1;
    std::memcpy(&Bytes[32], &Size, 8);
    Bytes[40] = 48;
    const uint8_t Marker[4] = {0x44, 0x88, 0x55, 0x01};
    std::memcpy(&Bytes[Size], Marker, 4);
    return Bytes;
  }
};

TEST_F(S3Review, FirstInstanceCreatesRecordEventsAndTable) {
  struct Case {
    UINT64 Requested, Size;
    const char *SizeText;
  };
  // Requests below 0x4000 are raised to it; 0x3FFF is the last one affected and 0x4000 the first
  // taken as it is. A larger request is used unchanged, and the message shows the size after this
  // choice.
  const Case Cases[] = {{0, 0x4000, "0x4000"}, {0x3FFF, 0x4000, "0x4000"},
                        {0x4000, 0x4000, "0x4000"}, {0x10000, 0x10000, "0x10000"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Requested);
    Reboot();
    UseFirmwareTables();
    fw.pcd.Set(1638, C.Requested);
    EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);

    const std::vector<Message> Expected = {
        {kS3Level, "TarqS3LibPrivateData allocation\n"},
        {kS3Level, "Create mS3ScriptLockEvent & mCloseTableEvent.\n"},
        {kS3Level, std::string("TarqS3LibTableHeader buffer size = ") + C.SizeText + "\n"},
    };
    EXPECT_EQ(Printed(fw), Expected);

    ASSERT_NE(Record(), nullptr);
    EXPECT_EQ(fw.pool.Info(Record()).Type, EfiRuntimeServicesData);
    EXPECT_EQ(fw.pool.Info(Record()).Size, 24u);
    // Besides the table address at offset 8 and the count at offset 16 the record must be zero, so
    // neither the lock nor the closing of the table has been noted yet. The count is 2: 1 from the
    // creation and 1 for this instance.
    std::vector<uint8_t> RecordExpected(24, 0);
    const UINT64 TableAddress = Record()->TableHeader;
    std::memcpy(&RecordExpected[8], &TableAddress, 8);
    RecordExpected[16] = 2;
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(Record()),
                                   reinterpret_cast<uint8_t *>(Record()) + 24),
              RecordExpected);
    EXPECT_EQ(fw.pool.Info(Table()).Type, EfiRuntimeServicesData);
    EXPECT_EQ(TableBytes(), FreshTable(C.Size));
    EXPECT_EQ(fw.pcd.Get(1636), reinterpret_cast<uintptr_t>(Record()));
    EXPECT_EQ(fw.pcd.Get(1637), TableAddress);
    // PCD 1636 is read before a record is made, because another driver may have published one, and
    // it is set only when none was found. The table follows the same pattern with PCD 1637, with
    // the requested size read in between. Reversed, each driver would make a record of its own.
    const std::vector<std::pair<std::string, UINTN>> Accesses = {
        {"Get64", 1636}, {"Set64", 1636}, {"Get64", 1637}, {"Get64", 1638}, {"Set64", 1637}};
    EXPECT_EQ(PcdAccesses(), Accesses);
    EXPECT_EQ(machine.MsrReads(), std::vector<UINT32>{0xC0010058});

    // The two events.
    ASSERT_TRUE(fw.EventIsLive(mS3ScriptLockEvent));
    const auto Lock = fw.Event(mS3ScriptLockEvent);
    // By the UEFI definitions 0x200 is an event whose function runs when it is signalled, and 8 is
    // TPL_CALLBACK. The lock event is tied to a protocol notification, the close event to the
    // ready-to-boot group, which is why only the latter has a Group.
    EXPECT_EQ(Lock.Type, 0x200u);
    EXPECT_EQ(Lock.NotifyTpl, 8u);
    EXPECT_EQ(Lock.Notify, S3ScriptLockCallBack);
    EXPECT_EQ(Lock.Context, nullptr);
    EXPECT_FALSE(Lock.Group.has_value());
    EXPECT_EQ(Lock.NotifyCount, 1u) << "signalled once at creation";
    EXPECT_EQ(CountCalls(fw, "RegisterProtocolNotify", kReadyToLockGuid), 1u);
    ASSERT_TRUE(fw.EventIsLive(mCloseTableEvent));
    const auto Close = fw.Event(mCloseTableEvent);
    EXPECT_EQ(Close.Type, 0x200u);
    EXPECT_EQ(Close.NotifyTpl, 8u);
    EXPECT_EQ(Close.Notify, TarqS3SaveCloseTableCallBack);
    EXPECT_EQ(Close.Context, nullptr);
    ASSERT_TRUE(Close.Group.has_value());
    EXPECT_TRUE(GuidEquals(*Close.Group, GuidFromText(kReadyToBootGuid)));
    // Unlike the lock event, this one must not run at creation: its callback would terminate the
    // table and hand it over before other drivers had a chance to write to it.
    EXPECT_EQ(Close.NotifyCount, 0u);
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}, {EfiRuntimeServicesData, C.Size + 4}});
  }
}

// Several drivers carry the library: the first creates, the others attach and
// count; only an instance that finds the count at 1 owns the events.
TEST_F(S3Review, InstancesShareOneRecordAndTable) {
  // Plays one more driver with the library linked in: fresh global variables, then the
  // constructor. The globals are returned as they stand afterwards, so that the matching shutdown
  // can later run with the pointers and events of this driver.
  auto Start = [&] {
    const sim::ImageInstance Instance = sim::ImageInstance::Fresh();
    Instance.Load();
    UseFirmwareTables();
    EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
    return sim::ImageInstance::Current();
  };
  // The globals of the chosen driver must be loaded first; otherwise the destructor would work on
  // the events of whichever instance ran last.
  auto Stop = [&](const sim::ImageInstance &Instance) {
    Instance.Load();
    EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  };

  // The counts to follow: the first start gives 2, the second 3, the third 4; two shutdowns bring
  // it to 2, the fourth start to 3, two more shutdowns to 1, and the fifth start to 2. Record and
  // table stay in place through all of this.
  const sim::ImageInstance First = Start();
  TarqS3LibPrivateData *Shared = Record();
  const UINT64 SharedTable = Shared->TableHeader;
  EFI_EVENT FirstLock = mS3ScriptLockEvent;
  EFI_EVENT FirstClose = mCloseTableEvent;
  EXPECT_EQ(Shared->RefCount, 2u);
  fw.debug.Clear();
  fw.ClearCalls();

  const sim::ImageInstance Second = Start();
  EXPECT_EQ(Record(), Shared);
  EXPECT_EQ(Shared->RefCount, 3u);
  // This instance found the count at 2, so it makes no events and its handles stay null. Its
  // shutdown accordingly prints nothing and closes nothing.
  EXPECT_EQ(mS3ScriptLockEvent, nullptr);
  EXPECT_EQ(mCloseTableEvent, nullptr);
  const sim::ImageInstance Third = Start();
  EXPECT_EQ(Shared->RefCount, 4u);
  EXPECT_TRUE(Printed(fw).empty());
  EXPECT_TRUE(CallsOf(fw, {"AllocatePool", "CreateEvent", "CreateEventEx"}).empty());
  EXPECT_EQ(Shared->TableHeader, SharedTable);

  Stop(Second);
  EXPECT_EQ(Shared->RefCount, 3u);
  EXPECT_TRUE(Printed(fw).empty());
  // The owner of the events leaves while the third driver is still live. The events go with it and
  // nobody takes them over at this moment.
  Stop(First);
  EXPECT_EQ(Shared->RefCount, 2u);
  const std::vector<Message> Closed = {{kS3Level, "Destory S3ScriptLockEvent.\n"},
                                       {kS3Level, "Destory mCloseTableEvent.\n"}};
  EXPECT_EQ(Printed(fw), Closed);
  EXPECT_FALSE(fw.EventIsLive(FirstLock));
  EXPECT_FALSE(fw.EventIsLive(FirstClose));
  fw.debug.Clear();

  // Another instance is still live: the next one owns no events either.
  const sim::ImageInstance Fourth = Start();
  EXPECT_EQ(Shared->RefCount, 3u);
  EXPECT_EQ(mS3ScriptLockEvent, nullptr);
  Stop(Third);
  Stop(Fourth);
  EXPECT_EQ(Shared->RefCount, 1u);

  // The only live instance gone, the next one to start takes the events over.
  const sim::ImageInstance Fifth = Start();
  EXPECT_EQ(Shared->RefCount, 2u);
  EXPECT_TRUE(fw.EventIsLive(mS3ScriptLockEvent));
  EXPECT_TRUE(fw.EventIsLive(mCloseTableEvent));
  const std::vector<Message> Took = {{kS3Level, "Create mS3ScriptLockEvent & mCloseTableEvent.\n"}};
  EXPECT_EQ(Printed(fw), Took);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}, {EfiRuntimeServicesData, 0x4004}});
}

TEST_F(S3Review, AttachingInstanceCreatesAMissingTable) {
  auto *Existing = static_cast<TarqS3LibPrivateData *>(AllocateZeroedPool(EfiRuntimeServicesData, 24));
  // A hand-made record with five users and no table, published through PCD 1636. The new instance
  // raises the count to 6 and makes the table, since the two steps are decided separately, but a
  // count other than 1 means that it leaves the events alone.
  Existing->RefCount = 5;
  fw.pcd.Set(1636, reinterpret_cast<uintptr_t>(Existing));
  fw.debug.Clear();
  EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
  EXPECT_EQ(Record(), Existing);
  EXPECT_EQ(Existing->RefCount, 6u);
  ASSERT_NE(Existing->TableHeader, 0u);
  EXPECT_EQ(fw.pcd.Get(1637), Existing->TableHeader);
  EXPECT_EQ(TableBytes(), FreshTable(0x4000));
  const std::vector<Message> Expected = {{kS3Level, "TarqS3LibTableHeader buffer size = 0x4000\n"}};
  EXPECT_EQ(Printed(fw), Expected);
  EXPECT_TRUE(fw.LiveEvents().empty());
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}, {EfiRuntimeServicesData, 0x4004}});
}

TEST_F(S3Review, MmioConfigurationBaseCheck) {
  struct Case {
    UINT64 Msr;
    bool Enabled;
    std::vector<std::pair<int, UINT32>> Ports;
  };
  // The check looks at bit 0 of the register: 0xE0000020 holds an address with the bit clear and
  // is reported, while 0x00000001 passes although no address is set. Reporting is all it does; the
  // constructor continues in each row.
  const Case Cases[] = {
      {0xE0000020, true, AnsweredStop(0xA0896)},
      {0xE0000020, false, {}},
      {0x00000001, true, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Msr);
    Reboot();
    UseFirmwareTables();
    Stops(C.Enabled);
    machine.SetMsr(0xC0010058, C.Msr);
    EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
    EXPECT_EQ(Ports(machine), C.Ports);
    EXPECT_EQ(Record()->RefCount, 2u) << "start-up goes on";
    fw.pool.ReleaseAll();
  }
}

TEST_F(S3Review, ConstructorFailureRows) {
  // Ordered by when the start-up reaches the step that fails. What is left behind grows
  // accordingly: nothing, then the record, then the record with one event, then the record with
  // both events.
  enum Failure { RecordAllocation, ScriptLockEvent, CloseTableEvent, TableAllocation };
  struct Case {
    Failure What;
    bool Enabled;
    EFI_STATUS Result;
    std::vector<std::pair<int, UINT32>> Ports;
    std::vector<std::string> Texts;
  };
  const std::string Alloc = "TarqS3LibPrivateData allocation\n";
  const std::string Create = "Create mS3ScriptLockEvent & mCloseTableEvent.\n";
  const std::vector<Case> Cases = {
      {RecordAllocation, true, EFI_OUT_OF_RESOURCES, AnsweredStop(0xA0902),
       {Alloc, "TarqS3LibPrivateData allocate fail\n"}},
      {RecordAllocation, false, EFI_OUT_OF_RESOURCES, {}, {Alloc, "TarqS3LibPrivateData allocate fail\n"}},
      {ScriptLockEvent, true, EFI_UNSUPPORTED, AnsweredStop(0xA0934),
       {Alloc, Create, "TarqS3SaveLib create BootScriptLock Event fail\n"}},
      {ScriptLockEvent, false, EFI_UNSUPPORTED, {}, {Alloc, Create, "TarqS3SaveLib create BootScriptLock Event fail\n"}},
      {CloseTableEvent, true, EFI_UNSUPPORTED, AnsweredStop(0xA0952),
       {Alloc, Create, "TarqS3SaveLib create CloseTable Event fail\n"}},
      {CloseTableEvent, false, EFI_UNSUPPORTED, {}, {Alloc, Create, "TarqS3SaveLib create CloseTable Event fail\n"}},
      // Not covered by a stop: the table's allocation.
      {TableAllocation, true, EFI_OUT_OF_RESOURCES, {},
       {Alloc, Create, "TarqS3LibTableHeader buffer size = 0x4000\n", "TarqS3LibTableHeader allocate fail\n"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.What << (C.Enabled ? " stops on" : " stops off"));
    Reboot();
    UseFirmwareTables();
    Stops(C.Enabled);
    switch (C.What) {
      case RecordAllocation: fw.pool.FailAllocationNumber(1); break;
      // The simulator fails the service with EFI_OUT_OF_RESOURCES, yet the constructor answers
      // EFI_UNSUPPORTED. It reports its own status for the event steps and does not pass on what
      // the service said.
      case ScriptLockEvent: fw.ForceStatus(sim::Service::CreateEvent, EFI_OUT_OF_RESOURCES); break;
      case CloseTableEvent: fw.ForceStatus(sim::Service::CreateEventEx, EFI_OUT_OF_RESOURCES); break;
      // The second pool request of this library is the table; the two events in between do not
      // count as allocations.
      case TableAllocation: fw.pool.FailAllocationNumber(2); break;
    }
    EXPECT_EQ(TarqS3SaveLibConstructor(), C.Result);
    EXPECT_EQ(Ports(machine), C.Ports);
    EXPECT_EQ(fw.debug.Texts(), C.Texts);
    for (const auto &Line : fw.debug.Messages()) EXPECT_EQ(Line.Level, kS3Level);
    EXPECT_EQ(fw.pcd.Get(1637), 0u) << "no table";
    // Without a record nothing may be published: a PCD 1636 that was set here would send the next
    // driver to an invalid address.
    if (C.What == RecordAllocation) {
      EXPECT_EQ(Record(), nullptr);
      EXPECT_EQ(fw.pcd.Get(1636), 0u);
      EXPECT_EQ(fw.pool.Outstanding(), 0u);
      continue;
    }
    ASSERT_NE(Record(), nullptr);
    EXPECT_EQ(Record()->TableHeader, 0u);
    // The count is raised after both events exist and before the table is made. A failure at an
    // event therefore leaves 1, and a failure at the table leaves 2, although that start-up also
    // ends with an error.
    EXPECT_EQ(Record()->RefCount, C.What == TableAllocation ? 2u : 1u);
    // CreateEventEx is not reached once the script-lock event has failed. The close-table failure
    // is still logged as a call, which is why that row expects one.
    EXPECT_EQ(CountCalls(fw, "CreateEventEx", kReadyToBootGuid), C.What == ScriptLockEvent ? 0u : 1u);
    // A script-lock event made before the close-table event failed stays open.
    EXPECT_EQ(fw.LiveEvents().size(), C.What == ScriptLockEvent ? 0u : C.What == CloseTableEvent ? 1u : 2u);
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}});
  }
}

// Choice: the count half lowers only a count its own start-up raised. A
// start-up that failed at the close-table event left the count at 1; its
// shutdown closes the script-lock event and leaves the count for the next
// instance, which then owns the events.
TEST_F(S3Review, ShutdownAfterAFailedStartupKeepsTheCount) {
  fw.ForceStatus(sim::Service::CreateEventEx, EFI_OUT_OF_RESOURCES);
  // The failed start-up ends with the count still at 1. Lowering it in the destructor would give
  // 0, and a later instance, which makes the events when it finds 1, would then make none.
  EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_UNSUPPORTED);
  fw.debug.Clear();
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(fw.debug.Texts(), std::vector<std::string>{"Destory S3ScriptLockEvent.\n"});
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(Record()->RefCount, 1u);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}});
}

// A stop that returns (a debug agent took over) tests its condition again:
// only a condition that still fails is reported.
TEST_F(S3Review, TableCheckRows) {
  // None to Both name what is altered in an otherwise sound table. The signature is tested before
  // the marker, and a failure there ends the check, so the row with both defects reports the
  // signature alone.
  enum Damage { None, Signature, Marker, Both, SizeBeyondBlock };
  struct Case {
    const char *Name;
    Damage What;
    bool Enabled;
    bool AgentRepairs;
    UINT32 Result;
    std::vector<std::pair<int, UINT32>> Ports;
    std::vector<std::string> Texts;
  };
  const std::string SignatureFail = "TarqS3Lib table Signature check fail\n";
  const std::string BoundaryFail = "TarqS3Lib table boundary check fail\n";
  const std::vector<Case> Cases = {
      {"sound", None, true, false, 0, {}, {}},
      {"signature, stops off", Signature, false, false, 7, {}, {SignatureFail}},
      {"signature, agent", Signature, true, false, 7, AnsweredStop(0xA0725), {SignatureFail}},
      {"signature, agent repairs", Signature, true, true, 0, AnsweredStop(0xA0725), {}},
      {"marker, stops off", Marker, false, false, 7, {}, {BoundaryFail}},
      {"marker, agent", Marker, true, false, 7, AnsweredStop(0xA0730), {BoundaryFail}},
      {"marker, agent repairs", Marker, true, true, 0, AnsweredStop(0xA0730), {}},
      {"both: the signature ends it", Both, true, false, 7, AnsweredStop(0xA0725), {SignatureFail}},
      {"TableSize beyond the block", SizeBeyondBlock, false, false, 7, {}, {BoundaryFail}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    UseFirmwareTables();
    ASSERT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
    // Set after the constructor, so that start-up runs under the default settings and the port log
    // holds only what the table check writes.
    Stops(C.Enabled);
    fw.debug.Clear();
    uint8_t *Bytes = Table();
    if (C.What == Signature || C.What == Both) Bytes[2] = '4';
    if (C.What == Marker || C.What == Both) Bytes[0x4000] = 0;
    if (C.What == SizeBeyondBlock) Bytes[33] = 0x10;  // TableSize 0x104000
    if (C.AgentRepairs) {
      // The action runs while the agent answers the probe, as if someone had repaired memory from
      // the debugger. It restores signature and marker alike, whichever the row damaged. The stop
      // has then been written to the ports, but the second test of the condition passes, so there
      // is no message and the result is 0.
      machine.DebugAgentAction = [Bytes] {
        Bytes[2] = '3';
        Bytes[0x4000] = 0x44;
      };
    }
    EXPECT_EQ(TarqS3LibTableCheck(), C.Result);
    EXPECT_EQ(Ports(machine), C.Ports);
    EXPECT_EQ(fw.debug.Texts(), C.Texts);
    for (const auto &Line : fw.debug.Messages()) EXPECT_EQ(Line.Level, kS3Level);
    fw.pool.ReleaseAll();
  }
}

TEST_F(S3Review, FailedCheckWithoutAnAgentStops) {
  ASSERT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
  // The wait between two port values needs a frequency, which the TSC start-up provides. It runs
  // after the S3 constructor, in the order the driver uses.
  TscInfoConstructor();
  Stops(true, 0);
  machine.TscPerPause = 4000000000;
  machine.PortWriteLimit = 2 + 6;
  // Damages the second byte of the marker, where the rows above damage the first, so the
  // comparison is seen to cover more than its first byte.
  Table()[0x4001] = 0;
  std::vector<std::pair<int, UINT32>> Expected = AnsweredStop(0xA0730);
  for (UINT32 Value : {0x300000DEu, 0x0000DEADu, 0x00DEAD00u, 0xDEAD000Au, 0xAD000A07u, 0x000A0730u}) {
    Expected.push_back({0x80, Value});
  }
  EXPECT_EXIT(TarqS3LibTableCheck(), testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
              sim::PortLines(Expected));
  fw.pool.ReleaseAll();
}

class S3HandOverReview : public S3Review {
 protected:
  void SetUp() override {
    S3Review::SetUp();
    // The table and its events have to exist before the tests begin. The SMM protocol and the
    // buffer address are supplied afterwards, because they are needed only when the callback runs.
    // The logs are cleared last so that the tests see the hand-over alone.
    ASSERT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
    fw.InstallProtocol(GuidFromText(kSmmCommunicationGuid), smm.Protocol());
    fw.pcd.SetPi(GuidFromText(kCommBufferSpaceGuid), 0x27001, reinterpret_cast<uintptr_t>(buffer.data()));
    fw.debug.Clear();
    fw.ClearCalls();
  }
  void ReadyToBoot() { fw.SignalEventGroup(GuidFromText(kReadyToBootGuid)); }
  // The 40-byte message the handler is to receive, and 8 untouched bytes after it.
  std::vector<uint8_t> MessageBytes() {
    // The first three GUID fields are stored little-endian, so 5C4061F0 begins with F0 61 40 5C.
    // After the 16 GUID bytes come an 8-byte length and the 16-byte payload: the command 1 with
    // its padding, then the record's address. That gives 24 + 16 = 40 bytes, and the length field
    // counts the payload only.
    std::vector<uint8_t> Bytes = {0xF0, 0x61, 0x40, 0x5C, 0x51, 0xD0, 0x43, 0x4F,
                                  0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0,
                                  16,   0,    0,    0,    0,    0,    0,    0,
                                  1,    0,    0,    0,    0,    0,    0,    0};
    const UINT64 Address = reinterpret_cast<uintptr_t>(Record());
    for (int Byte = 0; Byte < 8; ++Byte) Bytes.push_back(static_cast<uint8_t>(Address >> (8 * Byte)));
    return Bytes;
  }
  // The buffer is 48 bytes long, 8 more than the message, so a write past the end of the message
  // shows up in the pattern. The handler keeps a reference to smm and must stay declared after it,
  // as members are constructed in this order.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(48, 0xCC);
  sim::SmmCommunication smm;
  sim::S3TableSmmHandler handler{smm};
};

TEST_F(S3HandOverReview, ReadyToBootHandsTheTableToSmmOnce) {
  // The event and the table address are noted before the signal, since the hand-over closes the
  // one and the other ends up freed.
  const EFI_EVENT Close = mCloseTableEvent;
  const UINT64 TableAddress = Record()->TableHeader;
  ReadyToBoot();

  ASSERT_FALSE(fw.Calls().empty());
  EXPECT_EQ(fw.Calls()[0].Name, "CloseEvent") << "the event is closed before anything else";
  EXPECT_FALSE(fw.EventIsLive(Close));
  const std::vector<Message> Expected = {{kS3Level, "TarqS3SaveCloseTableCallBack\n"}};
  EXPECT_EQ(Printed(fw), Expected);

  ASSERT_EQ(smm.Messages().size(), 1u);
  EXPECT_EQ(smm.Messages()[0].Buffer, buffer.data());
  EXPECT_EQ(smm.Messages()[0].CommSize, 40u);
  EXPECT_EQ(smm.Messages()[0].Bytes, MessageBytes());
  std::vector<uint8_t> After = MessageBytes();
  After.resize(48, 0xCC);
  EXPECT_EQ(buffer, After) << "exactly 40 bytes written";

  // The handler's view was recorded during the call. It is the only place to look at the closed
  // table, as the block no longer belongs to the pool once ReadyToBoot has returned.
  ASSERT_EQ(handler.Views().size(), 1u);
  const sim::S3HandlerView &View = handler.Views()[0];
  EXPECT_EQ(View.MessageLength, 16u);
  EXPECT_EQ(View.Command, 1u);
  EXPECT_EQ(View.Reserved, 0u);
  EXPECT_EQ(View.RecordAddress, reinterpret_cast<uintptr_t>(Record()));
  EXPECT_EQ(View.Tpl, TPL_CALLBACK);
  std::vector<uint8_t> Closed = FreshTable(0x4000);
  Closed[48] = Closed[49] = 0xFF;  // the terminator at NextFreeOffset, which stays 48
  EXPECT_EQ(View.Table, Closed);

  // The table counts as closed, while the lock flag stays 0: ready to boot and ready to lock are
  // noted separately in the shared record.
  EXPECT_EQ(Record()->TableClosed, 1u);
  EXPECT_EQ(Record()->LockNotified, 0u);
  EXPECT_FALSE(fw.pool.Owns(reinterpret_cast<VOID *>(static_cast<uintptr_t>(TableAddress))));

  fw.debug.Clear();
  // The event was closed by its own callback, so a second signal of the group finds nobody to
  // notify. A second run would otherwise write to a table that has been freed.
  ReadyToBoot();
  EXPECT_TRUE(Printed(fw).empty());
  EXPECT_EQ(smm.Messages().size(), 1u);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}});
}

TEST_F(S3HandOverReview, TerminatorLandsAtNextFreeOffset) {
  const UINT64 Next = 0x123;
  // Moves the next free offset from 48 to 0x123, as if entries had been written. The offset is
  // odd, so the two terminator bytes are stored unaligned. Offset 48 must stay 0 and the field
  // itself unchanged, because the terminator does not count as an entry.
  std::memcpy(Table() + 40, &Next, 8);
  ReadyToBoot();
  ASSERT_EQ(handler.Views().size(), 1u);
  const std::vector<uint8_t> &Seen = handler.Views()[0].Table;
  EXPECT_EQ(Seen[0x123], 0xFF);
  EXPECT_EQ(Seen[0x124], 0xFF);
  EXPECT_EQ(Seen[48], 0);
  EXPECT_EQ(At<UINT64>(Seen.data(), 40), 0x123u);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}});
}

TEST_F(S3HandOverReview, FailureRows) {
  enum Situation { NoTable, BadSignature, NoCommBuffer, NoSmmCommunication };
  struct Case {
    const char *Name;
    Situation What;
    bool Enabled;
    std::vector<std::pair<int, UINT32>> Ports;
    std::vector<std::string> Texts;
    bool Terminated;  // 0xFFFF at offset 48
    bool BufferFilled;
  };
  const std::string Callback = "TarqS3SaveCloseTableCallBack\n";
  // The rows get further step by step. Without a table or with a bad one nothing is written.
  // Without a communication buffer the terminator is already in the table. Without the SMM
  // protocol the message is in the buffer too but is not sent. In each case the table stays
  // allocated and is not marked closed.
  const std::vector<Case> Cases = {
      {"no table", NoTable, true, {}, {Callback, "mTarqS3LibPrivateData is NULL\n"}, false, false},
      {"check fails", BadSignature, false, {}, {Callback, "TarqS3Lib table Signature check fail\n"}, false, false},
      {"no buffer, stops off", NoCommBuffer, false, {}, {Callback}, true, false},
      {"no buffer", NoCommBuffer, true, AnsweredStop(0xA0847), {Callback}, true, false},
      {"no SMM communication, stops off", NoSmmCommunication, false, {},
       {Callback, "TarqS3SaveLib locate SmmCommunicationProtocol fail \n"}, true, true},
      {"no SMM communication", NoSmmCommunication, true, AnsweredStop(0xA0861),
       {Callback, "TarqS3SaveLib locate SmmCommunicationProtocol fail \n"}, true, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();  // runs this fixture's set-up again
    Stops(C.Enabled);
    // Noted before the damage is done, because the first row clears the field in the record and
    // the block could not be found afterwards.
    const UINT64 TableAddress = Record()->TableHeader;
    auto *TableBlock = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(TableAddress));
    switch (C.What) {
      // The record itself exists here and only its table address is 0. The callback prints the
      // same text for this as for a missing record.
      case NoTable: Record()->TableHeader = 0; break;
      case BadSignature: TableBlock[0] = 0; break;
      case NoCommBuffer: fw.pcd.SetPi(GuidFromText(kCommBufferSpaceGuid), 0x27001, 0); break;
      case NoSmmCommunication: fw.RemoveProtocol(GuidFromText(kSmmCommunicationGuid)); break;
    }
    ReadyToBoot();
    EXPECT_EQ(Ports(machine), C.Ports);
    EXPECT_EQ(fw.debug.Texts(), C.Texts);
    EXPECT_TRUE(smm.Messages().empty());
    EXPECT_EQ(Record()->TableClosed, 0u);
    EXPECT_TRUE(fw.pool.Owns(TableBlock)) << "the table stays allocated";
    EXPECT_EQ(TableBlock[48] == 0xFF && TableBlock[49] == 0xFF, C.Terminated);
    std::vector<uint8_t> Filled = MessageBytes();
    Filled.resize(48, 0xCC);
    EXPECT_EQ(buffer == Filled, C.BufferFilled);
    if (!C.BufferFilled) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(48, 0xCC));
    }
    fw.pool.ReleaseAll();
    // The buffer is a member that is filled once for the whole test. Neither set-up function
    // refills it, so a message left by one row would count as written in the next.
    buffer.assign(48, 0xCC);
  }
}

// Called without an event and without a record (the start-up step failed
// before it made one): nothing to close, nothing handed over.
TEST_F(S3Review, CloseTableCallbackWithoutRecord) {
  fw.pool.FailAllocationNumber(1);
  EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_OUT_OF_RESOURCES);
  fw.debug.Clear();
  fw.ClearCalls();
  TarqS3SaveCloseTableCallBack(nullptr, nullptr);
  EXPECT_EQ(fw.debug.Texts(),
            (std::vector<std::string>{"TarqS3SaveCloseTableCallBack\n", "mTarqS3LibPrivateData is NULL\n"}));
  EXPECT_EQ(CountCalls(fw, "CloseEvent", ""), 0u);
  EXPECT_TRUE(CallsOf(fw, {"CloseEvent"}).empty());
}

TEST_F(S3Review, ScriptLockEventNotesReadyToLock) {
  // Not yet installed: the signal at creation finds nothing, the event stays.
  ASSERT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
  // The handle is kept in a local variable because the callback closes the event, and the question
  // afterwards is whether that very event is gone.
  const EFI_EVENT Lock = mS3ScriptLockEvent;
  EXPECT_EQ(CountCalls(fw, "LocateProtocol", kReadyToLockGuid), 1u);
  EXPECT_EQ(Record()->LockNotified, 0u);
  EXPECT_TRUE(fw.EventIsLive(Lock));
  // Installing the protocol signals the registered notification, which leads to the callback a
  // second time. The interface is null: being installed is all the callback needs, so it must not
  // judge by the pointer.
  fw.InstallProtocol(GuidFromText(kReadyToLockGuid), nullptr);
  EXPECT_EQ(Record()->LockNotified, 1u);
  EXPECT_FALSE(fw.EventIsLive(Lock));
  // Closed by its callback: shutdown closes only the close-table event.
  fw.debug.Clear();
  fw.ClearCalls();
  TarqS3SaveLibDestructor();
  EXPECT_EQ(CallsOf(fw, {"CloseEvent"}).size(), 1u);
  EXPECT_EQ(fw.debug.Texts(), std::vector<std::string>{"Destory mCloseTableEvent.\n"});
  EXPECT_TRUE(fw.LiveEvents().empty());
  fw.pool.ReleaseAll();

  // Already installed: the callback runs in the creation's own signal.
  Reboot();
  UseFirmwareTables();
  fw.InstallProtocol(GuidFromText(kReadyToLockGuid), nullptr);
  ASSERT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
  EXPECT_EQ(Record()->LockNotified, 1u);
  EXPECT_EQ(fw.LiveEvents().size(), 1u) << "only the close-table event";
  // The close stands between SignalEvent and CreateEventEx, so the callback has run to its end
  // inside the constructor, before the second event is made. The constructor must cope with an
  // event that no longer exists when the signal returns.
  const std::vector<std::string> Order = CallsOf(fw, {"CreateEvent", "RegisterProtocolNotify", "SignalEvent", "CloseEvent", "CreateEventEx"});
  ASSERT_EQ(Order.size(), 5u);
  EXPECT_EQ(Order[0], "CreateEvent");
  EXPECT_EQ(Order[1], "RegisterProtocolNotify " + std::string(kReadyToLockGuid));
  EXPECT_EQ(Order[2].rfind("SignalEvent", 0), 0u);
  EXPECT_EQ(Order[3].rfind("CloseEvent", 0), 0u);
  EXPECT_EQ(Order[4], "CreateEventEx " + std::string(kReadyToBootGuid));
  fw.ClearCalls();
  TarqS3SaveLibDestructor();
  EXPECT_EQ(CallsOf(fw, {"CloseEvent"}).size(), 1u);
  fw.pool.ReleaseAll();
}

TEST_F(S3Review, ShutdownEventCloseFailures) {
  struct Case {
    bool Enabled;
    std::vector<std::pair<int, UINT32>> Ports;
  };
  const Case Cases[] = {{true, {{0xE0, 0xDEAD}, {0x80, 0xA1001}, {0xE0, 0xDEAD}, {0x80, 0xA1007}}},
                        {false, {}}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Enabled);
    Reboot();
    UseFirmwareTables();
    ASSERT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
    Stops(C.Enabled);
    fw.debug.Clear();
    // Makes the next two CloseEvent calls fail, one for each event. Both are still attempted, each
    // with its own stop code when stops are on, and the destructor answers EFI_SUCCESS in either
    // row.
    fw.ForceStatus(sim::Service::CloseEvent, EFI_INVALID_PARAMETER, 2);
    EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
    EXPECT_EQ(Ports(machine), C.Ports);
    EXPECT_EQ(Printed(fw), (std::vector<Message>{{kS3Level, "Destory S3ScriptLockEvent.\n"},
                                                 {kS3Level, "Destory mCloseTableEvent.\n"}}));
    EXPECT_EQ(Record()->RefCount, 1u) << "shutdown goes on to the count";
    fw.pool.ReleaseAll();
  }
}

// After the hand-over the close-table event is gone; shutdown leaves it be.
TEST_F(S3HandOverReview, ShutdownAfterHandOverClosesOnlyTheLockEvent) {
  ReadyToBoot();
  fw.ClearCalls();
  fw.debug.Clear();
  TarqS3SaveLibDestructor();
  // A closed event handle must not be closed again, so the callback has to leave a note that the
  // shutdown can see. The one remaining call belongs to the lock event, which has not fired in
  // this test.
  EXPECT_EQ(CallsOf(fw, {"CloseEvent"}).size(), 1u);
  EXPECT_EQ(fw.debug.Texts(), std::vector<std::string>{"Destory S3ScriptLockEvent.\n"});
  EXPECT_TRUE(fw.LiveEvents().empty());
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}});
}

// ============================================================================================
// Board init functions: dispatcher, step 2, steps 13 and 14
// ============================================================================================

class BoardReview : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
  }
  // The function number is passed by address but lives in this helper, so each call starts from
  // the given value whatever the function does with it. 0 is the value the functions expect.
  static EFI_STATUS Call(BoardPciInitFunction Function, HostBlock &Block, UINTN FunctionNumber = 0) {
    return Function(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }
};

// Hooks of a test list: each records its call and answers what the case says.
struct HookCall {
  // The pointers are stored as received and compared by identity, which shows that the walk passes
  // on the caller's own arguments and no copies.
  int Hook;
  BoardPciInitProtocol *This;
  UINTN *FunctionNumber;
  PciInitParameterBlock *Block;
};
// Hooks are plain function pointers and cannot carry state, so calls and answers travel through
// these globals. They have to be reset before each walk. The template argument tells the hooks
// apart and selects the answer; at() throws when a case supplies too few.
std::vector<HookCall> gHookCalls;
std::vector<EFI_STATUS> gHookAnswers;
template <int N>
EFI_STATUS EFIAPI RecordingHook(BoardPciInitProtocol *This, UINTN *FunctionNumber, PciInitParameterBlock *Block) {
  gHookCalls.push_back({N, This, FunctionNumber, Block});
  return gHookAnswers.at(N);
}

TEST_F(BoardReview, DispatcherRefusesMalformedCalls) {
  HostRecord Device;
  // An ID pair with a quirk and an extension byte of 0x77: had a hook run despite the malformed
  // call, the byte would read 0 at the end.
  Device.Ids(0x8086, 0x24FB).Extension(0x77);
  sim::DeviceNotify Notify;
  Notify.Install(fw);
  fw.ClearCalls();
  struct Case {
    const char *Name;
    bool NullThis, NullBlock, NullFunctionNumber;
    UINTN FunctionNumber;
    UINT64 Signature;
    INT32 Step;
    EFI_STATUS Result;
  };
  const UINT64 Good = 0x54494E4949435024;
  // In each row one thing is wrong and the rest is valid. The altered signature differs in bit 56
  // alone, so a comparison of the lower 32 bits would let it pass. Step 17 is the first one beyond
  // the table of steps 0 to 16.
  const Case Cases[] = {
      {"no This", true, false, false, 0, Good, 1, EFI_INVALID_PARAMETER},
      {"function number 1", false, false, false, 1, Good, 1, EFI_INVALID_PARAMETER},
      {"no block", false, true, false, 0, Good, 1, EFI_INVALID_PARAMETER},
      {"no function number", false, false, true, 0, Good, 1, EFI_INVALID_PARAMETER},
      {"wrong signature", false, false, false, 0, Good ^ (UINT64{1} << 56), 1, EFI_INVALID_PARAMETER},
      {"step 17", false, false, false, 0, Good, 17, EFI_INVALID_PARAMETER},
      {"step INT32_MAX", false, false, false, 0, Good, 0x7FFFFFFF, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    HostBlock Block(C.Step, &Device);
    Block.Signature(C.Signature);
    UINTN Number = C.FunctionNumber;
    EXPECT_EQ(DeviceHookDispatch(C.NullThis ? nullptr : &mBoardPciInitProtocol,
                                 C.NullFunctionNumber ? nullptr : &Number,
                                 C.NullBlock ? nullptr : Block.get()),
              C.Result);
  }
  EXPECT_EQ(Notify.Calls(), 0u) << "no hook ran";
  EXPECT_EQ(Device.DeviceExtension()->Get<uint8_t>(0x88), 0x77);
  EXPECT_TRUE(fw.Calls().empty());
}

// Steps without hooks are answered without a look at the record (a record of
// one byte here: any read of it would lie outside), and so is a step 1 call
// without a record.
TEST_F(BoardReview, DispatcherStepsWithoutHooks) {
  sim::DeviceNotify Notify;
  Notify.Install(fw);
  sim::Bytes Tiny(1);
  // The negative steps must be caught before the step is used as an index into the table of lists.
  // They answer EFI_UNSUPPORTED like a step without hooks, whereas steps from 17 on are an invalid
  // parameter.
  for (INT32 Step : {0, 2, 5, 9, 13, 16, -1, INT32_MIN}) {
    HostBlock Block(Step);
    Block.get()->DeviceRecord = reinterpret_cast<PciDeviceRecord *>(Tiny.data());
    EXPECT_EQ(Call(DeviceHookDispatch, Block), EFI_UNSUPPORTED) << Step;
  }
  HostBlock NoRecord(1);
  EXPECT_EQ(Call(DeviceHookDispatch, NoRecord), EFI_UNSUPPORTED);
  EXPECT_EQ(Notify.Calls(), 0u);
}

// The walk of a hook list: every admitted hook in order until an error other
// than EFI_UNSUPPORTED; EFI_SUCCESS when one returned exactly that.
TEST_F(BoardReview, HookListWalk) {
  // Masks of 0xFFFF admit every ID, so which hooks run depends on the answers alone. The entry
  // with a null function ends the list; the walk has no other way to know its length.
  constexpr DeviceHookEntry Three[] = {{0xFFFF, 0xFFFF, RecordingHook<0>},
                                       {0xFFFF, 0xFFFF, RecordingHook<1>},
                                       {0xFFFF, 0xFFFF, RecordingHook<2>},
                                       {0, 0, nullptr}};
  struct Case {
    std::vector<EFI_STATUS> Answers;
    std::vector<int> Ran;
    EFI_STATUS Result;
  };
  // A warning neither ends the walk nor counts as success, so a warning with two refusals gives
  // EFI_UNSUPPORTED. An error ends it at once and outweighs an earlier success: after EFI_SUCCESS
  // and EFI_NOT_FOUND the third hook does not run and the error is the result.
  const Case Cases[] = {
      {{EFI_UNSUPPORTED, EFI_SUCCESS, EFI_UNSUPPORTED}, {0, 1, 2}, EFI_SUCCESS},
      {{EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_UNSUPPORTED}, {0, 1, 2}, EFI_UNSUPPORTED},
      {{EFI_WARN_UNKNOWN_GLYPH, EFI_UNSUPPORTED, EFI_UNSUPPORTED}, {0, 1, 2}, EFI_UNSUPPORTED},
      {{EFI_WARN_UNKNOWN_GLYPH, EFI_SUCCESS, EFI_WARN_STALE_DATA}, {0, 1, 2}, EFI_SUCCESS},
      {{EFI_SUCCESS, EFI_NOT_FOUND, EFI_SUCCESS}, {0, 1}, EFI_NOT_FOUND},
      {{EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_SUCCESS}, {0}, EFI_DEVICE_ERROR},
  };
  const DeviceHookEntry *Table[17] = {};
  Table[4] = Three;
  HostRecord Device;
  Device.Ids(0x1234, 0x5678);
  HostBlock Block(4, &Device);
  UINTN Number = 0;
  for (const Case &C : Cases) {
    gHookCalls.clear();
    gHookAnswers = C.Answers;
    EXPECT_EQ(RunDeviceHooks(Table, &Number, Block.get()), C.Result);
    std::vector<int> Ran;
    for (const HookCall &Hook : gHookCalls) {
      Ran.push_back(Hook.Hook);
      EXPECT_EQ(Hook.This, &mBoardPciInitProtocol);
      EXPECT_EQ(Hook.FunctionNumber, &Number);
      EXPECT_EQ(Hook.Block, Block.get());
    }
    EXPECT_EQ(Ran, C.Ran);
  }

  // An empty list, a missing list and a list whose masks admit nothing.
  constexpr DeviceHookEntry Empty[] = {{0, 0, nullptr}};
  constexpr DeviceHookEntry Narrow[] = {{0x10EC, 0x8125, RecordingHook<0>}, {0, 0, nullptr}};
  Table[3] = Empty;
  Table[5] = Narrow;
  gHookCalls.clear();
  gHookAnswers = {EFI_SUCCESS};
  // Step 3 has an empty list, step 6 has none, and step 5 has masks that do not admit 0x1234,
  // whose bit 9 is outside 0x10EC. Step 5 comes last because the block keeps it for the ID cases
  // that follow.
  for (INT32 Step : {3, 6, 5}) {
    Block.Step(Step);
    EXPECT_EQ(RunDeviceHooks(Table, &Number, Block.get()), EFI_UNSUPPORTED) << Step;
  }
  EXPECT_TRUE(gHookCalls.empty());

  // The masks admit every ID whose set bits lie within them.
  struct Ids {
    UINT16 Vendor, Device;
    bool Admitted;
  };
  // 0x1000 has its one bit inside 0x10EC and is admitted, as is 0. 0x10ED adds bit 0, 0x8126 adds
  // bit 1 and 0x90EC adds bit 15, so these are refused. Because the masks let through more than
  // the one ID they resemble, a hook still has to compare the exact IDs itself.
  for (const Ids &I : {Ids{0x10EC, 0x8125, true}, Ids{0x1000, 0x0125, true}, Ids{0x0000, 0x0000, true},
                       Ids{0x10ED, 0x8125, false}, Ids{0x10EC, 0x8126, false}, Ids{0x90EC, 0x8125, false}}) {
    gHookCalls.clear();
    Device.Ids(I.Vendor, I.Device);
    EXPECT_EQ(RunDeviceHooks(Table, &Number, Block.get()), I.Admitted ? EFI_SUCCESS : EFI_UNSUPPORTED);
    EXPECT_EQ(gHookCalls.size(), I.Admitted ? 1u : 0u) << std::hex << I.Vendor << " " << I.Device;
  }
}

// The parameter block is the host's and is never written, whichever function
// is called at whichever step.
TEST_F(BoardReview, NoFunctionWritesTheBlock) {
  // Some of the functions reach registers at their steps, so the register at 0xFED81E72, the
  // bus-range registers and the configuration space must be there to answer.
  auto Register = std::make_shared<sim::RegisterFile>();
  Register->Set(0xFED81E72, 0xF);
  machine.Attach(Register);
  machine.Attach(std::make_shared<sim::BusRangeRegisters>());
  machine.Attach(std::make_shared<sim::PciConfigSpace>());
  sim::DeviceNotify Notify;
  Notify.Install(fw);
  HostRecord Root, Device;
  Root.Kind(1).RootBridge(1);
  // The device is chosen so that several functions have work to do: a display class for step 1 and
  // the IDs whose ROM is dropped at step 8. A device nobody acts on would prove little about
  // writes to the block.
  Device.Kind(0).At(0x41, 0, 0).Class(3, 0).Platform(0).Ids(0x14A4, 0x21F1);
  Root.AddChild(Device);
  HostDescriptor Descriptor;
  uint8_t Marked = 0;
  const BoardPciInitFunction Functions[] = {DeviceHookDispatch, RootBridgeBusRangeFromService,
                                            RootBridgeBusRangeFromRegisters, BridgeSubtreeScan,
                                            NullBoardInit, FixedDeviceStep2Init, MmioBitStep2Init};
  // The range runs one past either end of the valid steps, so the refusing paths are covered along
  // with the acting ones.
  for (INT32 Step = -1; Step <= 17; ++Step) {
    for (HostRecord *Record : {&Root, &Device}) {
      for (size_t Slot = 0; Slot < 7; ++Slot) {
        HostBlock Block(Step, Record);
        Block.Descriptor(&Descriptor.bytes()).Marked(&Marked);
        // Takes the 0x30 bytes of the block before the call and compares them afterwards, pointers
        // included. Records behind the pointers may change; the block itself may not.
        const std::vector<uint8_t> Before(reinterpret_cast<uint8_t *>(Block.get()),
                                          reinterpret_cast<uint8_t *>(Block.get()) + 0x30);
        Call(Functions[Slot], Block);
        EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(Block.get()),
                                       reinterpret_cast<uint8_t *>(Block.get()) + 0x30),
                  Before)
            << "slot " << Slot << " step " << Step;
      }
    }
  }
  EXPECT_EQ(fw.pool.Outstanding(), 0u);
}

TEST_F(BoardReview, Step2AnswerTable) {
  auto Register = std::make_shared<sim::RegisterFile>();
  Register->Set(0xFED81E72, 0x0000000F);
  machine.Attach(Register);
  HostRecord Fixed;
  // Bus 0, device 20, function 0 is the place the first function acts on. With this record a
  // result other than EFI_SUCCESS is due to the step or the signature, not to the device.
  Fixed.At(0, 20, 0);
  struct Case {
    INT32 Step;
    bool BadSignature;
    EFI_STATUS Result;
  };
  // Both functions accept steps 1 to 14 and act at step 2 alone. The signature is tested before
  // the step, as step 1 with a wrong one gives EFI_INVALID_PARAMETER where it otherwise gives
  // EFI_UNSUPPORTED.
  const Case Cases[] = {
      {INT32_MIN, false, EFI_INVALID_PARAMETER}, {-1, false, EFI_INVALID_PARAMETER},
      {0, false, EFI_INVALID_PARAMETER},         {1, false, EFI_UNSUPPORTED},
      {3, false, EFI_UNSUPPORTED},               {9, false, EFI_UNSUPPORTED},
      {14, false, EFI_UNSUPPORTED},              {15, false, EFI_INVALID_PARAMETER},
      {16, false, EFI_INVALID_PARAMETER},        {17, false, EFI_INVALID_PARAMETER},
      {INT32_MAX, false, EFI_INVALID_PARAMETER}, {2, true, EFI_INVALID_PARAMETER},
      {1, true, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Step);
    HostBlock Block(C.Step, &Fixed);
    if (C.BadSignature) Block.Signature(0);
    EXPECT_EQ(Call(FixedDeviceStep2Init, Block), C.Result);
    EXPECT_EQ(Call(MmioBitStep2Init, Block), C.Result);
  }
  EXPECT_TRUE(machine.MmioLog().empty()) << "the register is touched at step 2 only";

  // NullBoardInit: every step below 17 is nothing to do.
  for (INT32 Step : {INT32_MIN, -1, 0, 1, 2, 9, 16}) {
    HostBlock Block(Step, &Fixed);
    EXPECT_EQ(Call(NullBoardInit, Block), EFI_UNSUPPORTED) << Step;
    Block.Signature(0x54494E4949435025);
    EXPECT_EQ(Call(NullBoardInit, Block), EFI_INVALID_PARAMETER) << Step;
  }
  for (INT32 Step : {17, INT32_MAX}) {
    HostBlock Block(Step, &Fixed);
    EXPECT_EQ(Call(NullBoardInit, Block), EFI_INVALID_PARAMETER) << Step;
  }
}

TEST_F(BoardReview, Step2Actions) {
  struct Place {
    uint8_t Bus, Device, Function;
    EFI_STATUS Result;
  };
  // The last place has device number 0x94, whose low five bits are 20. It must not match, so the
  // whole byte is compared and not just the five bits that a PCI device number needs.
  for (const Place &P : {Place{0, 20, 0, EFI_SUCCESS}, Place{0, 20, 3, EFI_UNSUPPORTED},
                         Place{1, 20, 0, EFI_UNSUPPORTED}, Place{0, 21, 0, EFI_UNSUPPORTED},
                         Place{0, 0x94, 0, EFI_UNSUPPORTED}}) {
    HostRecord Record;
    Record.At(P.Bus, P.Device, P.Function);
    const std::vector<uint8_t> Before(Record.bytes().data(), Record.bytes().data() + layout::kRecordSize);
    HostBlock Block(2, &Record);
    EXPECT_EQ(Call(FixedDeviceStep2Init, Block), P.Result);
    EXPECT_EQ(std::vector<uint8_t>(Record.bytes().data(), Record.bytes().data() + layout::kRecordSize), Before);
  }

  auto Register = std::make_shared<sim::RegisterFile>();
  machine.Attach(Register);
  // Bit 3 is cleared and the rest kept: 0xF becomes 7 and 0xFFFFFFFF becomes 0xFFFFFFF7. With 7
  // the bit is already clear, yet the write still takes place, so the log holds one read and one
  // write for each value.
  for (UINT32 Value : {0x0000000Fu, 0x00000007u, 0xFFFFFFFFu}) {
    Register->Set(0xFED81E72, Value);
    machine.ClearMmioLog();
    HostBlock Block(2);  // the item is not looked at
    EXPECT_EQ(Call(MmioBitStep2Init, Block), EFI_SUCCESS);
    ASSERT_EQ(machine.MmioLog().size(), 2u);
    EXPECT_FALSE(machine.MmioLog()[0].IsWrite);
    EXPECT_EQ(machine.MmioLog()[0].Address, 0xFED81E72u);
    EXPECT_TRUE(machine.MmioLog()[1].IsWrite);
    EXPECT_EQ(machine.MmioLog()[1].Address, 0xFED81E72u);
    EXPECT_EQ(machine.MmioLog()[1].Value, Value & ~8u);
  }
}

class BusRangeReview : public BoardReview {
 protected:
  void SetUp() override {
    BoardReview::SetUp();
    // The registers and the configuration space are members and are attached to the machine of the
    // moment. A test that wants other ones has to replace the members before Reboot() runs this
    // set-up again.
    machine.Attach(registers);
    machine.Attach(config);
    descriptor.bytes() = sim::Bytes(layout::kDescriptorSize, 0xCC);
  }
  EFI_STATUS Step(BoardPciInitFunction Function, INT32 Number) {
    HostBlock Block(Number, &bridge);
    Block.Descriptor(&descriptor.bytes());
    return Call(Function, Block);
  }
  uint8_t Tag() { return bridge.RootBridgeInfo()->Get<uint8_t>(0x08); }
  UINT32 Group() { return bridge.RootBridgeInfo()->Get<UINT32>(0x04); }
  // Everything but the three range fields still holds the host's pattern.
  void ExpectOnlyRangeWritten() {
    for (size_t Offset = 0; Offset < layout::kDescriptorSize; ++Offset) {
      // The fields written are the 16 bytes from 0x0E, the lowest and highest bus, and the 8 bytes
      // from 0x26, the length. The 8 bytes in between, 0x1E to 0x25, must keep the pattern as
      // well.
      const bool Range = (Offset >= 0x0E && Offset < 0x1E) || (Offset >= 0x26 && Offset < 0x2E);
      if (!Range) {
        EXPECT_EQ(descriptor.bytes().data()[Offset], 0xCC) << Offset;
      }
    }
  }
  // One register read through the triple, as the bus sees it.
  static std::vector<sim::MmioAccess> Through(UINT32 Register, UINT32 Value) {
    // Four accesses for one value: 0 to the first address, the register number to the second, the
    // value read from the third, then 0 to the first again. Expected logs are put together from
    // such groups, so a missing or extra access shifts the rest and is noticed.
    return {{true, 0xE00000C0, 0}, {true, 0xE00000C4, Register}, {false, 0xE00000C8, Value},
            {true, 0xE00000C0, 0}};
  }
  std::vector<std::tuple<bool, UINTN, UINT32>> Log() {
    std::vector<std::tuple<bool, UINTN, UINT32>> Out;
    for (const auto &Access : machine.MmioLog()) Out.push_back({Access.IsWrite, Access.Address, Access.Value});
    return Out;
  }
  static std::vector<std::tuple<bool, UINTN, UINT32>> Flat(const std::vector<std::vector<sim::MmioAccess>> &Parts) {
    std::vector<std::tuple<bool, UINTN, UINT32>> Out;
    for (const auto &Part : Parts)
      for (const auto &Access : Part) Out.push_back({Access.IsWrite, Access.Address, Access.Value});
    return Out;
  }
  std::shared_ptr<sim::BusRangeRegisters> registers = std::make_shared<sim::BusRangeRegisters>();
  std::shared_ptr<sim::PciConfigSpace> config = std::make_shared<sim::PciConfigSpace>();
  HostRecord bridge;
  HostDescriptor descriptor;
};

TEST_F(BusRangeReview, FromServiceByStep) {
  struct Case {
    const char *Name;
    uint8_t Tag;
    bool Installed;
    std::vector<sim::BusMapService::Entry> Entries;
    uint8_t Absent;       // after step 13
    EFI_STATUS Range;     // step 14
    UINT64 Bus;           // and its bus when it succeeds
    UINTN Index;          // asked of GetEntry
  };
  // The entry index is the tag minus 0xE0 and the bus is bits 27:20 of the entry: tag 0xE2 asks
  // for entry 2, and 0x10500000 yields bus 0x05. In 0xFFFFFFFFF1AFFFFF the surrounding ones are
  // cut away and 0x1A remains. A tag of 0x01 wraps round to a very large index, which the service
  // refuses.
  const std::vector<Case> Cases = {
      {"entry 2", 0xE2, true, {{0}, {0}, {0x10500000}}, 0, EFI_SUCCESS, 0x05, 2},
      {"only bits 27:20", 0xE0, true, {{0xFFFFFFFFF1AFFFFF}}, 0, EFI_SUCCESS, 0x1A, 0},
      {"a warning is success", 0xE0, true, {{0x00700000, EFI_WARN_STALE_DATA}}, 0, EFI_SUCCESS, 0x07, 0},
      {"refused", 0xE2, true, {{0}, {0}, {0x10500000, EFI_NOT_FOUND}}, 1, EFI_DEVICE_ERROR, 0, 2},
      {"tag below 0xE0 wraps", 0x01, true, {{0x10500000}}, 1, EFI_DEVICE_ERROR, 0, UINTN(0x01) - 0xE0},
      {"no service", 0xE2, false, {}, 1, EFI_DEVICE_ERROR, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    descriptor.bytes() = sim::Bytes(layout::kDescriptorSize, 0xCC);
    sim::BusMapService Service(C.Entries);
    if (C.Installed) Service.Install(fw);
    bridge.Kind(1).RootBridge(C.Tag, 0x33);
    // A value that is neither 0 nor 1, so that both answers of step 13 are visible as writes.
    bridge.bytes().Put<uint8_t>(layout::kRootBridgeAbsent, 0x5A);

    EXPECT_EQ(Step(RootBridgeBusRangeFromService, 13), EFI_SUCCESS);
    EXPECT_EQ(bridge.RootBridgeAbsent(), C.Absent);
    EXPECT_EQ(Tag(), C.Tag);
    // Step 14 follows step 13 on the same record, in the order the host uses. Step 13 must leave
    // the tag alone, because step 14 derives the entry index from it and then overwrites it with
    // the bus.
    EXPECT_EQ(Step(RootBridgeBusRangeFromService, 14), C.Range);
    if (C.Range == EFI_SUCCESS) {
      EXPECT_EQ(descriptor.Min(), C.Bus);
      EXPECT_EQ(descriptor.Max(), C.Bus);
      EXPECT_EQ(descriptor.Len(), 1u);
      EXPECT_EQ(Tag(), C.Bus);
      ExpectOnlyRangeWritten();
    } else {
      EXPECT_EQ(descriptor.bytes().Get<UINT64>(0x0E), 0xCCCCCCCCCCCCCCCCu);
      EXPECT_EQ(descriptor.bytes().Get<UINT64>(0x26), 0xCCCCCCCCCCCCCCCCu);
      EXPECT_EQ(Tag(), C.Tag);
    }
    EXPECT_EQ(Group(), 0x33u) << "the group is the register function's";
    if (C.Installed) {
      // One request from each of the two steps with the same index: the answer of step 13 is not
      // kept for step 14.
      EXPECT_EQ(Service.Requests(), (std::vector<UINTN>{C.Index, C.Index}));
    }
    EXPECT_TRUE(machine.MmioLog().empty());
  }
}

// The service is looked up at every call, whatever the step, until found;
// then kept.
TEST_F(BusRangeReview, FromServiceLooksUpUntilFound) {
  bridge.Kind(1).RootBridge(0xE0);
  // Steps 5 and 17 do nothing and still look for the service, which makes two failed lookups.
  // After the installation step 0 finds it, which is the third, and step 14 uses the pointer kept
  // from there, so the count stays at three. Entry 0x00300000 is bus 3.
  EXPECT_EQ(Step(RootBridgeBusRangeFromService, 5), EFI_UNSUPPORTED);
  EXPECT_EQ(Step(RootBridgeBusRangeFromService, 17), EFI_UNSUPPORTED);
  EXPECT_EQ(CountCalls(fw, "LocateProtocol", "125CCFCE-34AF-422C-B3B3-7123A31EC861"), 2u);
  sim::BusMapService Service(std::vector<sim::BusMapService::Entry>{{0x00300000}});
  Service.Install(fw);
  EXPECT_EQ(Step(RootBridgeBusRangeFromService, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Step(RootBridgeBusRangeFromService, 14), EFI_SUCCESS);
  EXPECT_EQ(descriptor.Min(), 3u);
  EXPECT_EQ(CountCalls(fw, "LocateProtocol", "125CCFCE-34AF-422C-B3B3-7123A31EC861"), 3u);
}

TEST_F(BusRangeReview, OtherStepsAreNothingToDo) {
  bridge.Kind(1).RootBridge(1, 0x44);
  bridge.bytes().Put<uint8_t>(layout::kRootBridgeAbsent, 0x5A);
  // Pair 3 matches the tag of this bridge, so a step that was served by mistake would have
  // something to find and would change the descriptor.
  registers->SetPair(3, 0x00400003, 0x007F0025);
  for (INT32 Number : {INT32_MIN, -1, 0, 1, 2, 9, 12, 15, 16, 17, INT32_MAX}) {
    // These two functions do not look at the signature, neither for the steps they pass over nor
    // for those they serve. Step 17 is accordingly unsupported here and not an invalid parameter
    // as in the functions that check the block.
    for (UINT64 Signature : {UINT64{0x54494E4949435024}, UINT64{0}}) {
      HostBlock Block(Number, &bridge);
      Block.Descriptor(&descriptor.bytes()).Signature(Signature);
      EXPECT_EQ(Call(RootBridgeBusRangeFromService, Block), EFI_UNSUPPORTED) << Number;
      EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, Block), EFI_UNSUPPORTED) << Number;
    }
  }
  // Steps 13 and 14 are served whatever the signature.
  HostBlock Unsigned(13, &bridge);
  Unsigned.Signature(0);
  config->SetDevice(0x40, 0x12341022);
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, Unsigned), EFI_SUCCESS);
  EXPECT_EQ(bridge.RootBridgeAbsent(), 0);
  machine.ClearMmioLog();
  bridge.bytes().Put<uint8_t>(layout::kRootBridgeAbsent, 0x5A);
  for (INT32 Number : {0, 12, 15}) {
    HostBlock Block(Number, &bridge);
    Call(RootBridgeBusRangeFromRegisters, Block);
  }
  EXPECT_TRUE(machine.MmioLog().empty());
  EXPECT_EQ(bridge.RootBridgeAbsent(), 0x5A);
  EXPECT_EQ(descriptor.bytes().Get<UINT64>(0x0E), 0xCCCCCCCCCCCCCCCCu);
}

// Tag 1 expects unit 37 (0x025); pair 3 carries it with buses 0x40 to 0x7F.
TEST_F(BusRangeReview, FromRegistersAccessOrder) {
  bridge.Kind(1).RootBridge(1, 0x77);
  bridge.bytes().Put<uint8_t>(layout::kRootBridgeAbsent, 0x5A);
  // In the low register, bits 23:16 are the first bus and both of the lowest two bits must be set
  // for the pair to be in use. In the high register, bits 23:16 are the last bus and the lowest
  // byte is the unit. Pair 1 names the wanted unit but is not in use, so it must be passed over in
  // favour of pair 3.
  registers->SetPair(0, 0x00100003, 0x001F0024);  // tag 0's unit
  registers->SetPair(1, 0x00200000, 0x002F0025);  // the unit, but not in use
  registers->SetPair(3, 0x00400003, 0x007F0025);
  config->SetDevice(0x40, 0x14501022);

  EXPECT_EQ(Step(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  EXPECT_EQ(bridge.RootBridgeAbsent(), 0);
  EXPECT_EQ(Group(), 0u);
  // Step 13 reads the high register of each pair first and the low one only when the unit matches,
  // which is why pairs 0 and 2 show one read. After the match at pair 3 it reads the configuration
  // space of the first bus: 0xE0000000 + (0x40 << 20) = 0xE4000000.
  EXPECT_EQ(Log(), Flat({Through(0x49000C84, 0x001F0024), Through(0x49000C8C, 0x002F0025),
                         Through(0x49000C88, 0x00200000), Through(0x49000C94, 0),
                         Through(0x49000C9C, 0x007F0025), Through(0x49000C98, 0x00400003),
                         {{false, 0xE4000000, 0x14501022}}}));

  machine.ClearMmioLog();
  EXPECT_EQ(Step(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  // Step 14 goes the other way round: the low register first and the high one only when the pair
  // is in use, so pairs 1 and 2 show one read. No device is looked for at this step.
  EXPECT_EQ(Log(), Flat({Through(0x49000C80, 0x00100003), Through(0x49000C84, 0x001F0024),
                         Through(0x49000C88, 0x00200000), Through(0x49000C90, 0),
                         Through(0x49000C98, 0x00400003), Through(0x49000C9C, 0x007F0025)}));
  EXPECT_EQ(descriptor.Min(), 0x40u);
  EXPECT_EQ(descriptor.Max(), 0x7Fu);
  EXPECT_EQ(descriptor.Len(), 0x40u);
  EXPECT_EQ(Tag(), 0x40);
  ExpectOnlyRangeWritten();
}

TEST_F(BusRangeReview, FromRegistersPresenceAndRange) {
  struct Case {
    const char *Name;
    uint8_t Tag;
    UINT32 Low, High;  // pair 3
    bool DeviceOnFirstBus;
    uint8_t Absent;
    UINT32 GroupAfter;
    UINT64 Min, Max, Len;
  };
  // Without a usable pair step 14 still succeeds and reports bus 0 with length 1, and the tag
  // becomes 0. With no device on the first bus the bridge counts as absent, yet step 14 gives the
  // full range, since it does not repeat that test. The group is written only for a bridge that is
  // found: 0x007F1025 gives 0x10, an absent one keeps 0x99.
  const Case Cases[] = {
      {"found", 1, 0x00400003, 0x007F0025, true, 0, 0x00, 0x40, 0x7F, 0x40},
      {"group from bits 15:8", 1, 0x00400003, 0x007F1025, true, 0, 0x10, 0x40, 0x7F, 0x40},
      {"low bits 1", 1, 0x00400001, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"low bits 2", 1, 0x00400002, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"no device on the first bus", 1, 0x00400003, 0x007F0025, false, 1, 0x99, 0x40, 0x7F, 0x40},
      {"another unit", 2, 0x00400003, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"tag 4 is unit 35", 4, 0x00400003, 0x007F0023, true, 0, 0x00, 0x40, 0x7F, 0x40},
      {"tag 7 is unit 32", 7, 0x00C00003, 0x00FF0020, true, 0, 0x00, 0xC0, 0xFF, 0x40},
      {"single bus", 1, 0x00400003, 0x00400025, true, 0, 0x00, 0x40, 0x40, 1},
      // Choices: a tag outside the table names no unit; a pair whose last bus
      // lies below its first is taken as not in use.
      {"tag 8", 8, 0x00400003, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"tag 0xE2", 0xE2, 0x00400003, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"last bus below first", 1, 0x00400003, 0x003F0025, true, 1, 0x99, 0, 0, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    registers = std::make_shared<sim::BusRangeRegisters>();
    config = std::make_shared<sim::PciConfigSpace>();
    Reboot();  // attaches them to the new machine
    bridge.Kind(1).RootBridge(C.Tag, 0x99);
    bridge.bytes().Put<uint8_t>(layout::kRootBridgeAbsent, 0x5A);
    registers->SetPair(3, C.Low, C.High);
    // The first bus comes from bits 23:16 of the low register, 0x40 for 0x00400003, so the device
    // appears just where step 13 looks for it.
    if (C.DeviceOnFirstBus) config->SetDevice(static_cast<uint8_t>(C.Low >> 16), 0x14501022);

    EXPECT_EQ(Step(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
    EXPECT_EQ(bridge.RootBridgeAbsent(), C.Absent);
    EXPECT_EQ(Group(), C.GroupAfter);
    EXPECT_EQ(Step(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
    EXPECT_EQ(descriptor.Min(), C.Min);
    EXPECT_EQ(descriptor.Max(), C.Max);
    EXPECT_EQ(descriptor.Len(), C.Len);
    EXPECT_EQ(Tag(), static_cast<uint8_t>(C.Min));
    ExpectOnlyRangeWritten();
  }
}

TEST_F(BusRangeReview, FromRegistersTagZeroAtStep13ChangesNothing) {
  bridge.Kind(1).RootBridge(0, 0x99);
  bridge.bytes().Put<uint8_t>(layout::kRootBridgeAbsent, 0x5A);
  // The bridge with tag 0 is answered at once. The presence byte keeps 0x5A and the group 0x99,
  // and no register is read, so the caller must not take the presence byte as freshly written for
  // it.
  EXPECT_EQ(Step(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  EXPECT_EQ(bridge.RootBridgeAbsent(), 0x5A);
  EXPECT_EQ(Group(), 0x99u);
  EXPECT_TRUE(machine.MmioLog().empty());
}

// Calls that carry no root bridge, or no descriptor at step 14, are answered
// without a write.
TEST_F(BusRangeReview, CallsWithoutTheirRecords) {
  sim::BusMapService Service(std::vector<sim::BusMapService::Entry>{{0x00300000}});
  Service.Install(fw);
  HostRecord Device;  // no RootBridgeInfo
  for (BoardPciInitFunction Function : {RootBridgeBusRangeFromService, RootBridgeBusRangeFromRegisters}) {
    for (INT32 Number : {13, 14}) {
      HostBlock NoRecord(Number);
      NoRecord.Descriptor(&descriptor.bytes());
      EXPECT_EQ(Call(Function, NoRecord), EFI_UNSUPPORTED);
      HostBlock NotRootBridge(Number, &Device);
      NotRootBridge.Descriptor(&descriptor.bytes());
      EXPECT_EQ(Call(Function, NotRootBridge), EFI_UNSUPPORTED);
    }
    // Tag 0xE0 with an installed service would be a complete request for the first function. Only
    // the descriptor is missing, and the call has to be refused before the tag is replaced by a
    // bus number.
    bridge.Kind(1).RootBridge(0xE0);
    HostBlock NoDescriptor(14, &bridge);
    EXPECT_EQ(Call(Function, NoDescriptor), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Tag(), 0xE0);
    UINTN Number = 0;
    EXPECT_EQ(Function(&mBoardPciInitProtocol, &Number, nullptr), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(descriptor.bytes().Get<UINT64>(0x0E), 0xCCCCCCCCCCCCCCCCu);
  EXPECT_TRUE(machine.MmioLog().empty());
}

// The service trims the range below the lowest bus of the same group that
// lies strictly inside it, whatever the order of its entries.
TEST_F(BusRangeReview, FromRegistersTrimmedByTheService) {
  struct Case {
    const char *Name;
    std::vector<sim::BusMapService::Entry> Entries;
    UINT64 Max;
  };
  // Bits 31:28 of an entry are the group and bits 27:20 the bus: 0x06000000 is bus 0x60 of group 0
  // and cuts the range at 0x5F, while 0x16000000 belongs to group 1 and is passed over. Bus 0x41
  // is the lowest that can cut and leaves bus 0x40 alone, with length 1. Buses 0x40 and 0x7F are
  // the ends of the range and not inside it.
  const std::vector<Case> Cases = {
      {"bus 0x60", {{0x06000000}}, 0x5F},
      {"first and last bus change nothing", {{0x04000000}, {0x07F00000}}, 0x7F},
      {"another group", {{0x16000000}}, 0x7F},
      {"0x51 then 0x50", {{0x05100000}, {0x05000000}}, 0x4F},
      {"0x50 then 0x51", {{0x05000000}, {0x05100000}}, 0x4F},
      {"a refused entry is skipped", {{0x04100000, EFI_DEVICE_ERROR}, {0x06000000}}, 0x5F},
      {"bits above 31 play no part", {{0xFFFFFFFF06000000}}, 0x5F},
      {"just above the first bus", {{0x04100000}}, 0x40},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    registers = std::make_shared<sim::BusRangeRegisters>();
    config = std::make_shared<sim::PciConfigSpace>();
    Reboot();  // attaches them to the new machine
    bridge.Kind(1).RootBridge(1, 0);
    registers->SetPair(3, 0x00400003, 0x007F0025);
    sim::BusMapService Service(C.Entries);
    Service.Install(fw);
    EXPECT_EQ(Step(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
    EXPECT_EQ(descriptor.Min(), 0x40u);
    EXPECT_EQ(descriptor.Max(), C.Max);
    EXPECT_EQ(descriptor.Len(), C.Max - 0x40 + 1);
    EXPECT_EQ(Tag(), 0x40);
    EXPECT_EQ(CountCalls(fw, "LocateProtocol", "125CCFCE-34AF-422C-B3B3-7123A31EC861"), 1u);
  }
}

// EntryCount is read anew after each entry.
TEST_F(BusRangeReview, TrimmingFollowsAGrowingEntryCount) {
  bridge.Kind(1).RootBridge(1, 0);
  registers->SetPair(3, 0x00400003, 0x007F0025);
  sim::BusMapService Service(std::vector<sim::BusMapService::Entry>{{0x07000000}});
  // The first entry, bus 0x70, would cut the range at 0x6F. While it is being read the list gains
  // bus 0x50, and a loop that had noted the count beforehand would miss it. Following the new
  // count gives 0x4F, hence a length of 0x4F - 0x40 + 1 = 0x10.
  Service.AfterGetEntry = [](sim::BusMapService &Self, UINTN Index) {
    if (Index == 0) Self.SetEntries({{0x07000000}, {0x05000000}});
  };
  Service.Install(fw);
  EXPECT_EQ(Step(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  EXPECT_EQ(Service.Requests(), (std::vector<UINTN>{0, 1}));
  EXPECT_EQ(descriptor.Max(), 0x4Fu);
  EXPECT_EQ(descriptor.Len(), 0x10u);
}

// ============================================================================================
// Step 1: display devices, Setup flags, device quirks
// ============================================================================================

class DisplayReview : public BoardReview {
 protected:
  void SetUp() override {
    BoardReview::SetUp();
    // Both platform protocols are made anew at every start, so their logs begin empty. The Setup
    // variable gets the values with which the display policy applies; tests of other settings
    // replace or delete it.
    select = std::make_unique<sim::DisplaySelect>();
    notify = std::make_unique<sim::DeviceNotify>();
    select->Install(fw);
    notify->Install(fw);
    sim::SetSetupVariable(fw, sim::SetupBytes(1, 2));
    fw.ClearCalls();
  }
  struct Display {
    uint8_t Bus, Device, Function;
    uint8_t Flags;  // PlatformFlags
  };
  EFI_STATUS Step1(HostRecord &Record) {
    HostBlock Block(1, &Record);
    return Call(DeviceHookDispatch, Block);
  }
  std::vector<UINT64> DisplayPcdWrites() {
    std::vector<UINT64> Out;
    // Gathers the writes to PCD 1610 and at the same time checks that step 1 uses that token in no
    // other way than Set32; a read would fail here.
    for (const auto &Access : fw.pcd.Log()) {
      if (Access.Token == 1610) {
        EXPECT_EQ(Access.Op, "Set32");
        Out.push_back(Access.Value);
      }
    }
    return Out;
  }
  std::unique_ptr<sim::DisplaySelect> select;
  std::unique_ptr<sim::DeviceNotify> notify;
};

TEST_F(DisplayReview, DisplayChoiceOverAnEnumeration) {
  struct Case {
    const char *Name;
    std::vector<Display> Devices;
    std::vector<UINT32> Buses;  // SelectBus, in order
    std::vector<UINT64> Pcd;    // PCD 1610 writes, in order
  };
  // Bit 0 of the flags marks a fallback. The first fallback is chosen at once, a later device with
  // the bit clear replaces it, and after that the choice is final. The PCD value is bus << 20,
  // device << 15, function << 12 and bit 0 of the flags: bus 0x12, device 0x1F, function 7 gives
  // 0x012FF000. Device 0x3F and function 0xF are cut to 5 and 3 bits.
  const std::vector<Case> Cases = {
      {"fallback A, then B, then C", {{3, 0, 0, 1}, {4, 0, 0, 0}, {5, 0, 0, 0}}, {3, 4}, {0x00300001, 0x00400000}},
      {"B then A", {{4, 0, 0, 0}, {3, 0, 0, 1}}, {4}, {0x00400000}},
      {"two fallbacks", {{3, 0, 0, 1}, {4, 0, 0, 1}}, {3}, {0x00300001}},
      {"fallback, preferred, fallback", {{3, 0, 0, 1}, {4, 0, 0, 0}, {5, 0, 0, 1}}, {3, 4}, {0x00300001, 0x00400000}},
      {"only bit 0 of the flags", {{3, 0, 0, 0xFE}}, {3}, {0x00300000}},
      {"location bits", {{0x12, 0x1F, 7, 0}}, {0x12}, {0x012FF000}},
      {"device and function lose upper bits", {{0x12, 0x3F, 0xF, 1}}, {0x12}, {0x012FF001}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    std::vector<std::unique_ptr<HostRecord>> Records;
    // The records are kept until the enumeration is over, each at a fixed address, as they would
    // be in the host. A device that is not chosen also answers EFI_SUCCESS and gets its policy
    // flag.
    for (const Display &D : C.Devices) {
      Records.push_back(std::make_unique<HostRecord>());
      Records.back()->Class(3, 0).At(D.Bus, D.Device, D.Function).Platform(D.Flags).Ids(0x1002, 0x1234);
      EXPECT_EQ(Step1(*Records.back()), EFI_SUCCESS);
      EXPECT_EQ(Records.back()->DisplayPolicyFlag(), 1);
    }
    EXPECT_EQ(select->Buses(), C.Buses);
    EXPECT_EQ(DisplayPcdWrites(), C.Pcd);
    EXPECT_EQ(notify->Calls(), C.Devices.size());
  }
}

// The three hooks' answers one by one, for the kinds of device and Setup.
TEST_F(DisplayReview, HookAnswersByDevice) {
  struct Case {
    const char *Name;
    uint8_t Base, Sub;
    std::vector<uint8_t> Setup;  // empty: no variable
    EFI_STATUS Select, Mark, Quirk;
    uint8_t Flag;
    bool ReadsSetup;
  };
  // The class is tested first, so Setup is not read for a device that is no display. The policy
  // applies with the two Setup bytes at 1 and 2. The lengths mark the borders: 487 bytes hold both
  // bytes, 486 do not, and 530 is more than the driver accepts. The quirk hook answers EFI_SUCCESS
  // in each row, as it also serves other devices.
  const std::vector<Case> Cases = {
      {"VGA", 3, 0x00, sim::SetupBytes(1, 2), EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1, true},
      {"other display", 3, 0x80, sim::SetupBytes(1, 2), EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1, true},
      {"video multimedia", 4, 0x00, sim::SetupBytes(1, 2), EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1, true},
      {"XGA is not", 3, 0x01, sim::SetupBytes(1, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, false},
      {"audio is not", 4, 0x80, sim::SetupBytes(1, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, false},
      {"network", 2, 0x00, sim::SetupBytes(1, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, false},
      {"Setup 1, 1", 3, 0x00, sim::SetupBytes(1, 1), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, true},
      {"Setup 2, 2", 3, 0x00, sim::SetupBytes(2, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, true},
      {"Setup of 487 bytes", 3, 0x00, sim::SetupBytes(1, 2, 487), EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1, true},
      // Choices: a variable that is missing, too long or too short to hold
      // both bytes leaves the display policy off.
      {"no Setup", 3, 0x00, {}, EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, true},
      {"Setup of 530 bytes", 3, 0x00, sim::SetupBytes(1, 2, 530), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, true},
      {"Setup of 486 bytes", 3, 0x00, sim::SetupBytes(1, 2, 486), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    if (C.Setup.empty()) {
      fw.DeleteVariable(u"Setup", sim::SetupGuid());
    } else {
      sim::SetSetupVariable(fw, C.Setup);
    }
    HostRecord Record;
    Record.Class(C.Base, C.Sub).At(3, 0, 0).Platform(0).Ids(0x1002, 0x1234);
    HostBlock Block(1, &Record);
    EXPECT_EQ(Call(SelectDisplayHook, Block), C.Select);
    // Choosing a display does not flag it; that is left to the two later hooks. The flag is
    // cleared again before the third call so that its own write can be told from that of the
    // second.
    EXPECT_EQ(Record.DisplayPolicyFlag(), 0);
    EXPECT_EQ(Call(MarkDisplayHook, Block), C.Mark);
    EXPECT_EQ(Record.DisplayPolicyFlag(), C.Flag);
    Record.bytes().Put<uint8_t>(layout::kDisplayPolicyFlag, 0);
    EXPECT_EQ(Call(DeviceQuirkHook, Block), C.Quirk);
    EXPECT_EQ(Record.DisplayPolicyFlag(), C.Flag) << "the quirk hook sets it too";
    EXPECT_EQ(CountCalls(fw, "GetVariable", "") != 0, C.ReadsSetup);
    if (C.ReadsSetup) {
      EXPECT_EQ(CountCalls(fw, "GetVariable", ""), 3u) << "read anew at each test";
    }
    // Of the three hooks just called, the quirk hook is the one that notifies the platform, and it
    // does so for devices that are no display as well.
    EXPECT_EQ(notify->Calls(), 1u);
  }
}

TEST_F(DisplayReview, HooksCheckTheBlock) {
  HostRecord Record;
  // A device that would be changed in two places, the policy flag and the extension byte, if a
  // hook went past its checks. The empty logs at the end show that the block is judged before
  // Setup is read or a protocol is looked up.
  Record.Class(3, 0).At(3, 0, 0).Platform(0).Ids(0x8086, 0x24FB).Extension(0x77);
  struct Case {
    INT32 Step;
    bool BadSignature;
    EFI_STATUS Result;
  };
  for (const Case &C : {Case{17, false, EFI_INVALID_PARAMETER}, Case{INT32_MAX, false, EFI_INVALID_PARAMETER},
                        Case{1, true, EFI_INVALID_PARAMETER}, Case{2, false, EFI_UNSUPPORTED},
                        Case{0, false, EFI_UNSUPPORTED}, Case{16, false, EFI_UNSUPPORTED},
                        Case{-1, false, EFI_UNSUPPORTED}, Case{INT32_MIN, false, EFI_UNSUPPORTED}}) {
    HostBlock Block(C.Step, &Record);
    if (C.BadSignature) Block.Signature(0x54494E4949435023);
    for (BoardPciInitFunction Hook : {SelectDisplayHook, MarkDisplayHook, DeviceQuirkHook}) {
      EXPECT_EQ(Call(Hook, Block), C.Result) << C.Step;
    }
  }
  EXPECT_EQ(Record.DisplayPolicyFlag(), 0);
  EXPECT_EQ(Record.DeviceExtension()->Get<uint8_t>(0x88), 0x77);
  EXPECT_TRUE(fw.Calls().empty());
  EXPECT_TRUE(fw.pcd.Log().empty());
}

TEST_F(DisplayReview, ExtensionFlagQuirk) {
  struct Case {
    UINT16 Vendor, Device;
    uint8_t After;
  };
  // Repeats the rows without the Setup variable, since the quirk does not depend on the display
  // policy. Vendor and device must match as a pair: the same two numbers swapped leave the byte at
  // 0x77.
  for (bool SetupApplies : {true, false}) {
    if (!SetupApplies) fw.DeleteVariable(u"Setup", sim::SetupGuid());
    for (const Case &C : {Case{0x8086, 0x24FB, 0}, Case{0x8086, 0x2526, 0}, Case{0x8086, 0x2527, 0x77},
                          Case{0x8087, 0x24FB, 0x77}, Case{0x24FB, 0x8086, 0x77}}) {
      HostRecord Record;
      Record.Class(2, 0).At(6, 0, 0).Ids(C.Vendor, C.Device).Extension(0x77);
      EXPECT_EQ(Step1(Record), EFI_SUCCESS);
      EXPECT_EQ(Record.DeviceExtension()->Get<uint8_t>(0x88), C.After) << std::hex << C.Vendor << ":" << C.Device;
    }
  }
  // A display device of the quirk's IDs gets both.
  HostRecord Both;
  // The loop above ended with the variable deleted, and the display half of this check needs it.
  sim::SetSetupVariable(fw, sim::SetupBytes(1, 2));
  Both.Class(3, 0).At(6, 0, 0).Platform(0).Ids(0x8086, 0x2526).Extension(0x77);
  EXPECT_EQ(Step1(Both), EFI_SUCCESS);
  EXPECT_EQ(Both.DeviceExtension()->Get<uint8_t>(0x88), 0);
  EXPECT_EQ(Both.DisplayPolicyFlag(), 1);
}

TEST_F(DisplayReview, PlatformProtocolFailures) {
  // No DeviceNotifyProtocol: every device answers its lookup's error, after
  // the flag changes.
  fw.RemoveProtocol(sim::DeviceNotify::Guid());
  HostRecord Network;
  Network.Class(2, 0).At(6, 0, 0).Ids(0x8086, 0x24FB).Extension(0x77);
  // The extension byte is cleared before the lookup, so the error does not mean that nothing
  // happened. A caller that repeats the step finds the change already made.
  EXPECT_EQ(Step1(Network), EFI_NOT_FOUND);
  EXPECT_EQ(Network.DeviceExtension()->Get<uint8_t>(0x88), 0);
  HostRecord Display;
  Display.Class(3, 0).At(3, 0, 0).Platform(0);
  EXPECT_EQ(Step1(Display), EFI_NOT_FOUND);
  EXPECT_EQ(Display.DisplayPolicyFlag(), 1);
  // The selection belongs to the first hook and had finished before the last one failed.
  EXPECT_EQ(select->Buses(), std::vector<UINT32>{3});

  // No DisplaySelectProtocol: the chosen device answers EFI_NOT_FOUND and the
  // later hooks do not run for it; the PCD keeps its value; the choice stays
  // made.
  Reboot();
  fw.RemoveProtocol(sim::DisplaySelect::Guid());
  fw.pcd.Set(1610, 0x00700000);
  HostRecord First, Second;
  First.Class(3, 0).At(3, 0, 0).Platform(1);
  Second.Class(3, 0).At(4, 0, 0).Platform(1);
  EXPECT_EQ(Step1(First), EFI_NOT_FOUND);
  EXPECT_EQ(First.DisplayPolicyFlag(), 0);
  EXPECT_EQ(notify->Calls(), 0u);
  EXPECT_EQ(fw.pcd.Get(1610), 0x00700000u);
  // The second device is a fallback too. It succeeds because a fallback has already been chosen
  // and the missing protocol is not needed for it. Had the failure undone the choice, this call
  // would also end with EFI_NOT_FOUND.
  EXPECT_EQ(Step1(Second), EFI_SUCCESS);
  EXPECT_EQ(Second.DisplayPolicyFlag(), 1);
  EXPECT_EQ(fw.pcd.Get(1610), 0x00700000u) << "not chosen";

  // SelectBus failing: its error comes back, the PCD is written all the same.
  Reboot();
  select->Answer = EFI_DEVICE_ERROR;
  HostRecord Chosen;
  Chosen.Class(3, 0).At(9, 0, 0).Platform(0);
  EXPECT_EQ(Step1(Chosen), EFI_DEVICE_ERROR);
  // Bus 9 shifted left by 20 gives 0x00900000. The flag below stays 0 because an error from the
  // first hook ends the walk before the marking hook.
  EXPECT_EQ(fw.pcd.Get(1610), 0x00900000u);
  EXPECT_EQ(Chosen.DisplayPolicyFlag(), 0);
  select->Answer = EFI_SUCCESS;
}

// What SelectBus and Notify are handed.
TEST_F(DisplayReview, PlatformCallArguments) {
  HostRecord Record;
  Record.Class(3, 0).At(0xFE, 0, 0).Platform(0);
  EXPECT_EQ(Step1(Record), EFI_SUCCESS);
  EXPECT_EQ(select->Buses(), std::vector<UINT32>{0xFE}) << "bus in the low 16 bits, zeros above";
  EXPECT_EQ(notify->Calls(), 1u);
  // A warning from Notify is not looked at.
  notify->Answer = EFI_WARN_STALE_DATA;
  HostRecord Other;
  Other.Class(2, 0).At(6, 0, 0);
  EXPECT_EQ(Step1(Other), EFI_SUCCESS);
  // An error from Notify is passed over in the same way as a warning. Only a failed lookup of the
  // protocol itself is reported.
  notify->Answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(Step1(Other), EFI_SUCCESS);
  notify->Answer = EFI_SUCCESS;

  // Choices: a display device without PlatformInfo is not chosen (it is still
  // flagged); a quirk device without DeviceExtension has nothing to clear.
  Reboot();
  HostRecord NoPlatform;
  NoPlatform.Class(3, 0).At(3, 0, 0);
  EXPECT_EQ(Step1(NoPlatform), EFI_SUCCESS);
  EXPECT_TRUE(select->Buses().empty());
  EXPECT_EQ(NoPlatform.DisplayPolicyFlag(), 1);
  HostRecord NoExtension;
  NoExtension.Class(2, 0).At(6, 0, 0).Ids(0x8086, 0x24FB);
  EXPECT_EQ(Step1(NoExtension), EFI_SUCCESS);
}

// ============================================================================================
// Step 8: option ROMs
// ============================================================================================

class OptionRomReview : public BoardReview {
 protected:
  void SetUp() override {
    BoardReview::SetUp();
    // The attribute masks carry bits in their upper halves, so a change made with 32-bit
    // arithmetic would lose them and be noticed. The ROM is an array of the fixture and not a pool
    // block, and its address is what the host must still hold after a refusal.
    nic.Class(2, 0).At(0x41, 0, 0).Ids(0x10EC, 0x8125).Attributes(0x8000000000000001, 0x0000000100000002);
    nic.Rom(HostRom, sizeof(HostRom));
    fw.ClearCalls();
  }
  // A PCI option-ROM image of Size bytes whose data structure at 0x1C names
  // vendor 0xAAAA and device 0xBBBB; the other bytes count up.
  static std::vector<uint8_t> Image(size_t Size, UINT16 Pcir = 0x1C) {
    // The filler repeats every 256 bytes and differs from byte to byte, so a shifted or shortened
    // copy is noticed. 0x55 0xAA is the signature of a PCI option ROM, and the word at 0x18 points
    // to its data structure. That structure is written only when its first 8 bytes fit; otherwise
    // the pointer leads out of the image, as some cases want.
    std::vector<uint8_t> Bytes(Size);
    for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = static_cast<uint8_t>(Index * 7);
    Bytes[0] = 0x55;
    Bytes[1] = 0xAA;
    Bytes[0x18] = static_cast<uint8_t>(Pcir);
    Bytes[0x19] = static_cast<uint8_t>(Pcir >> 8);
    if (Pcir + 8u <= Size) {
      std::memcpy(&Bytes[Pcir], "PCIR", 4);
      Bytes[Pcir + 4] = Bytes[Pcir + 5] = 0xAA;
      Bytes[Pcir + 6] = Bytes[Pcir + 7] = 0xBB;
    }
    return Bytes;
  }
  static std::vector<uint8_t> Patched(std::vector<uint8_t> Bytes, UINT16 Pcir = 0x1C) {
    // The vendor ID sits at offset 4 of the data structure and the device ID at offset 6, both
    // little-endian: EC 10 is 0x10EC and 25 81 is 0x8125, the IDs of the device being served. The
    // image must otherwise be unchanged.
    Bytes[Pcir + 4] = 0xEC;
    Bytes[Pcir + 5] = 0x10;
    Bytes[Pcir + 6] = 0x25;
    Bytes[Pcir + 7] = 0x81;
    return Bytes;
  }
  EFI_STATUS Step8(HostRecord &Record) {
    HostBlock Block(8, &Record);
    return Call(DeviceHookDispatch, Block);
  }
  // The image handed to the host, which now owns it.
  std::vector<uint8_t> TakeHostImage(HostRecord &Record) {
    // Checks that the image is a pool block of the boot-services type, copies it and then frees it
    // as the host would. Returning early for a pointer that is not in the pool keeps the size from
    // being asked for a foreign address.
    auto *Bytes = static_cast<uint8_t *>(Record.RomImage());
    EXPECT_TRUE(fw.pool.Owns(Bytes));
    if (!fw.pool.Owns(Bytes)) return {};
    EXPECT_EQ(fw.pool.Info(Bytes).Type, EfiBootServicesData);
    std::vector<uint8_t> Out(Bytes, Bytes + fw.pool.Info(Bytes).Size);
    fw.pool.Free(Bytes);
    return Out;
  }
  void ExpectRomUntouched(HostRecord &Record) {
    EXPECT_EQ(Record.RomImage(), HostRom);
    EXPECT_EQ(Record.RomSize(), sizeof(HostRom));
    EXPECT_EQ(Record.Attributes0(), 0x8000000000000001u);
    EXPECT_EQ(Record.Attributes1(), 0x0000000100000002u);
  }
  std::vector<std::tuple<std::string, int, UINTN>> Reads(const sim::FirmwareVolume &Volume) {
    std::vector<std::tuple<std::string, int, UINTN>> Out;
    for (const auto &Read : Volume.Reads()) Out.push_back({Read.File, Read.Type, Read.Instance});
    return Out;
  }
  const EFI_GUID File = GuidFromText(kNicRomFileGuid);
  const EFI_GUID Subtype = GuidFromText(kNicRomSectionGuid);
  uint8_t HostRom[16] = {};
  HostRecord nic;
};

TEST_F(OptionRomReview, NicGetsThePatchedImageFromTheVolume) {
  sim::FirmwareVolume Volume;
  // 0x10000 does not fit into 16 bits, so a size that is narrowed on the way would arrive as 0.
  const std::vector<uint8_t> Rom = Image(0x10000);
  Volume.AddFile(File, {sim::FirmwareVolume::Freeform(Subtype, Rom)});
  Volume.Install(fw);
  fw.ClearCalls();
  EXPECT_EQ(Step8(nic), EFI_SUCCESS);
  EXPECT_EQ(nic.RomSize(), 0x10000u);
  // Bit 14, 0x4000, is added to both masks and the bits already there are kept: 0x8000000000000001
  // becomes 0x8000000000004001.
  EXPECT_EQ(nic.Attributes0(), 0x8000000000004001u);
  EXPECT_EQ(nic.Attributes1(), 0x0000000100004002u);
  EXPECT_EQ(TakeHostImage(nic), Patched(Rom));
  // Section type 0x18 is the freeform section with a sub-type GUID of the PI specification. The
  // search begins with instance 0 and ends at the first match.
  EXPECT_EQ(Reads(Volume), (std::vector<std::tuple<std::string, int, UINTN>>{{kNicRomFileGuid, 0x18, 0}}));
  EXPECT_EQ(CountCalls(fw, "LocateHandleBuffer", kFv2Guid), 1u);
}

TEST_F(OptionRomReview, SearchAcrossSectionsAndVolumes) {
  const std::vector<uint8_t> Rom = Image(0x200);
  EFI_GUID OtherSubtype = Subtype;
  OtherSubtype.Data1 ^= 1;

  // Two freeform sections; only the second carries the sub-type.
  sim::FirmwareVolume TwoSections;
  TwoSections.AddFile(File, {sim::FirmwareVolume::Freeform(OtherSubtype, Image(0x100)),
                             sim::FirmwareVolume::Freeform(Subtype, Rom)});
  TwoSections.Install(fw);
  EXPECT_EQ(Step8(nic), EFI_SUCCESS);
  EXPECT_EQ(Reads(TwoSections), (std::vector<std::tuple<std::string, int, UINTN>>{
                                    {kNicRomFileGuid, 0x18, 0}, {kNicRomFileGuid, 0x18, 1}}));
  EXPECT_EQ(TakeHostImage(nic), Patched(Rom));
  EXPECT_EQ(fw.pool.Outstanding(), 0u) << "the first section's data is freed";

  // A volume without the file, a volume without the section, then the one.
  Reboot();
  nic.Rom(HostRom, sizeof(HostRom));
  sim::FirmwareVolume Empty, OtherFile, WrongSection, Right;
  OtherFile.AddFile(GuidFromText("00000000-0000-0000-0000-000000000001"), {sim::FirmwareVolume::Freeform(Subtype, Rom)});
  WrongSection.AddFile(File, {sim::FirmwareVolume::Of(0x19, Rom)});
  Right.AddFile(File, {sim::FirmwareVolume::Freeform(Subtype, Rom)});
  // This volume answers with an error other than EFI_NOT_FOUND. The search must go on to the next
  // volume all the same, and the single read shows that a failing volume is not asked for a
  // further instance.
  Empty.FailEveryRead(EFI_VOLUME_CORRUPTED);
  for (sim::FirmwareVolume *Volume : {&Empty, &OtherFile, &WrongSection, &Right}) Volume->Install(fw);
  EXPECT_EQ(Step8(nic), EFI_SUCCESS);
  for (sim::FirmwareVolume *Volume : {&Empty, &OtherFile, &WrongSection, &Right}) {
    EXPECT_EQ(Volume->Reads().size(), 1u);
    EXPECT_EQ(std::get<1>(Reads(*Volume)[0]), 0x18);
  }
  EXPECT_EQ(TakeHostImage(nic), Patched(Rom));

  // The sub-type on no volume: EFI_NOT_FOUND, the host keeps its ROM, the
  // handle buffer is freed.
  Reboot();
  nic.Rom(HostRom, sizeof(HostRom));
  sim::FirmwareVolume Without;
  Without.AddFile(File, {sim::FirmwareVolume::Freeform(OtherSubtype, Rom)});
  Without.Install(fw);
  EXPECT_EQ(Step8(nic), EFI_NOT_FOUND);
  ExpectRomUntouched(nic);
  EXPECT_EQ(fw.pool.Outstanding(), 0u);

  // No volume at all.
  Reboot();
  nic.Rom(HostRom, sizeof(HostRom));
  EXPECT_EQ(Step8(nic), EFI_NOT_FOUND);
  ExpectRomUntouched(nic);
}

TEST_F(OptionRomReview, NicHookRefusals) {
  sim::FirmwareVolume Volume;
  Volume.AddFile(File, {sim::FirmwareVolume::Freeform(Subtype, Image(0x100))});
  Volume.Install(fw);
  fw.ClearCalls();
  struct Case {
    const char *Name;
    UINT16 Vendor, Device;
    std::vector<uint8_t> Items;
    EFI_STATUS Result;
  };
  // An item byte of 0 means not ready, and one among ready ones is enough to hold the hook back.
  // IDs 0x1000:0x0125 pass the masks of the list, since their bits lie within 0x10EC and 0x8125,
  // and are then refused by the hook's own comparison.
  const std::vector<Case> Cases = {
      {"an item not ready", 0x10EC, 0x8125, {1, 0, 1}, EFI_UNSUPPORTED},
      {"admitted by the masks only", 0x1000, 0x0125, {1}, EFI_UNSUPPORTED},
      {"vendor only", 0x10EC, 0x8124, {}, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    nic.Ids(C.Vendor, C.Device).Items(C.Items);
    EXPECT_EQ(Step8(nic), C.Result);
    // Calls the hook past the dispatcher as well, so the refusal is seen to come from the hook and
    // not just from the masks in front of it.
    HostBlock Block(8, &nic);
    EXPECT_EQ(Call(NicOptionRomHook, Block), C.Result);
    ExpectRomUntouched(nic);
  }
  EXPECT_TRUE(Volume.Reads().empty()) << "no volume searched";
  EXPECT_EQ(CountCalls(fw, "LocateHandleBuffer", kFv2Guid), 0u);

  // All items ready: the volume is searched.
  nic.Ids(0x10EC, 0x8125).Items({1, 2, 0xFF});
  EXPECT_EQ(Step8(nic), EFI_SUCCESS);
  TakeHostImage(nic);
}

TEST_F(OptionRomReview, NicHookEdgeCases) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Data;  // the freeform payload
    EFI_STATUS VolumeAnswer;
    uint64_t FailAllocation;  // 0: none
    EFI_STATUS Result;
    bool Installed;
  };
  // The IDs end 8 bytes into the data structure. With the pointer at 0x38 they end at 0x40, the
  // very end of the image, and are accepted; at 0x3A they would end at 0x42 and the image is
  // refused. An image of 0x19 bytes lacks the second byte of the pointer at 0x18. Each refusal
  // leaves the ROM and attributes of the host as they were.
  const std::vector<Case> Cases = {
      // The volume's warning comes back from the hook; the dispatcher does
      // not count it as an action.
      {"warning", Image(0x40), EFI_WARN_STALE_DATA, 0, EFI_WARN_STALE_DATA, true},
      {"no memory for the payload", Image(0x40), EFI_SUCCESS, 3, EFI_OUT_OF_RESOURCES, false},
      // Choices: an image whose data structure's IDs lie outside it is refused.
      {"data structure beyond the image", Image(0x40, 0x3A), EFI_SUCCESS, 0, EFI_UNSUPPORTED, false},
      {"image shorter than its header", std::vector<uint8_t>(0x19, 0), EFI_SUCCESS, 0, EFI_UNSUPPORTED, false},
      {"data structure's IDs at the end", Image(0x40, 0x38), EFI_SUCCESS, 0, EFI_SUCCESS, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    nic.Rom(HostRom, sizeof(HostRom)).Attributes(0x8000000000000001, 0x0000000100000002);
    sim::FirmwareVolume Volume;
    sim::FirmwareVolume::Section Section = sim::FirmwareVolume::Freeform(Subtype, C.Data);
    Section.Answer = C.VolumeAnswer;
    Volume.AddFile(File, {Section});
    Volume.Install(fw);
    // Armed after the volume is installed and counted from the start of the row, so the third pool
    // request of this call sequence fails. Nothing may be left over afterwards: the earlier blocks
    // have to be freed on the failing path too.
    if (C.FailAllocation != 0) fw.pool.FailAllocationNumber(C.FailAllocation);
    HostBlock Block(8, &nic);
    EXPECT_EQ(Call(NicOptionRomHook, Block), C.Result);
    if (C.Installed) {
      EXPECT_EQ(nic.RomSize(), C.Data.size());
      EXPECT_EQ(TakeHostImage(nic).size(), C.Data.size());
    } else {
      ExpectRomUntouched(nic);
    }
    EXPECT_EQ(fw.pool.Outstanding(), 0u);
  }

  // The warning through the dispatcher: the ROM is in place, the step answers
  // EFI_UNSUPPORTED.
  Reboot();
  nic.Rom(HostRom, sizeof(HostRom));
  sim::FirmwareVolume Volume;
  sim::FirmwareVolume::Section Section = sim::FirmwareVolume::Freeform(Subtype, Image(0x40));
  Section.Answer = EFI_WARN_STALE_DATA;
  Volume.AddFile(File, {Section});
  Volume.Install(fw);
  EXPECT_EQ(Step8(nic), EFI_UNSUPPORTED);
  EXPECT_EQ(TakeHostImage(nic), Patched(Image(0x40)));
}

TEST_F(OptionRomReview, DroppedRom) {
  struct Case {
    UINT16 Vendor, Device;
    EFI_STATUS Result;
    bool Dropped;
  };
  // Dropping clears the image pointer and the size and leaves the attributes alone, unlike the
  // replacement above, which sets a bit in both. The four refused rows keep their ROM; 0x14A5 and
  // 0x21F3 each miss the pair by one number.
  const Case Cases[] = {
      {0x14A4, 0x21F1, EFI_SUCCESS, true},
      {0x0004, 0x0001, EFI_UNSUPPORTED, false},  // within both lists' masks; both hooks refuse it
      {0x1000, 0x0050, EFI_UNSUPPORTED, false},  // a storage adapter the masks admit
      {0x14A5, 0x21F1, EFI_UNSUPPORTED, false},
      {0x14A4, 0x21F3, EFI_UNSUPPORTED, false},
  };
  for (const Case &C : Cases) {
    HostRecord Record;
    Record.Ids(C.Vendor, C.Device).Rom(HostRom, sizeof(HostRom)).Attributes(0x4000, 0x6000);
    EXPECT_EQ(Step8(Record), C.Result) << std::hex << C.Vendor << ":" << C.Device;
    EXPECT_EQ(Record.RomImage(), C.Dropped ? nullptr : static_cast<void *>(HostRom));
    EXPECT_EQ(Record.RomSize(), C.Dropped ? 0u : sizeof(HostRom));
    EXPECT_EQ(Record.Attributes0(), 0x4000u);
    EXPECT_EQ(Record.Attributes1(), 0x6000u);
  }
  // Dropping a ROM needs no file, so the volumes are not searched in any of these rows.
  EXPECT_EQ(CountCalls(fw, "LocateHandleBuffer", kFv2Guid), 0u);
}

// Without a sub-type the search takes a raw section, else a PE32 section of
// the same instance, and hands over the data as the volume delivered it.
TEST_F(OptionRomReview, SectionWithoutSubtype) {
  struct Case {
    const char *Name;
    std::vector<sim::FirmwareVolume::Section> Sections;
    std::vector<std::tuple<std::string, int, UINTN>> Reads;
    std::vector<uint8_t> Data;
  };
  const std::vector<uint8_t> Raw = {1, 2, 3}, Pe = {4, 5, 6, 7};
  // In the first row the PE32 section stands before the raw one in the file, and the raw one is
  // still taken: the type decides, not the position. The PE32 section is asked for only after the
  // raw read of the same instance has failed.
  const std::vector<Case> Cases = {
      {"raw", {sim::FirmwareVolume::Of(0x10, Pe), sim::FirmwareVolume::Of(0x19, Raw)},
       {{kNicRomFileGuid, 0x19, 0}}, Raw},
      {"PE32 second", {sim::FirmwareVolume::Of(0x10, Pe)},
       {{kNicRomFileGuid, 0x19, 0}, {kNicRomFileGuid, 0x10, 0}}, Pe},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    sim::FirmwareVolume Volume;
    Volume.AddFile(File, C.Sections);
    Volume.Install(fw);
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(ReadFvSection(&Buffer, &Size, &File, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Reads(Volume), C.Reads);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size), C.Data);
    FreePool(Buffer);
  }

  // Nothing found: Buffer and Size are not written.
  Reboot();
  sim::FirmwareVolume Volume;
  Volume.Install(fw);
  // A recognisable pointer and size make it visible when a failed search writes its results. A
  // caller may therefore keep its own values in the two variables across a failure.
  int Marker = 0;
  VOID *Buffer = &Marker;
  UINTN Size = 77;
  EXPECT_EQ(ReadFvSection(&Buffer, &Size, &File, &Subtype), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, &Marker);
  EXPECT_EQ(Size, 77u);
  EXPECT_EQ(ReadFvSection(&Buffer, &Size, &File, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, &Marker);

  // Choice: freeform data shorter than a GUID is a section that does not match.
  Reboot();
  sim::FirmwareVolume Short;
  Short.AddFile(File, {sim::FirmwareVolume::Of(0x18, std::vector<uint8_t>(15, 0x5B))});
  Short.Install(fw);
  EXPECT_EQ(ReadFvSection(&Buffer, &Size, &File, &Subtype), EFI_NOT_FOUND);
  EXPECT_EQ(Short.Reads().size(), 2u) << "instance 0 refused, instance 1 not there";
}

// ============================================================================================
// Step 9: the subtree scan and the board slots
// ============================================================================================

// Binary device paths written out from the node layouts: the ACPI node of a
// PCI root bridge (type 2, subtype 1, length 12: _HID PNP0A03 as EISA ID
// 0x0A0341D0, then _UID) and the PCI node (type 1, subtype 1, length 6:
// function, then device), ended by 7F FF 04 00.
std::vector<uint8_t> RootPath(UINT32 Uid, std::initializer_list<std::pair<uint8_t, uint8_t>> Pci) {
  std::vector<uint8_t> Bytes = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A,
                                static_cast<uint8_t>(Uid), static_cast<uint8_t>(Uid >> 8),
                                static_cast<uint8_t>(Uid >> 16), static_cast<uint8_t>(Uid >> 24)};
  for (const auto &[Device, Function] : Pci) {
    // The pairs are given as device and function, the usual way to write them, but the node stores
    // the function first, so the two are swapped here. A path with two PCI nodes takes 12 + 2 * 6
    // + 4 = 28 bytes.
    Bytes.insert(Bytes.end(), {0x01, 0x01, 0x06, 0x00, Function, Device});
  }
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

// The twelve board slots.
const std::vector<std::vector<uint8_t>> &SlotPaths() {
  // The position in the list is the slot number minus 1, and the tests below rely on it: element
  // 8, for instance, is slot 9. The list is built once and then shared.
  static const std::vector<std::vector<uint8_t>> Paths = {
      RootPath(0, {{7, 1}, {0, 0}}),
      RootPath(2, {{7, 1}, {0, 0}}),
      RootPath(2, {{7, 2}, {0, 0}}),
      RootPath(2, {{7, 2}, {0, 1}}),
      RootPath(3, {{1, 3}, {0, 0}, {0, 0}, {0, 0}}),
      RootPath(3, {{1, 3}, {0, 0}, {0xB, 0}, {0, 0}}),
      RootPath(3, {{1, 3}, {0, 0}, {0xC, 0}, {0, 0}}),
      RootPath(3, {{1, 3}, {0, 0}, {0xD, 0}, {0, 0}}),
      RootPath(5, {{7, 1}, {0, 0}}),
      RootPath(7, {{7, 1}, {0, 0}}),
      RootPath(7, {{7, 2}, {0, 0}}),
      RootPath(7, {{7, 2}, {0, 1}}),
  };
  return Paths;
}

class SlotScanReview : public BoardReview {
 protected:
  void SetUp() override {
    BoardReview::SetUp();
    // The old object goes before the new one is made. Assigning directly would construct the
    // second while the first still exists.
    notify.reset();  // one stand-in at a time
    notify = std::make_unique<sim::ScanNotify>();
    notify->Install(fw);
    root = std::make_unique<HostRecord>();
    root->Kind(1).At(0x40, 0, 0).Class(6, 4);
    devices.clear();
    marked = 0;
    fw.ClearCalls();
  }
  EFI_STATUS Scan(HostRecord &From, INT32 Step = 9) {
    // The scan reports through the byte behind Marked that it has marked something. The byte is
    // not reset between two scans of one test, which lets a test see that an earlier 1 survives.
    HostBlock Block(Step, &From);
    Block.Marked(&marked);
    return Call(BridgeSubtreeScan, Block);
  }
  // A device below the root, markable unless the case says otherwise.
  HostRecord &Device(uint8_t Bus, uint8_t Dev, uint8_t Function, uint8_t Base = 2) {
    // Each record has its own allocation, so references handed out stay valid when the vector
    // grows. The defaults describe a network device without path or attributes, which is marked on
    // a bus other than 0.
    devices.push_back(std::make_unique<HostRecord>());
    devices.back()->Kind(0).At(Bus, Dev, Function).Class(Base, 0).Ids(0x8086, 0x1533);
    return *devices.back();
  }
  std::unique_ptr<sim::ScanNotify> notify;
  std::unique_ptr<HostRecord> root;
  std::vector<std::unique_ptr<HostRecord>> devices;
  uint8_t marked = 0;
};

// Post-order, siblings in array order, the root not visited; each visit of
// the marking pass calls the platform first.
TEST_F(SlotScanReview, VisitOrder) {
  HostRecord Bridge, D1, D2, Hidden, Under;
  Bridge.Kind(2).At(0x41, 0, 0).Class(0x0C, 0).Ids(1, 1);
  D1.Kind(0).At(0x42, 0, 0).Class(2, 0).Ids(1, 2);
  D2.Kind(0).At(0x42, 1, 0).Class(2, 0).Ids(1, 3);
  Hidden.Kind(4).At(0x43, 0, 0).Class(2, 0).Ids(1, 4);  // kind 4: its children are not walked
  Under.Kind(0).At(0x44, 0, 0).Class(2, 0).Ids(1, 5);
  root->At(0x41, 0, 0).Class(2, 0);  // markable, were it visited
  root->AddChild(Bridge);
  Bridge.AddChild(D1);
  Bridge.AddChild(D2);
  root->AddChild(Hidden);
  Hidden.AddChild(Under);
  std::vector<std::vector<int>> Seen;
  // Takes a snapshot of the marks at each notification. As the platform is called before the
  // visited device is marked, snapshot n shows the marks of the n devices before it: D1, D2, their
  // bridge, then Hidden.
  notify->OnNotify = [&] {
    Seen.push_back({D1.SlotMark(), D2.SlotMark(), Bridge.SlotMark(), Hidden.SlotMark()});
  };
  // Started from D2, the scan first climbs to the root bridge and then covers the same tree. The
  // result is EFI_UNSUPPORTED in both cases although marks were made, so the caller cannot tell
  // from it whether the scan did anything.
  for (HostRecord *From : {root.get(), &D2}) {
    SCOPED_TRACE(From == root.get() ? "from the root" : "from a device below it");
    Seen.clear();
    for (HostRecord *Record : {&Bridge, &D1, &D2, &Hidden}) Record->bytes().Put<uint8_t>(layout::kSlotMark, 0);
    EXPECT_EQ(Scan(*From), EFI_UNSUPPORTED);
    const std::vector<std::vector<int>> Order = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}};
    EXPECT_EQ(Seen, Order);
    EXPECT_EQ(Hidden.SlotMark(), 1);
    EXPECT_EQ(Under.SlotMark(), 0);
    EXPECT_EQ(root->SlotMark(), 0);
  }
  EXPECT_EQ(marked, 1);
}

TEST_F(SlotScanReview, MarkingRules) {
  struct Case {
    const char *Name;
    uint8_t Bus, Base, Sub;
    UINT64 Attributes0, Attributes1;
    std::vector<uint8_t> Path;  // empty: none
    bool Marked;
  };
  // The embedded bit is 0x2000 in the second mask; the first mask may carry any bits without
  // effect, and 0xFFFFFFFF00004000 has neighbours of the bit but not the bit itself. Slot paths
  // must match in full: the same path with function 2 in place of 1, or below another root, is no
  // slot.
  const std::vector<Case> Cases = {
      {"network outside the slots", 0x41, 2, 0, 0, 0, RootPath(4, {{1, 0}}), true},
      {"on bus 0", 0, 2, 0, 0, 0, RootPath(4, {{1, 0}}), false},
      {"a bridge", 0x41, 6, 4, 0, 0, RootPath(4, {{1, 0}}), false},
      {"a bridge of another sub-class", 0x41, 6, 0x80, 0, 0, {}, false},
      {"embedded", 0x41, 2, 0, 0, 0x2000, RootPath(4, {{1, 0}}), false},
      {"embedded in the other mask only", 0x41, 2, 0, 0x2000, 0, RootPath(4, {{1, 0}}), true},
      {"other attribute bits", 0x41, 2, 0, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00004000, RootPath(4, {{1, 0}}), true},
      {"slot 4", 0x41, 2, 0, 0, 0, RootPath(2, {{7, 2}, {0, 1}}), false},
      {"slot 4's neighbour", 0x41, 2, 0, 0, 0, RootPath(2, {{7, 2}, {0, 2}}), true},
      {"slot 1 below another root", 0x41, 2, 0, 0, 0, RootPath(1, {{7, 1}, {0, 0}}), true},
      {"no device path", 0x41, 2, 0, 0, 0, {}, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    HostRecord &Record = Device(C.Bus, 0, 0);
    Record.Class(C.Base, C.Sub).Attributes(C.Attributes0, C.Attributes1);
    if (!C.Path.empty()) Record.Path(C.Path);
    root->AddChild(Record);
    EXPECT_EQ(Scan(*root), EFI_UNSUPPORTED);
    EXPECT_EQ(Record.SlotMark(), C.Marked ? 1 : 0);
    EXPECT_EQ(marked, C.Marked ? 1 : 0);
    // The platform is notified for the visited device whether or not it is then marked.
    EXPECT_EQ(notify->Calls(), 1u);
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << "every converted slot path is released";
  }
}

TEST_F(SlotScanReview, EveryBoardSlotIsLeftUnmarked) {
  for (const auto &Path : SlotPaths()) root->AddChild(Device(0x41, 0, 0).Path(Path));
  // Root bridge 6 has no slot, although the rest of the path is that of several slots. It shows
  // that the scan was marking devices at all while the twelve stayed unmarked.
  HostRecord &Outside = Device(0x41, 1, 0).Path(RootPath(6, {{7, 1}, {0, 0}}));
  root->AddChild(Outside);
  EXPECT_EQ(Scan(*root), EFI_UNSUPPORTED);
  for (size_t Slot = 0; Slot < 12; ++Slot) EXPECT_EQ(devices[Slot]->SlotMark(), 0) << "slot " << Slot + 1;
  EXPECT_EQ(Outside.SlotMark(), 1);
  // The first visit that compares converts all twelve texts, also after a
  // match: a device in the first slot costs the scan as many allocations as
  // one in none.
  uint64_t Allocations[2];
  // The second measurement needs a fresh start, since the converted paths are kept after the first
  // visit that compares and would save the allocations.
  for (int Inside = 0; Inside < 2; ++Inside) {
    Reboot();
    HostRecord &Only = Device(0x41, 0, 0).Path(Inside ? SlotPaths()[0] : RootPath(6, {{7, 1}, {0, 0}}));
    root->AddChild(Only);
    Scan(*root);
    EXPECT_EQ(Only.SlotMark(), Inside ? 0 : 1);
    Allocations[Inside] = fw.pool.AllocationCount();
  }
  EXPECT_GE(Allocations[0], 12u);
  EXPECT_EQ(Allocations[0], Allocations[1]);
}

// A slot text that cannot be converted (no memory) yields no path to keep:
// until a later visit converts it, no device is marked, in that slot or not.
// Then a device without a path is outside every slot.
TEST_F(SlotScanReview, UnconvertedSlotTexts) {
  HostRecord &WithPath = Device(0x41, 0, 0).Path(SlotPaths()[0]);
  HostRecord &WithoutPath = Device(0x41, 1, 0);
  root->AddChild(WithPath);
  root->AddChild(WithoutPath);
  fw.pool.FailAllAllocations(true);
  // The device without a path cannot be in a slot, yet it stays unmarked: as long as the slot list
  // is incomplete, no device is judged to be outside. The following scan shows that the failed
  // conversion is tried again and not remembered.
  Scan(*root);
  EXPECT_EQ(WithPath.SlotMark(), 0);
  EXPECT_EQ(WithoutPath.SlotMark(), 0);
  fw.pool.FailAllAllocations(false);
  Scan(*root);
  EXPECT_EQ(WithPath.SlotMark(), 0);
  EXPECT_EQ(WithoutPath.SlotMark(), 1);
}

TEST_F(SlotScanReview, RememberedDisplayDevice) {
  struct Case {
    const char *Name;
    UINT64 Pcd;
    std::vector<std::pair<uint8_t, uint8_t>> Displays;  // bus, base class; visited in this order
    std::vector<int> Marks;
  };
  // The PCD is read as a location: 0x00400001 names bus 4, so the display there is remembered and
  // left unmarked while the others are marked. A display that is not the remembered one is marked
  // even on bus 0. When the PCD is 0 the first display visited is taken, and when it matches
  // nobody, no display is spared.
  const std::vector<Case> Cases = {
      {"the chosen one by PCD 1610", 0x00400001, {{0x03, 3}, {0x04, 3}, {0x05, 4}}, {1, 0, 1}},
      {"PCD 1610 at 0: the first visited", 0, {{0x03, 3}, {0x04, 3}}, {0, 1}},
      {"another display device on bus 0", 0x00300000, {{0x03, 3}, {0x00, 3}}, {0, 1}},
      {"none matches", 0x00900000, {{0x03, 3}, {0x04, 3}}, {1, 1}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    fw.pcd.Set(1610, C.Pcd);
    for (const auto &[Bus, Base] : C.Displays) root->AddChild(Device(Bus, 0, 0, Base));
    Scan(*root);
    std::vector<int> Marks;
    for (const auto &Record : devices) Marks.push_back(Record->SlotMark());
    EXPECT_EQ(Marks, C.Marks);
  }
}

// The display decision replaces the bus-0 and embedded tests, not the slot
// and associated-record tests.
TEST_F(SlotScanReview, DisplayDecisionPrecedence) {
  // Bus 3 is the remembered display. The one with the embedded bit is marked although that bit
  // would protect another kind of device, while the one in slot 9 stays unmarked, so the slot test
  // still applies after the display decision.
  fw.pcd.Set(1610, 0x00300000);
  HostRecord &Remembered = Device(0x03, 0, 0, 3);
  HostRecord &EmbeddedOther = Device(0x04, 0, 0, 3).Attributes(0, 0x2000);
  HostRecord &SlottedOther = Device(0x05, 0, 0, 3).Path(SlotPaths()[8]);
  for (HostRecord *Record : {&Remembered, &EmbeddedOther, &SlottedOther}) root->AddChild(*Record);
  Scan(*root);
  EXPECT_EQ(Remembered.SlotMark(), 0);
  EXPECT_EQ(EmbeddedOther.SlotMark(), 1);
  EXPECT_EQ(SlottedOther.SlotMark(), 0);
  // PCD 1610 is read only until the display device is remembered.
  size_t Reads = 0;
  // Counts reads and not writes. Three display devices were visited and one read was made, since
  // the first of them was already the one to remember.
  for (const auto &Access : fw.pcd.Log()) Reads += Access.Op == "Get32" && Access.Token == 1610;
  EXPECT_EQ(Reads, 1u);
}

TEST_F(SlotScanReview, AssociatedRecordsOfTheDisplayDevice) {
  HostRecord AudioA, AudioB;
  AudioA.At(0x03, 0, 1).Ids(0x1002, 0xAB28);
  AudioB.At(0x03, 0, 2).Ids(0x1002, 0xAB30);
  HostRecord &Display = Device(0x03, 0, 0, 3);
  Display.Associated({&AudioA, &AudioB});
  // A device is spared when bus, device, function, vendor and device ID agree with an associated
  // record. The two others differ in one point each, the function or the device ID, and are
  // marked.
  HostRecord &SameAsA = Device(0x03, 0, 1).Ids(0x1002, 0xAB28);
  HostRecord &SameAsB = Device(0x03, 0, 2).Ids(0x1002, 0xAB30);
  HostRecord &OtherFunction = Device(0x03, 0, 3).Ids(0x1002, 0xAB28);
  HostRecord &OtherDevice = Device(0x03, 0, 1).Ids(0x1002, 0xAB29);
  // The display comes first because its associated records are copied when it is visited. A device
  // visited before it would be judged without them.
  root->AddChild(Display);
  for (HostRecord *Record : {&SameAsA, &SameAsB, &OtherFunction, &OtherDevice}) root->AddChild(*Record);
  Scan(*root);
  EXPECT_EQ(SameAsA.SlotMark(), 0);
  EXPECT_EQ(SameAsB.SlotMark(), 0);
  EXPECT_EQ(OtherFunction.SlotMark(), 1);
  EXPECT_EQ(OtherDevice.SlotMark(), 1);
  EXPECT_EQ(CountCalls(fw, "CopyMem", "968"), 2u) << "copied with the boot services' CopyMem";

  // Copies, not pointers: a later scan (of this or another root bridge) uses
  // what was copied, whatever the host changed since.
  AudioA.Ids(0x1002, 0x0000);
  HostRecord OtherRoot;
  OtherRoot.Kind(1);
  HostRecord &Later = Device(0x03, 0, 1).Ids(0x1002, 0xAB28);
  OtherRoot.AddChild(Later);
  Scan(OtherRoot);
  EXPECT_EQ(Later.SlotMark(), 0);
  EXPECT_EQ(CountCalls(fw, "CopyMem", "968"), 2u);
}

TEST_F(SlotScanReview, AssociatedRecordEdgeCases) {
  // Choice: of more than four associated records the first four are kept.
  std::vector<std::unique_ptr<HostRecord>> Associated;
  std::vector<HostRecord *> Pointers;
  // Functions 1 to 5 with a different device ID each. The fifth exceeds the four places and is not
  // copied, so the device with its IDs is marked like a stranger.
  for (uint8_t Function = 1; Function <= 5; ++Function) {
    Associated.push_back(std::make_unique<HostRecord>());
    Associated.back()->At(0x03, 0, Function).Ids(0x1002, 0xAB00 + Function);
    Pointers.push_back(Associated.back().get());
  }
  HostRecord &Display = Device(0x03, 0, 0, 3);
  Display.Associated(Pointers);
  root->AddChild(Display);
  for (uint8_t Function = 1; Function <= 5; ++Function) {
    root->AddChild(Device(0x03, 0, Function).Ids(0x1002, 0xAB00 + Function));
  }
  Scan(*root);
  std::vector<int> Marks;
  // Starts at 1 because element 0 is the display device itself.
  for (size_t Index = 1; Index < devices.size(); ++Index) Marks.push_back(devices[Index]->SlotMark());
  EXPECT_EQ(Marks, (std::vector<int>{0, 0, 0, 0, 1}));

  // AssociatedPresent 0: nothing copied.
  Reboot();
  HostRecord Audio;
  Audio.At(0x03, 0, 1).Ids(0x1002, 0xAB28);
  HostRecord &Quiet = Device(0x03, 0, 0, 3);
  // The pointer list is filled in while the presence value is 0. The scan has to go by that value,
  // and the twin is then an ordinary device.
  Quiet.Associated({&Audio}, 0);
  HostRecord &Twin = Device(0x03, 0, 1).Ids(0x1002, 0xAB28);
  root->AddChild(Quiet);
  root->AddChild(Twin);
  Scan(*root);
  EXPECT_EQ(Twin.SlotMark(), 1);
  EXPECT_EQ(CountCalls(fw, "CopyMem", "968"), 0u);
}

TEST_F(SlotScanReview, CallsThatWalkNothing) {
  HostRecord &Record = Device(0x41, 0, 0);
  root->AddChild(Record);
  struct Case {
    const char *Name;
    INT32 Step;
    bool BadSignature;
    EFI_STATUS Result;
  };
  // The steps next to 9 and the negative one are merely unsupported, 17 is out of range, and the
  // wrong signature is refused even at step 9. As none of them may walk, the platform is not
  // notified and the markable device keeps its 0.
  for (const Case &C : {Case{"step 8", 8, false, EFI_UNSUPPORTED}, Case{"step 10", 10, false, EFI_UNSUPPORTED},
                        Case{"step 0", 0, false, EFI_UNSUPPORTED}, Case{"step -1", -1, false, EFI_UNSUPPORTED},
                        Case{"step 17", 17, false, EFI_INVALID_PARAMETER},
                        Case{"wrong signature", 9, true, EFI_INVALID_PARAMETER}}) {
    HostBlock Block(C.Step, root.get());
    Block.Marked(&marked);
    if (C.BadSignature) Block.Signature(0);
    EXPECT_EQ(Call(BridgeSubtreeScan, Block), C.Result) << C.Name;
  }
  HostBlock NoRecord(9);
  NoRecord.Marked(&marked);
  EXPECT_EQ(Call(BridgeSubtreeScan, NoRecord), EFI_UNSUPPORTED);
  // Choice: a record with no root bridge above it is not walked.
  HostRecord Orphan, Lone;
  // A bridge with a device below it but no root bridge on top. The climb from the device ends
  // without finding a place to start from.
  Orphan.Kind(2).AddChild(Lone.Kind(0).At(0x41, 0, 0).Class(2, 0));
  EXPECT_EQ(Scan(Lone), EFI_UNSUPPORTED);
  EXPECT_EQ(Lone.SlotMark(), 0);
  EXPECT_EQ(notify->Calls(), 0u);
  EXPECT_EQ(Record.SlotMark(), 0);
  EXPECT_EQ(marked, 0);
}

// Without the platform's scan protocol the marks are made all the same; a
// marked byte once set is never cleared.
TEST_F(SlotScanReview, WithoutScanNotify) {
  fw.RemoveProtocol(sim::ScanNotify::Guid());
  HostRecord &Outside = Device(0x41, 0, 0);
  root->AddChild(Outside);
  Scan(*root);
  EXPECT_EQ(Outside.SlotMark(), 1);
  EXPECT_EQ(marked, 1);
  HostRecord Quiet;
  // The device is on bus 0 and is not marked. A scan that writes its own result into the byte
  // would turn it back to 0 here; it may only ever set it.
  Quiet.Kind(1).AddChild(Device(0, 0, 0));
  Scan(Quiet);
  EXPECT_EQ(marked, 1);
}

}  // namespace
