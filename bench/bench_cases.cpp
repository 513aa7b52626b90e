#include "bench/bench_cases.h"

#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "boardinit/board_hooks.h"
#include "devicepath/device_path.h"
#include "driver/driver_entry.h"
#include "frame/pool.h"
#include "frame/services.h"
#include "sim/board_protocols.h"
#include "sim/device_path_bytes.h"
#include "sim/driver_test.h"
#include "sim/firmware_volume.h"
#include "sim/host_records.h"
#include "sim/observed.h"

extern "C" __attribute__((noinline)) void BenchMeasuredCall(bench::Case *Measured) {
  Measured->Call();
  // Keeps the call from becoming a tail jump, so that the collection ends
  // when the driver returns.
  __asm__ __volatile__("" ::: "memory");
}

namespace bench {

namespace {

using sim::HostBlock;
using sim::HostRecord;

std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// The simulator logs every service call; cases whose calls are short trim
// the logs now and then, the others after every call.
constexpr uint64_t kTrimEvery = 4096;

// ---- Device-path conversion ---------------------------------------------------------------

// DevicePathParseText of one text and the release of its result, as the
// step-9 scan does with every slot text.
class ParseCase : public Case {
 public:
  explicit ParseCase(std::u16string Text, std::string Label = {})
      : text_(std::move(Text)), label_(Label.empty() ? Narrow(text_) : std::move(Label)) {}
  void Call() override {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(text_.c_str());
    if (Path != nullptr) {
      FreePool(Path);
    }
  }
  std::string Label() const override { return label_; }

 private:
  std::u16string text_;
  std::string label_;
};

// DevicePathCompare of two equal slot paths at different addresses.
class CompareCase : public Case {
 public:
  CompareCase()
      : a_(DevicePathParseText(SlotPathTexts[5])), b_(DevicePathParseText(SlotPathTexts[5])) {}
  ~CompareCase() override {
    FreePool(a_);
    FreePool(b_);
  }
  void Call() override { result_ = DevicePathCompare(a_, b_); }
  std::string Label() const override { return Narrow(SlotPathTexts[5]) + " twice"; }

 private:
  EFI_DEVICE_PATH_PROTOCOL *a_;
  EFI_DEVICE_PATH_PROTOCOL *b_;
  volatile INTN result_ = 0;
};

// ---- Step 9 --------------------------------------------------------------------------------

using dp::PciNode;

// A root bridge's subtree as the host keeps it, and one step-9 parameter
// block for each record below the root bridge, in the order of the tree.
class ScanTree {
 public:
  // The three trees of the cases.
  enum class Shape {
    // Root bridge PciRoot(0x2) at bus 0x40 with Devices records below it, in
    // groups of four: a bridge at 0x40:(7 + k).1 and its three functions on
    // bus 0x41 + k. The first group is slot 2 of the board: a network
    // controller in the slot, the display device the scan remembers and its
    // associated audio function. Every later group holds a network
    // controller, a storage controller and an audio function outside the
    // slots, which the scan marks.
    Groups,
    // Devices network controllers on bus 0x41 directly below PciRoot(0x2),
    // each a candidate for a mark (not on bus 0, not a bridge, not embedded,
    // not a display device) in no slot, with paths as long as the slots'
    // (PciRoot(0x2)/Pci(8 + d / 8, d % 8)/Pci(0x0,0x0)): every visit reaches
    // the slot test and finds no match.
    Flat,
    // The board's PciRoot(0x3) at bus 0x60: a root port at 01.3, a switch
    // behind it whose downstream ports 00, 0B, 0C and 0D are slots 5 to 8
    // and whose ports 01 to 04 lead to devices outside the slots; a graphics
    // card with its audio function in slot 5, an embedded SATA controller
    // and USB controller behind a port of their own, a SMBus controller on
    // bus 0.
    Switch,
  };

