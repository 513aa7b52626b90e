// The S3 library's shared record and table: creation by the first instance,
// attachment and counting by later ones, ownership of the library events, the
// start-up failures and the table's integrity check.
#include <functional>

#include "s3_fixture.h"

namespace {

using namespace s3;
using S3SaveLibTest = S3LibTest;
using S3SaveLibDeathTest = S3LibTest;

const std::string kAllocation = "TarqS3LibPrivateData allocation\n";
const std::string kCreateEvents = "Create mS3ScriptLockEvent & mCloseTableEvent.\n";
const std::string kSize4000 = "TarqS3LibTableHeader buffer size = 0x4000\n";

TEST_F(S3SaveLibTest, FirstInstanceCreatesTheRecordAFreshTableAndOwnsTheEvents) {
  EXPECT_EQ(StartLibrary(), EFI_SUCCESS);

  const uint8_t *Record = this->Record();
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(AtAddress(AddressOf(mTarqS3LibPrivateData)), Record);
  EXPECT_EQ(fw.pool.Info(Record).Type, EfiRuntimeServicesData);
  EXPECT_EQ(fw.pool.Info(Record).Size, kRecordSize);
  const uint8_t *Table = this->Table();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Read<UINT64>(Record, kTableHeader), AddressOf(Table));
  EXPECT_EQ(RefCount(), 2u);  // 1 at creation, +1 for this instance
  std::vector<uint8_t> Flags(Record, Record + 8), Tail(Record + 20, Record + 24);
  EXPECT_EQ(Flags, std::vector<uint8_t>(8, 0));  // LockNotified, TableClosed, reserved
  EXPECT_EQ(Tail, std::vector<uint8_t>(4, 0));

  // "TS3T", 1, 24 zero bytes, TableSize, 48, zeros, the end marker.
  EXPECT_EQ(fw.pool.Info(Table).Type, EfiRuntimeServicesData);
  ASSERT_EQ(fw.pool.Info(Table).Size, kDefaultBlock);
  std::vector<uint8_t> Expected(kDefaultBlock, 0);
  std::memcpy(Expected.data(), "TS3T", 4);
  Write<UINT32>(Expected.data(), kVersion, 1);
  Write<UINT64>(Expected.data(), kTableSize, 0x4000);
  Write<UINT64>(Expected.data(), kNextFreeOffset, 48);
  const uint8_t Marker[] = {0x44, 0x88, 0x55, 0x01};
  std::memcpy(Expected.data() + 0x4000, Marker, 4);
  EXPECT_TRUE(std::vector<uint8_t>(Table, Table + kDefaultBlock) == Expected);

  EXPECT_EQ(Messages(), (std::vector<std::string>{kAllocation, kCreateEvents, kSize4000}));
  EXPECT_TRUE(StopCodes().empty());

  // The owner's two events.
  ASSERT_NE(mS3ScriptLockEvent, nullptr);
  ASSERT_NE(mCloseTableEvent, nullptr);
  EXPECT_EQ(fw.LiveEvents().size(), 2u);
  // Both notify at TPL_CALLBACK without a context; the script-lock event was
  // signalled once at creation, the close-table event belongs to ready-to-boot.
  struct LibraryEvent {
    EFI_EVENT Event;
    EFI_EVENT_NOTIFY Notify;
    bool ReadyToBoot;
    uint64_t Notified;
  };
  for (const LibraryEvent &E :
       {LibraryEvent{mS3ScriptLockEvent, S3ScriptLockCallBack, false, 1},
        LibraryEvent{mCloseTableEvent, TarqS3SaveCloseTableCallBack, true, 0}}) {
    const auto Info = fw.Event(E.Event);
    EXPECT_EQ(Info.Type, EVT_NOTIFY_SIGNAL);
    EXPECT_EQ(Info.NotifyTpl, TPL_CALLBACK);
    EXPECT_EQ(Info.Notify, E.Notify);
    EXPECT_EQ(Info.Context, nullptr);
    EXPECT_EQ(Info.Group.has_value(), E.ReadyToBoot);
    EXPECT_TRUE(!E.ReadyToBoot || GuidEquals(*Info.Group, gEfiEventReadyToBootGuid));
    EXPECT_EQ(Info.NotifyCount, E.Notified);
  }
  bool Registered = false;
  for (const auto &Call : fw.Calls()) {
    Registered |= Call.Name == "RegisterProtocolNotify" &&
                  Call.Detail == sim::GuidText(gEfiDxeSmmReadyToLockProtocolGuid);
  }
  EXPECT_TRUE(Registered);
  ReleaseShared();
}

