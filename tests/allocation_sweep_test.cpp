// Every pool allocation of the driver's main flows failed in turn: each flow
// runs once on a cold start to count its allocations, then once more per
// allocation with that one failing. No round may crash or leave a block the
// flow does not keep, and each ends with the answer the driver gives for
// memory it could not get.
//
// Swept elsewhere: the start-up on the board's own platform (both PCD
// protocols), the option-ROM hook over one volume, and the conversion of the
// twelve slot texts, of a multi-instance text and of a few messaging texts.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boardinit/board_hooks.h"
#include "devicepath/text_nodes.h"
#include "frame/timing/tsc.h"
#include "protocol/smm_communication.h"
#include "s3save/s3_events.h"
#include "s3save/s3_shared.h"
#include "sim/board_protocols.h"
#include "sim/board_registers.h"
#include "sim/device_path_bytes.h"
#include "sim/driver_test.h"
#include "sim/firmware_volume.h"
#include "sim/observed.h"
#include "sim/smm_communication.h"

namespace {

using sim::FirmwareVolume;
using sim::HostBlock;
using sim::HostRecord;
using Blocks = std::multiset<std::pair<EFI_MEMORY_TYPE, UINTN>>;

class AllocationSweepTest : public DriverTest {
 protected:
  // Arrange sets up the board on a cold start (its own allocations are not
  // counted); Round runs the flow, judges it and releases what the flow keeps,
  // told which of the flow's allocations failed (0: none). Returns the number
  // of allocations the flow makes when none fails.
  uint64_t SweepAllocations(const std::function<void()> &Arrange,
                            const std::function<void(uint64_t Failing)> &Round) {
    Reboot();
    Arrange();
    const uint64_t Start = fw.pool.AllocationCount();
    Round(0);
    const uint64_t Count = fw.pool.AllocationCount() - Start;
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << "no failure: " << fw.pool.Describe();
    for (uint64_t Failing = 1; Failing <= Count; ++Failing) {
      Reboot();
      Arrange();
      fw.pool.FailAllocationNumber(fw.pool.AllocationCount() + Failing);
      Round(Failing);
      EXPECT_EQ(fw.pool.FailedCount(), 1u) << "allocation " << Failing << " of " << Count;
      EXPECT_EQ(fw.pool.Outstanding(), 0u)
          << "allocation " << Failing << " failed: " << fw.pool.Describe();
    }
    return Count;
  }