  ScanTree(Shape Kind, size_t Devices) : root_uid_(Kind == Shape::Switch ? 3 : 2) {
    root_.Kind(RecordKindRootBridge)
        .At(Kind == Shape::Switch ? 0x60 : 0x40, 0, 0)
        .Ids(0x1022, 0x14D8);
    root_.Class(0x06, 0x00);
    switch (Kind) {
      case Shape::Groups:
        BuildGroups(Devices);
        break;
      case Shape::Flat:
        for (size_t Index = 0; Index < Devices; ++Index) {
          Add(root_, 0x41, static_cast<uint8_t>(Index / 8), Index % 8, 0x02, 0x00,
              {PciNode(static_cast<uint8_t>(8 + Index / 8), Index % 8), PciNode(0, 0)});
        }
        break;
      case Shape::Switch:
        BuildSwitch();
        break;
    }
    for (HostRecord &Record : records_) {
      blocks_.emplace_back(9, &Record);
      blocks_.back().Marked(&marked_);
    }
  }
  size_t Records() const { return records_.size(); }
  // The step-9 call for the Index-th record below the root bridge.
  void Scan(size_t Index) {
    UINTN FunctionNumber = 3;
    BridgeSubtreeScan(&mBoardPciInitProtocol, &FunctionNumber, blocks_[Index].get());
  }

 private:
  static std::vector<dp::Bytes> Below(std::vector<dp::Bytes> Above, uint8_t Device,
                                      uint8_t Function) {
    Above.push_back(PciNode(Device, Function));
    return Above;
  }
  // A record below Parent whose path is PciRoot(the tree's UID) and PciNodes.
  HostRecord &Add(HostRecord &Parent, uint8_t Bus, uint8_t Device, uint8_t Function,
                  uint8_t BaseClass, uint8_t SubClass, const std::vector<dp::Bytes> &PciNodes) {
    HostRecord &Record = records_.emplace_back();
    Record.Kind(0)
        .At(Bus, Device, Function)
        .Ids(0x1234, static_cast<uint16_t>(0x5600 + records_.size()));
    Record.Class(BaseClass, SubClass);
    Record.Path(dp::PciPath(root_uid_, PciNodes));
    Parent.AddChild(Record);
    return Record;
  }
  void BuildGroups(size_t Devices) {
    for (size_t Group = 0; Group < Devices / 4; ++Group) {
      const uint8_t BridgeDevice = static_cast<uint8_t>((7 + Group) % 32);
      const uint8_t Bus = static_cast<uint8_t>(0x41 + Group);
      HostRecord &Bridge =
          Add(root_, 0x40, BridgeDevice, 1, 0x06, 0x04, {PciNode(BridgeDevice, 1)});
      Bridge.Kind(RecordKindBridge);
      const std::vector<dp::Bytes> Above = {PciNode(BridgeDevice, 1)};
      Add(Bridge, Bus, 0, 0, 0x02, 0x00, Below(Above, 0, 0));  // network controller
      if (Group == 0) {
        HostRecord &Display = Add(Bridge, Bus, 0, 1, 0x03, 0x00, Below(Above, 0, 1));
        HostRecord &Audio = Add(Bridge, Bus, 0, 2, 0x04, 0x03, Below(Above, 0, 2));
        Display.Associated({&Audio});
      } else {
        Add(Bridge, Bus, 0, 1, 0x01, 0x08, Below(Above, 0, 1));  // storage controller
        Add(Bridge, Bus, 0, 2, 0x04, 0x03, Below(Above, 0, 2));  // audio function
      }
    }
  }
  void BuildSwitch() {
    Add(root_, 0x00, 0x14, 0, 0x0C, 0x05, {PciNode(0x14, 0)});  // SMBus on bus 0
    HostRecord &Port = Add(root_, 0x60, 0x01, 3, 0x06, 0x04, {PciNode(1, 3)});
    Port.Kind(RecordKindBridge);
    const std::vector<dp::Bytes> AtPort = {PciNode(1, 3)};
    HostRecord &Up = Add(Port, 0x61, 0x00, 0, 0x06, 0x04, Below(AtPort, 0, 0));
    Up.Kind(RecordKindBridgeAlt);
    const std::vector<dp::Bytes> AtUp = Below(AtPort, 0, 0);
    const uint8_t Downstream[] = {0x00, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04};
    for (size_t Index = 0; Index < std::size(Downstream); ++Index) {
      const uint8_t Device = Downstream[Index];
      const uint8_t Bus = static_cast<uint8_t>(0x62 + 1 + Index);
      HostRecord &Down = Add(Up, 0x62, Device, 0, 0x06, 0x04, Below(AtUp, Device, 0));
      Down.Kind(RecordKindBridge);
      const std::vector<dp::Bytes> AtDown = Below(AtUp, Device, 0);
      if (Index == 0) {  // slot 5: the graphics card the scan remembers and its audio function
        HostRecord &Card = Add(Down, Bus, 0, 0, 0x03, 0x00, Below(AtDown, 0, 0));
        HostRecord &Audio = Add(Down, Bus, 0, 1, 0x04, 0x03, Below(AtDown, 0, 1));
        Card.Associated({&Audio});
      } else if (Index < 4) {  // slots 6 to 8: one device each, a second function outside
        Add(Down, Bus, 0, 0, 0x02, 0x00, Below(AtDown, 0, 0));
        Add(Down, Bus, 0, 1, 0x02, 0x00, Below(AtDown, 0, 1));
      } else {  // outside the slots: a storage controller with three functions
        for (uint8_t Function = 0; Function < 3; ++Function) {
          Add(Down, Bus, 0, Function, 0x01, 0x08, Below(AtDown, 0, Function));
        }
      }
    }
    HostRecord &Embedded = Add(root_, 0x60, 0x08, 2, 0x06, 0x04, {PciNode(8, 2)});
    Embedded.Kind(RecordKindBridge);
    const std::vector<dp::Bytes> AtEmbedded = {PciNode(8, 2)};
    Add(Embedded, 0x70, 0, 0, 0x01, 0x06, Below(AtEmbedded, 0, 0)).Attributes(0, 0x2000);  // SATA
    Add(Embedded, 0x70, 0, 3, 0x0C, 0x03, Below(AtEmbedded, 0, 3)).Attributes(0, 0x2000);  // USB
  }

