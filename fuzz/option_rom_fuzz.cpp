// The step-8 option-ROM hooks through DeviceHookDispatch, and ReadFvSection
// itself, over firmware volumes whose files, sections and option-ROM images
// come from the input; volumes, handle searches and allocations may fail.
//
// Volumes may be broken: one may answer success for every read, with data of
// any kind or with none. Images may name their PCI data structure anywhere,
// over their own pointer to it too.
//
// Whatever the volumes hold: step 8 ends; the network controller's record
// either keeps the ROM the host found or receives a pool block that is one of
// the volumes' images with the controller's IDs written into its PCI data
// structure, which lies inside the image, clear of the pointer that names it;
// 14A4:21F1 loses its ROM and every other device keeps it; nothing else is
// left in the pool.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "boardinit/board_hooks.h"
#include "frame/firmware_volume.h"
#include "frame/pool.h"
#include "fuzz_support.h"
#include "sim/firmware_volume.h"
#include "sim/host_records.h"
#include "sim/observed.h"

namespace {

using sim::FirmwareVolume;

const EFI_GUID RomFile = sim::GuidFromText(sim::kNicRomFileGuid);
const EFI_GUID RomSubtype = sim::GuidFromText(sim::kNicRomSectionGuid);
constexpr EFI_GUID OtherGuid = {
    0x3C1B0E44, 0x6E1B, 0x4F7A, {0x9C, 0x2D, 0x5B, 0x3F, 0x0A, 0x4E, 0x8D, 0x71}};

constexpr UINT64 EmbeddedRom = 0x4000;
uint8_t gHostRom[0x100];

struct Ids {
  UINT16 Vendor, Device;
};
// The network controller most of the time, then a device its masks also
// admit, the device that boots without its ROM, devices its masks admit (a
// storage adapter among them), ones both masks admit, and any.
constexpr Ids KnownIds[] = {{0x10EC, 0x8125}, {0x10EC, 0x8125}, {0x10EC, 0x8125}, {0x1000, 0x0125},
                            {0x14A4, 0x21F1}, {0x14A4, 0x21F1}, {0x1000, 0x0050}, {0x14A4, 0x0001},
                            {0x1000, 0x0001}, {0x0000, 0x0000}};

constexpr EFI_SECTION_TYPE SectionTypes[] = {EFI_SECTION_FREEFORM_SUBTYPE_GUID, EFI_SECTION_RAW,
                                             EFI_SECTION_PE32, 0x17};

// Section data that begins with the ROM's sub-type offers the rest as an image.
void AddCandidate(std::vector<std::vector<uint8_t>> &Candidates, const std::vector<uint8_t> &Data) {
  if (Data.size() >= sizeof(EFI_GUID) &&
      std::memcmp(Data.data(), &RomSubtype, sizeof(EFI_GUID)) == 0) {
    Candidates.emplace_back(Data.begin() + sizeof(EFI_GUID), Data.end());
  }
}

size_t PcirOf(const uint8_t *Image) { return Image[0x18] | Image[0x19] << 8; }

// The image as the controller must receive it: Payload with its IDs at the
// PCI data structure named at offset 0x18, which lies inside it and whose ID
// fields leave that offset as it is.
bool IsPatchedPayload(const uint8_t *Image, size_t Size, const std::vector<uint8_t> &Payload) {
  if (Payload.size() != Size || Size < 0x1A) {
    return false;
  }
  const size_t Pcir = PcirOf(Payload.data());
  if (Pcir + 8 > Size || (Pcir + 4 < 0x1A && Pcir + 8 > 0x18)) {
    return false;
  }
  std::vector<uint8_t> Expected = Payload;
  const uint8_t Patch[4] = {0xEC, 0x10, 0x25, 0x81};
  std::memcpy(Expected.data() + Pcir + 4, Patch, 4);
  return std::memcmp(Image, Expected.data(), Size) == 0;
}

// The device and its record as the host found it: IDs, items, attributes and
// the host's ROM.
struct DeviceSetting {
  Ids Device;
  UINT64 Attributes0, Attributes1;
};

DeviceSetting SetUpRecord(fuzz::Input &In, sim::HostRecord &Record) {
  const uint8_t IdChoice = In.U8();
  Ids Device = KnownIds[IdChoice % (sizeof(KnownIds) / sizeof(KnownIds[0]))];
  if (IdChoice >= 0xF0) {
    Device = {In.U16(), In.U16()};
  }
  std::vector<uint8_t> Ready(In.U8() % 4);
  for (uint8_t &Flag : Ready) {
    Flag = In.U8() % 8 == 0 ? 0 : 1;
  }
  const UINT64 Attributes0 = In.U64() & ~EmbeddedRom, Attributes1 = In.U64() & ~EmbeddedRom;
  Record.Ids(Device.Vendor, Device.Device).Items(Ready).Attributes(Attributes0, Attributes1);
  Record.Rom(gHostRom, sizeof(gHostRom));
  return {Device, Attributes0, Attributes1};
}

// The firmware's failures of handle searches and lookups; answers the number
// of the allocation to fail, counted from the start of step 8.
uint8_t SetUpFailures(fuzz::Input &In, sim::Firmware &Fw) {
  const uint8_t Failures = In.U8();
  const uint8_t FailingAllocation = In.U8() % 16;
  if (Failures & 1) {
    Fw.ForceStatus(sim::Service::LocateHandleBuffer, EFI_OUT_OF_RESOURCES);
  }
  if (Failures & 2) {
    Fw.ForceStatus(sim::Service::HandleProtocol, EFI_UNSUPPORTED, 1 + (Failures >> 4) % 3);
  }
  return FailingAllocation;
}

// One section of a file. Every payload of a freeform section of the ROM file
// with the ROM's sub-type (made so, or in the input's own bytes) is a
// candidate image.
FirmwareVolume::Section ReadSection(fuzz::Input &In, bool IsRomFile,
                                    std::vector<std::vector<uint8_t>> &Candidates) {
  const uint8_t Shape = In.U8();
  const EFI_SECTION_TYPE Type = SectionTypes[Shape % 4];
  std::vector<uint8_t> Payload = In.Blob();
  if (Shape & 0x80) {
    // The PCI data structure anywhere in the image, on its own pointer too,
    // or anywhere at all.
    const uint8_t Where = In.U8();
    Payload.resize(std::max<size_t>(Payload.size(), 0x1A));
    const uint16_t Pcir = (Where & 0x80) ? In.U16() : (Where & 0x7F) % (Payload.size() - 6);
    Payload[0x18] = static_cast<uint8_t>(Pcir);
    Payload[0x19] = static_cast<uint8_t>(Pcir >> 8);
  }
  FirmwareVolume::Section Section = FirmwareVolume::Of(Type, Payload);
  if (Type == EFI_SECTION_FREEFORM_SUBTYPE_GUID && (Shape & 0x30) != 0x30) {
    const bool Rom = (Shape & 0x30) != 0x20;
    Section = FirmwareVolume::Freeform(Rom ? RomSubtype : OtherGuid, Payload);
  }
  if (Type == EFI_SECTION_FREEFORM_SUBTYPE_GUID && IsRomFile) {
    AddCandidate(Candidates, Section.Data);
  }
  Section.Answer = (Shape & 0x40) ? EFI_WARN_STALE_DATA : EFI_SUCCESS;
  return Section;
}

// One volume: its files and their sections, then how it breaks: every read
// failing, or every read succeeding with the input's bytes (any sub-type, or
// too short for one), a freeform section of another sub-type, or no data.
std::unique_ptr<FirmwareVolume> ReadVolume(fuzz::Input &In,
                                           std::vector<std::vector<uint8_t>> &Candidates) {
  auto Volume = std::make_unique<FirmwareVolume>();
  const uint8_t VolumeFlags = In.U8();
  for (size_t F = 0, Files = 1 + VolumeFlags % 3; F < Files; ++F) {
    const bool IsRomFile = In.U8() % 4 != 0;
    std::vector<FirmwareVolume::Section> Sections;
    for (size_t S = 0, Count = In.U8() % 4; S < Count; ++S) {
      Sections.push_back(ReadSection(In, IsRomFile, Candidates));
    }
    Volume->AddFile(IsRomFile ? RomFile : OtherGuid, Sections);
  }
  if (VolumeFlags & 0x80) {
    Volume->FailEveryRead(EFI_VOLUME_CORRUPTED);
  }
  if (VolumeFlags & 0x40) {
    std::vector<uint8_t> Data = In.Blob();
    if (VolumeFlags & 0x10) {
      Data = FirmwareVolume::Freeform(OtherGuid, Data).Data;
    }
    const bool Deliver = !(VolumeFlags & 0x20);
    if (Deliver) {
      AddCandidate(Candidates, Data);
    }
    Volume->SucceedEveryRead(Data, Deliver);
  }
  return Volume;
}

// The record tells what step 8 did; the answer must agree with it. (A
// volume's warning reaches the dispatcher, which answers it as nothing done,
// though the image was handed over.)
void CheckStepEight(sim::Firmware &Fw, sim::HostRecord &Record, const DeviceSetting &Setting,
                    EFI_STATUS Status, const std::vector<std::vector<uint8_t>> &Candidates) {
  const Ids &Device = Setting.Device;
  const UINT64 Attributes0 = Setting.Attributes0, Attributes1 = Setting.Attributes1;
  const bool Nic = Device.Vendor == 0x10EC && Device.Device == 0x8125;
  const bool Dropped = Device.Vendor == 0x14A4 && Device.Device == 0x21F1;
  void *Image = Record.RomImage();
  if (Image == gHostRom) {
    FUZZ_REQUIRE(!Dropped, "14A4:21F1 kept its ROM");
    FUZZ_REQUIRE(Status == EFI_UNSUPPORTED || EFI_ERROR(Status),
                 "step 8 answered success for nothing done");
    FUZZ_REQUIRE(Record.RomSize() == sizeof(gHostRom) && Record.Attributes0() == Attributes0 &&
                     Record.Attributes1() == Attributes1,
                 "the host's ROM changed by a step that did nothing");
    return;
  }
  if (Image == nullptr) {
    FUZZ_REQUIRE(Dropped && Status == EFI_SUCCESS,
                 "a ROM dropped from a device other than 14A4:21F1");
    FUZZ_REQUIRE(Record.RomSize() == 0 && Record.Attributes0() == Attributes0 &&
                     Record.Attributes1() == Attributes1,
                 "dropping a ROM left its size or changed the attributes");
    return;
  }
  FUZZ_REQUIRE(Nic && (Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED),
               "an image for a device that is not the controller, or with an error");
  FUZZ_REQUIRE(Fw.pool.Owns(Image) && Fw.pool.Info(Image).Size == Record.RomSize(),
               "the controller's image is not a pool block of RomSize bytes");
  FUZZ_REQUIRE(Record.RomSize() >= 0x1A &&
                   PcirOf(static_cast<const uint8_t *>(Image)) + 8 <= Record.RomSize(),
               "the controller's image names a PCI data structure outside itself");
  bool Known = false;
  for (const auto &Payload : Candidates) {
    Known =
        Known || IsPatchedPayload(static_cast<const uint8_t *>(Image), Record.RomSize(), Payload);
  }
  FUZZ_REQUIRE(Known, "the controller's image is none of the volumes' images, patched");
  FUZZ_REQUIRE(Record.Attributes0() == (Attributes0 | EmbeddedRom) &&
                   Record.Attributes1() == (Attributes1 | EmbeddedRom),
               "the embedded-ROM attributes");
  FreePool(Image);  // the host's from now on
}

// The search for a raw (or PE32) section of the same file.
void CheckRawSectionSearch(fuzz::Board &Board, uint8_t FailingAllocation) {
  sim::Firmware &Fw = Board.fw;
  Fw.pool.FailAllocationNumber(Fw.pool.AllocationCount() + (FailingAllocation >> 2));
  VOID *Section = nullptr;
  UINTN SectionSize = 0;
  if (!EFI_ERROR(ReadFvSection(&Section, &SectionSize, &RomFile, nullptr))) {
    FUZZ_REQUIRE(
        Section != nullptr && Fw.pool.Owns(Section) && Fw.pool.Info(Section).Size == SectionSize,
        "a raw section that is not a pool block of its size");
    FreePool(Section);
  } else {
    FUZZ_REQUIRE(Section == nullptr && SectionSize == 0, "a failed search wrote its outputs");
  }
  Board.RequirePoolEmpty("the raw section search");
}

}  // namespace

// Input: the device (SetUpRecord), the firmware's failures (SetUpFailures),
// then the volumes (ReadVolume).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  fuzz::Board Board;
  sim::Firmware &Fw = Board.fw;

  sim::HostRecord Record;
  const DeviceSetting Setting = SetUpRecord(In, Record);
  const uint8_t FailingAllocation = SetUpFailures(In, Fw);
  std::vector<std::unique_ptr<FirmwareVolume>> Volumes;
  std::vector<std::vector<uint8_t>> Candidates;
  const size_t VolumeCount = In.U8() % 4;
  for (size_t V = 0; V < VolumeCount; ++V) {
    Volumes.push_back(ReadVolume(In, Candidates));
    Volumes.back()->Install(Fw);
  }
  Fw.pool.FailAllocationNumber(Fw.pool.AllocationCount() + FailingAllocation);

  // Step 8 as the host calls it.
  sim::HostBlock Block(8, &Record);
  UINTN FunctionNumber = 0;
  const EFI_STATUS Status =
      DeviceHookDispatch(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  CheckStepEight(Fw, Record, Setting, Status, Candidates);
  Board.RequirePoolEmpty("step 8");
  CheckRawSectionSearch(Board, FailingAllocation);
  return 0;
}
