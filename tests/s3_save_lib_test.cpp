// The S3 library's shared record and table: creation by the first instance,
// attachment and counting by later ones, ownership of the library events, the
// start-up failures and the table's integrity check.
#include <functional>

#include "frame/timing/tsc.h"
#include "s3_fixture.h"

namespace {

using namespace s3;
using S3SaveLibTest = S3LibTest;
using S3SaveLibDeathTest = S3LibTest;
using sim::CallsOf;
using sim::CountCalls;
using sim::GuidFromText;
using sim::kReadyToBootGuid;
using sim::kReadyToLockGuid;
using sim::Message;
using sim::Printed;

// The expected debug lines are compared as whole strings, final newline included, so a change of
// wording, spelling or order in the library's output fails the tests that use them.
const std::string kAllocation = "TarqS3LibPrivateData allocation\n";
const std::string kCreateEvents = "Create mS3ScriptLockEvent & mCloseTableEvent.\n";
// The printed size is TableSize, which leaves out the 4-byte end marker stored behind it. The
// default block is therefore 0x4004 bytes although the message says 0x4000.
const std::string kSize4000 = "TarqS3LibTableHeader buffer size = 0x4000\n";

// A cold start checked through the firmware's state: the record and its layout, the table byte for
// byte, the messages and both events. The test reads the record by offset, so a moved field shows
// up here even if the library itself still agrees with its own structure.
TEST_F(S3SaveLibTest, FirstInstanceCreatesTheRecordAFreshTableAndOwnsTheEvents) {
  EXPECT_EQ(StartLibrary(), EFI_SUCCESS);

  const uint8_t *Record = this->Record();
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(AtAddress(AddressOf(mTarqS3LibPrivateData)), Record);
  EXPECT_EQ(fw.pool.Info(Record).Type, EfiRuntimeServicesData);
  EXPECT_EQ(fw.pool.Info(Record).Size, kRecordSize);
  const uint8_t *Table = this->Table();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(ReadAt<UINT64>(Record, kTableHeader), AddressOf(Table));
  EXPECT_EQ(RefCount(), 2u);  // 1 at creation, +1 for this instance
  // The 24-byte record is covered in pieces: flags and reserved bytes at 0 to 7, the table address
  // at 8 to 15, the count at 16 to 19 and padding at 20 to 23. The address and the count have
  // their own checks above, so only the ranges that must stay zero are cut out here.
  std::vector<uint8_t> Flags(Record, Record + 8), Tail(Record + 20, Record + 24);
  EXPECT_EQ(Flags, std::vector<uint8_t>(8, 0));  // LockNotified, TableClosed, reserved
  EXPECT_EQ(Tail, std::vector<uint8_t>(4, 0));

  // "TS3T", 1, 24 zero bytes, TableSize, 48, zeros, the end marker.
  EXPECT_EQ(fw.pool.Info(Table).Type, EfiRuntimeServicesData);
  ASSERT_EQ(fw.pool.Info(Table).Size, kDefaultBlock);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 16 KiB vectors, which
  // EXPECT_EQ would try to do.
  EXPECT_TRUE(std::vector<uint8_t>(Table, Table + kDefaultBlock) == FreshTable(0x4000));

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
    // The group is dereferenced only for the ready-to-boot event. The script-lock event has an
    // empty optional, and the short circuit keeps it from being read.
    EXPECT_TRUE(!E.ReadyToBoot || GuidEquals(*Info.Group, gEfiEventReadyToBootGuid));
    EXPECT_EQ(Info.NotifyCount, E.Notified);
  }
  // Other protocol registrations may be among the recorded calls, so the flag is accumulated over
  // all of them and one match is enough.
  bool Registered = false;
  for (const auto &Call : fw.Calls()) {
    Registered |= Call.Name == "RegisterProtocolNotify" &&
                  Call.Detail == sim::GuidText(gEfiDxeSmmReadyToLockProtocolGuid);
  }
  EXPECT_TRUE(Registered);
  ReleaseShared();
}

