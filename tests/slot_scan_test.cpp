// Step 9: the scan of a root bridge's subtree, the remembered display device
// with its associated records, and the marks on devices outside the board's
// twelve slots.
#include <deque>
#include <string>
#include <vector>

#include "boardinit/board_pci_init.h"
#include "sim/board_protocols.h"
#include "sim/device_path_bytes.h"
#include "sim/driver_test.h"

namespace {

using sim::HostBlock;
using sim::HostRecord;

constexpr uint8_t kBridgeClass = 6, kNetworkClass = 2, kDisplayClass = 3;

dp::Bytes PciRootNode(uint32_t Uid) {
  return dp::Node(2, 1, dp::Cat({dp::Le(0x0A0341D0, 4), dp::Le(Uid, 4)}));
}
dp::Bytes PciNode(uint8_t Device, uint8_t Function) { return dp::Node(1, 1, {Function, Device}); }

class SlotScanTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
    notify.Install(fw);
    Root.Kind(RecordKindRootBridge).At(0x40, 0, 0).Class(kBridgeClass, 0);
  }

  // A record below Parent at bus:device.function with the given class, whose
  // device path is the root bridge's PciRoot(RootUid) followed by Nodes.
  HostRecord &Add(HostRecord &Parent, uint8_t Bus, uint8_t Device, uint8_t Function,
                  uint8_t BaseClass, std::vector<dp::Bytes> PciNodes = {}, uint32_t RootUid = 9) {
    HostRecord &Record = records.emplace_back();
    Record.Kind(0).At(Bus, Device, Function).Ids(0x1234, 0x5678).Class(BaseClass, 0);
    std::vector<dp::Bytes> Nodes = {PciRootNode(RootUid)};
    Nodes.insert(Nodes.end(), PciNodes.begin(), PciNodes.end());
    dp::Bytes Path;
    for (const auto &Node : Nodes) {
      Path.insert(Path.end(), Node.begin(), Node.end());
    }
    Path.insert(Path.end(), dp::EndEntire.begin(), dp::EndEntire.end());
    Record.Path(Path);
    Parent.AddChild(Record);
    return Record;
  }
  HostRecord &AddBridge(HostRecord &Parent, uint8_t Bus, uint8_t Device, uint8_t BaseClass = kBridgeClass) {
    HostRecord &Bridge = Add(Parent, Bus, Device, 0, BaseClass);
    Bridge.Kind(RecordKindBridge);
    return Bridge;
  }

  EFI_STATUS Scan(HostRecord *Record, int32_t Step = 9) {
    HostBlock Block(Step, Record);
    Block.Marked(&Marked);
    UINTN FunctionNumber = 0;
    return BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }

  HostRecord Root;
  std::deque<HostRecord> records;
  sim::ScanNotify notify;
  uint8_t Marked = 0;
};

// ---- The walk ---------------------------------------------------------------------------------

TEST_F(SlotScanTest, VisitsPostOrderSiblingsInOrderWithoutTheRoot) {
  // Every record here gets marked, so the marks present at each notification
  // (made at the start of a visit) tell the order of the second pass.
  HostRecord &Bridge = AddBridge(Root, 0x41, 1, /*BaseClass=*/8);
  HostRecord &D1 = Add(Bridge, 0x42, 0, 0, kNetworkClass);
  HostRecord &D2 = Add(Bridge, 0x42, 0, 1, kNetworkClass);
  HostRecord &D3 = Add(Root, 0x41, 2, 0, kNetworkClass);
  const std::vector<HostRecord *> All = {&D1, &D2, &Bridge, &D3};
  std::vector<std::string> Seen;
  notify.OnNotify = [&] {
    std::string Marks;
    for (HostRecord *Record : All) {
      Marks += Record->SlotMark() ? '1' : '0';
    }
    Seen.push_back(Marks);
  };

  EXPECT_EQ(Scan(&Root), EFI_UNSUPPORTED);
  EXPECT_EQ(Seen, (std::vector<std::string>{"0000", "1000", "1100", "1110"}));
  EXPECT_EQ(Root.SlotMark(), 0);
  EXPECT_EQ(Marked, 1);
}

TEST_F(SlotScanTest, ADeviceBelowTheRootScansTheWholeTree) {
  HostRecord &Bridge = AddBridge(Root, 0x41, 1);
  HostRecord &Deep = Add(Bridge, 0x42, 0, 0, kNetworkClass);
  HostRecord &Other = Add(Root, 0x41, 2, 0, kNetworkClass);
  EXPECT_EQ(Scan(&Deep), EFI_UNSUPPORTED);
  EXPECT_EQ(Deep.SlotMark(), 1);
  EXPECT_EQ(Other.SlotMark(), 1);
  EXPECT_EQ(notify.Calls(), 3u);  // every visited record, bridges included
}