  uint32_t root_uid_;  // of the root bridge's PciRoot node
  HostRecord root_;
  std::deque<HostRecord> records_;
  std::deque<HostBlock> blocks_;
  uint8_t marked_ = 0;
};

// One step-9 call, for each record of the tree in turn, as the host makes
// them: the per-call figures once the driver has met the tree.
class ScanCase : public Case {
 public:
  ScanCase(ScanTree::Shape Kind, size_t Devices) : tree_(Kind, Devices) { notify_.Install(Fw()); }
  void Call() override {
    tree_.Scan(next_);
    next_ = (next_ + 1) % tree_.Records();
  }
  void Finish() override { Fw().ClearCalls(); }
  bool HostWorkIsCostly() const override { return true; }
  uint64_t DevicesPerCall() const override { return tree_.Records(); }
  std::string Label() const override {
    return std::to_string(tree_.Records()) + " devices below the root bridge";
  }

 private:
  sim::ScanNotify notify_;
  ScanTree tree_;
  size_t next_ = 0;
};

// The whole board's step 9 as one measured run: a driver as loaded (nothing
// remembered, nothing converted), then one step-9 call for every record below
// the root bridge, as the host makes them.
class BoardScanCase : public Case {
 public:
  BoardScanCase(ScanTree::Shape Kind, size_t Devices, std::string What)
      : tree_(Kind, Devices), what_(std::move(What)) {
    notify_.Install(Fw());
  }
  // The driver's module state as at load; the firmware and the tree stay.
  void Prepare() override {
    sim::ReloadDriverImage();
    CacheFirmwareTables(Fw().SystemTable());
  }
  void Call() override {
    for (size_t Index = 0; Index < tree_.Records(); ++Index) {
      tree_.Scan(Index);
    }
  }
  void Finish() override { Fw().ClearCalls(); }
  bool HostWorkIsCostly() const override { return true; }
  uint64_t DevicesPerCall() const override { return tree_.Records(); }
  uint64_t ScanCallsPerRun() const override { return tree_.Records(); }
  std::string Label() const override {
    return what_ + ", " + std::to_string(tree_.Records()) + " step-9 calls per board";
  }