TEST_F(S3SaveLibTest, TableSizeFollowsTheRequestWithA16KiBFloor) {
  struct Case {
    UINT64 Requested, Size;
    const char *Message;
  };
  const Case Cases[] = {
      {0, 0x4000, "TarqS3LibTableHeader buffer size = 0x4000\n"},
      {0x3FFF, 0x4000, "TarqS3LibTableHeader buffer size = 0x4000\n"},
      {0x4000, 0x4000, "TarqS3LibTableHeader buffer size = 0x4000\n"},
      {0x4001, 0x4001, "TarqS3LibTableHeader buffer size = 0x4001\n"},  // marker unaligned
      {0x10000, 0x10000, "TarqS3LibTableHeader buffer size = 0x10000\n"},
  };
  for (const Case &C : Cases) {
    Reboot();
    fw.pcd.Set(1638, C.Requested);
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    EXPECT_EQ(fw.pool.Info(Table()).Size, C.Size + 4) << C.Requested;
    EXPECT_EQ(Read<UINT64>(Table(), kTableSize), C.Size);
    EXPECT_EQ(Read<UINT32>(Table(), C.Size), 0x01558844u);
    EXPECT_EQ(Messages().back(), C.Message);
    EXPECT_EQ(TarqS3LibTableCheck(), 0u);
    ReleaseShared(C.Size + 4);
  }
}

TEST_F(S3SaveLibTest, LaterInstancesAttachAndCountWhileOnlyTheFirstOwnsTheEvents) {
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  const sim::ImageInstance First = sim::ImageInstance::Current();
  uint8_t *const Record = this->Record();
  uint8_t *const Table = this->Table();
  EXPECT_EQ(RefCount(), 2u);

  // Second and third drivers: the same record and table, no events, +1 each.
  std::vector<sim::ImageInstance> Others;
  for (UINT32 Expected : {3u, 4u}) {
    fw.debug.Clear();
    const uint64_t Allocations = fw.pool.AllocationCount();
    ASSERT_EQ(StartAnotherInstance(), EFI_SUCCESS);
    EXPECT_EQ(RefCount(), Expected);
    EXPECT_EQ(AtAddress(AddressOf(mTarqS3LibPrivateData)), Record);
    EXPECT_EQ(mS3ScriptLockEvent, nullptr);
    EXPECT_EQ(mCloseTableEvent, nullptr);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(fw.pool.AllocationCount(), Allocations);
    EXPECT_EQ(this->Record(), Record);
    EXPECT_EQ(this->Table(), Table);
    EXPECT_EQ(fw.LiveEvents().size(), 2u);
    Others.push_back(sim::ImageInstance::Current());
  }

  // The owner cannot install its protocol and shuts down: its events go, the
  // count falls by one, and no live instance owns events from then on.
  First.Load();
  fw.debug.Clear();
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Destory S3ScriptLockEvent.\n",
                                                  "Destory mCloseTableEvent.\n"}));
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(RefCount(), 3u);

  fw.debug.Clear();
  ASSERT_EQ(StartAnotherInstance(), EFI_SUCCESS);
  EXPECT_EQ(RefCount(), 4u);
  EXPECT_EQ(mS3ScriptLockEvent, nullptr);
  EXPECT_TRUE(fw.LiveEvents().empty());

  // A non-owner's shutdown lowers the count only.
  Others[0].Load();
  fw.debug.Clear();
  fw.ClearCalls();
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(RefCount(), 3u);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(CallsOf("CloseEvent"), 0u);
  EXPECT_TRUE(StopCodes().empty());
  ReleaseShared();
}

