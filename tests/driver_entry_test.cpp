// The entry point: the library start-up, the configuration record, the
// processor gate, the installation of the board protocol and the shutdown when
// that fails.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "boardinit/board_hooks.h"
#include "frame/timing/tsc.h"
#include "s3save/s3_events.h"
#include "s3save/s3_shared.h"
#include "sim/driver_test.h"
#include "sim/observed.h"

namespace {

using sim::CallsOf;
using sim::CountCalls;
using sim::GuidFromText;
using sim::kConfigLevel;
using sim::kDebugPrintGuid;
using sim::kInitProtocolGuid;
using sim::kPcdGuid;
using sim::kPiPcdGuid;
using sim::kReadyToBootGuid;
using sim::kS3Level;
using sim::kTscTableGuid;
using sim::Message;
using sim::Printed;
using sim::ReadAt;

class DriverEntryTest : public DriverTest {
 protected:
  std::vector<uint8_t> Record() const {
    return std::vector<uint8_t>(ConfigRecord, ConfigRecord + ConfigRecordSize);
  }
  std::vector<const void *> RuntimeBlocks(UINTN Size) const {
    std::vector<const void *> Found;
    for (const auto &[Buffer, Block] : fw.pool.Blocks()) {
      if (Block.Type == EfiRuntimeServicesData && Block.Size == Size) {
        Found.push_back(Buffer);
      }
    }
    return Found;
  }
  static bool AllBytes(const void *Buffer, size_t Size, uint8_t Value) {
    const auto *Bytes = static_cast<const uint8_t *>(Buffer);
    return std::all_of(Bytes, Bytes + Size, [&](uint8_t B) { return B == Value; });
  }
  // The blocks the start-up keeps for the life of the driver: the three
  // runtime buffers, the published TSC table, the S3 record and its table.
  void ReleaseKeptBlocks() {
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, RuntimeBuffer32Size},
                                  {EfiRuntimeServicesData, RuntimeBuffer100Size},
                                  {EfiRuntimeServicesData, RuntimeBuffer8Size},
                                  {EfiACPIMemoryNVS, sizeof(TscInfoTable)},
                                  {EfiRuntimeServicesData, sizeof(TarqS3LibPrivateData)},
                                  {EfiRuntimeServicesData, TarqS3MinTableSize + 4}});
  }
  // The installed interface at its offsets: a reserved 0, the count 7, then
  // the seven init functions in the order of their slots.
  static void ExpectTheSevenInitFunctions(const void *Installed) {
    EXPECT_EQ(ReadAt<UINT64>(Installed, 0), 0u);
    EXPECT_EQ(ReadAt<UINT64>(Installed, 8), 7u);
    const BoardPciInitFunction Slots[] = {DeviceHookDispatch,
                                          RootBridgeBusRangeFromService,
                                          RootBridgeBusRangeFromRegisters,
                                          BridgeSubtreeScan,
                                          NullBoardInit,
                                          FixedDeviceStep2Init,
                                          MmioBitStep2Init};
    for (size_t Slot = 0; Slot < 7; ++Slot) {
      EXPECT_EQ(ReadAt<BoardPciInitFunction>(Installed, 16 + 8 * Slot), Slots[Slot])
          << "slot " << Slot;
    }
  }
  // The GUIDs asked of LocateProtocol, in order.
  std::vector<std::string> Lookups() const {
    std::vector<std::string> Guids;
    for (const auto &Call : fw.Calls()) {
      if (Call.Name == "LocateProtocol") {
        Guids.push_back(Call.Detail);
      }
    }
    return Guids;
  }
  // The messages of a start-up on the board: the S3 library's only.
  static std::vector<std::string> StartupMessages() {
    return {"TarqS3LibPrivateData allocation\n", "Create mS3ScriptLockEvent & mCloseTableEvent.\n",
            "TarqS3LibTableHeader buffer size = 0x4000\n"};
  }
};

