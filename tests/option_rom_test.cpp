// The step-8 hooks: the network controller's option ROM from a firmware file,
// patched to its IDs, and the device that boots without its ROM; and the
// search of the firmware volumes behind them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "boardinit/board_hooks.h"
#include "sim/driver_test.h"
#include "sim/firmware_volume.h"
#include "sim/observed.h"

namespace {

using sim::CountCalls;
using sim::FirmwareVolume;
using sim::HostBlock;
using sim::HostRecord;
using sim::kFv2Guid;
using sim::kNicRomFileGuid;
namespace layout = sim::layout;

// Runs step 8 of the driver against a simulated host record and simulated firmware volumes, then
// checks the record, the pool and the log of section reads. A test installs volumes with
// AddVolume, in the order the search meets them, and calls Step8, or NicHook to reach the hook
// without the dispatcher. ExpectImageAndRelease then checks a replaced ROM, and ExpectHostRom a
// record that had to stay as SetUp left it. The tests at the end call ReadFvSection directly. The
// fixture holds the volumes and the record, so a test with several cases calls Reboot where a case
// needs a fresh start.
EFI_GUID RomFile() { return sim::GuidFromText(kNicRomFileGuid); }
EFI_GUID RomSubtype() { return sim::GuidFromText(sim::kNicRomSectionGuid); }
EFI_GUID OtherGuid() { return sim::GuidFromText("3C1B0E44-6E1B-4F7A-9C2D-5B3F0A4E8D71"); }

// A PCI option-ROM image: signature, a byte pattern, where it fits the PCI
// data structure with the given IDs, and its offset at 0x18 (written last, so
// that it stands where the structure would overlap it).
std::vector<uint8_t> RomImage(size_t Size, uint16_t Pcir = 0x1C, uint16_t Vendor = 0x1234,
                              uint16_t Device = 0x5678) {
  std::vector<uint8_t> Image(Size);
  // The pattern differs from one byte to the next, so a copy shifted by a few bytes, or cut short,
  // does not compare equal to the image.
  for (size_t Index = 0; Index < Size; ++Index) {
    Image[Index] = static_cast<uint8_t>(Index * 7 + 3);
  }
  auto Put16 = [&](size_t At, uint16_t Value) {
    // Fields that do not fit are left out, which lets the tests build images that are too short.
    // With Size 0x40 and Pcir 0x39 the vendor ID lands at 0x3D, but the device ID would need 0x3F
    // and 0x40 and is skipped.
    if (At + 2 <= Size) {
      Image[At] = static_cast<uint8_t>(Value);
      Image[At + 1] = static_cast<uint8_t>(Value >> 8);
    }
  };
  Put16(0, 0xAA55);
  if (size_t{Pcir} + 4 <= Size) {
    std::memcpy(Image.data() + Pcir, "PCIR", 4);
  }
  Put16(size_t{Pcir} + 4, Vendor);
  Put16(size_t{Pcir} + 6, Device);
  // The order matters for small Pcir values. With Pcir 0x16 the signature covers 0x16 to 0x19, and
  // this write replaces its last two bytes with 0x16 and 0x00.
  Put16(0x18, Pcir);
  return Image;
}

// The image as the network controller must receive it.
std::vector<uint8_t> Patched(std::vector<uint8_t> Image, uint16_t Pcir) {
  // Vendor 0x10EC and device 0x8125 in little-endian order, the same IDs SetUp gives the record.
  // Pcir + 7 must lie inside the image, as there is no check here; the tests call this for images
  // the hook has to accept. The argument is a copy, so the caller's image keeps its old IDs.
  Image[Pcir + 4] = 0xEC;
  Image[Pcir + 5] = 0x10;
  Image[Pcir + 6] = 0x25;
  Image[Pcir + 7] = 0x81;
  return Image;
}

// Static storage and not a pool block, so both its address and the pool's ownership check tell it
// apart from an image the hook installed.
uint8_t gHostRom[0x800];  // the option ROM the host found on the device

class OptionRomTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
    Volumes.clear();
    Nic = std::make_unique<HostRecord>();
    // IDs the network hook accepts, and two items that are both ready. The two attribute words
    // start with different bits set, so a hook that mixed them up or lost their old bits would
    // show in the checks.
    Nic->At(0x41, 0, 0).Ids(0x10EC, 0x8125).Class(2, 0).Items({1, 1}).Attributes(0x0101, 0x0202);
    Nic->Rom(gHostRom, sizeof(gHostRom));
  }

  FirmwareVolume &AddVolume() {
    // The vector holds pointers, so a reference returned earlier stays valid when a later call
    // makes the vector grow. Tests keep several of these references at once.
    Volumes.push_back(std::make_unique<FirmwareVolume>());
    Volumes.back()->Install(fw);
    return *Volumes.back();
  }

  EFI_STATUS Step8(HostRecord &Record) {
    HostBlock Block(8, &Record);
    UINTN FunctionNumber = 0;
    return DeviceHookDispatch(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }

  EFI_STATUS NicHook(HostRecord &Record) {
    HostBlock Block(8, &Record);
    UINTN FunctionNumber = 0;
    return NicOptionRomHook(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }

  // The record still holds what the host found.
  void ExpectHostRom(const std::string &What) {
    // The pointer itself is compared and not the bytes, so a copy of the host's ROM in a new block
    // would fail here.
    EXPECT_EQ(Nic->RomImage(), static_cast<void *>(gHostRom)) << What;
    EXPECT_EQ(Nic->RomSize(), sizeof(gHostRom)) << What;
    EXPECT_EQ(Nic->Attributes0(), 0x0101u) << What;
    EXPECT_EQ(Nic->Attributes1(), 0x0202u) << What;
  }

  // The record holds Expected as its embedded ROM; the image is the host's
  // from now on, so the test releases it as the host would.
  void ExpectImageAndRelease(const std::vector<uint8_t> &Expected, const std::string &What) {
    ASSERT_NE(Nic->RomImage(), static_cast<void *>(gHostRom)) << What;
    // Ownership is asserted before the bytes are read, so a wrong pointer ends this helper and is
    // not followed. A failed ASSERT leaves the helper but not the test that called it.
    ASSERT_TRUE(fw.pool.Owns(Nic->RomImage())) << What;
    EXPECT_EQ(Nic->RomSize(), Expected.size()) << What;
    const auto *Image = static_cast<const uint8_t *>(Nic->RomImage());
    EXPECT_EQ(std::vector<uint8_t>(Image, Image + Nic->RomSize()), Expected) << What;
    // The hook adds 0x4000 to both words and keeps the bits that were there: 0x0101 becomes 0x4101
    // and 0x0202 becomes 0x4202.
    EXPECT_EQ(Nic->Attributes0(), 0x4101u) << What;
    EXPECT_EQ(Nic->Attributes1(), 0x4202u) << What;
    // The release comes last because the comparison above still reads the block. The block has to
    // be exactly as long as the image, without the sixteen bytes of sub-type GUID that precede it
    // in the section.
    fw.pool.ExpectHeldAndRelease({{EfiBootServicesData, Expected.size()}});
  }

  // The sections a volume was asked for, as file, section type and instance.
  using Read = std::tuple<std::string, int, UINTN>;
  static std::vector<Read> Reads(const FirmwareVolume &Volume) {
    std::vector<Read> Out;
    for (const auto &R : Volume.Reads())
      Out.push_back({R.File, R.Type, R.Instance});
    return Out;
  }

  size_t HandleSearches() const {
    size_t Count = 0;
    for (const auto &Call : fw.Calls()) {
      // Counts searches for handles of whatever protocol. A count of zero shows that a hook or
      // ReadFvSection refused its input before it looked for volumes.
      Count += Call.Name == "LocateHandleBuffer";
    }
    return Count;
  }

  std::vector<std::unique_ptr<FirmwareVolume>> Volumes;
  std::unique_ptr<HostRecord> Nic;
};

// ---- The network controller's image -----------------------------------------------------------

TEST_F(OptionRomTest, NicTakesTheImageFromTheFirmwareFilePatchedToItsIds) {
  // 0x10000 is one more than sixteen bits can hold, so a size cut to sixteen bits on its way to
  // the record would arrive as zero.
  const auto Image = RomImage(0x10000, 0x1C, 0x1234, 0x5678);
  FirmwareVolume &Volume = AddVolume();
  Volume.AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
  // Clears what was logged during the setup, so the count of one below covers the dispatch alone.
  fw.ClearCalls();
  EXPECT_EQ(Step8(*Nic), EFI_SUCCESS);
  ExpectImageAndRelease(Patched(Image, 0x1C), "64 KiB image");
  // One search of the volumes, one read: the file's first freeform section.
  EXPECT_EQ(Reads(Volume), (std::vector<Read>{{kNicRomFileGuid, 0x18, 0}}));
  EXPECT_EQ(CountCalls(fw, "LocateHandleBuffer", kFv2Guid), 1u);
}

TEST_F(OptionRomTest, SearchAcrossSectionsAndVolumes) {
  const std::vector<uint8_t> Rom = RomImage(0x200);
  EFI_GUID OtherSubtype = RomSubtype();
  OtherSubtype.Data1 ^= 1;

  // Two freeform sections; only the second carries the sub-type.
  FirmwareVolume &TwoSections = AddVolume();
  TwoSections.AddFile(RomFile(), {FirmwareVolume::Freeform(OtherSubtype, RomImage(0x100)),
                                  FirmwareVolume::Freeform(RomSubtype(), Rom)});
  EXPECT_EQ(Step8(*Nic), EFI_SUCCESS);
  EXPECT_EQ(Reads(TwoSections),
            (std::vector<Read>{{kNicRomFileGuid, 0x18, 0}, {kNicRomFileGuid, 0x18, 1}}));
  ExpectImageAndRelease(Patched(Rom, 0x1C), "the second section");  // the first one's data freed

  // A volume that fails every read, one without the file, one without the
  // section, then the one.
  Reboot();
  FirmwareVolume &Broken = AddVolume();
  Broken.FailEveryRead(EFI_VOLUME_CORRUPTED);
  FirmwareVolume &OtherFile = AddVolume();
  OtherFile.AddFile(sim::GuidFromText("00000000-0000-0000-0000-000000000001"),
                    {FirmwareVolume::Freeform(RomSubtype(), Rom)});
  FirmwareVolume &WrongSection = AddVolume();
  WrongSection.AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_RAW, Rom)});
  FirmwareVolume &Right = AddVolume();
  Right.AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Rom)});
  EXPECT_EQ(Step8(*Nic), EFI_SUCCESS);
  for (FirmwareVolume *Volume : {&Broken, &OtherFile, &WrongSection, &Right}) {
    ASSERT_EQ(Volume->Reads().size(), 1u);
    EXPECT_EQ(Volume->Reads()[0].Type, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  }
  ExpectImageAndRelease(Patched(Rom, 0x1C), "the fourth volume");

  // The sub-type on no volume: EFI_NOT_FOUND, the host keeps its ROM, the
  // handle buffer is freed.
  Reboot();
  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(OtherSubtype, Rom)});
  EXPECT_EQ(Step8(*Nic), EFI_NOT_FOUND);
  ExpectHostRom("the sub-type on no volume");
  EXPECT_EQ(fw.pool.Outstanding(), 0u);

  // No volume at all.
  Reboot();
  EXPECT_EQ(Step8(*Nic), EFI_NOT_FOUND);
  ExpectHostRom("no volume");
}