TEST_F(SlotScanTest, SkipsEmptyChildEntriesAndRecordsWithoutARootBridge) {
  HostRecord &Device = Add(Root, 0x41, 2, 0, kNetworkClass);
  // A hole in the children array is passed over.
  PciDeviceRecord *Holes[] = {nullptr, Device.get(), nullptr};
  Root.bytes().Put<uint64_t>(sim::layout::kChildCount, 3);
  Root.bytes().Put<void *>(sim::layout::kChildren, Holes);
  EXPECT_EQ(Scan(&Root), EFI_UNSUPPORTED);
  EXPECT_EQ(Device.SlotMark(), 1);

  // A record whose parent chain ends without a root bridge: nothing walked.
  HostRecord Orphan, Stray;
  Orphan.Kind(RecordKindBridge).At(0x50, 0, 0);
  Orphan.AddChild(Stray);
  Stray.At(0x51, 0, 0).Class(kNetworkClass, 0);
  const size_t Before = notify.Calls();
  EXPECT_EQ(Scan(&Stray), EFI_UNSUPPORTED);
  EXPECT_EQ(notify.Calls(), Before);
  EXPECT_EQ(Stray.SlotMark(), 0);
}

TEST_F(SlotScanTest, OtherStepsAndMalformedCallsWalkNothing) {
  Add(Root, 0x41, 2, 0, kNetworkClass);
  for (int32_t Step : {0, 1, 8, 10, 16, -1}) {
    EXPECT_EQ(Scan(&Root, Step), EFI_UNSUPPORTED) << Step;
  }
  EXPECT_EQ(Scan(&Root, 17), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Scan(nullptr), EFI_UNSUPPORTED);
  HostBlock Wrong(9, &Root);
  Wrong.Signature(0x1122334455667788ULL);
  UINTN FunctionNumber = 0;
  EXPECT_EQ(BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, Wrong.get()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(notify.Calls(), 0u);
  EXPECT_EQ(Marked, 0);
}

// ---- Marking rules ------------------------------------------------------------------------------

TEST_F(SlotScanTest, MarkingRulesAndTheirPrecedence) {
  // The remembered display device: chosen at step 1 as 0x41:0.0.
  fw.pcd.Set(1610, 0x04100000);
  HostRecord &Chosen = Add(Root, 0x41, 0, 0, kDisplayClass);

  struct Case {
    const char *What;
    uint8_t Bus, BaseClass;
    uint64_t Attributes1;
    std::vector<dp::Bytes> Path;
    uint32_t RootUid;
    bool Marked;
  };
  const std::vector<Case> Cases = {
      {"network device outside the slots", 0x45, kNetworkClass, 0, {PciNode(3, 0)}, 9, true},
      {"the same on bus 0", 0x00, kNetworkClass, 0, {PciNode(3, 1)}, 9, false},
      {"a bridge", 0x46, kBridgeClass, 0, {PciNode(3, 2)}, 9, false},
      {"an embedded device", 0x47, kNetworkClass, 0x2000, {PciNode(3, 3)}, 9, false},
      {"other attribute bits", 0x47, kNetworkClass, 0x4000, {PciNode(3, 4)}, 9, true},
      {"another display device on bus 0", 0x00, kDisplayClass, 0, {PciNode(4, 0)}, 9, true},
      {"another embedded display device", 0x48, kDisplayClass, 0x2000, {PciNode(4, 1)}, 9, true},
      {"a device in a board slot", 0x49, kNetworkClass, 0,
       {PciNode(7, 2), PciNode(0, 1)}, 2, false},
      {"a display device in a board slot", 0x49, kDisplayClass, 0,
       {PciNode(7, 1), PciNode(0, 0)}, 5, false},
      {"one node short of a slot", 0x49, kNetworkClass, 0, {PciNode(7, 2)}, 2, true},
  };
  std::vector<HostRecord *> Made;
  for (const Case &C : Cases) {
    HostRecord &Record = Add(Root, C.Bus, 5, 0, C.BaseClass, C.Path, C.RootUid);
    Record.Attributes(0, C.Attributes1);
    Made.push_back(&Record);
  }

  EXPECT_EQ(Scan(&Root), EFI_UNSUPPORTED);
  EXPECT_EQ(Chosen.SlotMark(), 0) << "the remembered display device";
  for (size_t Index = 0; Index < Cases.size(); ++Index) {
    EXPECT_EQ(Made[Index]->SlotMark(), Cases[Index].Marked ? 1 : 0) << Cases[Index].What;
  }
  EXPECT_EQ(Marked, 1);
}

TEST_F(SlotScanTest, EveryBoardSlotKeepsItsDeviceUnmarked) {
  struct Slot {
    uint32_t Root;
    std::vector<dp::Bytes> Nodes;
  };
  const std::vector<Slot> Slots = {
      {0, {PciNode(7, 1), PciNode(0, 0)}},
      {2, {PciNode(7, 1), PciNode(0, 0)}},
      {2, {PciNode(7, 2), PciNode(0, 0)}},
      {2, {PciNode(7, 2), PciNode(0, 1)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0, 0), PciNode(0, 0)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0xB, 0), PciNode(0, 0)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0xC, 0), PciNode(0, 0)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0xD, 0), PciNode(0, 0)}},
      {5, {PciNode(7, 1), PciNode(0, 0)}},
      {7, {PciNode(7, 1), PciNode(0, 0)}},
      {7, {PciNode(7, 2), PciNode(0, 0)}},
      {7, {PciNode(7, 2), PciNode(0, 1)}},
  };
  std::vector<HostRecord *> InSlot, NextRoot;
  for (const Slot &S : Slots) {
    InSlot.push_back(&Add(Root, 0x50, 1, 0, kNetworkClass, S.Nodes, S.Root));
    NextRoot.push_back(&Add(Root, 0x50, 1, 1, kNetworkClass, S.Nodes, S.Root + 1));
  }
  // Near misses: the last function, and a slot path with one more node.
  HostRecord &OtherFunction =
      Add(Root, 0x50, 2, 0, kNetworkClass, {PciNode(7, 1), PciNode(0, 2)}, 0);
  HostRecord &Longer =
      Add(Root, 0x50, 2, 1, kNetworkClass, {PciNode(7, 1), PciNode(0, 0), PciNode(0, 0)}, 0);

  Scan(&Root);
  for (size_t Index = 0; Index < Slots.size(); ++Index) {
    EXPECT_EQ(InSlot[Index]->SlotMark(), 0) << "slot " << Index + 1;
    EXPECT_EQ(NextRoot[Index]->SlotMark(), 1) << "slot " << Index + 1 << " on another root";
  }
  EXPECT_EQ(OtherFunction.SlotMark(), 1);
  EXPECT_EQ(Longer.SlotMark(), 1);
}