TEST_F(DriverEntryTest, BoardStartInstallsTheProtocolAndFillsTheConfigRecord) {
  fw.pcd.Set(PcdConfigWordA, 0x44332211);
  fw.pcd.Set(PcdConfigWordB, 0x88776655);

  EXPECT_EQ(StartDriver(), EFI_SUCCESS);

  EXPECT_EQ(Record(), (std::vector<uint8_t>{0x01, 0x01, 0x03, 0x80, 0x00, 0x01, 0x00, 0x00, 0x02,
                                            0x02, 0x02, 0x02, 0x00, 0x06, 0xE3, 0x03, 0x00, 0x11,
                                            0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xB0, 0x02}));
  EXPECT_EQ(AssertStopEnabled(), 1);

  const auto Handles = fw.HandlesWith(BoardPciInitProtocolGuid);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_EQ(Handles[0], mInitProtocolHandle);
  EXPECT_NE(mInitProtocolHandle, fw.ImageHandle());  // a handle of its own
  EXPECT_EQ(fw.FindProtocol(BoardPciInitProtocolGuid), &mBoardPciInitProtocol);
  EXPECT_EQ(fw.debug.Texts(), StartupMessages());  // no configuration lookup failed

  // 32 bytes kept as allocated, 100 and 8 zeroed.
  ASSERT_EQ(RuntimeBlocks(RuntimeBuffer32Size).size(), 1u);
  EXPECT_TRUE(AllBytes(RuntimeBlocks(RuntimeBuffer32Size)[0], RuntimeBuffer32Size, 0xAF));
  ASSERT_EQ(RuntimeBlocks(RuntimeBuffer100Size).size(), 1u);
  EXPECT_TRUE(AllBytes(RuntimeBlocks(RuntimeBuffer100Size)[0], RuntimeBuffer100Size, 0));
  ASSERT_EQ(RuntimeBlocks(RuntimeBuffer8Size).size(), 1u);
  EXPECT_TRUE(AllBytes(RuntimeBlocks(RuntimeBuffer8Size)[0], RuntimeBuffer8Size, 0));
  ReleaseKeptBlocks();
}

TEST_F(DriverEntryTest, StartUpStepsRunInTheirOrder) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // The configuration record first (its PCDs), then the S3 library (record
  // and table), then the TSC table (a temporary record and the published
  // block), then the runtime buffers.
  std::vector<std::string> Steps;
  for (const auto &Call : fw.Calls()) {
    if (Call.Name == "AllocatePool" || Call.Name == "InstallConfigurationTable") {
      Steps.push_back(Call.Name == "AllocatePool" ? Call.Detail : Call.Name);
    }
  }
  EXPECT_EQ(Steps,
            (std::vector<std::string>{"EfiRuntimeServicesData 24", "EfiRuntimeServicesData 16388",
                                      "EfiBootServicesData 24", "EfiACPIMemoryNVS 24",
                                      "InstallConfigurationTable", "EfiRuntimeServicesData 32",
                                      "EfiRuntimeServicesData 100", "EfiRuntimeServicesData 8"}));
  // The same steps with the S3 library's events and the installation.
  const std::vector<std::string> Expected = {
      "AllocatePool EfiRuntimeServicesData 24",  // S3 private record
      "CreateEvent",                             // script-lock event
      "CreateEventEx " + std::string(kReadyToBootGuid),
      "AllocatePool EfiRuntimeServicesData 16388",  // S3 table
      "AllocatePool EfiBootServicesData 24",        // TSC record, then its published block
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
  ASSERT_EQ(fw.pcd.Log().size(), 7u);
  EXPECT_EQ(fw.pcd.Log()[0].Token, 1420u);  // configuration words before the S3 PCDs
  EXPECT_EQ(fw.pcd.Log()[1].Token, 1419u);
  EXPECT_EQ(fw.pcd.Log()[2].Token, 1636u);
  EXPECT_TRUE(AssertStopEnabled());
  ReleaseKeptBlocks();
}

TEST_F(DriverEntryTest, InstalledInterfaceHasTheSevenInitFunctions) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const void *Installed = fw.FindProtocol(BoardPciInitProtocolGuid);
  ASSERT_NE(Installed, nullptr);
  ExpectTheSevenInitFunctions(Installed);
  ReleaseKeptBlocks();
}

TEST_F(DriverEntryTest, ConfigConstructorWithoutPcdProtocolStopsAtTheFirstLookup) {
  fw.RemoveProtocol(gPcdProtocolGuid);
  memset(ConfigRecord, 0x5A, sizeof(ConfigRecord));  // zeroed first, whatever it held
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();

  EXPECT_EQ(Record(), std::vector<uint8_t>(ConfigRecordSize, 0));
  EXPECT_EQ(AssertStopEnabled(), 0);
  EXPECT_EQ(Lookups(), (std::vector<std::string>{kPcdGuid, kDebugPrintGuid}));
  EXPECT_TRUE(fw.pcd.Log().empty());
  ASSERT_EQ(fw.debug.Messages().size(), 1u);
  EXPECT_EQ(fw.debug.Messages()[0].Level, 0x80000000u);
  EXPECT_EQ(fw.debug.Messages()[0].Text,
            "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gPcdProtocolGuid, Status: "
            "Not Found\n");
  for (const auto &Call : fw.Calls()) {
    EXPECT_NE(Call.Detail, sim::GuidText(gEfiPcdProtocolGuid)) << "PI PCD protocol looked up";
  }
}