// TableSize is the larger of PCD 1638 and 0x4000, with no rounding. A request of 0x3FFF is raised
// to 0x4000, while 0x4001 is kept as it is, giving a block of 0x4005 bytes with the end marker at
// the odd offset 0x4001.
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
    // Each case needs a cold start. With the record and table of the previous case still
    // published, the constructor would attach to them and never read the new size.
    Reboot();
    // The request must be in place before the library starts, because the constructor reads PCD
    // 1638 while it creates the table.
    fw.pcd.Set(1638, C.Requested);
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    EXPECT_EQ(fw.pool.Info(Table()).Size, C.Size + 4) << C.Requested;
    EXPECT_EQ(ReadAt<UINT64>(Table(), kTableSize), C.Size);
    EXPECT_EQ(ReadAt<UINT32>(Table(), C.Size), 0x01558844u);
    EXPECT_EQ(Messages().back(), C.Message);
    EXPECT_EQ(TarqS3LibTableCheck(), 0u);
    // The block size is passed in because it differs from the default in the larger cases. It
    // counts the 4 marker bytes, as in 0x10004 for a request of 0x10000.
    ReleaseShared(C.Size + 4);
  }
}

TEST_F(S3StepTest, FirstInstanceCreatesRecordEventsAndTable) {
  struct Case {
    UINT64 Requested, Size;
    const char *SizeText;
  };
  const Case Cases[] = {{0, 0x4000, "0x4000"},
                        {0x3FFF, 0x4000, "0x4000"},
                        {0x4000, 0x4000, "0x4000"},
                        {0x10000, 0x10000, "0x10000"}};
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
    const std::vector<std::pair<std::string, UINTN>> Accesses = {
        {"Get64", 1636}, {"Set64", 1636}, {"Get64", 1637}, {"Get64", 1638}, {"Set64", 1637}};
    EXPECT_EQ(sim::PcdAccesses(fw), Accesses);
    EXPECT_EQ(machine.MsrReads(), std::vector<UINT32>{0xC0010058});

    // The two events.
    ASSERT_TRUE(fw.EventIsLive(mS3ScriptLockEvent));
    const auto Lock = fw.Event(mS3ScriptLockEvent);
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
    EXPECT_EQ(Close.NotifyCount, 0u);
    fw.pool.ExpectHeldAndRelease(
        {{EfiRuntimeServicesData, 24}, {EfiRuntimeServicesData, C.Size + 4}});
  }
}

