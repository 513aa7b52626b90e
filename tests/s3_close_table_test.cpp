// The S3 library's events: SMM ready-to-lock noted in the shared record, the
// close-table hand-over to the SMM handler at ready-to-boot, and the closing
// of both events at shutdown.
#include <functional>

#include "s3_fixture.h"

namespace {

using namespace s3;
using S3CloseTableTest = S3LibTest;
using sim::AnsweredStop;
using sim::CountCalls;
using sim::GuidFromText;
using sim::kReadyToBootGuid;
using sim::kReadyToLockGuid;
using sim::kS3Level;
using sim::kSmmCommunicationGuid;
using sim::Message;
using sim::Ports;
using sim::Printed;

const std::string kCallBack = "TarqS3SaveCloseTableCallBack\n";
const std::string kDestroyLock = "Destory S3ScriptLockEvent.\n";
const std::string kDestroyClose = "Destory mCloseTableEvent.\n";

TEST_F(S3CloseTableTest, ScriptLockEventNotesReadyToLockAndIsNeverClosedTwice) {
  // Ready-to-lock comes later, or was there before the event: either way
  // the callback closes its own event and notes it; shutdown leaves it be.
  // The protocol may carry an interface or none, as a marker protocol.
  for (bool Marker : {false, true}) {
    for (bool InstalledFirst : {false, true}) {
      SCOPED_TRACE(Marker ? "installed without an interface" : "installed with an interface");
      Reboot();
      auto InstallReadyToLock = [&] {
        fw.InstallProtocol(GuidFromText(kReadyToLockGuid), Marker ? nullptr : &ready_to_lock);
      };
      if (InstalledFirst) {
        InstallReadyToLock();
      }
      ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
      const EFI_EVENT Lock = mS3ScriptLockEvent;
      ASSERT_NE(Lock, nullptr);  // created, whatever its callback did with it
      if (InstalledFirst) {
        // The callback ran in the signal that follows the event's creation.
        const std::vector<std::string> Order =
            sim::CallsOf(fw, {"CreateEvent", "RegisterProtocolNotify", "SignalEvent", "CloseEvent",
                              "CreateEventEx"});
        ASSERT_EQ(Order.size(), 5u);
        EXPECT_EQ(Order[0], "CreateEvent");
        EXPECT_EQ(Order[1], "RegisterProtocolNotify " + std::string(kReadyToLockGuid));
        EXPECT_EQ(Order[2].rfind("SignalEvent", 0), 0u);
        EXPECT_EQ(Order[3].rfind("CloseEvent", 0), 0u);
        EXPECT_EQ(Order[4], "CreateEventEx " + std::string(kReadyToBootGuid));
      } else {
        // Not yet installed: the signal at creation finds nothing, the event stays.
        EXPECT_EQ(CountCalls(fw, "LocateProtocol", kReadyToLockGuid), 1u);
        EXPECT_EQ(Record()[kLockNotified], 0);
        EXPECT_TRUE(fw.EventIsLive(Lock));
        EXPECT_EQ(fw.Event(Lock).NotifyCount, 1u);
        InstallReadyToLock();
      }
      // Closed: the only live event is the close-table one. (The firmware may
      // give the freed handle to the next event created, so the stale handle
      // can name the close-table event itself.)
      EXPECT_EQ(Record()[kLockNotified], 1) << InstalledFirst;
      EXPECT_EQ(fw.LiveEvents(), std::vector<EFI_EVENT>{mCloseTableEvent}) << InstalledFirst;
      EXPECT_EQ(fw.Event(mCloseTableEvent).Notify, TarqS3SaveCloseTableCallBack);
      InstallReadyToLock();  // a second installation notifies nothing
      EXPECT_EQ(fw.LiveEvents(), std::vector<EFI_EVENT>{mCloseTableEvent});

      fw.debug.Clear();
      fw.ClearCalls();
      EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
      EXPECT_EQ(Messages(), std::vector<std::string>{kDestroyClose}) << InstalledFirst;
      EXPECT_EQ(CallsOf("CloseEvent"), 1u) << InstalledFirst;  // the close-table event only
      EXPECT_TRUE(StopCodes().empty()) << InstalledFirst;
      EXPECT_TRUE(fw.LiveEvents().empty());
      EXPECT_EQ(RefCount(), 1u);
      ReleaseShared();
    }
  }
}

// A callback whose own CloseEvent fails leaves the event for shutdown to close.
TEST_F(S3CloseTableTest, ScriptLockEventItsCallbackCannotCloseIsClosedAtShutdown) {
  InstallReadyToLock();
  fw.ForceStatus(sim::Service::CloseEvent, EFI_INVALID_PARAMETER, 1);
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  EXPECT_EQ(Record()[kLockNotified], 1);
  EXPECT_TRUE(fw.EventIsLive(mS3ScriptLockEvent));

  fw.debug.Clear();
  fw.ClearCalls();
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(Messages(), (std::vector<std::string>{kDestroyLock, kDestroyClose}));
  EXPECT_EQ(CallsOf("CloseEvent"), 2u);
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_TRUE(StopCodes().empty());
  ReleaseShared();
}

TEST_F(S3CloseTableTest, ReadyToBootHandsTheClosedTableToSmm) {
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  uint8_t *Record = this->Record();
  const UINT64 TableAddress = AddressOf(Table());
  // Another driver has written entries up to an odd offset.
  WriteAt<UINT64>(Table(), kNextFreeOffset, 0x123);
  fw.debug.Clear();

  ReadyToBoot();

  // What the handler saw during Communicate.
  ASSERT_EQ(smm->Messages().size(), 1u);
  const sim::SmmMessage &Message = smm->Messages()[0];
  EXPECT_EQ(Message.Buffer, comm_buffer.data());
  EXPECT_EQ(Message.CommSize, 40u);
  EXPECT_EQ(Message.Status, EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Message.Bytes.begin(), Message.Bytes.begin() + 16),
            kHandlerGuidBytes);
  EXPECT_EQ(ReadAt<UINT64>(Message.Bytes.data(), 16), 16u);  // MessageLength
  ASSERT_EQ(handler->Views().size(), 1u);
  const sim::S3HandlerView &View = handler->Views()[0];
  EXPECT_EQ(View.MessageLength, 16u);
  EXPECT_EQ(View.Command, 1u);
  EXPECT_EQ(View.Reserved, 0u);
  EXPECT_EQ(View.RecordAddress, AddressOf(Record));
  EXPECT_EQ(View.Tpl, TPL_CALLBACK);
  ASSERT_EQ(View.Record.size(), kRecordSize);
  EXPECT_EQ(ReadAt<UINT64>(View.Record.data(), kTableHeader), TableAddress);
  EXPECT_EQ(View.Record[kTableClosed], 0);  // set once Communicate has returned
  ASSERT_EQ(View.Table.size(), kDefaultBlock);
  EXPECT_EQ(std::vector<uint8_t>(View.Table.begin() + 0x121, View.Table.begin() + 0x127),
            (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0, 0}));  // the terminator at 0x123
  EXPECT_EQ(ReadAt<UINT64>(View.Table.data(), kNextFreeOffset), 0x123u);
  EXPECT_EQ(ReadAt<UINT32>(View.Table.data(), 0x4000), 0x01558844u);

  // The driver's buffer: exactly 40 bytes written.
  EXPECT_EQ(std::vector<uint8_t>(comm_buffer.begin(), comm_buffer.begin() + 40), Message.Bytes);
  EXPECT_EQ(std::vector<uint8_t>(comm_buffer.begin() + 40, comm_buffer.end()),
            std::vector<uint8_t>(8, 0xCC));

  // Afterwards: closed, the table back in the pool, the event gone.
  EXPECT_EQ(Record[kTableClosed], 1);
  EXPECT_EQ(fw.pool.Find(AtAddress(TableAddress)), nullptr);
  EXPECT_TRUE(fw.LiveEvents().size() == 1 && fw.LiveEvents()[0] == mS3ScriptLockEvent);
  EXPECT_EQ(Messages(), std::vector<std::string>{kCallBack});
  EXPECT_TRUE(StopCodes().empty());

  // A second ready-to-boot signal reaches nothing.
  ReadyToBoot();
  EXPECT_EQ(smm->Messages().size(), 1u);
  EXPECT_EQ(Messages().size(), 1u);

  // Shutdown closes only the script-lock event and never reads the table.
  fw.debug.Clear();
  fw.ClearCalls();
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(Messages(), std::vector<std::string>{kDestroyLock});
  EXPECT_EQ(CallsOf("CloseEvent"), 1u);
  EXPECT_TRUE(fw.LiveEvents().empty());
  EXPECT_EQ(Record[kRefCount], 1);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
}