TEST_F(DriverEntryTest, ConfigConstructorWithoutPiPcdProtocolReadsNoPcd) {
  fw.RemoveProtocol(gEfiPcdProtocolGuid);
  fw.pcd.Set(PcdConfigWordA, 0x12345678);
  memset(ConfigRecord, 0x5A, sizeof(ConfigRecord));  // zeroed first, whatever it held
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();

  EXPECT_EQ(Record(), std::vector<uint8_t>(ConfigRecordSize, 0));
  EXPECT_EQ(AssertStopEnabled(), 0);
  ASSERT_EQ(fw.debug.Messages().size(), 1u);
  EXPECT_EQ(fw.debug.Messages()[0].Level, kConfigLevel);
  EXPECT_EQ(fw.debug.Messages()[0].Text,
            "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gEfiPcdProtocolGuid, Status: "
            "Not Found\n");
  EXPECT_EQ(Lookups(), (std::vector<std::string>{kPcdGuid, kPiPcdGuid, kDebugPrintGuid}));
  EXPECT_TRUE(fw.pcd.Log().empty());
}

// A PCD protocol installed without an interface passes the presence test,
// but there is nothing to read the two words through: the record stays empty.
TEST_F(DriverEntryTest, ConfigConstructorWithAPcdProtocolOfNoInterfaceReadsNoPcd) {
  fw.RemoveProtocol(gPcdProtocolGuid);
  fw.InstallProtocol(gPcdProtocolGuid, nullptr);
  memset(ConfigRecord, 0x5A, sizeof(ConfigRecord));
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();

  EXPECT_EQ(Record(), std::vector<uint8_t>(ConfigRecordSize, 0));
  EXPECT_EQ(AssertStopEnabled(), 0);
  EXPECT_TRUE(fw.debug.Messages().empty());
  EXPECT_TRUE(fw.pcd.Log().empty());
}

TEST_F(DriverEntryTest, ConfigConstructorZeroesAStaleRecord) {
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();
  ASSERT_EQ(AssertStopEnabled(), 1);
  fw.RemoveProtocol(gPcdProtocolGuid);
  TarqCfgPcdBufLibDxeConstructor();
  EXPECT_EQ(Record(), std::vector<uint8_t>(ConfigRecordSize, 0));
}

TEST_F(DriverEntryTest, ReadsWordAThenWordB) {
  fw.pcd.Set(1420, 0x44332211);
  fw.pcd.Set(1419, 0x88776655);
  memset(ConfigRecord, 0x5A, sizeof(ConfigRecord));  // zeroed first, whatever it held
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();
  ASSERT_EQ(fw.pcd.Log().size(), 2u);
  EXPECT_EQ(fw.pcd.Log()[0].Op, "Get32");
  EXPECT_EQ(fw.pcd.Log()[0].Token, 1420u);
  EXPECT_EQ(fw.pcd.Log()[1].Token, 1419u);
  EXPECT_EQ(sim::PcdAccesses(fw),
            (std::vector<std::pair<std::string, UINTN>>{{"Get32", 1420}, {"Get32", 1419}}));
  EXPECT_EQ(std::vector<uint8_t>(ConfigRecord, ConfigRecord + 27),
            (std::vector<uint8_t>{0x01, 0x01, 0x03, 0x80, 0x00, 0x01, 0x00, 0x00, 0x02,
                                  0x02, 0x02, 0x02, 0x00, 0x06, 0xE3, 0x03, 0x00, 0x11,
                                  0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xB0, 0x02}));
  EXPECT_EQ(AssertStopEnabled(), 1);
  EXPECT_TRUE(Printed(fw).empty());
  EXPECT_EQ(Lookups(), (std::vector<std::string>{kPcdGuid, kPiPcdGuid, kPcdGuid}));
}

TEST_F(DriverEntryTest, OtherProcessorGetsSuccessAndNoProtocol) {
  struct Case {
    UINT32 Eax, Ebx;
  };
  for (const Case &C : {Case{0x00B00F21, 0x60000000}, Case{0x00A00F11, 0x70000000}}) {
    Reboot();
    machine.SetCpuid(0x80000001, C.Eax, C.Ebx, 0, 0);
    EXPECT_EQ(StartDriver(), EFI_SUCCESS);
    EXPECT_TRUE(fw.HandlesWith(BoardPciInitProtocolGuid).empty());
    EXPECT_EQ(mInitProtocolHandle, nullptr);
    EXPECT_EQ(fw.debug.Texts(), StartupMessages());  // nothing from the gate
    // What the start-up set up stays in force: no shutdown, the S3 events
    // stay armed, the TSC table published, the blocks kept.
    EXPECT_EQ(fw.LiveEvents().size(), 2u);
    EXPECT_EQ(fw.ConfigurationTable().size(), 1u);
    ReleaseKeptBlocks();
  }
}

