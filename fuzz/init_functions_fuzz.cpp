// The seven init functions of BoardPciInitProtocol, DeviceHookDispatch and its
// hooks among them, called as the host calls them but with parameter blocks
// and host records from the input: any signature, step and function number;
// record trees of any shape with any kinds, locations, IDs, classes,
// attributes, associated records, items and device paths; the platform's
// Setup variable, protocols, bus-range registers and PCD 1610 as the input
// says. The pointers stay valid: the records are the host's, and the driver
// trusts them by contract. A tree may also be damaged: a record's Parent and
// extra entries of its Children may point at any record of the tree, itself
// included, so that bridges list themselves or one above them, records appear
// twice and parent chains loop.
//
// Whatever the input: the driver changes only the record fields it owns
// (each only in the way it may), never the parameter block, nothing at all
// for a call it refuses, never marks the root bridge a step-9 call scans, and
// leaves in the pool only option-ROM images it handed to the host.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boardinit/init_protocol.h"
#include "boardinit/host_pci_records.h"
#include "frame/pool.h"
#include "fuzz_support.h"
#include "sim/board_protocols.h"
#include "sim/board_registers.h"
#include "sim/firmware_volume.h"
#include "sim/host_records.h"
#include "sim/observed.h"

namespace {

using sim::HostRecord;
namespace layout = sim::layout;

constexpr size_t MaxRecords = 10;
constexpr size_t MaxCalls = 6;

// ---- Choices for the fields ---------------------------------------------------------------
struct IdPair {
  UINT16 Vendor, Device;
};
constexpr IdPair KnownIds[] = {{0x10EC, 0x8125}, {0x8086, 0x2526}, {0x8086, 0x24FB},
                               {0x14A4, 0x21F1}, {0x1000, 0x0125}, {0x1022, 0x14D8},
                               {0x8086, 0x2527}};
struct ClassPair {
  UINT8 Base, Sub;
};
constexpr ClassPair KnownClasses[] = {{3, 0x00}, {3, 0x80}, {4, 0x00}, {6, 0x04},
                                      {2, 0x00}, {3, 0x01}, {4, 0x80}};
constexpr UINT32 KnownKinds[] = {0, 1, 2, 3, 0, 2};
constexpr UINT8 KnownTags[] = {0, 1, 2, 3, 4, 7, 8, 0xE0, 0xE1, 0xE2, 0xDF};
struct Location {
  UINT8 Bus, Device, Function;
};
// The fixed step-2 device, location 0, and places of the board's slots.
constexpr Location KnownLocations[] = {
    {0, 20, 0}, {0, 0, 0}, {0x42, 0, 0}, {0x42, 0, 1}, {0x63, 0, 0}};
// The units behind the bus-range register pairs, and one that is none.
constexpr UINT16 KnownUnits[] = {36, 37, 38, 39, 35, 34, 33, 32, 0x125};

template <typename T, size_t N>
const T &Pick(fuzz::Input &In, const T (&Choices)[N]) {
  return Choices[In.U8() % N];
}

// The slot paths of the board, as binary paths.
std::vector<uint8_t> PciNode(uint8_t Device, uint8_t Function) {
  return {0x01, 0x01, 0x06, 0x00, Function, Device};
}
std::vector<uint8_t> RootNode(uint32_t Uid) {
  return {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, static_cast<uint8_t>(Uid), 0, 0, 0};
}
const uint8_t EndEntire[4] = {0x7F, 0xFF, 0x04, 0x00};

struct SlotShape {
  uint32_t Uid;
  std::vector<std::pair<uint8_t, uint8_t>> Pci;
};
const SlotShape Slots[] = {
    {0, {{7, 1}, {0, 0}}},
    {2, {{7, 1}, {0, 0}}},
    {2, {{7, 2}, {0, 0}}},
    {2, {{7, 2}, {0, 1}}},
    {3, {{1, 3}, {0, 0}, {0, 0}, {0, 0}}},
    {3, {{1, 3}, {0, 0}, {0xB, 0}, {0, 0}}},
    {3, {{1, 3}, {0, 0}, {0xC, 0}, {0, 0}}},
    {3, {{1, 3}, {0, 0}, {0xD, 0}, {0, 0}}},
    {5, {{7, 1}, {0, 0}}},
    {7, {{7, 1}, {0, 0}}},
    {7, {{7, 2}, {0, 0}}},
    {7, {{7, 2}, {0, 1}}},
};

// A device path: one of the slots, a slot with one PCI node changed, or nodes
// whose headers come from the input (any type, a length that covers their
// data), each time ended by the end node.
std::vector<uint8_t> DevicePathFrom(fuzz::Input &In) {
  const uint8_t Shape = In.U8();
  std::vector<uint8_t> Path;
  if (Shape < 0xC0) {
    const SlotShape &Slot = Slots[Shape % 12];
    Path = RootNode(Slot.Uid);
    for (size_t Index = 0; Index < Slot.Pci.size(); ++Index) {
      auto [Device, Function] = Slot.Pci[Index];
      if ((Shape & 0x80) && Index + 1 == Slot.Pci.size()) {
        Device = In.U8() % 32;
        Function = In.U8() % 8;
      }
      const auto Node = PciNode(Device, Function);
      Path.insert(Path.end(), Node.begin(), Node.end());
    }
  } else {
    for (size_t Count = In.U8() % 4; Count != 0; --Count) {
      const uint8_t Type = In.U8(), SubType = In.U8();
      const std::vector<uint8_t> Data = In.Bytes(In.U8() % 12);
      const size_t Length = 4 + Data.size();
      Path.insert(Path.end(), {Type, SubType, static_cast<uint8_t>(Length), 0});
      Path.insert(Path.end(), Data.begin(), Data.end());
    }
  }
  Path.insert(Path.end(), EndEntire, EndEntire + 4);
  return Path;
}

// ---- What the driver may change ------------------------------------------------------------
// Byte ranges [first, last] of a record that the driver writes.
struct Range {
  size_t First, Last;
};
const Range RecordWritable[] = {
    {layout::kRomSize, layout::kRomImage + 7},
    {layout::kRootBridgeAbsent, layout::kRootBridgeAbsent},
    {layout::kAttributes0, layout::kAttributes1 + 7},
    {layout::kSlotMark, layout::kSlotMark},
    {layout::kDisplayPolicyFlag, layout::kDisplayPolicyFlag},
};
const Range RootBridgeInfoWritable[] = {{layout::kGroupId, layout::kRootBridgeTag}};
const Range ExtensionWritable[] = {{layout::kExtensionFlag, layout::kExtensionFlag}};
const Range DescriptorWritable[] = {{layout::kDescriptorMin, layout::kDescriptorMax + 7},
                                    {layout::kDescriptorLen, layout::kDescriptorLen + 7}};

// A byte buffer of the host and a copy of it from before a call.
struct Watched {
  const char *What;
  sim::Bytes *Live;
  std::vector<uint8_t> Before;
  const Range *Ranges;
  size_t RangeCount;
};

class Host {
 public:
  explicit Host(fuzz::Input &In) : In_(In) {}