TEST_F(OptionRomTest, SearchGoesOnPastVolumesAndSectionsThatDoNotServeIt) {
  using Builder = std::function<void()>;
  const auto Image = RomImage(0x200, 0x40);
  auto Good = [Image](FirmwareVolume &V) {
    V.AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
  };
  struct Case {
    const char *What;
    Builder Build;
  };
  for (const Case &C : {
           Case{"the first volume lacks the file",
                [&] {
                  AddVolume().AddFile(OtherGuid(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
                  Good(AddVolume());
                }},
           Case{"the first volume's file has only a raw section",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_RAW, Image)});
                  Good(AddVolume());
                }},
           Case{"the first volume fails every read",
                [&] {
                  FirmwareVolume &Broken = AddVolume();
                  Good(Broken);
                  Broken.FailEveryRead(EFI_VOLUME_CORRUPTED);
                  Good(AddVolume());
                }},
           Case{"the first volume is refused by HandleProtocol",
                [&] {
                  Good(AddVolume());
                  Good(AddVolume());
                  fw.ForceStatus(sim::Service::HandleProtocol, EFI_UNSUPPORTED, 1);
                }},
           Case{"the first volume's section has another sub-type",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(OtherGuid(), Image)});
                  Good(AddVolume());
                }},
           Case{"the second freeform section of the file",
                [&] {
                  AddVolume().AddFile(RomFile(),
                                      {FirmwareVolume::Freeform(OtherGuid(), RomImage(0x80)),
                                       FirmwareVolume::Of(EFI_SECTION_RAW, RomImage(0x40)),
                                       FirmwareVolume::Freeform(RomSubtype(), Image)});
                }},
           Case{"a freeform section shorter than a GUID before it",
                [&] {
                  AddVolume().AddFile(RomFile(),
                                      {FirmwareVolume::Of(EFI_SECTION_FREEFORM_SUBTYPE_GUID,
                                                          {0x5B, 0xB7, 0x3C, 0xD6, 0xDB, 0x56}),
                                       FirmwareVolume::Freeform(RomSubtype(), Image)});
                }},
           Case{"a freeform section of the sub-type's first 15 bytes, the last of its memory",
                [&] {
                  // A test of 16 bytes would read the byte after the section, which faults.
                  const EFI_GUID Subtype = RomSubtype();
                  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Subtype);
                  fw.pool.EndBlocksAtPageEnd(true);
                  AddVolume().AddFile(RomFile(),
                                      {FirmwareVolume::Of(EFI_SECTION_FREEFORM_SUBTYPE_GUID,
                                                          {Bytes, Bytes + sizeof(EFI_GUID) - 1}),
                                       FirmwareVolume::Freeform(RomSubtype(), Image)});
                }},
           Case{"the first volume's HandleProtocol answers success without an interface",
                [&] {
                  Good(AddVolume());
                  Good(AddVolume());
                  fw.ForceStatus(sim::Service::HandleProtocol, EFI_SUCCESS, 1);
                }},
       }) {
    Reboot();
    C.Build();
    EXPECT_EQ(Step8(*Nic), EFI_SUCCESS) << C.What;
    ExpectImageAndRelease(Patched(Image, 0x40), C.What);
    for (const auto &Volume : Volumes) {
      for (const auto &Read : Volume->Reads()) {
        EXPECT_EQ(Read.Type, EFI_SECTION_FREEFORM_SUBTYPE_GUID) << C.What;
      }
    }
  }
}

