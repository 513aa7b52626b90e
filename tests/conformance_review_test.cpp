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

#include "boardinit/board_pci_init.h"
#include "frame/diag/assert_stop.h"
#include "frame/frame.h"
#include "frame/timing/tsc.h"
#include "s3save/s3_save_lib.h"
#include "sim/board_protocols.h"
#include "sim/board_registers.h"
#include "sim/driver_test.h"
#include "sim/firmware_volume.h"
#include "sim/image_instance.h"
#include "sim/port_log.h"
#include "sim/observed.h"
#include "sim/smm_communication.h"

namespace {

using sim::GuidFromText;
using sim::HostBlock;
using sim::HostDescriptor;
using sim::HostRecord;
namespace layout = sim::layout;

using namespace sim;

// ============================================================================================
// Board init functions: dispatcher, step 2, steps 13 and 14
// ============================================================================================

class BoardReview : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
  }
  static EFI_STATUS Call(BoardPciInitFunction Function, HostBlock &Block, UINTN FunctionNumber = 0) {
    return Function(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }
};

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
    Bytes.insert(Bytes.end(), {0x01, 0x01, 0x06, 0x00, Function, Device});
  }
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

// The twelve board slots.
const std::vector<std::vector<uint8_t>> &SlotPaths() {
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
    return Call(BridgeSubtreeScan, Block);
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
  notify->OnNotify = [&] {
    Seen.push_back({D1.SlotMark(), D2.SlotMark(), Bridge.SlotMark(), Hidden.SlotMark()});
  };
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
    EXPECT_EQ(notify->Calls(), 1u);
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << "every converted slot path is released";
  }
}

TEST_F(SlotScanReview, EveryBoardSlotIsLeftUnmarked) {
  for (const auto &Path : SlotPaths()) root->AddChild(Device(0x41, 0, 0).Path(Path));
  HostRecord &Outside = Device(0x41, 1, 0).Path(RootPath(6, {{7, 1}, {0, 0}}));
  root->AddChild(Outside);
  EXPECT_EQ(Scan(*root), EFI_UNSUPPORTED);
  for (size_t Slot = 0; Slot < 12; ++Slot) EXPECT_EQ(devices[Slot]->SlotMark(), 0) << "slot " << Slot + 1;
  EXPECT_EQ(Outside.SlotMark(), 1);
  // The first visit that compares converts all twelve texts, also after a
  // match: a device in the first slot costs the scan as many allocations as
  // one in none.
  uint64_t Allocations[2];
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
  for (const auto &Access : fw.pcd.Log()) Reads += Access.Op == "Get32" && Access.Token == 1610;
  EXPECT_EQ(Reads, 1u);
}

TEST_F(SlotScanReview, AssociatedRecordsOfTheDisplayDevice) {
  HostRecord AudioA, AudioB;
  AudioA.At(0x03, 0, 1).Ids(0x1002, 0xAB28);
  AudioB.At(0x03, 0, 2).Ids(0x1002, 0xAB30);
  HostRecord &Display = Device(0x03, 0, 0, 3);
  Display.Associated({&AudioA, &AudioB});
  HostRecord &SameAsA = Device(0x03, 0, 1).Ids(0x1002, 0xAB28);
  HostRecord &SameAsB = Device(0x03, 0, 2).Ids(0x1002, 0xAB30);
  HostRecord &OtherFunction = Device(0x03, 0, 3).Ids(0x1002, 0xAB28);
  HostRecord &OtherDevice = Device(0x03, 0, 1).Ids(0x1002, 0xAB29);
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
  for (size_t Index = 1; Index < devices.size(); ++Index) Marks.push_back(devices[Index]->SlotMark());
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
  Quiet.Kind(1).AddChild(Device(0, 0, 0));
  Scan(Quiet);
  EXPECT_EQ(marked, 1);
}

}  // namespace