  static std::string RoundName(const std::string &Flow, uint64_t Failing) {
    return Flow +
           (Failing == 0 ? ", no failure" : ", allocation " + std::to_string(Failing) + " failed");
  }
};

// ---- Start-up
// ------------------------------------------------------------------------------------

// The start-up's allocations in their order, and what each keeps for the life
// of the driver.
constexpr UINTN kRecordBlock = sizeof(TarqS3LibPrivateData);
constexpr UINTN kTableBlock = TarqS3MinTableSize + 4;
struct StartUpAllocation {
  EFI_MEMORY_TYPE Type;
  UINTN Size;
  bool Kept;
};
const StartUpAllocation kStartUp[] = {
    {EfiRuntimeServicesData, kRecordBlock, true},          // 1 the S3 private record
    {EfiRuntimeServicesData, kTableBlock, true},           // 2 the S3 table
    {EfiBootServicesData, sizeof(TscInfoTable), false},    // 3 the TSC record, temporary
    {EfiACPIMemoryNVS, sizeof(TscInfoTable), true},        // 4 the published TSC table
    {EfiRuntimeServicesData, RuntimeBuffer32Size, true},   // 5
    {EfiRuntimeServicesData, RuntimeBuffer100Size, true},  // 6
    {EfiRuntimeServicesData, RuntimeBuffer8Size, true},    // 7
};

// What the start-up keeps when allocation Failing failed: without the S3
// record no table is made; without the TSC record nothing is published;
// without the 32-byte buffer none of the three is made.
Blocks KeptAfterStartUp(uint64_t Failing) {
  std::set<uint64_t> Lost = {Failing};
  if (Failing == 1) {
    Lost.insert(2);
  }
  if (Failing == 3) {
    Lost.insert(4);
  }
  if (Failing == 5) {
    Lost.insert({6, 7});
  }
  Blocks Kept;
  for (uint64_t Number = 1; Number <= std::size(kStartUp); ++Number) {
    const StartUpAllocation &A = kStartUp[Number - 1];
    if (A.Kept && Lost.count(Number) == 0) {
      Kept.insert({A.Type, A.Size});
    }
  }
  return Kept;
}

// The S3 library's messages at start-up when allocation Failing failed.
std::vector<std::string> S3StartUpMessages(uint64_t Failing) {
  if (Failing == 1) {
    return {"TarqS3LibPrivateData allocation\n", "TarqS3LibPrivateData allocate fail\n"};
  }
  std::vector<std::string> Messages = {"TarqS3LibPrivateData allocation\n",
                                       "Create mS3ScriptLockEvent & mCloseTableEvent.\n",
                                       "TarqS3LibTableHeader buffer size = 0x4000\n"};
  if (Failing == 2) {
    Messages.push_back("TarqS3LibTableHeader allocate fail\n");
  }
  return Messages;
}

// Without both PCD protocols the assertion stops stay off, so every failure
// goes straight to its message, and the protocol is installed all the same.
TEST_F(AllocationSweepTest, StartUpWithoutBothPcdProtocols) {
  struct Platform {
    const char *Name;
    bool Pcd, PiPcd;
    const char *LookupMessage;
  };
  const Platform Platforms[] = {
      {"PCD protocol only", true, false,
       "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gEfiPcdProtocolGuid, Status: Not Found\n"},
      {"PI PCD protocol only", false, true,
       "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gPcdProtocolGuid, Status: Not Found\n"},
      {"no PCD protocol", false, false,
       "[TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gPcdProtocolGuid, Status: Not Found\n"},
  };
  for (const Platform &P : Platforms) {
    const uint64_t Count = SweepAllocations(
        [&] {
          if (!P.Pcd) {
            fw.RemoveProtocol(gPcdProtocolGuid);
          }
          if (!P.PiPcd) {
            fw.RemoveProtocol(gEfiPcdProtocolGuid);
          }
        },
        [&](uint64_t Failing) {
          const std::string Name = RoundName(P.Name, Failing);
          EXPECT_EQ(StartDriver(), EFI_SUCCESS) << Name;
          EXPECT_EQ(fw.HandlesWith(BoardPciInitProtocolGuid).size(), 1u) << Name;
          EXPECT_EQ(AssertStopEnabled(), 0) << Name;
          EXPECT_TRUE(machine.PortWrites().empty()) << Name;
          std::vector<std::string> Expected = {P.LookupMessage};
          for (const std::string &Message : S3StartUpMessages(Failing)) {
            Expected.push_back(Message);
          }
          EXPECT_EQ(fw.debug.Texts(), Expected) << Name;
          fw.pool.ExpectHeldAndRelease(KeptAfterStartUp(Failing));
        });
    EXPECT_EQ(Count, std::size(kStartUp)) << P.Name;
  }
}

// ---- The hand-over at ready-to-boot
// --------------------------------------------------------------

// The whole driver starts, then the system is ready to boot. Only the two S3
// allocations decide the hand-over: without the record no event was made and
// nothing runs; without the table the callback finds nothing to close. Any
// other failed allocation leaves the hand-over as it is.
TEST_F(AllocationSweepTest, CloseTableHandOverAfterEachFailedStartUpAllocation) {
  std::unique_ptr<sim::SmmCommunication> Smm;
  std::unique_ptr<sim::S3TableSmmHandler> Handler;
  std::vector<uint8_t> CommBuffer(40);
  const uint64_t Count = SweepAllocations(
      [&] {
        Smm = std::make_unique<sim::SmmCommunication>();
        Handler = std::make_unique<sim::S3TableSmmHandler>(*Smm);
        fw.InstallProtocol(gEfiSmmCommunicationProtocolGuid, Smm->Protocol());
        fw.pcd.SetPi(sim::kS3CommBufferTokenSpaceGuid, PcdS3CommBufferAddress,
                     reinterpret_cast<uintptr_t>(CommBuffer.data()));
        machine.DebugAgentAnswer = 1;  // takes over the stop of a failed record allocation
      },
      [&](uint64_t Failing) {
        const std::string Name = RoundName("start-up and ready-to-boot", Failing);
        ASSERT_EQ(StartDriver(), EFI_SUCCESS) << Name;
        fw.debug.Clear();
        fw.SignalEventGroup(gEfiEventReadyToBootGuid);

        Blocks Kept = KeptAfterStartUp(Failing);
        std::vector<std::string> Messages;
        if (Failing == 1) {
          EXPECT_TRUE(fw.LiveEvents().empty()) << Name;
        } else {
          Messages.push_back("TarqS3SaveCloseTableCallBack\n");
        }
        if (Failing == 2) {
          Messages.push_back("mTarqS3LibPrivateData is NULL\n");
        }
        const bool HandedOver = Failing != 1 && Failing != 2;
        EXPECT_EQ(fw.debug.Texts(), Messages) << Name;
        ASSERT_EQ(Handler->Views().size(), HandedOver ? 1u : 0u) << Name;
        if (HandedOver) {
          EXPECT_EQ(Handler->Views()[0].Command, 1u) << Name;
          EXPECT_EQ(Handler->Views()[0].RecordAddress, fw.pcd.Get(PcdS3LibPrivateDataAddress))
              << Name;
          EXPECT_EQ(mTarqS3LibPrivateData->TableClosed, 1) << Name;
          Kept.erase(
              Kept.find({EfiRuntimeServicesData, kTableBlock}));  // freed after the hand-over
        }
        // The only stop: the record's allocation (0xA0902), taken over by the agent.
        std::vector<UINT32> Codes;
        for (const sim::PortWrite &Write : machine.PortWrites()) {
          if (Write.Port == 0x80) {
            Codes.push_back(Write.Value);
          }
        }
        EXPECT_EQ(Codes, Failing == 1 ? std::vector<UINT32>{0xA0902} : std::vector<UINT32>{})
            << Name;
        fw.pool.ExpectHeldAndRelease(Kept);
      });
  EXPECT_EQ(Count, std::size(kStartUp));
}

// ---- The init functions at their steps ----------------------------------------------------------

std::vector<uint8_t> RomImage() {
  std::vector<uint8_t> Image(0x100, 0x5A);
  Image[0x18] = 0x1C;
  Image[0x19] = 0x00;
  return Image;
}

EFI_GUID RomFile() { return sim::GuidFromText(sim::kNicRomFileGuid); }
EFI_GUID RomSubtype() { return sim::GuidFromText(sim::kNicRomSectionGuid); }
EFI_GUID OtherGuid() { return sim::GuidFromText("3C1B0E44-6E1B-4F7A-9C2D-5B3F0A4E8D71"); }

// A small board: a root bridge at bus 0x40 (PciRoot(0x2), bus range from the
// registers) with a bridge 07.2 holding the on-board network controller (in a
// slot) and a display device, and a device outside the slots beside the
// bridge; a second root bridge whose range comes from the bus-map service;
// three firmware volumes, the option ROM in the third.
class InitFunctionSweepTest : public AllocationSweepTest {
 protected:
  void ArrangeBoard() {
    UseFirmwareTables();
    sim::SetSetupVariable(fw, sim::SetupBytes(1, 2));
    display_select = std::make_unique<sim::DisplaySelect>();
    device_notify = std::make_unique<sim::DeviceNotify>();
    scan_notify.reset();  // one scan-notify stand-in at a time
    scan_notify = std::make_unique<sim::ScanNotify>();
    bus_map =
        std::make_unique<sim::BusMapService>(std::vector<sim::BusMapService::Entry>{{0x08000000}});
    display_select->Install(fw);
    device_notify->Install(fw);
    scan_notify->Install(fw);
    bus_map->Install(fw);
    scan_notify->OnNotify = [this] { visit_starts.push_back(fw.pool.AllocationCount()); };
    visit_starts.clear();

    volumes.clear();
    for (int Index = 0; Index < 3; ++Index) {
      volumes.push_back(std::make_unique<FirmwareVolume>());
    }
    volumes[0]->AddFile(OtherGuid(), {FirmwareVolume::Freeform(RomSubtype(), RomImage())});
    volumes[1]->AddFile(RomFile(), {FirmwareVolume::Freeform(OtherGuid(), RomImage()),
                                    FirmwareVolume::Of(EFI_SECTION_RAW, RomImage())});
    volumes[2]->AddFile(RomFile(), {FirmwareVolume::Freeform(RomSubtype(), RomImage())});
    for (auto &Volume : volumes) {
      Volume->Install(fw);
    }

    auto Registers = std::make_shared<sim::BusRangeRegisters>();
    auto Config = std::make_shared<sim::PciConfigSpace>();
    auto Chipset = std::make_shared<sim::RegisterFile>();
    Registers->SetPair(1, 0x00400003, 0x005F0025);  // unit 0x25: root-bridge tag 1
    Config->SetDevice(0x40, 0x14D81022);
    Chipset->Set(sim::kStep2Register, 0x0000000F);
    machine.Attach(Registers);
    machine.Attach(Config);
    machine.Attach(Chipset);

    records.clear();
    HostRecord &Root = Add(RecordKindRootBridge, 0x40, 0, 0);
    Root.Ids(0x1022, 0x14D8).Class(6, 0).RootBridge(1).Path(dp::PciPath(2, {}));
    HostRecord &Bridge = Add(RecordKindBridge, 0x40, 7, 2);
    Bridge.Ids(0x1022, 0x14AB).Class(6, 4).Path(dp::PciPath(2, {dp::PciNode(7, 2)}));
    HostRecord &Nic = Add(0, 0x42, 0, 0);
    Nic.Ids(0x10EC, 0x8125)
        .Class(2, 0)
        .Items({1})
        .Path(dp::PciPath(2, {dp::PciNode(7, 2), dp::PciNode(0, 0)}));
    HostRecord &Display = Add(0, 0x42, 0, 1);
    Display.Ids(0x1A03, 0x2000)
        .Class(3, 0)
        .Platform(0)
        .Path(dp::PciPath(2, {dp::PciNode(7, 2), dp::PciNode(0, 1)}));
    HostRecord &Outside = Add(0, 0x43, 0, 0);
    Outside.Ids(0x8086, 0x1521)
        .Class(2, 0)
        .Path(dp::PciPath(2, {dp::PciNode(3, 1), dp::PciNode(0, 0)}));
    Root.AddChild(Bridge);
    Bridge.AddChild(Nic);
    Bridge.AddChild(Display);
    Root.AddChild(Outside);
    HostRecord &ServiceRoot = Add(RecordKindRootBridge, 0x80, 0, 0);
    ServiceRoot.RootBridge(0xE0).Path(dp::PciPath(5, {}));
    // A device that boots without its option ROM, outside the tree.
    Add(0, 0x44, 0, 0).Ids(0x14A4, 0x21F1).Class(1, 8);
  }