TEST_F(OptionRomTest, SectionsOfOneFileAreReadInstanceByInstance) {
  const auto Image = RomImage(0x100, 0x20);
  FirmwareVolume &Volume = AddVolume();
  Volume.AddFile(RomFile(), {FirmwareVolume::Freeform(OtherGuid(), RomImage(0x80)),
                             FirmwareVolume::Freeform(RomSubtype(), Image)});
  EXPECT_EQ(Step8(*Nic), EFI_SUCCESS);
  ASSERT_EQ(Volume.Reads().size(), 2u);
  EXPECT_EQ(Volume.Reads()[0].Instance, 0u);
  EXPECT_EQ(Volume.Reads()[1].Instance, 1u);
  EXPECT_EQ(Volume.Reads()[0].File, sim::GuidText(RomFile()));
  ExpectImageAndRelease(Patched(Image, 0x20), "second instance");
}

TEST_F(OptionRomTest, VolumeThatAnswersEveryReadIsLeftForTheNextOne) {
  // A broken volume answers success for every instance of every section:
  // with data of another sub-type, too short for one, or with no data at all.
  struct Case {
    const char *What;
    std::vector<uint8_t> Data;
    bool Deliver;
    size_t Reads;  // of the broken volume
  };
  const FirmwareVolume::Section Other = FirmwareVolume::Freeform(OtherGuid(), RomImage(0x40));
  for (const Case &C : {
           Case{"another sub-type", Other.Data, true, 256},
           Case{"8 bytes", std::vector<uint8_t>(8, 0x5B), true, 256},
           Case{"a block of no bytes", {}, true, 1},
           Case{"no block", {}, false, 1},
           Case{"no block but a size", Other.Data, false, 1},
       }) {
    for (bool GoodVolumeAfter : {true, false}) {
      Reboot();
      FirmwareVolume &Broken = AddVolume();
      Broken.SucceedEveryRead(C.Data, C.Deliver);
      const auto Image = RomImage(0x100, 0x20);
      if (GoodVolumeAfter) {
        AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
      }
      const std::string What =
          std::string(C.What) + (GoodVolumeAfter ? ", then a good volume" : "");
      if (GoodVolumeAfter) {
        EXPECT_EQ(Step8(*Nic), EFI_SUCCESS) << What;
        ExpectImageAndRelease(Patched(Image, 0x20), What);
      } else {
        EXPECT_EQ(Step8(*Nic), EFI_NOT_FOUND) << What;
        ExpectHostRom(What);
      }
      EXPECT_EQ(Broken.Reads().size(), C.Reads) << What;
      EXPECT_EQ(Broken.Reads().back().Instance, C.Reads - 1) << What;
      EXPECT_EQ(fw.pool.Outstanding(), 0u) << What << ": " << fw.pool.Describe();
    }
  }
}