// Follows the count through starts and shutdowns in mixed order: 2, 3, 4, then 3 when the owner
// leaves, 4 for a new instance and 3 again when a non-owner leaves. Ownership depends on the count
// found at start, not on whether the events still exist.
TEST_F(S3SaveLibTest, LaterInstancesAttachAndCountWhileOnlyTheFirstOwnsTheEvents) {
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  // The library's globals belong to one driver image. This keeps the first driver's set, so that
  // loading it again further down lets the destructor run as that driver and find its event
  // handles.
  const sim::ImageInstance First = sim::ImageInstance::Current();
  uint8_t *const Record = this->Record();
  uint8_t *const Table = this->Table();
  EXPECT_EQ(RefCount(), 2u);

  // Second and third drivers: the same record and table, no events, +1 each.
  std::vector<sim::ImageInstance> Others;
  for (UINT32 Expected : {3u, 4u}) {
    fw.debug.Clear();
    // Taken before the start, since the total covers the whole run. An unchanged total afterwards
    // proves that attaching allocated nothing, not even a block that was freed again.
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

  // The new instance finds the count at 3, not 1, and so creates no events even though none are
  // live any more.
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

// The record and the table outlive their creator, and the count returns to 1, its value at
// creation, rather than to 0. The next instance reads that 1 as having no live user and creates
// the events again, while it reuses the record and the table.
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

// Several drivers carry the library: the first creates, the others attach and
// count; only an instance that finds the count at 1 owns the events.
TEST_F(S3StepTest, InstancesShareOneRecordAndTable) {
  // Plays the start of one more driver: blank globals are loaded, the constructor runs, and the
  // globals are captured afterwards. Returning the instance made at the top instead would lose the
  // record pointer and event handles that the constructor stored.
  auto Start = [&] {
    const sim::ImageInstance Instance = sim::ImageInstance::Fresh();
    Instance.Load();
    UseFirmwareTables();
    EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_SUCCESS);
    return sim::ImageInstance::Current();
  };
  auto Stop = [&](const sim::ImageInstance &Instance) {
    Instance.Load();
    EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  };

  const sim::ImageInstance First = Start();
  TarqS3LibPrivateData *Shared = Record();
  const UINT64 SharedTable = Shared->TableHeader;
  // Copies of the owner's handles are needed because loading another instance replaces the
  // globals. They are used after the owner's shutdown to show that exactly these events were
  // closed.
  EFI_EVENT FirstLock = mS3ScriptLockEvent;
  EFI_EVENT FirstClose = mCloseTableEvent;
  EXPECT_EQ(Shared->RefCount, 2u);
  fw.debug.Clear();
  fw.ClearCalls();

  const sim::ImageInstance Second = Start();
  EXPECT_EQ(Record(), Shared);
  EXPECT_EQ(Shared->RefCount, 3u);
  EXPECT_EQ(mS3ScriptLockEvent, nullptr);
  EXPECT_EQ(mCloseTableEvent, nullptr);
  const sim::ImageInstance Third = Start();
  EXPECT_EQ(Shared->RefCount, 4u);
  EXPECT_TRUE(Printed(fw).empty());
  EXPECT_TRUE(CallsOf(fw, {"AllocatePool", "CreateEvent", "CreateEventEx"}).empty());
  EXPECT_EQ(Shared->TableHeader, SharedTable);

  // A non-owner leaves first, which lowers the count from 4 to 3 silently. Only the owner's
  // shutdown prints the two closing messages and takes the count to 2, with the third instance
  // still attached.
  Stop(Second);
  EXPECT_EQ(Shared->RefCount, 3u);
  EXPECT_TRUE(Printed(fw).empty());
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
  // With the third and fourth instances gone, the count falls from 3 to 1, which is the one value
  // that lets the next start take the events over.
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

TEST_F(S3SaveLibTest, AttachingInstanceCreatesAMissingTableForTheSharedRecord) {
  // Another driver made the record (and owns the events), but no table.
  VOID *Shared = nullptr;
  ASSERT_EQ(fw.BootServices()->AllocatePool(EfiRuntimeServicesData, kRecordSize, &Shared),
            EFI_SUCCESS);
  std::memset(Shared, 0, kRecordSize);
  WriteAt<UINT32>(Shared, kRefCount, 2);
  fw.pcd.Set(1636, AddressOf(Shared));

  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  EXPECT_EQ(Messages(), std::vector<std::string>{kSize4000});
  EXPECT_EQ(RefCount(), 3u);
  EXPECT_TRUE(fw.LiveEvents().empty());
  ASSERT_NE(Table(), nullptr);
  EXPECT_EQ(ReadAt<UINT64>(Shared, kTableHeader), AddressOf(Table()));
  EXPECT_EQ(fw.pcd.Get(1637), AddressOf(Table()));
  EXPECT_EQ(std::vector<uint8_t>(Table(), Table() + fw.pool.Info(Table()).Size),
            FreshTable(0x4000));
  EXPECT_EQ(TarqS3LibTableCheck(), 0u);
  ReleaseShared();
}

// The shared record as another driver left it, in states of its fields that
// are neither "made" nor "closed": TableClosed other than 1 is open, and a
// table PCD without a TableHeader in the record names no table to attach to.
TEST_F(S3SaveLibTest, AttachingInstanceTakesTheRecordAsItStands) {
  struct Case {
    const char *What;
    uint8_t TableClosed;
    bool TablePcd;  // PCD 1637 set, the record's TableHeader 0
    bool Made;      // this instance makes the table
  };
  std::vector<uint8_t> Elsewhere(64, 0xEE);  // what PCD 1637 names: never read
  for (const Case &C : {Case{"TableClosed 2", 2, false, true},
                        Case{"a table PCD but no TableHeader", 0, true, false}}) {
    SCOPED_TRACE(C.What);
    Reboot();
    VOID *Shared = nullptr;
    ASSERT_EQ(fw.BootServices()->AllocatePool(EfiRuntimeServicesData, kRecordSize, &Shared),
              EFI_SUCCESS);
    std::memset(Shared, 0, kRecordSize);
    WriteAt<UINT8>(Shared, kTableClosed, C.TableClosed);
    WriteAt<UINT32>(Shared, kRefCount, 2);
    fw.pcd.Set(1636, AddressOf(Shared));
    if (C.TablePcd) {
      fw.pcd.Set(1637, AddressOf(Elsewhere.data()));
    }

    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    EXPECT_EQ(RefCount(), 3u);
    if (C.Made) {
      ASSERT_NE(Table(), nullptr);
      EXPECT_EQ(ReadAt<UINT64>(Shared, kTableHeader), AddressOf(Table()));
      EXPECT_EQ(TarqS3LibTableCheck(), 0u);
      ReleaseShared();
    } else {
      EXPECT_EQ(ReadAt<UINT64>(Shared, kTableHeader), 0u);
      EXPECT_EQ(fw.pcd.Get(1637), AddressOf(Elsewhere.data()));
      EXPECT_NE(TarqS3LibTableCheck(), 0u);
      EXPECT_EQ(Elsewhere, std::vector<uint8_t>(64, 0xEE));
      fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
    }
  }
}

// The largest table size the library asks the pool for: its block,
// TableSize + 4 bytes, just fits 64 bits. One more would wrap the block's
// size, and the pool is not asked at all.
TEST_F(S3SaveLibTest, TheLargestTableIsAskedForAndOneMoreIsNot) {
  for (const UINT64 Requested : {~UINT64{0} - 4, ~UINT64{0} - 3}) {
    Reboot();
    fw.pcd.Set(1638, Requested);
    EXPECT_EQ(StartLibrary(), EFI_OUT_OF_RESOURCES) << Requested;
    EXPECT_EQ(CountCalls(fw, "AllocatePool", "EfiRuntimeServicesData 18446744073709551615"),
              Requested == ~UINT64{0} - 4 ? 1u : 0u)
        << Requested;
    EXPECT_EQ(fw.pcd.Get(1637), 0u);
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
  }
}

// ---- Start-up failures -------------------------------------------------------------------
struct StartFailure {
  const char *Name;
  std::function<void(sim::Firmware &, sim::Machine &)> Arrange;
  // The code is expected only in runs with stops on. Status, messages and the remaining state must
  // be the same with stops off.
  UINT32 Stop;  // 0: none
  std::vector<std::string> Messages;
  EFI_STATUS Status;
  int RefCount;  // -1: no record
  bool Table;
  size_t LiveEvents;
  bool AsksForCloseEvent;  // CreateEventEx of the ready-to-boot group called
};

TEST_F(S3SaveLibTest, StartUpFailuresGiveTheirStopMessageAndResult) {
  const StartFailure Cases[] = {
      {"MMIO configuration base disabled",
       [](sim::Firmware &, sim::Machine &M) { M.SetMsr(0xC0010058, 0xE0000020); },
       0xA0896,
       {kAllocation, kCreateEvents, kSize4000},
       EFI_SUCCESS,
       2,
       true,
       2,
       true},
      // Enabled at another address than the board's: no stop.
      {"MMIO configuration base enabled elsewhere",
       [](sim::Firmware &, sim::Machine &M) { M.SetMsr(0xC0010058, 0x00000001); },
       0,
       {kAllocation, kCreateEvents, kSize4000},
       EFI_SUCCESS,
       2,
       true,
       2,
       true},
      {"record not allocated",
       [](sim::Firmware &F, sim::Machine &) { F.pool.FailAllocationNumber(1); },
       0xA0902,
       {kAllocation, "TarqS3LibPrivateData allocate fail\n"},
       EFI_OUT_OF_RESOURCES,
       -1,
       false,
       0,
       false},
      {"script-lock event not created",
       [](sim::Firmware &F, sim::Machine &) {
         F.ForceStatus(sim::Service::CreateEvent, EFI_OUT_OF_RESOURCES);
       },
       0xA0934,
       {kAllocation, kCreateEvents, "TarqS3SaveLib create BootScriptLock Event fail\n"},
       EFI_UNSUPPORTED,
       1,
       false,
       0,
       false},
      {"close-table event not created",
       [](sim::Firmware &F, sim::Machine &) {
         F.ForceStatus(sim::Service::CreateEventEx, EFI_OUT_OF_RESOURCES);
       },
       0xA0952,
       {kAllocation, kCreateEvents, "TarqS3SaveLib create CloseTable Event fail\n"},
       EFI_UNSUPPORTED,
       1,
       false,
       1,
       true},  // the script-lock event stays open
      {"table not allocated",
       [](sim::Firmware &F, sim::Machine &) { F.pool.FailAllocationNumber(2); },
       0,
       {kAllocation, kCreateEvents, kSize4000, "TarqS3LibTableHeader allocate fail\n"},
       EFI_OUT_OF_RESOURCES,
       2,
       false,
       2,
       true},
      {"table size whose block would wrap",
       [](sim::Firmware &F, sim::Machine &) { F.pcd.Set(1638, ~UINT64{0} - 1); },
       0,
       {kAllocation, kCreateEvents, "TarqS3LibTableHeader buffer size = 0xfffffffe\n",
        "TarqS3LibTableHeader allocate fail\n"},
       EFI_OUT_OF_RESOURCES,
       2,
       false,
       2,
       true},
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
      EXPECT_EQ(CountCalls(fw, "CreateEventEx", kReadyToBootGuid), C.AsksForCloseEvent ? 1u : 0u)
          << Name;
      EXPECT_EQ(fw.pcd.Get(1637) != 0, C.Table) << Name;
      if (C.RefCount < 0) {
        EXPECT_EQ(fw.pcd.Get(1636), 0u) << Name;
        EXPECT_EQ(mTarqS3LibPrivateData, nullptr) << Name;
        EXPECT_EQ(fw.pool.Outstanding(), 0u) << Name;
        continue;
      }
      EXPECT_EQ(RefCount(), static_cast<UINT32>(C.RefCount)) << Name;
      if (C.Table) {
        ReleaseShared();
      } else {
        EXPECT_EQ(ReadAt<UINT64>(Record(), kTableHeader), 0u) << Name;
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
  fw.debug.Clear();
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  // One message only: the close-table event was never created, and the destructor passes over a
  // handle that is null.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Destory S3ScriptLockEvent.\n"});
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
  // Runs after a successful start on the default table, so the fixed offsets in the cases refer to
  // a TableSize of 0x4000 and a marker at 0x4000 to 0x4003.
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
      {"TableSize beyond the block", [](uint8_t *T) { WriteAt<UINT64>(T, kTableSize, 0x100000); },
       0xA0730},
      {"TableSize far beyond the block",
       [](uint8_t *T) { WriteAt<UINT64>(T, kTableSize, ~UINT64{0} - 2); }, 0xA0730},
      {"TableSize short of the marker", [](uint8_t *T) { WriteAt<UINT64>(T, kTableSize, 0x3000); },
       0xA0730},
      {"marker where a shorter TableSize says",
       [](uint8_t *T) {
         WriteAt<UINT64>(T, kTableSize, 0x3001);
         WriteAt<UINT32>(T, 0x3001, 0x01558844);
       },
       0},
      // The terminator written at NextFreeOffset on closing must land in the
      // entries, not on the header or the end marker.
      {"NextFreeOffset leaves the terminator just before the end marker",
       [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, 0x3FFE); }, 0},
      {"NextFreeOffset at the first entry",
       [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, 48); }, 0},
      {"NextFreeOffset puts the terminator on the end marker",
       [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, 0x3FFF); }, 0xA0730},
      {"NextFreeOffset at the end marker",
       [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, 0x4002); }, 0xA0730},
      {"NextFreeOffset puts the terminator past the block",
       [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, 0x4003); }, 0xA0730},
      {"NextFreeOffset on the signature",
       [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, 0); }, 0xA0730},
      {"NextFreeOffset in the header", [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, 47); },
       0xA0730},
      {"TableSize inside the header with the marker there",
       [](uint8_t *T) {
         WriteAt<UINT64>(T, kTableSize, 8);
         WriteAt<UINT32>(T, 8, 0x01558844);
       },
       0xA0730},
      {"NextFreeOffset far past the block",
       [](uint8_t *T) { WriteAt<UINT64>(T, kNextFreeOffset, ~UINT64{0}); }, 0xA0730},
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
  bool Attached;     // another driver made the table, in a block of 0x8004 bytes
  UINT64 Made;       // PCD 1638 at start-up; for another driver's table, its TableSize
  UINT64 Later;      // PCD 1638 at the check
  UINT64 TableSize;  // at the check, with the end marker there where the block holds it
  bool Sound;
};