TEST_F(S3HandOverTest, ReadyToBootHandsTheTableToSmmOnce) {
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

  EXPECT_EQ(Record()->TableClosed, 1u);
  EXPECT_EQ(Record()->LockNotified, 0u);
  EXPECT_FALSE(fw.pool.Owns(reinterpret_cast<VOID *>(static_cast<uintptr_t>(TableAddress))));

  fw.debug.Clear();
  ReadyToBoot();
  EXPECT_TRUE(Printed(fw).empty());
  EXPECT_EQ(smm.Messages().size(), 1u);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}});
}

TEST_F(S3HandOverTest, TerminatorLandsAtNextFreeOffset) {
  const UINT64 Next = 0x123;
  std::memcpy(Table() + 40, &Next, 8);
  ReadyToBoot();
  ASSERT_EQ(handler.Views().size(), 1u);
  const std::vector<uint8_t> &Seen = handler.Views()[0].Table;
  EXPECT_EQ(Seen[0x123], 0xFF);
  EXPECT_EQ(Seen[0x124], 0xFF);
  EXPECT_EQ(Seen[48], 0);
  EXPECT_EQ(ReadAt<UINT64>(Seen.data(), 40), 0x123u);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, 24}});
}

TEST_F(S3CloseTableTest, EmptyTableGetsItsTerminatorAtOffset48) {
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  ReadyToBoot();
  ASSERT_EQ(handler->Views().size(), 1u);
  const auto &Table = handler->Views()[0].Table;
  ASSERT_EQ(Table.size(), kDefaultBlock);
  EXPECT_EQ(ReadAt<UINT16>(Table.data(), kEntries), 0xFFFFu);
  EXPECT_EQ(Table[kEntries + 2], 0);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
}