// CPUID 0x80000001: EAX masked with 0x0FFF0F00 must be 0x00B00F00 and EBX
// bits 31:28 must be 7; the entry point answers EFI_SUCCESS either way.
TEST_F(DriverEntryTest, ProcessorGateDecidesInstallation) {
  struct Case {
    UINT32 Eax, Ebx;
    bool Installed;
  };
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
    auto *Installed =
        static_cast<BoardPciInitProtocol *>(fw.FindProtocol(GuidFromText(kInitProtocolGuid)));
    EXPECT_EQ(Installed != nullptr, C.Installed);
    if (Installed != nullptr) {
      EXPECT_EQ(fw.HandlesWith(GuidFromText(kInitProtocolGuid)).size(), 1u);
      EXPECT_NE(fw.HandlesWith(GuidFromText(kInitProtocolGuid))[0], fw.ImageHandle());
      ExpectTheSevenInitFunctions(Installed);
    }
    // Either way the start-up's blocks stay: the S3 record and table, the TSC
    // table and the three runtime buffers.
    EXPECT_EQ(fw.debug.Messages().size(), 3u);
    ReleaseKeptBlocks();
  }
}

TEST_F(DriverEntryTest, FailedInstallationShutsDownAndReturnsItsStatus) {
  for (EFI_STATUS Failure : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}) {
    SCOPED_TRACE(Failure);
    Reboot();
    fw.ForceStatus(sim::Service::InstallMultipleProtocolInterfaces, Failure);
    EXPECT_EQ(StartDriver(), Failure);
    EXPECT_TRUE(fw.HandlesWith(BoardPciInitProtocolGuid).empty());

    // After the failed installation: the runtime buffers go back 32, 100, 8,
    // before the S3 events are closed, script-lock first.
    std::vector<std::string> Shutdown;
    bool Installing = false;
    for (const auto &Call : fw.Calls()) {
      Installing |= Call.Name == "InstallMultipleProtocolInterfaces";
      if (Installing && (Call.Name == "FreePool" || Call.Name == "CloseEvent")) {
        Shutdown.push_back(Call.Name == "FreePool" ? Call.Detail : Call.Name);
      }
    }
    EXPECT_EQ(Shutdown,
              (std::vector<std::string>{"EfiRuntimeServicesData 32", "EfiRuntimeServicesData 100",
                                        "EfiRuntimeServicesData 8", "CloseEvent", "CloseEvent"}));
    // The same calls as the log names them, the TSC record's free before them.
    std::vector<std::string> Tail =
        CallsOf(fw, {"InstallMultipleProtocolInterfaces", "FreePool", "CloseEvent"});
    ASSERT_EQ(Tail.size(), 7u);
    EXPECT_EQ(Tail[1], "InstallMultipleProtocolInterfaces " + std::string(kInitProtocolGuid));
    EXPECT_EQ(Tail[5].rfind("CloseEvent ", 0), 0u);
    EXPECT_EQ(Tail[6].rfind("CloseEvent ", 0), 0u);
    std::vector<Message> Expected;
    for (const std::string &Text : StartupMessages()) {
      Expected.push_back({kS3Level, Text});
    }
    Expected.push_back({kS3Level, "Destory S3ScriptLockEvent.\n"});
    Expected.push_back({kS3Level, "Destory mCloseTableEvent.\n"});
    EXPECT_EQ(Printed(fw), Expected);
    EXPECT_TRUE(fw.LiveEvents().empty());
    EXPECT_TRUE(machine.PortWrites().empty());  // every event closed cleanly
    ASSERT_NE(mTarqS3LibPrivateData, nullptr);
    EXPECT_EQ(mTarqS3LibPrivateData->RefCount, 1u);  // the next driver takes the events over

    // The S3 record and table and the TSC table stay for the other drivers.
    fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, sizeof(TscInfoTable)},
                                  {EfiRuntimeServicesData, sizeof(TarqS3LibPrivateData)},
                                  {EfiRuntimeServicesData, TarqS3MinTableSize + 4}});
  }
}