  HostRecord &Add(uint32_t Kind, uint8_t Bus, uint8_t Device, uint8_t Function) {
    HostRecord &Record = records.emplace_back();
    Record.Kind(Kind).At(Bus, Device, Function);
    return Record;
  }
  HostRecord &Record(size_t Index) { return records[Index]; }

  EFI_STATUS Call(size_t Slot, int32_t Step, size_t Index, UINT8 *Marked = nullptr) {
    HostBlock Block(Step, &records[Index]);
    Block.Descriptor(&descriptor.bytes());
    Block.Marked(Marked);
    UINTN FunctionNumber = 0;
    return mBoardPciInitProtocol.InitFunction[Slot](&mBoardPciInitProtocol, &FunctionNumber,
                                                    Block.get());
  }

  std::unique_ptr<sim::DisplaySelect> display_select;
  std::unique_ptr<sim::DeviceNotify> device_notify;
  std::unique_ptr<sim::ScanNotify> scan_notify;
  std::unique_ptr<sim::BusMapService> bus_map;
  std::vector<std::unique_ptr<FirmwareVolume>> volumes;
  std::deque<HostRecord> records;
  sim::HostDescriptor descriptor;
  std::vector<uint64_t> visit_starts;  // the pool's allocation count at each step-9 visit
};

enum Board : size_t { kRoot, kBridge, kNic, kDisplay, kOutside, kServiceRoot, kDrive };

// Steps 1, 2, 13 and 14 take nothing from the pool, so no allocation of
// theirs can fail; the table says so for each init function at its steps.
TEST_F(InitFunctionSweepTest, StepsThatTakeNoPool) {
  struct Case {
    const char *Name;
    size_t Slot;
    int32_t Step;
    size_t Record;
    EFI_STATUS Answer;
  };
  const Case Cases[] = {
      {"dispatcher, step 1, display device", 0, 1, kDisplay, EFI_SUCCESS},
      {"dispatcher, step 1, network controller", 0, 1, kNic, EFI_SUCCESS},
      {"dispatcher, step 8, device without a ROM", 0, 8, kDrive, EFI_SUCCESS},
      {"bus range from the service, step 13", 1, 13, kServiceRoot, EFI_SUCCESS},
      {"bus range from the service, step 14", 1, 14, kServiceRoot, EFI_SUCCESS},
      {"bus range from the registers, step 13", 2, 13, kRoot, EFI_SUCCESS},
      {"bus range from the registers, step 14", 2, 14, kRoot, EFI_SUCCESS},
      {"null init, step 0", 4, 0, kRoot, EFI_UNSUPPORTED},
      {"fixed device, step 2", 5, 2, kNic, EFI_UNSUPPORTED},
      {"chipset register, step 2", 6, 2, kRoot, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    const uint64_t Count = SweepAllocations(
        [&] { ArrangeBoard(); },
        [&](uint64_t) { EXPECT_EQ(Call(C.Slot, C.Step, C.Record), C.Answer) << C.Name; });
    EXPECT_EQ(Count, 0u) << C.Name;
  }
}

// Step 8 for the network controller searches the three volumes: the first
// lacks the file, the second's freeform section has another sub-type, the
// third holds the image. A volume whose read fails only moves the search on.
TEST_F(InitFunctionSweepTest, DispatcherAtStep8SearchesOnPastAVolumeThatFails) {
  std::vector<EFI_STATUS> Answers;
  const uint64_t Count = SweepAllocations(
      [&] { ArrangeBoard(); },
      [&](uint64_t Failing) {
        const EFI_STATUS Answer = Call(0, 8, kNic);
        Answers.push_back(Answer);
        HostRecord &Nic = Record(kNic);
        if (Answer == EFI_SUCCESS) {
          ASSERT_TRUE(fw.pool.Owns(Nic.RomImage())) << RoundName("step 8", Failing);
          EXPECT_EQ(Nic.RomSize(), RomImage().size());
          fw.pool.ExpectHeldAndRelease(
              {{EfiBootServicesData, RomImage().size()}});  // the host's now
        } else {
          EXPECT_EQ(Nic.RomImage(), nullptr) << RoundName("step 8", Failing);
          EXPECT_EQ(Nic.Attributes0(), 0u) << RoundName("step 8", Failing);
        }
      });
  // The handle buffer, the second volume's section, the third's, the payload
  // block: the second volume failing leaves the third to serve.
  EXPECT_EQ(Count, 4u);
  EXPECT_EQ(Answers, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_NOT_FOUND, EFI_SUCCESS,
                                              EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES}));
}