TEST_F(S3CloseTableTest, CommunicateBufferMayLieAtAnyAlignment) {
  fw.pcd.SetPi(sim::kS3CommBufferTokenSpaceGuid, kCommBufferToken,
               AddressOf(comm_buffer.data() + 3));
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  const UINT64 RecordAddress = AddressOf(Record());
  ReadyToBoot();
  ASSERT_EQ(handler->Views().size(), 1u);
  EXPECT_EQ(smm->Messages()[0].Buffer, comm_buffer.data() + 3);
  EXPECT_EQ(handler->Views()[0].RecordAddress, RecordAddress);
  EXPECT_EQ(std::vector<uint8_t>(comm_buffer.begin(), comm_buffer.begin() + 3),
            std::vector<uint8_t>(3, 0xCC));
  EXPECT_EQ(std::vector<uint8_t>(comm_buffer.begin() + 43, comm_buffer.end()),
            std::vector<uint8_t>(5, 0xCC));
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
}

// ---- What goes wrong at ready-to-boot ---------------------------------------------------
class CloseFailures : public S3LibTest {
 public:
  void DamageSignature() { Table()[kSignature] = 'X'; }
  void SetNextFreeOffset(UINT64 Offset) { WriteAt<UINT64>(Table(), kNextFreeOffset, Offset); }
  void Remove(const EFI_GUID &Guid) { fw.RemoveProtocol(Guid); }
  void SetCommBufferAddress(UINT64 Address) {
    fw.pcd.SetPi(sim::kS3CommBufferTokenSpaceGuid, kCommBufferToken, Address);
  }
};

struct CloseFailure {
  const char *Name;
  std::function<void(CloseFailures &)> Arrange;  // after the library started
  UINT32 Stop;                                   // 0: none
  std::vector<std::string> Messages;
  bool Terminator;    // 0xFFFF written at offset 48
  bool BufferFilled;  // the 40-byte message written
};

