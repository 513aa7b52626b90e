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
// Step 8: option ROMs
// ============================================================================================

class OptionRomReview : public BoardReview {
 protected:
  void SetUp() override {
    BoardReview::SetUp();
    nic.Class(2, 0).At(0x41, 0, 0).Ids(0x10EC, 0x8125).Attributes(0x8000000000000001, 0x0000000100000002);
    nic.Rom(HostRom, sizeof(HostRom));
    fw.ClearCalls();
  }
  // A PCI option-ROM image of Size bytes whose data structure at 0x1C names
  // vendor 0xAAAA and device 0xBBBB; the other bytes count up.
  static std::vector<uint8_t> Image(size_t Size, UINT16 Pcir = 0x1C) {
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
  const std::vector<uint8_t> Rom = Image(0x10000);
  Volume.AddFile(File, {sim::FirmwareVolume::Freeform(Subtype, Rom)});
  Volume.Install(fw);
  fw.ClearCalls();
  EXPECT_EQ(Step8(nic), EFI_SUCCESS);
  EXPECT_EQ(nic.RomSize(), 0x10000u);
  EXPECT_EQ(nic.Attributes0(), 0x8000000000004001u);
  EXPECT_EQ(nic.Attributes1(), 0x0000000100004002u);
  EXPECT_EQ(TakeHostImage(nic), Patched(Rom));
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
  const std::vector<Case> Cases = {
      {"an item not ready", 0x10EC, 0x8125, {1, 0, 1}, EFI_UNSUPPORTED},
      {"admitted by the masks only", 0x1000, 0x0125, {1}, EFI_UNSUPPORTED},
      {"vendor only", 0x10EC, 0x8124, {}, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    nic.Ids(C.Vendor, C.Device).Items(C.Items);
    EXPECT_EQ(Step8(nic), C.Result);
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