TEST_F(OptionRomTest, WithoutTheImageTheHostKeepsTheRomItFound) {
  struct Case {
    const char *What;
    std::function<void()> Build;
  };
  const auto Image = RomImage(0x100);
  for (const Case &C : {
           Case{"no volumes", [] {}},
           Case{"the handle search fails",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
                  fw.ForceStatus(sim::Service::LocateHandleBuffer, EFI_OUT_OF_RESOURCES, 1);
                }},
           Case{"the handle search answers success and a count without a buffer",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
                  fw.MisreportNext(sim::Service::LocateHandleBuffer,
                                   {EFI_SUCCESS, std::nullopt, std::nullopt, true});
                }},
           Case{"no volume has the file (the handle buffer the last of its memory)",
                [&] {
                  fw.pool.EndBlocksAtPageEnd(true);  // a read past the last handle faults
                  AddVolume().AddFile(OtherGuid(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
                  AddVolume();
                }},
           Case{"only other sub-types",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(OtherGuid(), Image),
                                                  FirmwareVolume::Freeform(OtherGuid(), Image)});
                }},
           Case{"only raw and PE32 sections",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_RAW, Image),
                                                  FirmwareVolume::Of(EFI_SECTION_PE32, Image)});
                }},
       }) {
    Reboot();
    C.Build();
    EXPECT_EQ(Step8(*Nic), EFI_NOT_FOUND) << C.What;
    ExpectHostRom(C.What);
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << C.What << ": " << fw.pool.Describe();
  }
}