TEST_F(CloseFailures, EachFailureKeepsTheTableAndHandsNothingOver) {
  const CloseFailure Cases[] = {
      {"table check fails",
       [](CloseFailures &T) { T.DamageSignature(); },
       0xA0725,
       {kCallBack, "TarqS3Lib table Signature check fail\n"},
       false,
       false},
      // The terminator would land on the signature: the table is damaged.
      {"NextFreeOffset points into the header",
       [](CloseFailures &T) { T.SetNextFreeOffset(0); },
       0xA0730,
       {kCallBack, "TarqS3Lib table boundary check fail\n"},
       false,
       false},
      {"no communicate buffer",
       [](CloseFailures &T) { T.SetCommBufferAddress(0); },
       0xA0847,
       {kCallBack},
       true,
       false},
      {"no SMM communication protocol",
       [](CloseFailures &T) { T.Remove(gEfiSmmCommunicationProtocolGuid); },
       0xA0861,
       {kCallBack, "TarqS3SaveLib locate SmmCommunicationProtocol fail \n"},
       true,
       true},
  };
  for (const CloseFailure &C : Cases) {
    for (Stops Mode : {Stops::On, Stops::Off}) {
      Reboot();
      ASSERT_EQ(StartLibrary(Mode), EFI_SUCCESS);
      C.Arrange(*this);
      fw.debug.Clear();
      const std::string Name = std::string(C.Name) + (Mode == Stops::On ? ", stops on" : "");

      ReadyToBoot();
      EXPECT_EQ(Messages(), C.Messages) << Name;
      EXPECT_EQ(StopCodes(),
                Mode == Stops::On ? std::vector<UINT32>{C.Stop} : std::vector<UINT32>{})
          << Name;
      EXPECT_TRUE(smm->Messages().empty()) << Name;
      EXPECT_EQ(Record()[kTableClosed], 0) << Name;
      EXPECT_EQ(ReadAt<UINT16>(Table(), kEntries), C.Terminator ? 0xFFFFu : 0u) << Name;
      EXPECT_EQ(comm_buffer[0] == 0xF0, C.BufferFilled) << Name;
      EXPECT_FALSE(fw.EventIsLive(mCloseTableEvent)) << Name;  // closed first, in every case
      ReleaseShared();                                         // the table stays allocated
    }
  }
}

