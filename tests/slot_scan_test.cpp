// Step 9: the scan of a root bridge's subtree, the remembered display device
// with its associated records, and the marks on devices outside the board's
// twelve slots.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boardinit/board_hooks.h"
#include "devicepath/device_path.h"
#include "sim/board_protocols.h"
#include "sim/device_path_bytes.h"
#include "sim/driver_test.h"
#include "sim/observed.h"

namespace {

using sim::CountCalls;
using sim::HostBlock;
using sim::HostRecord;
namespace layout = sim::layout;

constexpr uint8_t kBridgeClass = 6, kNetworkClass = 2, kDisplayClass = 3;

using dp::PciNode;

using dp::BoardSlot;
using dp::BoardSlotPath;
using dp::BoardSlots;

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
    Record.Path(dp::PciPath(RootUid, PciNodes));
    Parent.AddChild(Record);
    return Record;
  }
  HostRecord &AddBridge(HostRecord &Parent, uint8_t Bus, uint8_t Device,
                        uint8_t BaseClass = kBridgeClass) {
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
  UINTN FunctionNumber = 0;
  for (uint64_t Signature : {0x1122334455667788ULL, 0ULL}) {
    Wrong.Signature(Signature);
    EXPECT_EQ(BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, Wrong.get()),
              EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(notify.Calls(), 0u);
  EXPECT_EQ(Marked, 0);
}

// ---- A damaged tree ---------------------------------------------------------------------------

// Host trees that no PCI hierarchy can form: each call ends, the root bridge
// is never visited, and what the walk reached before the damage is decided as
// in a sound tree. (The first case is the largest sound one: as many child
// entries as a hierarchy has records, all taken.)
TEST_F(SlotScanTest, ADamagedTreeIsWalkedUpToTheDamage) {
  using Outcome =
      std::pair<std::vector<HostRecord *>, std::vector<HostRecord *>>;  // marked, unmarked
  struct Case {
    const char *What;
    std::function<Outcome(HostRecord &Top)> Build;  // below the root bridge Top
  };
  std::deque<std::vector<void *>> ChildArrays;
  // Top's children: Entries entries, all empty but the last, a device.
  auto WideTree = [this, &ChildArrays](HostRecord &Top, size_t Entries) -> HostRecord & {
    HostRecord &Last = Add(Top, 0x41, 1, 0, kNetworkClass);
    std::vector<void *> &Children = ChildArrays.emplace_back(Entries, nullptr);
    Children.back() = Last.bytes().data();
    Top.bytes().Put<uint64_t>(layout::kChildCount, Entries);
    Top.bytes().Put<void *>(layout::kChildren, Children.data());
    return Last;
  };
  const Case Cases[] = {
      {"65,536 child entries, the last a device",
       [&](HostRecord &Top) {
         return Outcome{{&WideTree(Top, 65536)}, {}};
       }},
      {"65,537 child entries, the last a device",
       [&](HostRecord &Top) {
         return Outcome{{}, {&WideTree(Top, 65537)}};
       }},
      {"a bridge with a child count but no children array",
       [this](HostRecord &Top) {
         HostRecord &Before = Add(Top, 0x41, 1, 0, kNetworkClass);
         HostRecord &Bridge = AddBridge(Top, 0x41, 2);
         Bridge.bytes().Put<uint64_t>(layout::kChildCount, 4);
         Bridge.bytes().Put<void *>(layout::kChildren, nullptr);
         HostRecord &After = Add(Top, 0x41, 3, 0, kNetworkClass);
         return Outcome{{&Before, &After}, {}};
       }},
      {"a bridge that lists itself among its children",
       [this](HostRecord &Top) {
         HostRecord &Before = Add(Top, 0x41, 1, 0, kNetworkClass);
         HostRecord &Bridge = AddBridge(Top, 0x41, 2);
         HostRecord &Below = Add(Bridge, 0x42, 0, 0, kNetworkClass);
         Bridge.ListChild(Bridge);
         HostRecord &After = Add(Top, 0x41, 3, 0, kNetworkClass);  // beyond the damage
         return Outcome{{&Before, &Below}, {&After}};
       }},
      {"two bridges that list each other",
       [this](HostRecord &Top) {
         HostRecord &Upper = AddBridge(Top, 0x41, 2);
         HostRecord &Lower = AddBridge(Upper, 0x42, 0);
         HostRecord &Below = Add(Lower, 0x43, 0, 0, kNetworkClass);
         Lower.ListChild(Upper);
         return Outcome{{&Below}, {}};
       }},
      {"a root bridge listed below itself",
       [this](HostRecord &Top) {
         Top.At(0x41, 0, 0).Class(kNetworkClass, 0);  // markable, were it visited
         HostRecord &Device = Add(Top, 0x41, 1, 0, kNetworkClass);
         Top.ListChild(Top);
         AddBridge(Top, 0x41, 2).ListChild(Top);
         return Outcome{{&Device}, {&Top}};
       }},
      {"a bridge that lists the next one twice, forty levels down",
       [this](HostRecord &Top) {
         // 2^40 ways down: the walk takes no more child entries than a
         // hierarchy has records.
         HostRecord *Level = &AddBridge(Top, 0x41, 2);
         for (int Depth = 0; Depth < 40; ++Depth) {
           HostRecord &Next = AddBridge(*Level, 0x42, 0);
           Level->ListChild(Next);
           Level = &Next;
         }
         return Outcome{{&Add(*Level, 0x43, 0, 0, kNetworkClass)}, {}};
       }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    HostRecord Top;
    Top.Kind(RecordKindRootBridge).At(0x40, 0, 0).Class(kBridgeClass, 0);
    const auto [Marks, NoMarks] = C.Build(Top);
    const size_t Before = notify.Calls();
    EXPECT_EQ(Scan(&Top), EFI_UNSUPPORTED);
    for (HostRecord *Record : Marks) {
      EXPECT_EQ(Record->SlotMark(), 1);
    }
    for (HostRecord *Record : NoMarks) {
      EXPECT_EQ(Record->SlotMark(), 0);
    }
    EXPECT_LE(notify.Calls() - Before, 65536u) << "the visits of one pass";
    records.clear();
  }
}

// A chain of bridges as deep as bus numbers allow (a device 256 levels below
// its root bridge) is walked, and the device finds its root bridge; one level
// more is a damaged tree: its walk stops above the extra level, and from the
// bottom device no root bridge is within reach.
TEST_F(SlotScanTest, TheWalkAndTheParentChainEndAtTheDepthOfAHierarchy) {
  for (const size_t Levels : {256, 257}) {
    SCOPED_TRACE(std::to_string(Levels) + " levels");
    HostRecord Top;
    Top.Kind(RecordKindRootBridge).At(0x40, 0, 0).Class(kBridgeClass, 0);
    HostRecord *Above = &Top;
    for (size_t Level = 1; Level < Levels; ++Level) {
      Above = &AddBridge(*Above, 0x41, 0);
    }
    HostRecord &Bottom = Add(*Above, 0x42, 0, 0, kNetworkClass);
    const bool Sound = Levels == 256;

    const size_t Before = notify.Calls();
    Scan(&Bottom);
    EXPECT_EQ(notify.Calls() - Before, Sound ? Levels : 0) << "from the bottom device";
    Scan(&Top);
    EXPECT_EQ(notify.Calls() - Before, Sound ? 2 * Levels : 0) << "from the root bridge";
    EXPECT_EQ(Bottom.SlotMark(), Sound ? 1 : 0);
    records.clear();
  }
}

// A parent chain that loops without reaching a root bridge: nothing walked.
TEST_F(SlotScanTest, AParentChainThatLoopsHasNoRootBridge) {
  HostRecord Upper, Lower, Device;
  Upper.Kind(RecordKindBridge).At(0x50, 0, 0).Class(kBridgeClass, 0);
  Lower.Kind(RecordKindBridge).At(0x51, 0, 0).Class(kBridgeClass, 0);
  Device.At(0x52, 0, 0).Class(kNetworkClass, 0);
  Upper.AddChild(Lower);
  Lower.AddChild(Device);
  struct Loop {
    const char *What;
    HostRecord *UpperParent, *LowerParent;
  };
  for (const Loop &L : {Loop{"a bridge that is its own parent", nullptr, &Lower},
                        Loop{"two bridges that are each other's parent", &Lower, &Upper}}) {
    SCOPED_TRACE(L.What);
    Upper.Parent(L.UpperParent);
    Lower.Parent(L.LowerParent);
    EXPECT_EQ(Scan(&Device), EFI_UNSUPPORTED);
    EXPECT_EQ(Scan(&Lower), EFI_UNSUPPORTED);
  }
  EXPECT_EQ(notify.Calls(), 0u);
  EXPECT_EQ(Device.SlotMark(), 0);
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
    uint8_t SubClass = 0;
    uint64_t Attributes0 = 0;
    bool NoPath = false;
  };
  const std::vector<Case> Cases = {
      {"network device outside the slots", 0x45, kNetworkClass, 0, {PciNode(3, 0)}, 9, true},
      {"the same on bus 0", 0x00, kNetworkClass, 0, {PciNode(3, 1)}, 9, false},
      {"a bridge", 0x46, kBridgeClass, 0, {PciNode(3, 2)}, 9, false},
      {"an embedded device", 0x47, kNetworkClass, 0x2000, {PciNode(3, 3)}, 9, false},
      {"other attribute bits", 0x47, kNetworkClass, 0x4000, {PciNode(3, 4)}, 9, true},
      {"another display device on bus 0", 0x00, kDisplayClass, 0, {PciNode(4, 0)}, 9, true},
      {"another embedded display device", 0x48, kDisplayClass, 0x2000, {PciNode(4, 1)}, 9, true},
      {"a device in a board slot",
       0x49,
       kNetworkClass,
       0,
       {PciNode(7, 2), PciNode(0, 1)},
       2,
       false},
      {"a display device in a board slot",
       0x49,
       kDisplayClass,
       0,
       {PciNode(7, 1), PciNode(0, 0)},
       5,
       false},
      {"one node short of a slot", 0x49, kNetworkClass, 0, {PciNode(7, 2)}, 2, true},
      {"a bridge of another sub-class, without a path",
       0x4A,
       kBridgeClass,
       0,
       {},
       9,
       false,
       0x80,
       0,
       true},
      {"embedded in the other attribute word only",
       0x4A,
       kNetworkClass,
       0,
       {PciNode(1, 0)},
       4,
       true,
       0,
       0x2000},
      {"every other attribute bit",
       0x4A,
       kNetworkClass,
       0xFFFFFFFF00004000,
       {PciNode(1, 0)},
       4,
       true,
       0,
       ~UINT64{0}},
      {"slot 4's neighbour", 0x4A, kNetworkClass, 0, {PciNode(7, 2), PciNode(0, 2)}, 2, true},
      {"slot 1 below another root bridge",
       0x4A,
       kNetworkClass,
       0,
       {PciNode(7, 1), PciNode(0, 0)},
       1,
       true},
      {"no device path", 0x4A, kNetworkClass, 0, {}, 9, true, 0, 0, true},
  };
  std::vector<HostRecord *> Made;
  for (const Case &C : Cases) {
    HostRecord &Record = Add(Root, C.Bus, 5, 0, C.BaseClass, C.Path, C.RootUid);
    Record.Class(C.BaseClass, C.SubClass).Attributes(C.Attributes0, C.Attributes1);
    if (C.NoPath) {
      Record.bytes().Put<void *>(layout::kDevicePath, nullptr);
    }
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
  const std::vector<BoardSlot> &Slots = BoardSlots();
  std::vector<HostRecord *> InSlot, NextRoot;
  for (const BoardSlot &S : Slots) {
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

  // The first visit that compares converts all twelve texts, also after a
  // match: a device in the first slot costs the scan as many allocations as
  // one in none.
  uint64_t Allocations[2];
  for (int Inside = 0; Inside < 2; ++Inside) {
    Reboot();
    HostRecord Top;
    Top.Kind(RecordKindRootBridge).At(0x40, 0, 0).Class(kBridgeClass, 0);
    HostRecord &Only = Inside
                           ? Add(Top, 0x41, 0, 0, kNetworkClass, Slots[0].Nodes, Slots[0].Root)
                           : Add(Top, 0x41, 0, 0, kNetworkClass, {PciNode(7, 1), PciNode(0, 0)}, 6);
    Scan(&Top);
    EXPECT_EQ(Only.SlotMark(), Inside ? 0 : 1);
    Allocations[Inside] = fw.pool.AllocationCount();
    records.clear();
  }
  EXPECT_GE(Allocations[0], 12u);
  EXPECT_EQ(Allocations[0], Allocations[1]);
}

// The slot texts are converted by the first visit that compares a device
// with them, and the paths kept: that call gives every block back, no later
// call of this or another root bridge takes one, and the kept paths still
// tell slots from near misses.
TEST_F(SlotScanTest, SlotPathsAreMadeOnceAndKept) {
  HostRecord &Outside = Add(Root, 0x41, 2, 0, kNetworkClass);
  Scan(&Root);
  const uint64_t Allocations = fw.pool.AllocationCount();
  EXPECT_GT(Allocations, 0u);
  EXPECT_EQ(fw.pool.Outstanding(), 0u);

  HostRecord OtherRoot;
  OtherRoot.Kind(RecordKindRootBridge).At(0x80, 0, 0);
  HostRecord &InSlot = Add(OtherRoot, 0x81, 0, 0, kNetworkClass, {PciNode(7, 1), PciNode(0, 0)}, 5);
  HostRecord &NearMiss =
      Add(OtherRoot, 0x81, 0, 1, kNetworkClass, {PciNode(7, 1), PciNode(0, 1)}, 5);
  Scan(&Root);
  Scan(&OtherRoot);
  EXPECT_EQ(fw.pool.AllocationCount(), Allocations);
  EXPECT_EQ(Outside.SlotMark(), 1);
  EXPECT_EQ(InSlot.SlotMark(), 0);
  EXPECT_EQ(NearMiss.SlotMark(), 1);
}

// A board slot can only keep a device unmarked that the other rules would
// mark: records those rules keep unmarked are never compared, so a tree of
// them alone needs no slot path.
TEST_F(SlotScanTest, OnlyDevicesTheOtherRulesWouldMarkAreComparedWithTheSlots) {
  HostRecord &Display = Add(Root, 0x41, 0, 0, kDisplayClass);  // remembered
  HostRecord Audio;
  Audio.At(0x41, 0, 1).Ids(0x1234, 0x5678);
  Display.Associated({&Audio});
  Add(Root, 0x41, 0, 1, 4).Class(4, 3);  // the display device's associated audio function
  Add(Root, 0x00, 3, 0, kNetworkClass);
  Add(Root, 0x41, 4, 0, kBridgeClass);
  Add(Root, 0x41, 5, 0, kNetworkClass).Attributes(0, 0x2000);
  Scan(&Root);
  EXPECT_EQ(Marked, 0);
  EXPECT_EQ(fw.pool.AllocationCount(), 0u);

  Add(Root, 0x41, 6, 0, kNetworkClass);
  Scan(&Root);
  EXPECT_EQ(Marked, 1);
  EXPECT_GT(fw.pool.AllocationCount(), 0u);
}

// While a slot path cannot be made (no pool), no device is marked: one in
// that slot cannot be told from one outside it, and a mark is never taken
// back. With the pool back, the next call makes the paths and marks as ever.
TEST_F(SlotScanTest, WhileTheSlotPathsCannotBeMadeNothingIsMarked) {
  HostRecord &InSlot = Add(Root, 0x41, 2, 0, kNetworkClass, {PciNode(7, 1), PciNode(0, 0)}, 0);
  HostRecord &Outside = Add(Root, 0x41, 3, 0, kNetworkClass);
  HostRecord &WithoutPath = Add(Root, 0x41, 4, 0, kNetworkClass);
  WithoutPath.bytes().Put<void *>(sim::layout::kDevicePath, nullptr);
  fw.pool.FailAllAllocations(true);
  Scan(&Root);
  fw.pool.FailAllAllocations(false);
  EXPECT_EQ(InSlot.SlotMark(), 0);
  EXPECT_EQ(Outside.SlotMark(), 0);
  EXPECT_EQ(WithoutPath.SlotMark(), 0);
  EXPECT_EQ(Marked, 0);

  Scan(&Root);
  EXPECT_EQ(InSlot.SlotMark(), 0);
  EXPECT_EQ(Outside.SlotMark(), 1);
  EXPECT_EQ(WithoutPath.SlotMark(), 1);
}

// The slot test gives what DevicePathCompare gives against the converted
// slot texts, for paths that differ from a slot path anywhere: each byte
// changed in turn, bytes after the end node, a node more or less, a second
// instance, a path of another node with the same digest, no path. Every path is followed by zero
// bytes, so that a changed length (by at most 0x202) leads to a node that ends the path, inside the
// block.
// A path of the slot path's size that is no slot path: one hardware vendor
// node and the end node, whose second 8-byte word is chosen so that the
// digest by which the scan tells kept paths apart (each word XORed in, then
// multiplied by the 64-bit FNV prime, from the size) is the slot path's.
dp::Bytes SameDigest(const dp::Bytes &Slot) {
  constexpr uint64_t Prime = 0x100000001B3;
  auto Word = [](const dp::Bytes &Path, size_t At) {
    uint64_t Value;
    std::memcpy(&Value, Path.data() + At, sizeof(Value));
    return Value;
  };
  dp::Bytes Path = Slot;
  const size_t Length = Slot.size() - 4;
  Path[0] = 0x01;  // hardware
  Path[1] = 0x04;  // vendor
  Path[2] = static_cast<uint8_t>(Length);
  Path[3] = static_cast<uint8_t>(Length >> 8);
  const uint64_t SlotState = (Slot.size() ^ Word(Slot, 0)) * Prime;
  const uint64_t PathState = (Path.size() ^ Word(Path, 0)) * Prime;
  const uint64_t Second = Word(Slot, 8) ^ SlotState ^ PathState;
  std::memcpy(Path.data() + 8, &Second, sizeof(Second));
  return Path;
}

TEST_F(SlotScanTest, TheSlotTestAgreesWithDevicePathCompare) {
  std::vector<dp::Bytes> SlotPaths;
  for (const CHAR16 *Text : SlotPathTexts) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(Text);
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
    SlotPaths.emplace_back(Bytes, Bytes + DevicePathSize(Path));
    FreePool(Path);
  }
  std::vector<dp::Bytes> Variants;
  for (const dp::Bytes &Slot : SlotPaths) {
    const dp::Bytes Body(Slot.begin(), Slot.end() - 4);
    Variants.push_back(Slot);
    Variants.push_back(dp::Cat({Slot, {0x01, 0x01, 0x06, 0x00}}));  // bytes after the end node
    Variants.push_back(dp::Cat({Body, PciNode(0, 0), dp::EndEntire}));
    Variants.push_back(dp::Cat({dp::Bytes(Body.begin(), Body.end() - 6), dp::EndEntire}));
    Variants.push_back(dp::Cat({Body, dp::EndInstance, Body, dp::EndEntire}));
    Variants.push_back(SameDigest(Slot));
    for (size_t At = 0; At < Slot.size(); ++At) {
      for (const uint8_t Flip : {0x01, 0x02}) {
        dp::Bytes Changed = Slot;
        Changed[At] ^= Flip;
        Variants.push_back(Changed);
      }
    }
  }
  Variants.push_back({});  // no device path at all
  std::vector<HostRecord *> Made;
  std::vector<bool> InSlot;
  for (const dp::Bytes &Variant : Variants) {
    HostRecord &Record = Add(Root, 0x41, 2, 0, kNetworkClass);
    const dp::Bytes Padded = dp::Cat({Variant, dp::Zeros(0x300)});
    const auto *Path = Variant.empty()
                           ? nullptr
                           : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Padded.data());
    bool Equal = false;
    for (const dp::Bytes &Slot : SlotPaths) {
      Equal =
          Equal || DevicePathCompare(
                       Path, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Slot.data())) == 0;
    }
    if (Variant.empty()) {
      Record.bytes().Put<void *>(sim::layout::kDevicePath, nullptr);
    } else {
      Record.Path(Padded);
    }
    Made.push_back(&Record);
    InSlot.push_back(Equal);
  }
  EXPECT_GT(std::count(InSlot.begin(), InSlot.end(), true), 24) << "the slot paths and their tails";

  Scan(&Root);
  for (size_t Index = 0; Index < Variants.size(); ++Index) {
    EXPECT_EQ(Made[Index]->SlotMark(), InSlot[Index] ? 0 : 1) << dp::Hex(Variants[Index]);
  }
}