TEST_F(OptionRomTest, ImageWhosePciDataStructureLiesOutsideItOrOnItsOffsetIsRefused) {
  struct Case {
    size_t Size;
    uint16_t Pcir;
    bool Accepted;
  };
  for (const Case &C : {
           Case{0x40, 0x38, true},   // the device ID ends at the last byte
           Case{0x40, 0x21, true},   // at an odd offset
           Case{0x40, 0x39, false},  // one byte beyond
           Case{0x40, 0x3A, false}, Case{0x40, 0x3C, false}, Case{0x40, 0xFFFF, false},
           Case{0x1A, 0x10, true},   // just holds the offset field
           Case{0x19, 0x10, false},  // too short for the offset field
           Case{0, 0, false},        // the section holds only its sub-type GUID
           // The IDs at +4 to +7 must leave the offset field at 0x18 as it is.
           Case{0x40, 0x10, true},  // the device ID ends just before it
           Case{0x40, 0x11, false}, Case{0x40, 0x12, false}, Case{0x40, 0x13, false},
           Case{0x40, 0x14, false},                          // the vendor ID on it
           Case{0x40, 0x15, false}, Case{0x40, 0x16, true},  // the vendor ID just after it
       }) {
    Reboot();
    const auto Image = RomImage(C.Size, C.Pcir);
    AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
    const std::string What = "size " + std::to_string(C.Size) + " at " + std::to_string(C.Pcir);
    if (C.Accepted) {
      EXPECT_EQ(Step8(*Nic), EFI_SUCCESS) << What;
      ExpectImageAndRelease(Patched(Image, C.Pcir), What);
    } else {
      EXPECT_EQ(Step8(*Nic), EFI_UNSUPPORTED) << What;
      ExpectHostRom(What);
      EXPECT_EQ(fw.pool.Outstanding(), 0u) << What << ": " << fw.pool.Describe();
    }
  }
}

TEST_F(OptionRomTest, FailedAllocationAtAnyPointLosesNothing) {
  const auto Image = RomImage(0x400, 0x30);
  std::vector<EFI_STATUS> Answers;
  for (uint64_t Failing = 1; Failing < 10; ++Failing) {
    Reboot();
    AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
    fw.pool.FailAllocationNumber(Failing);
    const EFI_STATUS Status = Step8(*Nic);
    Answers.push_back(Status);
    // No failure was triggered, so the run made fewer allocations than Failing and went through
    // undisturbed. That happens at 4, after three failing runs, and ends the loop; a further
    // allocation in the driver would lengthen Answers and fail the comparison below.
    if (fw.pool.FailedCount() == 0) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      ExpectImageAndRelease(Patched(Image, 0x30), "no failure");
      break;
    }
    ExpectHostRom("allocation " + std::to_string(Failing));
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << Failing << ": " << fw.pool.Describe();
  }
  // The handle buffer, the volume's copy of the section, the payload block.
  EXPECT_EQ(Answers, (std::vector<EFI_STATUS>{EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES,
                                              EFI_SUCCESS}));
}