TEST_F(S3HandOverTest, FailureRows) {
  enum Situation { NoTable, BadSignature, NoCommBuffer, NoPiPcdProtocol, NoSmmCommunication };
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
  const std::vector<Case> Cases = {
      {"no table", NoTable, true, {}, {Callback, "mTarqS3LibPrivateData is NULL\n"}, false, false},
      {"check fails",
       BadSignature,
       false,
       {},
       {Callback, "TarqS3Lib table Signature check fail\n"},
       false,
       false},
      {"no buffer, stops off", NoCommBuffer, false, {}, {Callback}, true, false},
      {"no buffer", NoCommBuffer, true, AnsweredStop(0xA0847), {Callback}, true, false},
      {"no PI PCD protocol to name the buffer",
       NoPiPcdProtocol,
       true,
       AnsweredStop(0xA0847),
       {Callback},
       true,
       false},
      {"no SMM communication, stops off",
       NoSmmCommunication,
       false,
       {},
       {Callback, "TarqS3SaveLib locate SmmCommunicationProtocol fail \n"},
       true,
       true},
      {"no SMM communication",
       NoSmmCommunication,
       true,
       AnsweredStop(0xA0861),
       {Callback, "TarqS3SaveLib locate SmmCommunicationProtocol fail \n"},
       true,
       true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();  // runs this fixture's set-up again
    SwitchStops(C.Enabled);
    const UINT64 TableAddress = Record()->TableHeader;
    auto *TableBlock = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(TableAddress));
    switch (C.What) {
      case NoTable:
        Record()->TableHeader = 0;
        break;
      case BadSignature:
        TableBlock[0] = 0;
        break;
      case NoCommBuffer:
        fw.pcd.SetPi(sim::kS3CommBufferTokenSpaceGuid, kCommBufferToken, 0);
        break;
      case NoPiPcdProtocol:
        fw.RemoveProtocol(gEfiPcdProtocolGuid);
        break;
      case NoSmmCommunication:
        fw.RemoveProtocol(GuidFromText(kSmmCommunicationGuid));
        break;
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
    buffer.assign(48, 0xCC);
  }
}

TEST_F(S3CloseTableTest, WithoutARecordOrTableNothingIsClosedOrHandedOver) {
  // No library start-up at all: the callback alone, as the firmware calls it.
  UseFirmwareTables();
  TarqS3SaveCloseTableCallBack(nullptr, nullptr);
  EXPECT_EQ(Messages(), (std::vector<std::string>{kCallBack, "mTarqS3LibPrivateData is NULL\n"}));

  // A record whose table could not be allocated.
  Reboot();
  fw.pool.FailAllocationNumber(2);
  ASSERT_EQ(StartLibrary(), EFI_OUT_OF_RESOURCES);
  fw.debug.Clear();
  ReadyToBoot();
  EXPECT_EQ(Messages(), (std::vector<std::string>{kCallBack, "mTarqS3LibPrivateData is NULL\n"}));
  EXPECT_TRUE(smm->Messages().empty());
  EXPECT_TRUE(StopCodes().empty());
  EXPECT_EQ(Record()[kTableClosed], 0);
  EXPECT_EQ(comm_buffer, std::vector<uint8_t>(48, 0xCC));
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
}

// Called without an event and without a record (the start-up step failed
// before it made one): nothing to close, nothing handed over.
TEST_F(S3StepTest, CloseTableCallbackWithoutRecord) {
  fw.pool.FailAllocationNumber(1);
  EXPECT_EQ(TarqS3SaveLibConstructor(), EFI_OUT_OF_RESOURCES);
  fw.debug.Clear();
  fw.ClearCalls();
  TarqS3SaveCloseTableCallBack(nullptr, nullptr);
  EXPECT_EQ(fw.debug.Texts(), (std::vector<std::string>{"TarqS3SaveCloseTableCallBack\n",
                                                        "mTarqS3LibPrivateData is NULL\n"}));
  EXPECT_EQ(CountCalls(fw, "CloseEvent", ""), 0u);
  EXPECT_TRUE(CallsOf(fw, {"CloseEvent"}).empty());
}

TEST_F(S3CloseTableTest, ClosedTableIsNeverTouchedByADriverThatStartsAfterTheHandOver) {
  // A driver started from a shell or a boot option after ready-to-boot finds
  // the record, whose TableHeader and PCD 1637 still name the freed table. It
  // owns the events when the count is back at 1, else it only attaches.
  for (bool Owner : {true, false}) {
    Reboot();
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    const UINT64 TableAddress = AddressOf(Table());
    ReadyToBoot();
    ASSERT_EQ(Record()[kTableClosed], 1);
    ASSERT_EQ(smm->Messages().size(), 1u);
    if (Owner) {
      EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
    }
    fw.debug.Clear();
    const uint64_t Allocations = fw.pool.AllocationCount();
    const char *Role = Owner ? "owner" : "attacher";

    ASSERT_EQ(StartAnotherInstance(), EFI_SUCCESS) << Role;
    EXPECT_EQ(RefCount(), Owner ? 2u : 3u) << Role;
    EXPECT_EQ(mCloseTableEvent != nullptr, Owner) << Role;
    EXPECT_EQ(Messages(),
              Owner ? std::vector<std::string>{"Create mS3ScriptLockEvent & mCloseTableEvent.\n"}
                    : std::vector<std::string>{})
        << Role;
    EXPECT_EQ(fw.pool.AllocationCount(), Allocations) << Role;  // no new table
    EXPECT_EQ(fw.pcd.Get(1637), TableAddress) << Role;

    // Its check and its ready-to-boot reach nothing. (An attacher has no
    // event: its callback is run as an owner's event would run it.)
    fw.debug.Clear();
    EXPECT_EQ(TarqS3LibTableCheck(), 7u) << Role;
    if (Owner) {
      ReadyToBoot();
      EXPECT_FALSE(fw.EventIsLive(mCloseTableEvent)) << Role;
    } else {
      TarqS3SaveCloseTableCallBack(nullptr, nullptr);
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{kCallBack}) << Role;
    EXPECT_TRUE(StopCodes().empty()) << Role;
    EXPECT_EQ(smm->Messages().size(), 1u) << Role;
    EXPECT_EQ(ReadAt<UINT64>(Record(), kTableHeader), TableAddress) << Role;
    EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS) << Role;
    EXPECT_EQ(RefCount(), Owner ? 1u : 2u) << Role;
    fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
  }
}

TEST_F(S3CloseTableTest, OwnerHandsOverATableThatALaterInstanceMade) {
  // The owner could not make the table; the next instance made it. The owner
  // meets the table first at ready-to-boot, and takes its size from it then.
  fw.pool.FailAllocationNumber(2);
  ASSERT_EQ(StartLibrary(), EFI_OUT_OF_RESOURCES);
  const sim::ImageInstance Owner = sim::ImageInstance::Current();
  ASSERT_EQ(StartAnotherInstance(), EFI_SUCCESS);
  ASSERT_NE(Table(), nullptr);
  const UINT64 TableAddress = AddressOf(Table());
  Owner.Load();
  fw.debug.Clear();

  ReadyToBoot();
  EXPECT_EQ(Messages(), std::vector<std::string>{kCallBack});
  ASSERT_EQ(handler->Views().size(), 1u);
  EXPECT_EQ(ReadAt<UINT16>(handler->Views()[0].Table.data(), kEntries), 0xFFFFu);
  EXPECT_EQ(Record()[kTableClosed], 1);
  EXPECT_EQ(fw.pool.Find(AtAddress(TableAddress)), nullptr);
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, kRecordSize}});
}