// Step 9 converts the twelve slot texts at the first visit that compares a
// device with them (the network controller's, which sits in slot 3) and keeps
// the paths. A conversion that cannot get its memory is not kept: whichever
// allocation fails, the controller stays unmarked, the text is converted again
// at the next visit that needs it (the device outside the slots, marked), and
// the next call takes nothing from the pool.
TEST_F(InitFunctionSweepTest, SubtreeScanNeverMarksADeviceInASlotForWantOfPool) {
  UseFirmwareTables();
  uint64_t Conversions = 0;
  for (const CHAR16 *Text : SlotPathTexts) {
    const uint64_t Before = fw.pool.AllocationCount();
    FreePool(DevicePathParseText(Text));
    Conversions += fw.pool.AllocationCount() - Before;
  }

  const uint64_t Count = SweepAllocations(
      [&] { ArrangeBoard(); },
      [&](uint64_t Failing) {
        const std::string Name = RoundName("step 9", Failing);
        UINT8 Marked = 0;
        EXPECT_EQ(Call(3, 9, kNic, &Marked), EFI_UNSUPPORTED) << Name;
        EXPECT_EQ(Record(kNic).SlotMark(), 0) << Name;
        EXPECT_EQ(Record(kDisplay).SlotMark(), 0) << Name;  // the remembered display device
        EXPECT_EQ(Record(kBridge).SlotMark(), 0) << Name;
        EXPECT_EQ(Record(kOutside).SlotMark(), 1) << Name;
        EXPECT_EQ(Marked, 1) << Name;
        if (Failing == 0) {
          // The controller, the display, the bridge, the outside device: the
          // controller's visit made every path.
          ASSERT_EQ(visit_starts.size(), 4u);
          EXPECT_EQ(visit_starts[1] - visit_starts[0], Conversions);
          EXPECT_EQ(fw.pool.AllocationCount(), visit_starts[1]);
        }
        const uint64_t Allocations = fw.pool.AllocationCount();
        EXPECT_EQ(Call(3, 9, kOutside, &Marked), EFI_UNSUPPORTED) << Name;
        EXPECT_EQ(fw.pool.AllocationCount(), Allocations) << Name << ": the next call";
      });
  EXPECT_EQ(Count, Conversions);
}