TEST_F(OptionRomTest, VolumeWarningIsPassedBackWithTheImage) {
  const auto Image = RomImage(0x100);
  auto Section = FirmwareVolume::Freeform(RomSubtype(), Image);
  Section.Answer = EFI_WARN_STALE_DATA;
  AddVolume().AddFile(RomFile(), {Section});
  // A warning is not an error to EFI_ERROR, so the hook installs the image and returns the
  // volume's status. It is called directly here because the dispatcher would hide that status.
  EXPECT_EQ(NicHook(*Nic), EFI_WARN_STALE_DATA);
  ExpectImageAndRelease(Patched(Image, 0x1C), "warning");

  // Through the dispatcher the warning is no answer of its own: the ROM is
  // in place and the step answers EFI_UNSUPPORTED.
  Reboot();
  AddVolume().AddFile(RomFile(), {Section});
  EXPECT_EQ(Step8(*Nic), EFI_UNSUPPORTED);
  ExpectImageAndRelease(Patched(Image, 0x1C), "warning through the dispatcher");
}

// ---- Which devices -------------------------------------------------------------------------

TEST_F(OptionRomTest, EveryItemOfTheDeviceMustBeReady) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Ready;
    bool AllReady;
  };
  for (const Case &C : {
           // An empty list has nothing that is not ready, so it passes. A ready byte counts when
           // it is not zero, as 2 and 0xFF show, and one zero among the items is enough to refuse
           // the device.
           Case{"no items", {}, true},
           Case{"all ready", {1, 2, 0xFF}, true},
           Case{"one not ready", {1, 0, 1}, false},
           Case{"the only one not ready", {0}, false},
       }) {
    Reboot();
    const auto Image = RomImage(0x100);
    AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Image)});
    Nic->Items(C.Ready);
    if (C.AllReady) {
      EXPECT_EQ(Step8(*Nic), EFI_SUCCESS) << C.What;
      ExpectImageAndRelease(Patched(Image, 0x1C), C.What);
    } else {
      EXPECT_EQ(Step8(*Nic), EFI_UNSUPPORTED) << C.What;
      // The direct call shows that the hook itself checks the items, and the count below that it
      // does so before it searches the volumes.
      EXPECT_EQ(NicHook(*Nic), EFI_UNSUPPORTED) << C.What;
      EXPECT_EQ(HandleSearches(), 0u) << C.What;
      ExpectHostRom(C.What);
    }
  }
}

TEST_F(OptionRomTest, MissingItemListOrItemCountsAsNotReady) {
  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), RomImage(0x100))});
  // A count of 2 with no list is refused, unlike a count of 0, which passes as ready.
  Nic->bytes().Put<uint64_t>(layout::kItemCount, 2);
  Nic->bytes().Put<void *>(layout::kItems, nullptr);
  EXPECT_EQ(Step8(*Nic), EFI_UNSUPPORTED);

  sim::Bytes Item(layout::kItemSize);
  Item.Put<uint8_t>(layout::kItemReady, 1);
  // The first item is ready and the second pointer is null, with the count still at 2. The hook
  // has to walk the whole list and test each pointer before it reads the ready byte. Item and
  // Items must outlive the call, since the record holds their addresses.
  void *Items[] = {Item.data(), nullptr};
  Nic->bytes().Put<void *>(layout::kItems, Items);
  EXPECT_EQ(Step8(*Nic), EFI_UNSUPPORTED);
  EXPECT_EQ(HandleSearches(), 0u);
  ExpectHostRom("no items");
}

TEST_F(OptionRomTest, OnlyTheExactNetworkControllerIdsGetTheImage) {
  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), RomImage(0x100))});
  struct Case {
    uint16_t Vendor, Device;
  };
  // 0x1000 and 0x0125 are made of bits that are also set in 0x10EC and 0x8125, so a test by mask
  // can let them through where a test for equality does not.
  for (const Case &C : {Case{0x1000, 0x0125}, Case{0x10EC, 0x0125}, Case{0x1000, 0x8125},
                        Case{0x10EC, 0x8124}, Case{0x0000, 0x0000}}) {
    Nic->Ids(C.Vendor, C.Device);
    EXPECT_EQ(NicHook(*Nic), EFI_UNSUPPORTED) << std::hex << C.Vendor << ":" << C.Device;
  }
  // Through the step-8 list: the mask admits 0x1000:0x0125, the hook refuses it.
  Nic->Ids(0x1000, 0x0125);
  EXPECT_EQ(Step8(*Nic), EFI_UNSUPPORTED);
  EXPECT_EQ(HandleSearches(), 0u);
  ExpectHostRom("other IDs");
}