TEST_F(S3CloseTableTest, HandOverUsesTheTableThatPassedTheCheck) {
  // The signature check fails and stops; the debug agent that takes over
  // puts the signature right and points the record at another block. The
  // table that passed the check is the one terminated and freed; the other
  // block, which the record names to SMM from then on, is not touched.
  ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
  uint8_t *const Table = this->Table();
  VOID *Other = nullptr;
  ASSERT_EQ(fw.BootServices()->AllocatePool(EfiRuntimeServicesData, 64, &Other), EFI_SUCCESS);
  std::memset(Other, 0x77, 64);
  WriteAt<UINT64>(Other, kNextFreeOffset, 48);
  const std::vector<uint8_t> OtherBefore(static_cast<uint8_t *>(Other),
                                         static_cast<uint8_t *>(Other) + 64);
  Table[kSignature] = 'X';
  uint8_t *const Shared = Record();
  machine.DebugAgentAction = [&] {
    Table[kSignature] = 'T';
    WriteAt<UINT64>(Shared, kTableHeader, AddressOf(Other));
  };

  ReadyToBoot();
  machine.DebugAgentAction = nullptr;
  EXPECT_EQ(StopCodes(), std::vector<UINT32>{0xA0725});
  EXPECT_EQ(smm->Messages().size(), 1u);
  EXPECT_EQ(Shared[kTableClosed], 1);
  EXPECT_EQ(fw.pool.Find(Table), nullptr);
  ASSERT_TRUE(fw.pool.Owns(Other));
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(Other), static_cast<uint8_t *>(Other) + 64),
            OtherBefore);
  fw.pool.ExpectHeldAndRelease(
      {{EfiRuntimeServicesData, kRecordSize}, {EfiRuntimeServicesData, 64}});
}

TEST_F(S3CloseTableTest, ShutdownClosesBothEventsAndGoesOnWhenClosingFails) {
  struct Case {
    int Failing;  // CloseEvent calls answering an error
    std::vector<UINT32> Stops;
  };
  for (const Case &C : {Case{0, {}}, Case{1, {0xA1001}}, Case{2, {0xA1001, 0xA1007}}}) {
    Reboot();
    ASSERT_EQ(StartLibrary(), EFI_SUCCESS);
    fw.debug.Clear();
    fw.ClearCalls();
    if (C.Failing != 0) {
      fw.ForceStatus(sim::Service::CloseEvent, EFI_INVALID_PARAMETER, C.Failing);
    }
    const EFI_EVENT Lock = mS3ScriptLockEvent, Close = mCloseTableEvent;
    EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kDestroyLock, kDestroyClose}));
    EXPECT_EQ(StopCodes(), C.Stops) << C.Failing;
    EXPECT_EQ(RefCount(), 1u) << C.Failing;
    // Script-lock first, then close-table.
    std::vector<std::string> Closed;
    for (const auto &Call : fw.Calls()) {
      if (Call.Name == "CloseEvent") {
        Closed.push_back(Call.Detail);
      }
    }
    char Text[2][32];
    std::snprintf(Text[0], sizeof(Text[0]), "%p", Lock);
    std::snprintf(Text[1], sizeof(Text[1]), "%p", Close);
    EXPECT_EQ(Closed, (std::vector<std::string>{Text[0], Text[1]}));
    ReleaseShared();
  }
}

TEST_F(S3CloseTableTest, ShutdownWithStopsOffPrintsAndCountsOnly) {
  ASSERT_EQ(StartLibrary(Stops::Off), EFI_SUCCESS);
  fw.debug.Clear();
  fw.ForceStatus(sim::Service::CloseEvent, EFI_INVALID_PARAMETER, 2);
  EXPECT_EQ(TarqS3SaveLibDestructor(), EFI_SUCCESS);
  EXPECT_EQ(Messages(), (std::vector<std::string>{kDestroyLock, kDestroyClose}));
  EXPECT_TRUE(machine.PortWrites().empty());
  EXPECT_EQ(RefCount(), 1u);
  ReleaseShared();
}

}  // namespace