// ReadFvSection for a raw section, PE32 as the second try, over three
// volumes: the first lacks the file, the second has only a PE32 section, the
// third a raw one.
TEST_F(AllocationSweepTest, ReadFvSectionForARawSectionOverSeveralVolumes) {
  std::vector<std::unique_ptr<FirmwareVolume>> Volumes;
  const std::vector<uint8_t> Pe32 = {0x4D, 0x5A, 1, 2, 3}, Raw = {9, 8, 7};
  std::vector<std::pair<EFI_STATUS, std::vector<uint8_t>>> Results;
  const uint64_t Count = SweepAllocations(
      [&] {
        UseFirmwareTables();
        Volumes.clear();
        for (int Index = 0; Index < 3; ++Index) {
          Volumes.push_back(std::make_unique<FirmwareVolume>());
        }
        Volumes[0]->AddFile(OtherGuid(), {FirmwareVolume::Of(EFI_SECTION_RAW, Raw)});
        Volumes[1]->AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_PE32, Pe32)});
        Volumes[2]->AddFile(RomFile(), {FirmwareVolume::Of(EFI_SECTION_RAW, Raw)});
        for (auto &Volume : Volumes) {
          Volume->Install(fw);
        }
      },
      [&](uint64_t) {
        VOID *Buffer = nullptr;
        UINTN Size = 0;
        const EFI_GUID File = RomFile();
        const EFI_STATUS Status = ReadFvSection(&Buffer, &Size, &File, nullptr);
        const auto *Bytes = static_cast<const uint8_t *>(Buffer);
        Results.push_back({Status, Bytes != nullptr ? std::vector<uint8_t>(Bytes, Bytes + Size)
                                                    : std::vector<uint8_t>{}});
        if (Buffer != nullptr) {
          FreePool(Buffer);
        }
      });
  // The handle buffer, the second volume's PE32 section, then the third's raw
  // section once the second's read has failed.
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Results, (std::vector<std::pair<EFI_STATUS, std::vector<uint8_t>>>{
                         {EFI_SUCCESS, Pe32}, {EFI_NOT_FOUND, {}}, {EFI_SUCCESS, Raw}}));
}