TEST_F(S3SaveLibTest, CheckBoundsTableSizeByTheTableAsMadeOrAttachedNotByALaterRequest) {
  constexpr UINTN kOtherBlock = 0x8004;
  const LaterRequest Cases[] = {
      {"own table, request raised, TableSize past the block", false, 0x4000, 0x10000, 0x8000,
       false},
      {"own table, request raised, TableSize just past the table", false, 0x4000, 0x10000, 0x4001,
       false},
      {"own table, request lowered", false, 0x10000, 0x4000, 0x10000, true},
      {"attached table, request raised, a marker beyond the table", true, 0x4000, 0x10000, 0x6000,
       false},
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
      WriteAt<UINT32>(Shared, kRefCount, 1);
      WriteAt<UINT64>(Shared, kTableHeader, AddressOf(Made));
      const std::vector<uint8_t> Fresh = FreshTable(C.Made);
      std::memcpy(Made, Fresh.data(), Fresh.size());
      fw.pcd.Set(1636, AddressOf(Shared));
      fw.pcd.Set(1637, AddressOf(Made));
      Block = kOtherBlock;
    }
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS) << C.Name;
    fw.pcd.Set(1638, C.Later);
    WriteAt<UINT64>(Table(), kTableSize, C.TableSize);
    if (C.TableSize + 4 <= Block) {
      WriteAt<UINT32>(Table(), C.TableSize, 0x01558844);
    }
    fw.debug.Clear();

    EXPECT_EQ(TarqS3LibTableCheck(), C.Sound ? 0u : 7u) << C.Name;
    EXPECT_EQ(Messages(),
              C.Sound ? std::vector<std::string>{} : std::vector<std::string>{kBoundaryFail})
        << C.Name;
    EXPECT_EQ(StopCodes(), C.Sound ? std::vector<UINT32>{} : std::vector<UINT32>{0xA0730})
        << C.Name;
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