TEST_F(S3SaveLibTest, NextInstanceTakesTheEventsOverWhenTheOnlyOwnerShutsDown) {
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(RefCount(), 1u);
  EXPECT_TRUE(fw.LiveEvents().empty());

  fw.debug.Clear();
  ASSERT_EQ(StartAnotherInstance(), EFI_SUCCESS);
  EXPECT_EQ(RefCount(), 2u);
  EXPECT_EQ(Messages(), std::vector<std::string>{kCreateEvents});  // no record, no table made
  EXPECT_NE(mS3ScriptLockEvent, nullptr);
  EXPECT_NE(mCloseTableEvent, nullptr);
  EXPECT_EQ(fw.LiveEvents().size(), 2u);
  ReleaseShared();
}

TEST_F(S3SaveLibTest, AttachingInstanceCreatesAMissingTableForTheSharedRecord) {
  // Another driver made the record (and owns the events), but no table.
  VOID *Shared = nullptr;
  ASSERT_EQ(fw.BootServices()->AllocatePool(EfiRuntimeServicesData, kRecordSize, &Shared),
            EFI_SUCCESS);
  std::memset(Shared, 0, kRecordSize);
  Write<UINT32>(Shared, kRefCount, 2);
  fw.pcd.Set(1636, AddressOf(Shared));

  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  EXPECT_EQ(Messages(), std::vector<std::string>{kSize4000});
  EXPECT_EQ(RefCount(), 3u);
  EXPECT_TRUE(fw.LiveEvents().empty());
  ASSERT_NE(Table(), nullptr);
  EXPECT_EQ(Read<UINT64>(Shared, kTableHeader), AddressOf(Table()));
  EXPECT_EQ(TarqS3LibTableCheck(), 0u);
  ReleaseShared();
}

// ---- Start-up failures -------------------------------------------------------------------
struct StartFailure {
  const char *Name;
  std::function<void(sim::Firmware &, sim::Machine &)> Arrange;
  UINT32 Stop;  // 0: none
  std::vector<std::string> Messages;
  EFI_STATUS Status;
  int RefCount;  // -1: no record
  bool Table;
  size_t LiveEvents;
};

TEST_F(S3SaveLibTest, StartUpFailuresGiveTheirStopMessageAndResult) {
  const StartFailure Cases[] = {
      {"MMIO configuration base disabled",
       [](sim::Firmware &, sim::Machine &M) { M.SetMsr(0xC0010058, 0xE0000020); },
       0xA0896, {kAllocation, kCreateEvents, kSize4000}, EFI_SUCCESS, 2, true, 2},
      {"record not allocated",
       [](sim::Firmware &F, sim::Machine &) { F.pool.FailAllocationNumber(1); },
       0xA0902, {kAllocation, "TarqS3LibPrivateData allocate fail\n"}, EFI_OUT_OF_RESOURCES,
       -1, false, 0},
      {"script-lock event not created",
       [](sim::Firmware &F, sim::Machine &) {
         F.ForceStatus(sim::Service::CreateEvent, EFI_OUT_OF_RESOURCES);
       },
       0xA0934, {kAllocation, kCreateEvents, "TarqS3SaveLib create BootScriptLock Event fail\n"},
       EFI_UNSUPPORTED, 1, false, 0},
      {"close-table event not created",
       [](sim::Firmware &F, sim::Machine &) {
         F.ForceStatus(sim::Service::CreateEventEx, EFI_OUT_OF_RESOURCES);
       },
       0xA0952, {kAllocation, kCreateEvents, "TarqS3SaveLib create CloseTable Event fail\n"},
       EFI_UNSUPPORTED, 1, false, 1},  // the script-lock event stays open
      {"table not allocated",
       [](sim::Firmware &F, sim::Machine &) { F.pool.FailAllocationNumber(2); },
       0, {kAllocation, kCreateEvents, kSize4000, "TarqS3LibTableHeader allocate fail\n"},
       EFI_OUT_OF_RESOURCES, 2, false, 2},
      {"table size whose block would wrap",
       [](sim::Firmware &F, sim::Machine &) { F.pcd.Set(1638, ~UINT64{0} - 1); },
       0, {kAllocation, kCreateEvents, "TarqS3LibTableHeader buffer size = 0xfffffffe\n",
           "TarqS3LibTableHeader allocate fail\n"},
       EFI_OUT_OF_RESOURCES, 2, false, 2},
  };
  for (const StartFailure &C : Cases) {
    for (Stops Mode : {Stops::On, Stops::Off}) {
      Reboot();
      C.Arrange(fw, machine);
      const std::string Name = std::string(C.Name) + (Mode == Stops::On ? ", stops on" : "");
      EXPECT_EQ(StartLibrary(Mode), C.Status) << Name;
      EXPECT_EQ(Messages(), C.Messages) << Name;
      const std::vector<UINT32> Stops =
          Mode == Stops::On && C.Stop != 0 ? std::vector<UINT32>{C.Stop} : std::vector<UINT32>{};
      EXPECT_EQ(StopCodes(), Stops) << Name;
      EXPECT_EQ(fw.LiveEvents().size(), C.LiveEvents) << Name;
      if (C.RefCount < 0) {
        EXPECT_EQ(fw.pcd.Get(1636), 0u) << Name;
        EXPECT_EQ(mTarqS3LibPrivateData, nullptr) << Name;
        EXPECT_EQ(fw.pool.Outstanding(), 0u) << Name;
        continue;
      }
      EXPECT_EQ(RefCount(), static_cast<UINT32>(C.RefCount)) << Name;
      EXPECT_EQ(fw.pcd.Get(1637) != 0, C.Table) << Name;
      if (C.Table) {
        ReleaseShared();
      } else {
        EXPECT_EQ(Read<UINT64>(Record(), kTableHeader), 0u) << Name;
        fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
      }
    }
  }
}