TEST_F(OptionRomTest, DropHookTakesTheRomOnlyFromItsOwnDeviceAndLeavesTheAttributes) {
  // The masks of its entry admit other devices, storage adapters among them,
  // which keep the ROMs they boot from.
  struct Case {
    uint16_t Vendor, Device;
    bool Dropped;
  };
  for (const Case &C : {
           Case{0x14A4, 0x21F1, true}, Case{0x1000, 0x0050, false},  // a SCSI host adapter
           Case{0x1000, 0x0001, false},  // admitted by both entries' masks
           Case{0x14A4, 0x0001, false},
           Case{0x0004, 0x0001, false},  // within both lists' masks; both hooks refuse it
           Case{0x14A5, 0x21F1, false}, Case{0x14A4, 0x21F3, false},
           Case{0x1000, 0x21F1, false},  // its device ID under another vendor within the mask
       }) {
    Nic->Ids(C.Vendor, C.Device).Rom(gHostRom, sizeof(gHostRom));
    char What[16];
    std::snprintf(What, sizeof(What), "%04X:%04X", C.Vendor, C.Device);
    EXPECT_EQ(Step8(*Nic), C.Dropped ? EFI_SUCCESS : EFI_UNSUPPORTED) << What;
    EXPECT_EQ(Nic->RomImage(), C.Dropped ? nullptr : static_cast<void *>(gHostRom)) << What;
    EXPECT_EQ(Nic->RomSize(), C.Dropped ? 0u : sizeof(gHostRom)) << What;
    EXPECT_EQ(Nic->Attributes0(), 0x0101u) << What;
    EXPECT_EQ(Nic->Attributes1(), 0x0202u) << What;
  }
  EXPECT_TRUE(fw.Calls().empty());
}

TEST_F(OptionRomTest, HooksCalledWithoutABlockOrRecordReadNothing) {
  UINTN FunctionNumber = 0;
  HostBlock NoRecord(8, nullptr);
  for (BoardPciInitFunction Hook : {NicOptionRomHook, DropOptionRomHook}) {
    EXPECT_EQ(Hook(&mBoardPciInitProtocol, &FunctionNumber, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Hook(&mBoardPciInitProtocol, &FunctionNumber, NoRecord.get()), EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(fw.Calls().empty());
}

// ---- The volume search without a sub-type ----------------------------------------------------

TEST_F(OptionRomTest, SearchWithoutSubtypeTakesARawSectionThenAPe32One) {
  const std::vector<uint8_t> Raw = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> Pe = {'M', 'Z', 0, 0};
  struct Case {
    const char *What;
    std::function<void()> Build;
    EFI_STATUS Expected;
    std::vector<uint8_t> Data;
    std::optional<size_t> BlockSize = std::nullopt;  // the block handed over, when not Data's size
  };
  uint8_t Stale[8] = {};
  for (const Case &C : {
           Case{"a raw section",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_PE32, Pe),
                                                  FirmwareVolume::Of(EFI_SECTION_RAW, Raw)});
                },
                EFI_SUCCESS, Raw},
           Case{"a PE32 section when no raw one",
                [&] { AddVolume().AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_PE32, Pe)}); },
                EFI_SUCCESS, Pe},
           Case{"the next volume when neither",
                [&] {
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), Raw)});
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_RAW, Raw)});
                },
                EFI_SUCCESS, Raw},
           Case{"an empty raw section",
                [&] { AddVolume().AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_RAW, {})}); },
                EFI_SUCCESS,
                {}},
           Case{"the next volume when a volume answers success without data",
                [&] {
                  AddVolume().SucceedEveryRead({}, false);
                  AddVolume().AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_RAW, Raw)});
                },
                EFI_SUCCESS, Raw},
           Case{"the volume's warning",
                [&] {
                  auto Section = FirmwareVolume::Of(EFI_SECTION_RAW, Raw);
                  Section.Answer = EFI_WARN_STALE_DATA;
                  AddVolume().AddFile(RomFile(), {Section});
                },
                EFI_WARN_STALE_DATA, Raw},
           Case{"nothing", [&] { AddVolume(); }, EFI_NOT_FOUND, {}},
           Case{"a PE32 section when the raw read leaves a pointer behind",
                [&] {
                  FirmwareVolume &Volume = AddVolume();
                  Volume.AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_PE32, Pe)});
                  Volume.LeaveBehindWhenNotFound(Stale, sizeof(Stale));
                },
                EFI_SUCCESS, Pe},
           Case{"a PE32 block without its size, after a raw read that left one behind",
                [&] {
                  auto Section = FirmwareVolume::Of(EFI_SECTION_PE32, Pe);
                  Section.ReportsSize = false;
                  FirmwareVolume &Volume = AddVolume();
                  Volume.AddFile(RomFile(), {Section});
                  Volume.LeaveBehindWhenNotFound(nullptr, 0x77);
                },
                EFI_SUCCESS,
                {},
                Pe.size()},
           Case{"nothing, from a volume that leaves a pointer behind",
                [&] { AddVolume().LeaveBehindWhenNotFound(Stale, sizeof(Stale)); },
                EFI_NOT_FOUND,
                {}},
       }) {
    Reboot();
    C.Build();
    VOID *Buffer = reinterpret_cast<VOID *>(0x1);
    UINTN Size = 0x5A5A;
    const EFI_GUID File = RomFile();
    EXPECT_EQ(ReadFvSection(&Buffer, &Size, &File, nullptr), C.Expected) << C.What;
    if (EFI_ERROR(C.Expected)) {
      EXPECT_EQ(Buffer, reinterpret_cast<VOID *>(0x1)) << C.What;
      EXPECT_EQ(Size, 0x5A5Au) << C.What;
      EXPECT_EQ(fw.pool.Outstanding(), 0u) << C.What;
      continue;
    }
    ASSERT_TRUE(fw.pool.Owns(Buffer)) << C.What;
    ASSERT_EQ(Size, C.Data.size()) << C.What;
    const auto *Bytes = static_cast<const uint8_t *>(Buffer);
    EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + Size), C.Data) << C.What;
    fw.pool.ExpectHeldAndRelease({{EfiBootServicesData, C.BlockSize.value_or(C.Data.size())}});
  }
}