// The check looks at the table again once the stop returns. If the debug agent has put the byte
// back by then, the result is 0 and no failure message is printed, although the stop itself was
// still recorded.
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
    // 0x5A differs from both original bytes, 0x53 in the signature and 0x55 in the marker, so the
    // table really is damaged in each case.
    Table[C.Offset] = 0x5A;
    // The lambda refers to locals of this iteration and is valid only until the iteration ends.
    // The single check below is what triggers it.
    machine.DebugAgentAction = [&] { Table[C.Offset] = Good; };
    EXPECT_EQ(TarqS3LibTableCheck(), 0u) << C.Name;
    EXPECT_TRUE(Messages().empty()) << C.Name;
    EXPECT_EQ(StopCodes(), std::vector<UINT32>{C.Stop}) << C.Name;
    ReleaseShared();
  }
}

// Having no table counts as unsound but not as damage: the check returns 7 without a message or a
// stop, whether the record is absent too or exists with a zero table address.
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
    bool TscTable;  // the board's 3.5 GHz TSC table published
  };
  const Case Cases[] = {
      {0, 0xA0725, {0x250000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07, 0x000A0725}, false},
      {0x4000,
       0xA0730,
       {0x300000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07, 0x000A0730},
       false},
      {0x4001,
       0xA0730,
       {0x300000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07, 0x000A0730},
       true},
  };
  for (const Case &C : Cases) {
    Reboot();
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    if (C.TscTable) {
      TscInfoConstructor();
    }
    Table()[C.Offset] = 0;
    machine.DebugAgentAnswer = 0;
    // Each 2.5 s wait passes in one pause, or in three at 3.5 GHz.
    machine.TscPerPause = C.TscTable ? 4000000000 : UINT64{1} << 40;
    std::vector<std::pair<int, UINT32>> Expected = {{0xE0, 0xDEAD}, {0x80, C.Stop}};
    for (UINT32 Value : C.FirstRound) {
      Expected.push_back({0x80, Value});
    }
    machine.PortWriteLimit = Expected.size();
    EXPECT_EXIT(TarqS3LibTableCheck(), ::testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
                "^" + sim::PortLines(Expected) + "$");
    machine.PortWriteLimit = 0;
    if (C.TscTable) {
      fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize},
                                    {EfiRuntimeServicesData, kDefaultBlock},
                                    {EfiACPIMemoryNVS, 24}});
    } else {
      ReleaseShared();
    }
  }
}

}  // namespace