  // Reads the host's records and links them into its tree.
  void Build();
  UINT32 LocationOf(size_t Index) { return PciLocation(records_[Index % records_.size()]->get()); }
  void RunCalls(fuzz::Board &Board);
  // The option-ROM images the driver handed to the records are the host's:
  // it releases them.
  void ReleaseImages(sim::Firmware &Fw);

 private:
  // One record of the tree: kind, place, IDs, class and the optional parts,
  // its parent and the damage to its links.
  std::unique_ptr<HostRecord> ReadRecord(size_t Index, size_t Count);
  // The sound links of the tree, then the damaged ones.
  void LinkTree();
  // Associated records: any of the tree's, more than the driver keeps copies of.
  void ReadAssociated();
  void Snapshot();
  // Requires that only what may change did, in the way it may. Nothing at all
  // when Untouched.
  void CheckChanges(bool Untouched, const std::string &Call);

  // The record the driver takes for the root bridge above Record (the
  // nearest of kind 1 along Parent), or null when the chain ends or loops.
  HostRecord *RootBridgeOf(HostRecord *Record);

  fuzz::Input &In_;
  std::vector<std::unique_ptr<HostRecord>> records_;
  std::vector<int> parents_;
  // Links of a damaged tree, made after the sound ones: a record's Parent
  // (-1 none) and extra entries of its Children, each any record.
  struct Damage {
    size_t Record;
    bool SetsParent;
    int Parent;
    std::vector<size_t> Children;
  };
  std::vector<Damage> damage_;
  sim::HostDescriptor descriptor_;
  std::vector<Watched> watched_;
  std::set<void *> images_;
};

void Host::Build() {
  const size_t Count = 1 + In_.U8() % MaxRecords;
  for (size_t Index = 0; Index < Count; ++Index) {
    records_.push_back(ReadRecord(Index, Count));
  }
  LinkTree();
  ReadAssociated();
}

std::unique_ptr<HostRecord> Host::ReadRecord(size_t Index, size_t Count) {
  auto Record = std::make_unique<HostRecord>();
  const uint8_t Parent = In_.U8();
  parents_.push_back(Index == 0 || Parent >= 0xE0 ? -1 : Parent % Index);
  Record->Kind(In_.U8() < 0xF0 ? Pick(In_, KnownKinds) : In_.U32());
  const Location At =
      In_.U8() < 0x40 ? Pick(In_, KnownLocations) : Location{In_.U8(), In_.U8(), In_.U8()};
  Record->At(At.Bus, At.Device, At.Function);
  const IdPair Ids = In_.U8() < 0xE0 ? Pick(In_, KnownIds) : IdPair{In_.U16(), In_.U16()};
  Record->Ids(Ids.Vendor, Ids.Device);
  const ClassPair Class = In_.U8() < 0xE0 ? Pick(In_, KnownClasses) : ClassPair{In_.U8(), In_.U8()};
  Record->Class(Class.Base, Class.Sub);
  const uint8_t Optional = In_.U8();
  Record->Attributes(In_.U8() & 1 ? 0x2000 : 0, (Optional & 0x01) ? 0x2000 : 0);
  if (Optional & 0x02) {
    Record->Platform(In_.U8());
  }
  if (Optional & 0x04) {
    Record->Extension(0xFF);
  }
  if (Optional & 0x08) {
    const UINT8 Tag = Pick(In_, KnownTags);
    Record->RootBridge(Tag, In_.U8() % 4);
  }
  if (Optional & 0x10) {
    std::vector<uint8_t> Ready(In_.U8() % 3);
    for (uint8_t &Flag : Ready) {
      Flag = In_.U8() % 4 != 0;
    }
    Record->Items(Ready);
  }
  if (Optional & 0x20) {
    Record->Path(DevicePathFrom(In_));
  }
  if (Optional & 0x40) {
    const uint8_t Links = In_.U8();
    Damage Made{
        Index, (Links & 0x01) != 0, (Links & 0x02) ? -1 : In_.U8() % static_cast<int>(Count), {}};
    for (size_t Extra = (Links >> 2) % 4; Extra != 0; --Extra) {
      Made.Children.push_back(In_.U8() % Count);
    }
    damage_.push_back(Made);
  }
  return Record;
}

void Host::LinkTree() {
  for (size_t Index = 0; Index < records_.size(); ++Index) {
    if (parents_[Index] >= 0) {
      records_[parents_[Index]]->AddChild(*records_[Index]);
    }
  }
  for (const Damage &D : damage_) {
    HostRecord &Record = *records_[D.Record];
    if (D.SetsParent) {
      Record.Parent(D.Parent < 0 ? nullptr : records_[D.Parent].get());
    }
    for (size_t Child : D.Children) {
      Record.ListChild(*records_[Child]);
    }
  }
}

void Host::ReadAssociated() {
  const size_t Count = records_.size();
  for (size_t Index = 0; Index < Count; ++Index) {
    const uint8_t Shape = In_.U8();
    if ((Shape & 0x03) == 0) {
      continue;
    }
    std::vector<HostRecord *> Associated;
    for (size_t N = (Shape >> 2) % 7; N != 0; --N) {
      Associated.push_back(records_[In_.U8() % Count].get());
    }
    records_[Index]->Associated(Associated, (Shape & 0x40) ? 0 : 1, (Shape & 0x80) ? 1 : 0);
  }
}

HostRecord *Host::RootBridgeOf(HostRecord *Record) {
  // A chain longer than the tree has records loops.
  for (size_t Hops = 0; Record != nullptr && Hops <= records_.size(); ++Hops) {
    if (Record->bytes().Get<uint32_t>(layout::kRecordKind) == RecordKindRootBridge) {
      return Record;
    }
    const void *Parent = Record->bytes().Get<void *>(layout::kParent);
    Record = nullptr;
    for (auto &Candidate : records_) {
      Record = Candidate->bytes().data() == Parent ? Candidate.get() : Record;
    }
  }
  return nullptr;
}

void Host::Snapshot() {
  watched_.clear();
  for (auto &Record : records_) {
    watched_.push_back({"record", &Record->bytes(), {}, RecordWritable, std::size(RecordWritable)});
    if (Record->RootBridgeInfo() != nullptr) {
      watched_.push_back({"root-bridge info",
                          Record->RootBridgeInfo(),
                          {},
                          RootBridgeInfoWritable,
                          std::size(RootBridgeInfoWritable)});
    }
    if (Record->DeviceExtension() != nullptr) {
      watched_.push_back({"device extension",
                          Record->DeviceExtension(),
                          {},
                          ExtensionWritable,
                          std::size(ExtensionWritable)});
    }
    if (Record->PlatformInfo() != nullptr) {
      watched_.push_back({"platform info", Record->PlatformInfo(), {}, nullptr, 0});
    }
  }
  watched_.push_back(
      {"descriptor", &descriptor_.bytes(), {}, DescriptorWritable, std::size(DescriptorWritable)});
  for (Watched &W : watched_) {
    W.Before.assign(W.Live->data(), W.Live->data() + W.Live->size());
  }
}

void Host::CheckChanges(bool Untouched, const std::string &Call) {
  for (const Watched &W : watched_) {
    for (size_t At = 0; At < W.Before.size(); ++At) {
      const uint8_t Was = W.Before[At], Now = W.Live->data()[At];
      if (Was == Now) {
        continue;
      }
      const std::string Where =
          std::string(W.What) + " byte 0x" + std::to_string(At) + " by " + Call;
      bool Allowed = false;
      for (size_t R = 0; R < W.RangeCount; ++R) {
        Allowed = Allowed || (At >= W.Ranges[R].First && At <= W.Ranges[R].Last);
      }
      FUZZ_REQUIRE(!Untouched && Allowed, "a write the driver does not own: " + Where);
      // The flags only ever go one way.
      if (W.Live->size() == layout::kRecordSize) {
        if (At == layout::kSlotMark || At == layout::kDisplayPolicyFlag) {
          FUZZ_REQUIRE(Now == 1, "a flag set to another value than 1: " + Where);
        }
        if (At == layout::kRootBridgeAbsent) {
          FUZZ_REQUIRE(Now <= 1, "RootBridgeAbsent other than 0 or 1: " + Where);
        }
      }
      if (W.Live->size() == layout::kDeviceExtensionSize) {
        FUZZ_REQUIRE(Now == 0, "ExtensionFlag set to another value than 0: " + Where);
      }
    }
  }
}

void Host::RunCalls(fuzz::Board &Board) {
  for (size_t Call = 0, Calls = 1 + In_.U8() % MaxCalls; Call < Calls && !In_.Empty(); ++Call) {
    const size_t Slot = In_.U8() % BoardPciInitFunctionCount;
    const uint8_t Shape = In_.U8();
    int32_t Step = In_.U8() < 0xF0 ? In_.U8() % 17 : static_cast<int32_t>(In_.U32());
    const uint64_t Signature = (Shape & 0x0F) == 0 ? In_.U64() : layout::kPciInitSignature;
    const size_t Target = In_.U8();
    HostRecord *Record = Target < 0xF0 ? records_[Target % records_.size()].get() : nullptr;
    UINTN FunctionNumber = (Shape & 0x10) ? In_.U8() : 0;
    UINT8 Marked = 0;
    sim::HostBlock Block(Step, Record);
    Block.Signature(Signature);
    if (!(Shape & 0x20)) {
      Block.Descriptor(&descriptor_.bytes());
    }
    if (!(Shape & 0x40)) {
      Block.Marked(&Marked);
    }
    const std::vector<uint8_t> BlockBefore(
        reinterpret_cast<uint8_t *>(Block.get()),
        reinterpret_cast<uint8_t *>(Block.get()) + layout::kBlockSize);
    BoardPciInitProtocol *This = (Shape & 0x80) ? nullptr : &mBoardPciInitProtocol;

    Snapshot();
    HostRecord *ScannedRoot = Slot == 3 && Record != nullptr ? RootBridgeOf(Record) : nullptr;
    const bool RootWasMarked = ScannedRoot != nullptr && ScannedRoot->SlotMark() != 0;
    const size_t MmioBefore = Board.machine.MmioLog().size();
    const EFI_STATUS Status =
        mBoardPciInitProtocol.InitFunction[Slot](This, &FunctionNumber, Block.get());
    const std::string Name =
        "init function " + std::to_string(Slot) + " at step " + std::to_string(Step);

    // The functions that check the block refuse a wrong signature and change
    // nothing then; the bus-range functions do not look at it. The fixed
    // policies never write a record.
    const bool BusRange = Slot == 1 || Slot == 2;
    const bool Refused = Signature != layout::kPciInitSignature && !BusRange;
    if (Refused) {
      FUZZ_REQUIRE(Status == EFI_INVALID_PARAMETER, Name + ": a wrong signature accepted");
      FUZZ_REQUIRE(Board.machine.MmioLog().size() == MmioBefore,
                   Name + ": registers touched for a refused call");
    }
    CheckChanges(Refused || Slot >= 4, Name);
    FUZZ_REQUIRE(std::memcmp(BlockBefore.data(), Block.get(), layout::kBlockSize) == 0,
                 Name + ": the parameter block was written");
    FUZZ_REQUIRE(Marked == 0 || (Marked == 1 && Slot == 3 && Step == 9),
                 Name + ": the marked byte");
    if (Slot == 3 || Slot == 4) {
      FUZZ_REQUIRE(Status == EFI_UNSUPPORTED || Status == EFI_INVALID_PARAMETER, Name + ": answer");
    }
    FUZZ_REQUIRE(ScannedRoot == nullptr || RootWasMarked || ScannedRoot->SlotMark() == 0,
                 Name + ": the scanned root bridge itself was marked");
    for (auto &R : records_) {
      void *Image = R->RomImage();
      if (Image != nullptr && Board.fw.pool.Owns(Image)) {
        images_.insert(Image);
      }
    }
  }
}

void Host::ReleaseImages(sim::Firmware &Fw) {
  for (void *Image : images_) {
    FUZZ_REQUIRE(Fw.pool.Owns(Image), "an option-ROM image of the host was freed");
    FreePool(Image);
  }
}

std::vector<uint8_t> RomImage() {
  std::vector<uint8_t> Image(0x40, 0xEE);
  Image[0x18] = 0x1C;
  Image[0x19] = 0x00;
  return Image;
}

// The "Setup" variable, unless the platform's flags leave it out; a variable
// holds at least one byte.
void SetUpSetupVariable(fuzz::Input &In, sim::Firmware &Fw, uint16_t Platform) {
  if (Platform & 0x0002) {
    return;
  }
  const size_t SetupSize = (Platform & 0x0004) ? 1 + In.U16() % 600 : sim::kSetupSize;
  const uint8_t ChoiceA = (Platform & 0x0008) ? In.U8() : 1;
  const uint8_t ChoiceB = (Platform & 0x0008) ? In.U8() : 2;
  sim::SetSetupVariable(Fw, sim::SetupBytes(ChoiceA, ChoiceB, SetupSize));
}

// The platform's protocols and the option-ROM volume, each there or not.
struct PlatformStandIns {
  sim::DisplaySelect DisplaySelect;
  sim::DeviceNotify DeviceNotify;
  sim::ScanNotify ScanNotify;
  sim::BusMapService BusMap;
  sim::FirmwareVolume Volume;
};

// The bus-map service's entries, and the count it claims.
void SetUpBusMap(fuzz::Input &In, sim::BusMapService &BusMap) {
  const uint8_t Count = In.U8();
  std::vector<sim::BusMapService::Entry> Entries(Count % 4);
  for (auto &Entry : Entries) {
    // A group in bits 31:28 and a bus in bits 27:20.
    const UINT64 Group = In.U8() % 4, Bus = In.U8();
    Entry.Value = Group << 28 | Bus << 20 | In.U8();
    Entry.Status = In.U8() % 4 == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  BusMap.SetEntries(Entries);
  if (Count & 0x80) {
    // A service that claims more entries than it has, up to 2^64-1: every
    // one beyond its list is refused.
    constexpr UINT64 Claims[] = {256, 257, UINT64{1} << 32, ~UINT64{0}};
    BusMap.ClaimEntryCount((Count & 0x40) ? In.U64() : Pick(In, Claims));
  }
  // Trimming asks for entries 0, 1, 2, ... and for no more than one per bus
  // number; the service function asks for its tag less 0xE0, which wraps
  // below 0 for tags under 0xE0.
  BusMap.AfterGetEntry = [](sim::BusMapService &, UINTN Index) {
    FUZZ_REQUIRE(Index < 256 || Index >= ~UINTN{0} - 0xDF,
                 "the bus-map service asked for entry " + std::to_string(Index));
  };
}

void InstallStandIns(fuzz::Input &In, sim::Firmware &Fw, uint16_t Platform,
                     PlatformStandIns &StandIns) {
  if (!(Platform & 0x0010)) {
    StandIns.DisplaySelect.Answer = (Platform & 0x0100) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    StandIns.DisplaySelect.Install(Fw);
  }
  if (!(Platform & 0x0020)) {
    StandIns.DeviceNotify.Answer = (Platform & 0x0200) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    StandIns.DeviceNotify.Install(Fw);
  }
  if (!(Platform & 0x0040)) {
    StandIns.ScanNotify.Install(Fw);
  }
  if (!(Platform & 0x0080)) {
    SetUpBusMap(In, StandIns.BusMap);
    StandIns.BusMap.Install(Fw);
  }
  if (!(Platform & 0x0400)) {
    StandIns.Volume.AddFile(
        sim::GuidFromText(sim::kNicRomFileGuid),
        {sim::FirmwareVolume::Freeform(sim::GuidFromText(sim::kNicRomSectionGuid), RomImage())});
    StandIns.Volume.Install(Fw);
  }
}

// The bus-range register pairs (each: in use or not, first bus; its unit,
// group and last bus), the configuration space behind them and the step-2
// chipset register.
void AttachRegisters(fuzz::Input &In, fuzz::Board &Board, uint16_t Platform) {
  auto Registers = std::make_shared<sim::BusRangeRegisters>();
  auto Config = std::make_shared<sim::PciConfigSpace>();
  auto Chipset = std::make_shared<sim::RegisterFile>();
  for (size_t Pair = 0; Pair < sim::BusRangeRegisters::kPairs && (Platform & 0x0800); ++Pair) {
    const uint8_t Use = In.U8(), First = In.U8(), Last = In.U8(), Group = In.U8();
    const UINT32 Low = static_cast<UINT32>(First) << 16 | (Use & 0x80 ? Use & 3 : 3);
    const UINT32 High = static_cast<UINT32>(Last) << 16 | static_cast<UINT32>(Group % 4) << 8 |
                        Pick(In, KnownUnits);
    Registers->SetPair(Pair, Low, High);
    if (Use & 0x40) {
      Config->SetDevice(First, 0x14D81022);
    }
  }
  Chipset->Set(sim::kStep2Register, In.U32());
  Board.machine.Attach(Registers);
  Board.machine.Attach(Config);
  Board.machine.Attach(Chipset);
}

}  // namespace

// Input: the platform's flags, its Setup variable, stand-ins and registers,
// then the host's records (Host::Build), the display location in PCD 1610,
// and the host's calls (Host::RunCalls).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  fuzz::Board Board;
  sim::Firmware &Fw = Board.fw;

  const uint16_t Platform = In.U16();
  SetUpSetupVariable(In, Fw, Platform);
  PlatformStandIns StandIns;
  InstallStandIns(In, Fw, Platform, StandIns);
  AttachRegisters(In, Board, Platform);

  // The host's records; PCD 1610 names one of them (bit 0: a fallback
  // display device), none, or any location. Then the host's calls.
  Host TheHost(In);
  TheHost.Build();
  const uint8_t Chosen = In.U8();
  Fw.pcd.Set(1610, Chosen < 0x80   ? TheHost.LocationOf(Chosen) | (Chosen & 1)
                   : Chosen < 0xC0 ? 0
                                   : In.U32());
  TheHost.RunCalls(Board);
  TheHost.ReleaseImages(Fw);
  Board.RequirePoolEmpty("the init functions");
  return 0;
}