TEST_F(SlotScanTest, ConvertedSlotPathsGoBackToThePool) {
  Add(Root, 0x41, 2, 0, kNetworkClass);
  Add(Root, 0x41, 3, 0, kNetworkClass);
  const uint64_t Allocations = fw.pool.AllocationCount();
  Scan(&Root);
  EXPECT_GT(fw.pool.AllocationCount(), Allocations);
  EXPECT_EQ(fw.pool.Outstanding(), 0u);
}

TEST_F(SlotScanTest, WithoutPoolEveryDeviceWithAPathIsOutsideTheSlots) {
  // No slot path can be made: a device path never equals a missing one, while
  // a record without a path equals it.
  HostRecord &WithPath = Add(Root, 0x41, 2, 0, kNetworkClass, {PciNode(7, 1), PciNode(0, 0)}, 0);
  HostRecord &WithoutPath = Add(Root, 0x41, 3, 0, kNetworkClass);
  WithoutPath.bytes().Put<void *>(sim::layout::kDevicePath, nullptr);
  fw.pool.FailAllAllocations(true);
  Scan(&Root);
  fw.pool.FailAllAllocations(false);
  EXPECT_EQ(WithPath.SlotMark(), 1);
  EXPECT_EQ(WithoutPath.SlotMark(), 0);
}

// ---- The remembered display device -----------------------------------------------------------------

TEST_F(SlotScanTest, RemembersTheDisplayDeviceChosenAtStepOne) {
  // PCD 1610 carries the location with bit 0 from the platform flags.
  fw.pcd.Set(1610, 0x00400001);
  HostRecord &Earlier = Add(Root, 0x03, 0, 0, kDisplayClass);
  HostRecord &Chosen = Add(Root, 0x04, 0, 0, kDisplayClass);
  HostRecord &Later = Add(Root, 0x05, 0, 0, kDisplayClass);
  Scan(&Root);
  EXPECT_EQ(Earlier.SlotMark(), 1);
  EXPECT_EQ(Chosen.SlotMark(), 0);
  EXPECT_EQ(Later.SlotMark(), 1);
}