TEST_F(S3SaveLibTest, FailedStartUpIsNotCountedOffAtShutdown) {
  // The instance that could not create its events never raised the count:
  // its shutdown leaves it at 1, so the next instance still takes the events.
  machine.DebugAgentAnswer = 0;  // stops off below: nothing to answer
  fw.ForceStatus(sim::Service::CreateEventEx, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(StartLibrary(Stops::Off), EFI_UNSUPPORTED);
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(RefCount(), 1u);
  EXPECT_TRUE(fw.LiveEvents().empty());  // the script-lock event it did create is closed

  ASSERT_EQ(StartAnotherInstance(Stops::Off), EFI_SUCCESS);
  EXPECT_EQ(RefCount(), 2u);
  EXPECT_EQ(fw.LiveEvents().size(), 2u);
  ReleaseShared();
}

// ---- The table check ---------------------------------------------------------------------
struct Damage {
  const char *Name;
  std::function<void(uint8_t *Table)> Apply;
  UINT32 Stop;  // 0: the table is sound
};

const std::string kSignatureFail = "TarqS3Lib table Signature check fail\n";
const std::string kBoundaryFail = "TarqS3Lib table boundary check fail\n";

TEST_F(S3SaveLibTest, TableCheckFindsADamagedSignatureOrBoundary) {
  const Damage Cases[] = {
      {"sound", [](uint8_t *) {}, 0},
      {"signature", [](uint8_t *T) { T[3] = 't'; }, 0xA0725},
      {"end marker", [](uint8_t *T) { T[0x4001] ^= 1; }, 0xA0730},
      {"signature and end marker",
       [](uint8_t *T) {
         T[0] = 0;
         T[0x4003] = 0;
       },
       0xA0725},
      {"TableSize beyond the block", [](uint8_t *T) { Write<UINT64>(T, kTableSize, 0x100000); },
       0xA0730},
      {"TableSize far beyond the block",
       [](uint8_t *T) { Write<UINT64>(T, kTableSize, ~UINT64{0} - 2); }, 0xA0730},
      {"TableSize short of the marker", [](uint8_t *T) { Write<UINT64>(T, kTableSize, 0x3000); },
       0xA0730},
      {"marker where a shorter TableSize says",
       [](uint8_t *T) {
         Write<UINT64>(T, kTableSize, 0x3001);
         Write<UINT32>(T, 0x3001, 0x01558844);
       },
       0},
      // The terminator written at NextFreeOffset on closing must land in the
      // entries, not on the header or the end marker.
      {"NextFreeOffset leaves the terminator just before the end marker",
       [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, 0x3FFE); }, 0},
      {"NextFreeOffset at the first entry", [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, 48); }, 0},
      {"NextFreeOffset puts the terminator on the end marker",
       [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, 0x3FFF); }, 0xA0730},
      {"NextFreeOffset at the end marker", [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, 0x4002); },
       0xA0730},
      {"NextFreeOffset puts the terminator past the block",
       [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, 0x4003); }, 0xA0730},
      {"NextFreeOffset on the signature", [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, 0); }, 0xA0730},
      {"NextFreeOffset in the header", [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, 47); }, 0xA0730},
      {"TableSize inside the header with the marker there",
       [](uint8_t *T) {
         Write<UINT64>(T, kTableSize, 8);
         Write<UINT32>(T, 8, 0x01558844);
       },
       0xA0730},
      {"NextFreeOffset far past the block",
       [](uint8_t *T) { Write<UINT64>(T, kNextFreeOffset, ~UINT64{0}); }, 0xA0730},
  };
  for (const Damage &C : Cases) {
    for (Stops Mode : {Stops::On, Stops::Off}) {
      Reboot();
      ASSERT_EQ(StartLibrary(Mode), EFI_SUCCESS);
      fw.debug.Clear();
      C.Apply(Table());
      const std::string Name = std::string(C.Name) + (Mode == Stops::On ? ", stops on" : "");
      EXPECT_EQ(TarqS3LibTableCheck(), C.Stop == 0 ? 0u : 7u) << Name;
      std::vector<std::string> Expected;
      if (C.Stop != 0) {
        Expected.push_back(C.Stop == 0xA0725 ? kSignatureFail : kBoundaryFail);
      }
      EXPECT_EQ(Messages(), Expected) << Name;
      EXPECT_EQ(StopCodes(), Mode == Stops::On && C.Stop != 0 ? std::vector<UINT32>{C.Stop}
                                                              : std::vector<UINT32>{})
          << Name;
      ReleaseShared();
    }
  }
}