 private:
  sim::ScanNotify notify_;
  ScanTree tree_;
  std::string what_;
};

// ---- Steps 1 and 8 through the dispatcher ---------------------------------------------------

// Step 1 for three kinds of device in turn, with the Setup choice that
// switches the display policy on: the display device the first call chooses,
// a network controller and one of the Intel devices whose host flag the
// quirk hook clears.
class Step1Case : public Case {
 public:
  Step1Case() {
    sim::SetSetupVariable(Fw(), sim::SetupBytes(1, 2));
    display_select_.Install(Fw());
    device_notify_.Install(Fw());
    records_[0]
        .Kind(0)
        .At(0x02, 0, 0)
        .Ids(0x1A03, 0x2000)
        .Class(0x03, 0x00)
        .Platform(0)
        .Extension(0xFF);
    records_[1]
        .Kind(0)
        .At(0x41, 0, 0)
        .Ids(0x8086, 0x1521)
        .Class(0x02, 0x00)
        .Platform(0)
        .Extension(0xFF);
    records_[2]
        .Kind(0)
        .At(0x64, 0, 0)
        .Ids(0x8086, 0x2526)
        .Class(0x02, 0x80)
        .Platform(0)
        .Extension(0xFF);
    for (HostRecord &Record : records_) {
      blocks_.emplace_back(1, &Record);
    }
  }
  void Call() override {
    UINTN FunctionNumber = 0;
    DeviceHookDispatch(&mBoardPciInitProtocol, &FunctionNumber, blocks_[next_].get());
    next_ = (next_ + 1) % blocks_.size();
  }
  void Finish() override {
    Case::Finish();
    Fw().pcd.ClearLog();
  }
  std::string Label() const override {
    return "display device, network controller, Intel 8086:2526 in turn";
  }

 private:
  sim::DisplaySelect display_select_;
  sim::DeviceNotify device_notify_;
  HostRecord records_[3];
  std::deque<HostBlock> blocks_;
  size_t next_ = 0;
};

// Step 8 for the on-board network controller: its option ROM (64 KiB) read
// from the second of two firmware volumes, patched and handed to the host,
// which frees it before the next call.
class Step8Case : public Case {
 public:
  Step8Case() {
    std::vector<uint8_t> Rom(kRomSize, 0xEE);
    Rom[0] = 0x55;
    Rom[1] = 0xAA;
    Rom[0x18] = 0x1C;
    std::memcpy(Rom.data() + 0x1C, "PCIR\x34\x12\x78\x56", 8);
    other_volume_.AddFile(sim::GuidFromText("8A5F2B1C-0D3E-4F60-9A7B-1C2D3E4F5A6B"),
                          {sim::FirmwareVolume::Of(EFI_SECTION_RAW, {1, 2, 3})});
    other_volume_.Install(Fw());
    rom_volume_.AddFile(
        sim::GuidFromText(sim::kNicRomFileGuid),
        {sim::FirmwareVolume::Freeform(sim::GuidFromText(sim::kNicRomSectionGuid), Rom)});
    rom_volume_.Install(Fw());
    nic_.Kind(0).At(0x01, 0, 0).Ids(0x10EC, 0x8125).Class(0x02, 0x00).Items({1, 1});
  }
  void Call() override {
    UINTN FunctionNumber = 0;
    DeviceHookDispatch(&mBoardPciInitProtocol, &FunctionNumber, block_.get());
  }
  void Finish() override {
    Case::Finish();
    if (void *Image = nic_.RomImage(); Image != nullptr) {
      Fw().BootServices()->FreePool(Image);
      nic_.Rom(nullptr, 0);
    }
  }
  bool HostWorkIsCostly() const override { return true; }
  std::string Label() const override { return "10EC:8125, 64 KiB option ROM from flash"; }

 private:
  static constexpr size_t kRomSize = 0x10000;
  sim::FirmwareVolume other_volume_;
  sim::FirmwareVolume rom_volume_;
  HostRecord nic_;
  HostBlock block_{8, &nic_};
};

// ---- Start-up ----------------------------------------------------------------------------

// The DXE dispatcher's call of the entry point on this board, from a cold
// start every time.
class StartupCase : public Case {
 public:
  void Prepare() override { ColdStart(); }
  void Finish() override {}
  void Call() override { status_ = DriverEntry(Fw().ImageHandle(), Fw().SystemTable()); }
  bool HostWorkIsCostly() const override { return true; }
  std::string Label() const override { return "cold start on the board's processor"; }