// ---- The remembered display device
// -----------------------------------------------------------------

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
  HostRecord &Later = Add(Root, 0x41, 4, 0, kNetworkClass);
  Scan(&Root);
  EXPECT_EQ(notify.Calls(), 2u);
  EXPECT_EQ(Later.SlotMark(), 1) << "marked all the same";

  // The host's marked byte, once set, is never cleared: a later scan that
  // marks nothing leaves it.
  EXPECT_EQ(Marked, 1);
  HostRecord Quiet;
  Quiet.Kind(RecordKindRootBridge).At(0x80, 0, 0);
  Add(Quiet, 0x00, 1, 0, kNetworkClass);
  Scan(&Quiet);
  EXPECT_EQ(Marked, 1);

  // A block without a marked byte: the records are marked all the same.
  HostRecord &Unreported = Add(Root, 0x41, 5, 0, kNetworkClass);
  HostBlock Block(9, &Root);
  UINTN FunctionNumber = 0;
  EXPECT_EQ(BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, Block.get()),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Unreported.SlotMark(), 1);
}

// ---- Records made one at a time ----------------------------------------------------------------

// A root bridge at bus 0x40 and records made one at a time below it, with no
// device path unless a case gives one; the platform's scan notification is
// made anew at every cold start.
class SlotRulesTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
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
    HostBlock Block(Step, &From);
    Block.Marked(&marked);
    UINTN FunctionNumber = 0;
    return BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }
  // A device below the root, markable unless the case says otherwise.
  HostRecord &Device(uint8_t Bus, uint8_t Dev, uint8_t Function, uint8_t Base = 2) {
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
TEST_F(SlotRulesTest, VisitOrder) {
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
  notify->OnNotify = [&] {
    Seen.push_back({D1.SlotMark(), D2.SlotMark(), Bridge.SlotMark(), Hidden.SlotMark()});
  };
  for (HostRecord *From : {root.get(), &D2}) {
    SCOPED_TRACE(From == root.get() ? "from the root" : "from a device below it");
    Seen.clear();
    for (HostRecord *Record : {&Bridge, &D1, &D2, &Hidden})
      Record->bytes().Put<uint8_t>(layout::kSlotMark, 0);
    EXPECT_EQ(Scan(*From), EFI_UNSUPPORTED);
    const std::vector<std::vector<int>> Order = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}};
    EXPECT_EQ(Seen, Order);
    EXPECT_EQ(Hidden.SlotMark(), 1);
    EXPECT_EQ(Under.SlotMark(), 0);
    EXPECT_EQ(root->SlotMark(), 0);
  }
  EXPECT_EQ(marked, 1);
}