// Without a sub-type the search takes a raw section, else a PE32 section of
// the same instance, and hands over the data as the volume delivered it.
TEST_F(OptionRomTest, SectionWithoutSubtype) {
  struct Case {
    const char *Name;
    std::vector<FirmwareVolume::Section> Sections;
    std::vector<Read> Reads;
    std::vector<uint8_t> Data;
  };
  const std::vector<uint8_t> Raw = {1, 2, 3}, Pe = {4, 5, 6, 7};
  const std::vector<Case> Cases = {
      {"raw",
       {FirmwareVolume::Of(0x10, Pe), FirmwareVolume::Of(0x19, Raw)},
       {{kNicRomFileGuid, 0x19, 0}},
       Raw},
      {"PE32 second",
       {FirmwareVolume::Of(0x10, Pe)},
       {{kNicRomFileGuid, 0x19, 0}, {kNicRomFileGuid, 0x10, 0}},
       Pe},
  };
  const EFI_GUID File = RomFile();
  const EFI_GUID Subtype = RomSubtype();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    FirmwareVolume &Volume = AddVolume();
    Volume.AddFile(File, C.Sections);
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(ReadFvSection(&Buffer, &Size, &File, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Reads(Volume), C.Reads);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size),
        C.Data);
    FreePool(Buffer);
  }

  // Nothing found: Buffer and Size are not written.
  Reboot();
  AddVolume();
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
  FirmwareVolume &Short = AddVolume();
  Short.AddFile(File, {FirmwareVolume::Of(0x18, std::vector<uint8_t>(15, 0x5B))});
  EXPECT_EQ(ReadFvSection(&Buffer, &Size, &File, &Subtype), EFI_NOT_FOUND);
  EXPECT_EQ(Short.Reads().size(), 2u) << "instance 0 refused, instance 1 not there";
}

TEST_F(OptionRomTest, SearchRefusesMissingArguments) {
  AddVolume();
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  const EFI_GUID File = RomFile();
  // The sub-type is the one pointer that may be null. The outputs and the file GUID are checked
  // first, so no handle search takes place although a volume is installed.
  EXPECT_EQ(ReadFvSection(nullptr, &Size, &File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFvSection(&Buffer, nullptr, &File, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFvSection(&Buffer, &Size, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandleSearches(), 0u);
}

}  // namespace