// ---- Every keyword of the text form
// --------------------------------------------------------------

// Node texts with parameters as firmware would write them, which take the
// builders through more of their allocations; a keyword of the table without
// one here is swept with its parameters empty.
const std::u16string kKeywordTexts[] = {
    u"Path(1,1,071F)",
    u"HardwarePath(1,0710)",
    u"Pci(0x1F,0x7)",
    u"PcCard(0x1)",
    u"MemoryMapped(0xB,0xFED00000,0xFED003FF)",
    u"VenHw(614FACF7-1AC6-4B15-A88C-2C1A70D777EC,0102)",
    u"Ctrl(0x2)",
    u"BMC(0x1,0xFED40000)",
    u"AcpiPath(1,D041030A01000000)",
    u"Acpi(PNP0A08,0x0)",
    u"PciRoot(0x1)",
    u"PcieRoot(0x2)",
    u"Floppy(0x0)",
    u"Keyboard(0x0)",
    u"Serial(0x1)",
    u"ParallelPort(0x0)",
    u"AcpiEx(PNP0A03,PNP0A08,0x1,HIDSTR,CIDSTR,UIDSTR)",
    u"AcpiExp(PNP0A03,PNP0A08,UID00)",
    u"AcpiAdr(0x80010100,0x80010200)",
    u"Msg(11,001122334455)",
    u"Ata(Secondary,Slave,0x3)",
    u"Scsi(0x1,0x2)",
    u"Fibre(0x1122334455667788,0x1)",
    u"FibreEx(0x1122334455667788,0x1)",
    u"I1394(0x0011223344556677)",
    u"USB(0x1,0x0)",
    u"I2O(0x10)",
    u"Infiniband(0x1,614FACF7-1AC6-4B15-A88C-2C1A70D777EC,0x2,0x3,0x4)",
    u"VenMsg(614FACF7-1AC6-4B15-A88C-2C1A70D777EC,AABB)",
    u"VenPcAnsi()",
    u"VenVt100()",
    u"VenVt100Plus()",
    u"VenUtf8()",
    u"UartFlowCtrl(Hardware)",
    u"SAS(0x5000C500A0B1C2D3,0x0,0x1,SATA,External,Direct,3,0x0)",
    u"SasEx(0x5000C500A0B1C2D3,0x0,0x1,SAS,Internal,Expanded,2)",
    u"NVMe(0x1,01-02-03-04-05-06-07-08)",
    u"UFS(0x1,0x0)",
    u"SD(0x0)",
    u"eMMC(0x1)",
    u"DebugPort()",
    u"MAC(001122334455,0x1)",
    u"IPv4(192.168.0.10,TCP,Static,192.168.0.2,192.168.0.1,255.255.255.0)",
    u"IPv6(fe80::10,UDP,StatelessAutoConfigure,fe80::2,64,fe80::1)",
    u"Uart(115200,8,N,1)",
    u"UsbClass(0x046D,0xC52B,0x3,0x1,0x2)",
    u"UsbAudio(0x046D,0x0A44,0x1,0x0)",
    u"UsbCDCControl(0x0525,0xA4A7,0x2,0x1)",
    u"UsbHID(0x046D,0xC52B,0x1,0x2)",
    u"UsbImage(0x04A9,0x3218,0x1,0x1)",
    u"UsbPrinter(0x03F0,0x0517,0x1,0x2)",
    u"UsbMassStorage(0x0781,0x5581,0x6,0x50)",
    u"UsbHub(0x0424,0x2514,0x0,0x2)",
    u"UsbCDCData(0x0525,0xA4A7,0x0,0x0)",
    u"UsbSmartCard(0x076B,0x3021,0x0,0x0)",
    u"UsbVideo(0x046D,0x0825,0x1,0x0)",
    u"UsbDiagnostic(0x1234,0x5678,0x1,0x1)",
    u"UsbWireless(0x0A12,0x0001,0x1,0x1)",
    u"UsbDeviceFirmwareUpdate(0x0483,0xDF11,0x2)",
    u"UsbIrdaBridge(0x1234,0x5678,0x0)",
    u"UsbTestAndMeasurement(0x0957,0x1755,0x1)",
    u"UsbWwid(0x0781,0x5581,0x0,\"4C530001230512110362\")",
    u"Unit(0x0)",
    u"iSCSI(iqn.2004-05.com.example:target0,0x1,0x0,CRC32C,None,CHAP_UNI,TCP)",
    u"Vlan(0x64)",
    u"Dns(192.168.0.1,192.168.0.2)",
    u"Uri(http://192.168.0.1/boot.efi)",
    u"Bluetooth(001122334455)",
    u"Wi-Fi(HomeNetwork)",
    u"BluetoothLE(001122334455,0x1)",
    u"MediaPath(5,F7AC4F61C61A154BA88C2C1A70D777EC)",
    u"HD(1,GPT,614FACF7-1AC6-4B15-A88C-2C1A70D777EC,0x800,0x100000)",
    u"CDROM(0x0,0x10,0x200)",
    u"VenMedia(614FACF7-1AC6-4B15-A88C-2C1A70D777EC,01)",
    u"Media(614FACF7-1AC6-4B15-A88C-2C1A70D777EC)",
    u"Fv(614FACF7-1AC6-4B15-A88C-2C1A70D777EC)",
    u"FvFile(601F27E3-BE16-4B1A-A69C-9C760CFCE8D2)",
    u"Offset(0x1000,0x1FFF)",
    u"RamDisk(0x10000000,0x1FFFFFFF,0x0,77AB535A-45FC-624B-5560-F7B281D1F96E)",
    u"VirtualDisk(0x10000000,0x1FFFFFFF,0x0)",
    u"VirtualCD(0x10000000,0x1FFFFFFF,0x0)",
    u"PersistentVirtualDisk(0x10000000,0x1FFFFFFF,0x0)",
    u"PersistentVirtualCD(0x10000000,0x1FFFFFFF,0x0)",
    u"BbsPath(1,0100)",
    u"BBS(HD,Boot Disk,0x0)",
    u"Sata(0x0,0xFFFF,0x0)",
};