// PCD 1638 is a dynamic setting that may change after the table was made. The
// check trusts TableSize no further than the table this instance made, or the
// one it attached to as the table's header gave it then.
struct LaterRequest {
  const char *Name;
  bool Attached;       // another driver made the table, in a block of 0x8004 bytes
  UINT64 Made;         // PCD 1638 at start-up; for another driver's table, its TableSize
  UINT64 Later;        // PCD 1638 at the check
  UINT64 TableSize;    // at the check, with the end marker there where the block holds it
  bool Sound;
};

TEST_F(S3SaveLibTest, CheckBoundsTableSizeByTheTableAsMadeOrAttachedNotByALaterRequest) {
  constexpr UINTN kOtherBlock = 0x8004;
  const LaterRequest Cases[] = {
      {"own table, request raised, TableSize past the block", false, 0x4000, 0x10000, 0x8000, false},
      {"own table, request raised, TableSize just past the table", false, 0x4000, 0x10000, 0x4001, false},
      {"own table, request lowered", false, 0x10000, 0x4000, 0x10000, true},
      {"attached table, request raised, a marker beyond the table", true, 0x4000, 0x10000, 0x6000, false},
      {"attached table, request raised, as attached", true, 0x4000, 0x10000, 0x4000, true},
      {"attached table larger than the request at attach", true, 0x6000, 0x10000, 0x6000, false},
  };
  for (const LaterRequest &C : Cases) {
    Reboot();
    fw.pcd.Set(1638, C.Attached ? 0x4000 : C.Made);
    UINTN Block = C.Made + 4;
    if (C.Attached) {
      // The other driver's record (no live owner of the events) and table.
      VOID *Shared = nullptr, *Made = nullptr;
      ASSERT_EQ(fw.BootServices()->AllocatePool(EfiRuntimeServicesData, kRecordSize, &Shared),
                EFI_SUCCESS);
      ASSERT_EQ(fw.BootServices()->AllocatePool(EfiRuntimeServicesData, kOtherBlock, &Made),
                EFI_SUCCESS);
      std::memset(Shared, 0, kRecordSize);
      std::memset(Made, 0, kOtherBlock);
      Write<UINT32>(Shared, kRefCount, 1);
      Write<UINT64>(Shared, kTableHeader, AddressOf(Made));
      std::memcpy(Made, "TS3T", 4);
      Write<UINT32>(Made, kVersion, 1);
      Write<UINT64>(Made, kTableSize, C.Made);
      Write<UINT64>(Made, kNextFreeOffset, 48);
      Write<UINT32>(Made, C.Made, 0x01558844);
      fw.pcd.Set(1636, AddressOf(Shared));
      fw.pcd.Set(1637, AddressOf(Made));
      Block = kOtherBlock;
    }
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS) << C.Name;
    fw.pcd.Set(1638, C.Later);
    Write<UINT64>(Table(), kTableSize, C.TableSize);
    if (C.TableSize + 4 <= Block) {
      Write<UINT32>(Table(), C.TableSize, 0x01558844);
    }
    fw.debug.Clear();

    EXPECT_EQ(TarqS3LibTableCheck(), C.Sound ? 0u : 7u) << C.Name;
    EXPECT_EQ(Messages(), C.Sound ? std::vector<std::string>{} : std::vector<std::string>{kBoundaryFail})
        << C.Name;
    EXPECT_EQ(StopCodes(), C.Sound ? std::vector<UINT32>{} : std::vector<UINT32>{0xA0730}) << C.Name;
    // At ready-to-boot only a sound table is handed to SMM and freed.
    ReadyToBoot();
    EXPECT_EQ(smm->Messages().size(), C.Sound ? 1u : 0u) << C.Name;
    EXPECT_EQ(Record()[kTableClosed], C.Sound ? 1 : 0) << C.Name;
    if (C.Sound) {
      fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
    } else {
      ReleaseShared(Block);
    }
  }
}