TEST_F(SlotRulesTest, RememberedDisplayDevice) {
  struct Case {
    const char *Name;
    UINT64 Pcd;
    std::vector<std::pair<uint8_t, uint8_t>> Displays;  // bus, base class; visited in this order
    std::vector<int> Marks;
    bool WithoutPcdProtocol = false;
  };
  const std::vector<Case> Cases = {
      {"the chosen one by PCD 1610", 0x00400001, {{0x03, 3}, {0x04, 3}, {0x05, 4}}, {1, 0, 1}},
      {"no PCD protocol: as PCD 1610 at 0", 0x00400001, {{0x03, 3}, {0x04, 3}}, {0, 1}, true},
      {"PCD 1610 at 0: the first visited", 0, {{0x03, 3}, {0x04, 3}}, {0, 1}},
      {"PCD 1610 at 0: the first display device, not the network device before it",
       0,
       {{0x03, 2}, {0x04, 3}, {0x05, 3}},
       {1, 0, 1}},
      {"another display device on bus 0", 0x00300000, {{0x03, 3}, {0x00, 3}}, {0, 1}},
      {"none matches", 0x00900000, {{0x03, 3}, {0x04, 3}}, {1, 1}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    fw.pcd.Set(1610, C.Pcd);
    if (C.WithoutPcdProtocol) {
      fw.RemoveProtocol(gPcdProtocolGuid);
    }
    for (const auto &[Bus, Base] : C.Displays)
      root->AddChild(Device(Bus, 0, 0, Base));
    Scan(*root);
    std::vector<int> Marks;
    for (const auto &Record : devices)
      Marks.push_back(Record->SlotMark());
    EXPECT_EQ(Marks, C.Marks);
  }
}

// The display decision replaces the bus-0 and embedded tests, not the slot
// and associated-record tests.
TEST_F(SlotRulesTest, DisplayDecisionPrecedence) {
  fw.pcd.Set(1610, 0x00300000);
  HostRecord &Remembered = Device(0x03, 0, 0, 3);
  HostRecord &EmbeddedOther = Device(0x04, 0, 0, 3).Attributes(0, 0x2000);
  HostRecord &SlottedOther = Device(0x05, 0, 0, 3).Path(BoardSlotPath(8));
  for (HostRecord *Record : {&Remembered, &EmbeddedOther, &SlottedOther})
    root->AddChild(*Record);
  Scan(*root);
  EXPECT_EQ(Remembered.SlotMark(), 0);
  EXPECT_EQ(EmbeddedOther.SlotMark(), 1);
  EXPECT_EQ(SlottedOther.SlotMark(), 0);
  // PCD 1610 is read only until the display device is remembered.
  size_t Reads = 0;
  for (const auto &Access : fw.pcd.Log())
    Reads += Access.Op == "Get32" && Access.Token == 1610;
  EXPECT_EQ(Reads, 1u);
}

TEST_F(SlotRulesTest, AssociatedRecordsOfTheDisplayDevice) {
  HostRecord AudioA, AudioB;
  AudioA.At(0x03, 0, 1).Ids(0x1002, 0xAB28);
  AudioB.At(0x03, 0, 2).Ids(0x1002, 0xAB30);
  HostRecord &Display = Device(0x03, 0, 0, 3);
  Display.Associated({&AudioA, &AudioB});
  HostRecord &SameAsA = Device(0x03, 0, 1).Ids(0x1002, 0xAB28);
  HostRecord &SameAsB = Device(0x03, 0, 2).Ids(0x1002, 0xAB30);
  // Each differs from a copy in one of the fields compared.
  HostRecord &OtherFunction = Device(0x03, 0, 3).Ids(0x1002, 0xAB28);
  HostRecord &OtherDevice = Device(0x03, 0, 1).Ids(0x1002, 0xAB29);
  HostRecord &OtherVendor = Device(0x03, 0, 1).Ids(0x1003, 0xAB28);
  HostRecord &OtherBus = Device(0x04, 0, 1).Ids(0x1002, 0xAB28);
  HostRecord &OtherSlot = Device(0x03, 1, 1).Ids(0x1002, 0xAB28);
  root->AddChild(Display);
  for (HostRecord *Record :
       {&SameAsA, &SameAsB, &OtherFunction, &OtherDevice, &OtherVendor, &OtherBus, &OtherSlot}) {
    root->AddChild(*Record);
  }
  Scan(*root);
  EXPECT_EQ(SameAsA.SlotMark(), 0);
  EXPECT_EQ(SameAsB.SlotMark(), 0);
  EXPECT_EQ(OtherFunction.SlotMark(), 1);
  EXPECT_EQ(OtherDevice.SlotMark(), 1);
  EXPECT_EQ(OtherVendor.SlotMark(), 1);
  EXPECT_EQ(OtherBus.SlotMark(), 1);
  EXPECT_EQ(OtherSlot.SlotMark(), 1);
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

TEST_F(SlotRulesTest, AssociatedRecordEdgeCases) {
  // Choice: of more than four associated records the first four are kept.
  std::vector<std::unique_ptr<HostRecord>> Associated;
  std::vector<HostRecord *> Pointers;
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
  for (size_t Index = 1; Index < devices.size(); ++Index)
    Marks.push_back(devices[Index]->SlotMark());
  EXPECT_EQ(Marks, (std::vector<int>{0, 0, 0, 0, 1}));

  // AssociatedPresent 0: nothing copied.
  Reboot();
  HostRecord Audio;
  Audio.At(0x03, 0, 1).Ids(0x1002, 0xAB28);
  HostRecord &Quiet = Device(0x03, 0, 0, 3);
  Quiet.Associated({&Audio}, 0);
  HostRecord &Twin = Device(0x03, 0, 1).Ids(0x1002, 0xAB28);
  root->AddChild(Quiet);
  root->AddChild(Twin);
  Scan(*root);
  EXPECT_EQ(Twin.SlotMark(), 1);
  EXPECT_EQ(CountCalls(fw, "CopyMem", "968"), 0u);

  // Damaged lists of associated records: a count of none with the auxiliary
  // word set, a count without an array, empty entries among the records.
  HostRecord AudioB;
  AudioB.At(0x03, 0, 2).Ids(0x1002, 0xAB30);
  struct List {
    const char *What;
    uint64_t Count;
    std::vector<void *> Records;  // empty: no array
    std::vector<int> Marks;       // of the twins of Audio and AudioB
    uint64_t Aux = 1;
  };
  for (const List &L : {List{"no records, the auxiliary word set", 0, {}, {1, 1}},
                        List{"no records, the auxiliary word clear", 0, {}, {1, 1}, 0},
                        List{"two records and no array", 2, {}, {1, 1}},
                        List{"empty entries", 3, {nullptr, Audio.bytes().data(), nullptr}, {0, 1}},
                        List{"an empty entry between two",
                             3,
                             {Audio.bytes().data(), nullptr, AudioB.bytes().data()},
                             {0, 0}}}) {
    SCOPED_TRACE(L.What);
    Reboot();
    HostRecord &Display = Device(0x03, 0, 0, 3);
    Display.Associated({}, 1, L.Aux);
    Display.bytes().Put<uint64_t>(layout::kAssociatedCount, L.Count);
    Display.bytes().Put<void *>(
        layout::kAssociatedRecords,
        L.Records.empty() ? nullptr : const_cast<void **>(L.Records.data()));
    HostRecord &TwinA = Device(0x03, 0, 1).Ids(0x1002, 0xAB28);
    HostRecord &TwinB = Device(0x03, 0, 2).Ids(0x1002, 0xAB30);
    // All five fields compared are 0, as in a slot no copy was made in.
    HostRecord &Zeros = Device(0x00, 0, 0, 3).Ids(0, 0);
    for (HostRecord *Record : {&Display, &TwinA, &TwinB, &Zeros})
      root->AddChild(*Record);
    Scan(*root);
    EXPECT_EQ((std::vector<int>{TwinA.SlotMark(), TwinB.SlotMark()}), L.Marks);
    EXPECT_EQ(Zeros.SlotMark(), 1) << "another display device, matching no copy";
  }
}

}  // namespace
