// The entry point: the library start-up, the configuration record, the
// processor gate, the installation of the board protocol and the shutdown when
// that fails.
#include <algorithm>
#include <vector>

#include "boardinit/board_pci_init.h"
#include "sim/driver_test.h"

namespace {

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
  // The blocks the start-up keeps for the life of the driver.
  void ReleaseRuntimeBuffers() {
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, RuntimeBuffer32Size},
                                  {EfiRuntimeServicesData, RuntimeBuffer100Size},
                                  {EfiRuntimeServicesData, RuntimeBuffer8Size}});
  }
};

TEST_F(DriverEntryTest, BoardStartInstallsTheProtocolAndFillsTheConfigRecord) {
  fw.pcd.Set(PcdConfigWordA, 0x44332211);
  fw.pcd.Set(PcdConfigWordB, 0x88776655);

  EXPECT_EQ(StartDriver(), EFI_SUCCESS);

  EXPECT_EQ(Record(), (std::vector<uint8_t>{0x01, 0x01, 0x03, 0x80, 0x00, 0x01, 0x00,
                                             0x00, 0x02, 0x02, 0x02, 0x02, 0x00, 0x06,
                                             0xE3, 0x03, 0x00, 0x11, 0x22, 0x33, 0x44,
                                             0x55, 0x66, 0x77, 0x88, 0xB0, 0x02}));
  EXPECT_EQ(AssertStopEnabled(), 1);

  const auto Handles = fw.HandlesWith(BoardPciInitProtocolGuid);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_EQ(Handles[0], mInitProtocolHandle);
  EXPECT_NE(mInitProtocolHandle, fw.ImageHandle());  // a handle of its own
  EXPECT_EQ(fw.FindProtocol(BoardPciInitProtocolGuid), &mBoardPciInitProtocol);
  EXPECT_TRUE(fw.debug.Messages().empty());

  // 32 bytes kept as allocated, 100 and 8 zeroed.
  ASSERT_EQ(RuntimeBlocks(RuntimeBuffer32Size).size(), 1u);
  EXPECT_TRUE(AllBytes(RuntimeBlocks(RuntimeBuffer32Size)[0], RuntimeBuffer32Size, 0xAF));
  ASSERT_EQ(RuntimeBlocks(RuntimeBuffer100Size).size(), 1u);
  EXPECT_TRUE(AllBytes(RuntimeBlocks(RuntimeBuffer100Size)[0], RuntimeBuffer100Size, 0));
  ASSERT_EQ(RuntimeBlocks(RuntimeBuffer8Size).size(), 1u);
  EXPECT_TRUE(AllBytes(RuntimeBlocks(RuntimeBuffer8Size)[0], RuntimeBuffer8Size, 0));
  ReleaseRuntimeBuffers();
}

TEST_F(DriverEntryTest, InstalledInterfaceHasTheSevenInitFunctions) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const auto *Raw = static_cast<const uint64_t *>(fw.FindProtocol(BoardPciInitProtocolGuid));
  ASSERT_NE(Raw, nullptr);
  EXPECT_EQ(Raw[0], 0u);
  EXPECT_EQ(Raw[1], 7u);
  const BoardPciInitFunction Slots[] = {
      DeviceHookDispatch, RootBridgeBusRangeFromService, RootBridgeBusRangeFromRegisters,
      BridgeSubtreeScan,  NullBoardInit,                 FixedDeviceStep2Init,
      MmioBitStep2Init};
  for (size_t Slot = 0; Slot < 7; ++Slot) {
    EXPECT_EQ(Raw[2 + Slot], reinterpret_cast<uint64_t>(Slots[Slot])) << "slot " << Slot;
  }
  ReleaseRuntimeBuffers();
}

TEST_F(DriverEntryTest, ConfigConstructorWithoutPcdProtocolStopsAtTheFirstLookup) {
  fw.RemoveProtocol(gPcdProtocolGuid);
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();

  EXPECT_EQ(Record(), std::vector<uint8_t>(ConfigRecordSize, 0));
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
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();

  EXPECT_EQ(Record(), std::vector<uint8_t>(ConfigRecordSize, 0));
  EXPECT_EQ(AssertStopEnabled(), 0);
  ASSERT_EQ(fw.debug.Messages().size(), 1u);
  EXPECT_EQ(fw.debug.Messages()[0].Text,
            "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gEfiPcdProtocolGuid, Status: "
            "Not Found\n");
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
  UseFirmwareTables();
  TarqCfgPcdBufLibDxeConstructor();
  ASSERT_EQ(fw.pcd.Log().size(), 2u);
  EXPECT_EQ(fw.pcd.Log()[0].Op, "Get32");
  EXPECT_EQ(fw.pcd.Log()[0].Token, 1420u);
  EXPECT_EQ(fw.pcd.Log()[1].Token, 1419u);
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
    EXPECT_TRUE(fw.debug.Messages().empty());
    // What the start-up set up stays in force.
    ReleaseRuntimeBuffers();
  }
}

TEST_F(DriverEntryTest, FailedInstallationShutsDownAndReturnsItsStatus) {
  fw.ForceStatus(sim::Service::InstallMultipleProtocolInterfaces, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(StartDriver(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.HandlesWith(BoardPciInitProtocolGuid).empty());
  EXPECT_EQ(fw.pool.Outstanding(), 0u) << fw.pool.Describe();

  // The runtime buffers go back 32, 100, 8.
  std::vector<std::string> Freed;
  for (const auto &Call : fw.Calls()) {
    if (Call.Name == "FreePool") {
      Freed.push_back(Call.Detail);
    }
  }
  EXPECT_EQ(Freed, (std::vector<std::string>{"EfiRuntimeServicesData 32",
                                             "EfiRuntimeServicesData 100",
                                             "EfiRuntimeServicesData 8"}));
  EXPECT_TRUE(fw.debug.Messages().empty());
}

TEST_F(DriverEntryTest, FailedRuntimeBufferAllocationsLeaveTheDriverRunning) {
  // Start once to count the allocations of a full start-up, then fail each in
  // turn: the protocol is still installed and nothing but the kept blocks
  // remains.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const uint64_t Allocations = fw.pool.AllocationCount();
  ReleaseRuntimeBuffers();

  for (uint64_t Failing = 1; Failing <= Allocations; ++Failing) {
    Reboot();
    machine.DebugAgentAnswer = 1;  // takes over any assertion stop a failure raises
    fw.pool.FailAllocationNumber(Failing);
    EXPECT_EQ(StartDriver(), EFI_SUCCESS) << "allocation " << Failing << " failed";
    EXPECT_EQ(fw.HandlesWith(BoardPciInitProtocolGuid).size(), 1u);
    for (const auto &[Buffer, Block] : fw.pool.Blocks()) {
      EXPECT_TRUE(Block.Type != EfiBootServicesData)
          << "allocation " << Failing << " failed; boot-services block left: "
          << fw.pool.Describe();
    }
    fw.pool.ReleaseAll();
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

}  // namespace