 private:
  volatile EFI_STATUS status_ = 0;
};

struct Entry {
  CaseInfo Info;
  std::function<std::unique_ptr<Case>()> Make;
};

const std::vector<Entry> &Entries() {
  static const std::vector<Entry> List = [] {
    std::vector<Entry> Cases;
    for (size_t Slot = 0; Slot < SlotPathCount; ++Slot) {
      Cases.push_back({{"DevicePathParseText/slot" + std::to_string(Slot + 1), 20},
                       [Slot] { return std::make_unique<ParseCase>(SlotPathTexts[Slot]); }});
    }
    Cases.push_back({{"DevicePathParseText/long_uri", 2}, [] {
                       const std::u16string Text =
                           u"Uri(http://boot.example/" + std::u16string(70000, u'a') + u")";
                       return std::make_unique<ParseCase>(
                           Text,
                           "Uri of " + std::to_string(Text.size()) + " characters, cut to 65531");
                     }});
    Cases.push_back({{"DevicePathCompare/equal_slot_paths", 20},
                     [] { return std::make_unique<CompareCase>(); }});
    for (size_t Devices : {8, 32, 128}) {
      Cases.push_back({{"BridgeSubtreeScan/" + std::to_string(Devices), Devices}, [Devices] {
                         return std::make_unique<ScanCase>(ScanTree::Shape::Groups, Devices);
                       }});
    }
    // The whole board: every case is one board, one step-9 call per device.
    for (size_t Devices : {8, 32, 128}) {
      Cases.push_back({{"StepNineBoard/" + std::to_string(Devices), 1}, [Devices] {
                         return std::make_unique<BoardScanCase>(ScanTree::Shape::Groups, Devices,
                                                                "bridges of three functions");
                       }});
    }
    Cases.push_back({{"StepNineBoard/128_flat", 1}, [] {
                       return std::make_unique<BoardScanCase>(
                           ScanTree::Shape::Flat, 128, "every device a candidate, in no slot");
                     }});
    Cases.push_back({{"StepNineBoard/switch", 1}, [] {
                       return std::make_unique<BoardScanCase>(
                           ScanTree::Shape::Switch, 0, "a root port, a switch, slots 5 to 8");
                     }});
    Cases.push_back(
        {{"DeviceHookDispatch/step1", 30}, [] { return std::make_unique<Step1Case>(); }});
    Cases.push_back(
        {{"DeviceHookDispatch/step8", 10}, [] { return std::make_unique<Step8Case>(); }});
    Cases.push_back({{"DriverEntry", 10}, [] { return std::make_unique<StartupCase>(); }});
    return Cases;
  }();
  return List;
}

}  // namespace

Case::Case() { ColdStart(); }

Case::~Case() {
  firmware_.reset();
  machine_.reset();
}

void Case::ColdStart() {
  firmware_.reset();
  machine_.reset();
  machine_ = std::make_unique<sim::Machine>();
  firmware_ = std::make_unique<sim::Firmware>();
  sim::ReloadDriverImage();
  firmware_->InstallStandardPlatform();
  // The library routines reach the pool through the cached tables; the
  // start-up case sets them again itself.
  CacheFirmwareTables(firmware_->SystemTable());
  firmware_->ClearCalls();
}

void Case::Run() {
  const uint64_t Allocations = firmware_->pool.AllocationCount();
  const uint64_t Frees = firmware_->pool.FreeCount();
  BenchMeasuredCall(this);
  allocations_ += firmware_->pool.AllocationCount() - Allocations;
  frees_ += firmware_->pool.FreeCount() - Frees;
  ++calls_;
}

void Case::WarmUp() {
  Prepare();
  Call();
  Finish();
}

void Case::Finish() {
  if (calls_ % kTrimEvery == 0) {
    firmware_->ClearCalls();
  }
}

std::vector<CaseInfo> CaseList() {
  std::vector<CaseInfo> List;
  for (const Entry &E : Entries()) {
    List.push_back(E.Info);
  }
  return List;
}

std::unique_ptr<Case> MakeCase(const std::string &Name) {
  for (const Entry &E : Entries()) {
    if (E.Info.Name == Name) {
      return E.Make();
    }
  }
  return nullptr;
}

}  // namespace bench