TEST_F(S3SaveLibTest, CheckPassesWhenTheDebugAgentRepairsTheTableBeforeReturning) {
  struct Case {
    const char *Name;
    size_t Offset;
    UINT32 Stop;
  };
  for (const Case &C : {Case{"signature", 1, 0xA0725}, Case{"end marker", 0x4002, 0xA0730}}) {
    Reboot();
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    fw.debug.Clear();
    uint8_t *Table = this->Table();
    const uint8_t Good = Table[C.Offset];
    Table[C.Offset] = 0x5A;
    machine.DebugAgentAction = [&] { Table[C.Offset] = Good; };
    EXPECT_EQ(TarqS3LibTableCheck(), 0u) << C.Name;
    EXPECT_TRUE(Messages().empty()) << C.Name;
    EXPECT_EQ(StopCodes(), std::vector<UINT32>{C.Stop}) << C.Name;
    ReleaseShared();
  }
}

TEST_F(S3SaveLibTest, CheckWithoutATableReportsItUnsound) {
  EXPECT_EQ(TarqS3LibTableCheck(), 7u);  // no record
  fw.pool.FailAllocationNumber(2);
  ASSERT_EQ(StartLibrary(), EFI_OUT_OF_RESOURCES);  // a record without a table
  fw.debug.Clear();
  EXPECT_EQ(TarqS3LibTableCheck(), 7u);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(StopCodes().empty());
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
}

TEST_F(S3SaveLibDeathTest, DamagedTableWithoutAnAgentStopsTheSystemShowingItsCode) {
  struct Case {
    size_t Offset;
    UINT32 Stop;
    std::vector<UINT32> FirstRound;
  };
  const Case Cases[] = {
      {0, 0xA0725, {0x250000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07, 0x000A0725}},
      {0x4000, 0xA0730, {0x300000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07, 0x000A0730}},
  };
  for (const Case &C : Cases) {
    Reboot();
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    Table()[C.Offset] = 0;
    machine.DebugAgentAnswer = 0;
    machine.TscPerPause = UINT64{1} << 40;  // each 2.5 s wait passes in one pause
    std::vector<std::pair<int, UINT32>> Expected = {{0xE0, 0xDEAD}, {0x80, C.Stop}};
    for (UINT32 Value : C.FirstRound) {
      Expected.push_back({0x80, Value});
    }
    machine.PortWriteLimit = Expected.size();
    EXPECT_EXIT(TarqS3LibTableCheck(), ::testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
                "^" + sim::PortLines(Expected) + "$");
    machine.PortWriteLimit = 0;
    ReleaseShared();
  }
}

}  // namespace