// The text swept for a keyword of the table: its text above, or the keyword
// with its parameters empty; and whether it is one of the texts above.
std::u16string SweptText(const std::u16string &Keyword, bool *Listed) {
  for (const std::u16string &Text : kKeywordTexts) {
    if (Text.compare(0, Keyword.size() + 1, Keyword + u"(") == 0) {
      *Listed = true;
      return Text;
    }
  }
  *Listed = false;
  return Keyword + u"()";
}

// Every keyword of the library's table. A node text converts to its node and
// the end node. When any allocation fails the node is skipped (its copies,
// its parameters, the node itself or, inside a builder, a working copy or an
// enlargement could not be had) and the path holds the end node alone, or
// there is no path at all (the path, the working copy or the append could not
// be had): never a wrong node. A keyword swept with empty parameters may be
// refused (the end node alone) without a failure, and then is with one too.
TEST_F(AllocationSweepTest, EveryKeywordConversionWithAFailedAllocation) {
  std::set<std::u16string> Table;
  for (const NodeKeyword *Row = NodeKeywordTable; Row->Builder != nullptr; ++Row) {
    Table.insert(Row->Keyword);
    bool Listed = false;
    const std::u16string Text = SweptText(Row->Keyword, &Listed);
    bool Built = false;  // whether the run without a failure gave a node
    const uint64_t Count =
        SweepAllocations([&] { UseFirmwareTables(); },
                         [&](uint64_t Failing) {
                           const std::string Name = RoundName(dp::Narrow(Text), Failing);
                           EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(Text.c_str());
                           if (Path == nullptr) {
                             EXPECT_NE(Failing, 0u) << Name;
                             return;
                           }
                           const UINTN Size = DevicePathSize(Path);
                           ASSERT_EQ(fw.pool.Outstanding(), 1u) << Name;
                           if (Failing == 0) {
                             Built = Size > 4u;
                             if (Built) {
                               EXPECT_EQ(Size, DevicePathNodeLength(Path) + 4u)
                                   << Name;  // one node and the end node
                             }
                           } else {
                             EXPECT_EQ(Size, 4u) << Name;
                           }
                           FreePool(Path);
                         });
    EXPECT_TRUE(Built || !Listed) << dp::Narrow(Text);
    if (Built) {
      EXPECT_GE(Count, 6u) << dp::Narrow(
          Text);  // the path, the working copy, two node copies, the node, the append
    }
  }
  for (const std::u16string &Text : kKeywordTexts) {
    EXPECT_EQ(Table.count(Text.substr(0, Text.find(u'('))), 1u)
        << dp::Narrow(Text) << ": no such keyword";
  }
}

}  // namespace