// A warning from the installation is not a failure: no shutdown, and the
// status comes back unchanged.
TEST_F(DriverEntryTest, InstallationWarningIsReturnedWithoutShutdown) {
  fw.ForceStatus(sim::Service::InstallMultipleProtocolInterfaces, EFI_WARN_STALE_DATA);
  EXPECT_EQ(StartDriver(), EFI_WARN_STALE_DATA);
  EXPECT_EQ(CountCalls(fw, "CloseEvent", ""), 0u);
  EXPECT_EQ(fw.LiveEvents().size(), 2u);
  ReleaseKeptBlocks();
}

TEST_F(DriverEntryTest, FailedStartUpAllocationsLeaveTheDriverRunningOrShutDownCleanly) {
  // Start once to count the allocations of a full start-up, then fail each in
  // turn. With the protocol installed, nothing but the kept blocks remains.
  // When the installation fails too, the shutdown meets whatever the start-up
  // left: every event closed once, the runtime buffers freed, the S3 count
  // handed back.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const uint64_t Allocations = fw.pool.AllocationCount();
  ReleaseKeptBlocks();

  for (bool InstallFails : {false, true}) {
    for (uint64_t Failing = 1; Failing <= Allocations; ++Failing) {
      Reboot();
      machine.DebugAgentAnswer = 1;  // takes over any assertion stop a failure raises
      fw.pool.FailAllocationNumber(Failing);
      if (InstallFails) {
        fw.ForceStatus(sim::Service::InstallMultipleProtocolInterfaces, EFI_DEVICE_ERROR);
      }
      const std::string Name = "allocation " + std::to_string(Failing) + " failed" +
                               (InstallFails ? ", installation failed" : "");
      EXPECT_EQ(StartDriver(), InstallFails ? EFI_DEVICE_ERROR : EFI_SUCCESS) << Name;
      EXPECT_EQ(fw.HandlesWith(BoardPciInitProtocolGuid).size(), InstallFails ? 0u : 1u);
      if (InstallFails) {
        EXPECT_TRUE(fw.LiveEvents().empty()) << Name;
        if (mTarqS3LibPrivateData != nullptr) {
          EXPECT_EQ(mTarqS3LibPrivateData->RefCount, 1u) << Name;
        }
      }
      for (const auto &[Buffer, Block] : fw.pool.Blocks()) {
        const bool RuntimeBuffer = Block.Size == RuntimeBuffer32Size ||
                                   Block.Size == RuntimeBuffer100Size ||
                                   Block.Size == RuntimeBuffer8Size;
        EXPECT_TRUE(Block.Type != EfiBootServicesData && !(InstallFails && RuntimeBuffer))
            << Name << "; left: " << fw.pool.Describe();
      }
      fw.pool.ReleaseAll();
    }
  }
}

TEST_F(DriverEntryTest, FirstRuntimeBufferFailureAllocatesNoneOfThem) {
  machine.DebugAgentAnswer = 1;  // takes over any assertion stop a failure raises
  UseFirmwareTables();
  fw.pool.FailAllAllocations(true);
  StartupSequence(fw.ImageHandle(), fw.SystemTable());
  fw.pool.FailAllAllocations(false);
  EXPECT_EQ(RuntimeBlocks(RuntimeBuffer100Size).size(), 0u);
  EXPECT_EQ(RuntimeBlocks(RuntimeBuffer8Size).size(), 0u);
  EXPECT_EQ(ShutdownSequence(), EFI_SUCCESS);
  EXPECT_EQ(fw.pool.Outstanding(), 0u);
}

TEST_F(DriverEntryTest, RuntimeBufferAllocationFailures) {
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
    for (const auto &Call : fw.Calls()) {
      if (Call.Name != "AllocatePool")
        continue;
      ++Count;
      if (Call.Detail == "EfiRuntimeServicesData " + std::to_string(C.FailedSize))
        Ordinal = Count;
    }
    ASSERT_NE(Ordinal, 0u);
    fw.pool.ReleaseAll();
    Reboot();
    fw.pool.FailAllocationNumber(Ordinal);
    EXPECT_EQ(StartDriver(), EFI_SUCCESS);
    EXPECT_NE(fw.FindProtocol(GuidFromText(kInitProtocolGuid)), nullptr);
    std::multiset<UINTN> Kept;
    for (const auto &[Buffer, Block] : fw.pool.Blocks()) {
      if (Block.Type == EfiRuntimeServicesData && Block.Size <= 100 && Block.Size != 24) {
        Kept.insert(Block.Size);
      }
    }
    EXPECT_EQ(Kept, C.Kept);
    fw.pool.ReleaseAll();
  }
}

}  // namespace