TEST_F(SlotScanTest, WithoutAChoiceTheFirstDisplayDeviceMetIsRemembered) {
  HostRecord &Bridge = AddBridge(Root, 0x41, 1);
  HostRecord &Deep = Add(Bridge, 0x42, 0, 0, kDisplayClass);  // visited first
  HostRecord &Shallow = Add(Root, 0x41, 2, 0, kDisplayClass);
  Scan(&Root);
  EXPECT_EQ(Deep.SlotMark(), 0);
  EXPECT_EQ(Shallow.SlotMark(), 1);
}

TEST_F(SlotScanTest, TheRememberedDeviceHoldsForLaterScans) {
  HostRecord &First = Add(Root, 0x41, 0, 0, kDisplayClass);
  Scan(&Root);
  HostRecord OtherRoot;
  OtherRoot.Kind(RecordKindRootBridge).At(0x80, 0, 0);
  HostRecord &Second = Add(OtherRoot, 0x81, 0, 0, kDisplayClass);
  Scan(&OtherRoot);
  EXPECT_EQ(First.SlotMark(), 0);
  EXPECT_EQ(Second.SlotMark(), 1);
}

TEST_F(SlotScanTest, ADisplayDeviceAtLocationZeroIsRememberedOnce) {
  HostRecord &AtZero = Add(Root, 0x00, 0, 0, kDisplayClass);
  HostRecord &Other = Add(Root, 0x41, 0, 0, kDisplayClass);
  Scan(&Root);
  Scan(&Root);
  EXPECT_EQ(AtZero.SlotMark(), 0);
  EXPECT_EQ(Other.SlotMark(), 1);
}

TEST_F(SlotScanTest, AssociatedRecordsOfTheDisplayDeviceStayUnmarked) {
  struct Case {
    size_t Associated;  // records associated with the display device
    size_t Kept;        // of which the scan keeps copies
  };
  for (const Case &C : {Case{2, 2}, Case{4, 4}, Case{6, 4}}) {
    Reboot();
    HostRecord Top;
    Top.Kind(RecordKindRootBridge).At(0x40, 0, 0);
    std::deque<HostRecord> Associated;
    std::vector<HostRecord *> AssociatedList;
    for (size_t Index = 0; Index < C.Associated; ++Index) {
      // The host's associated records need only their first 968 bytes.
      HostRecord &Copy = Associated.emplace_back(sim::layout::kAssociatedRecordSize);
      Copy.At(0x41, 0, static_cast<uint8_t>(1 + Index)).Ids(0x1002, 0xAB00);
      AssociatedList.push_back(&Copy);
    }
    HostRecord &Display = Add(Top, 0x41, 0, 0, kDisplayClass);
    Display.Associated(AssociatedList);
    std::vector<HostRecord *> Twins;
    for (size_t Index = 0; Index < C.Associated; ++Index) {
      HostRecord &Twin = Add(Top, 0x41, 0, static_cast<uint8_t>(1 + Index), 4);
      Twin.Ids(0x1002, 0xAB00).Class(4, 3);  // an audio function of the card
      Twins.push_back(&Twin);
    }
    HostRecord &OtherIds = Add(Top, 0x41, 0, 1, 4);
    OtherIds.Ids(0x1002, 0xAB01).Class(4, 3);

    Scan(&Top);
    for (size_t Index = 0; Index < C.Associated; ++Index) {
      EXPECT_EQ(Twins[Index]->SlotMark(), Index < C.Kept ? 0 : 1)
          << C.Associated << " associated, twin " << Index;
    }
    EXPECT_EQ(OtherIds.SlotMark(), 1);
    EXPECT_EQ(Display.SlotMark(), 0);
    records.clear();
  }
}

TEST_F(SlotScanTest, NotificationEveryVisitAndNoneWithoutTheProtocol) {
  Add(Root, 0x00, 2, 0, kNetworkClass);
  Add(Root, 0x41, 3, 0, kNetworkClass);
  Scan(&Root);
  EXPECT_EQ(notify.Calls(), 2u);

  fw.RemoveProtocol(sim::ScanNotify::Guid());
  Scan(&Root);
  EXPECT_EQ(notify.Calls(), 2u);
}

}  // namespace
