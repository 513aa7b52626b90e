// The whole board, as its firmware boots it: the driver starts, the host PCI
// bus driver walks every step from 0 to 16 over every record of this board's
// PCI tree, and the boot goes on to SMM ready-to-lock and ready-to-boot.
//
// The board: five root bridges (PciRoot 0, 2, 3, 5 and 7, as the slot paths
// name them) and an empty socket; bridges and a PCIe switch; a fallback VGA
// on the baseboard and a preferred graphics card in a slot with its audio
// function; the on-board network controller whose option ROM lives in flash;
// embedded SATA and USB; devices in slots and outside them. Device paths are
// built from the tree itself, one PCI node per level below the root bridge.
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boardinit/init_protocol.h"
#include "boardinit/host_pci_records.h"
#include "protocol/smm_communication.h"
#include "s3save/s3_shared.h"
#include "sim/board_protocols.h"
#include "sim/board_registers.h"
#include "sim/device_path_bytes.h"
#include "sim/driver_test.h"
#include "sim/firmware_volume.h"
#include "sim/observed.h"
#include "sim/smm_communication.h"

namespace {

using sim::HostBlock;
using sim::HostRecord;
namespace layout = sim::layout;

constexpr UINT64 kEmbeddedDevice = 0x2000;
constexpr UINT64 kEmbeddedRom = 0x4000;

// ---- The board
// ------------------------------------------------------------------------------------

enum class ServedBy { Registers, Service };

struct RootBridge {
  const char *Name;
  uint32_t Uid;  // PciRoot(Uid)
  uint8_t Bus;
  ServedBy By;
  uint8_t Tag;  // RootBridgeTag on entry to steps 13 and 14
  // What steps 13 and 14 leave.
  bool Present;
  uint64_t FirstBus, LastBus;
};

const std::vector<RootBridge> kRootBridges = {
    {"RB0", 0, 0x00, ServedBy::Registers, 0, true, 0x00, 0x3F},
    {"RB2", 2, 0x40, ServedBy::Registers, 1, true, 0x40, 0x5F},
    // The registers give RB3 0x60 to 0x9F; RB5's bus 0x80 in the same group
    // cuts it short.
    {"RB3", 3, 0x60, ServedBy::Registers, 2, true, 0x60, 0x7F},
    {"socket", 4, 0xC0, ServedBy::Registers, 3, false, 0, 0},  // no unit behind it
    {"RB5", 5, 0x80, ServedBy::Service, 0xE0, true, 0x80, 0x80},
    {"RB7", 7, 0xA0, ServedBy::Service, 0xE1, true, 0xA0, 0xA0},
};

struct Item {
  const char *Name;
  const char *Parent;  // a root bridge or a bridge above
  uint32_t Kind;       // 0 device, 2 or 3 bridge
  uint8_t Bus, Device, Function;
  uint16_t VendorId, DeviceId;
  uint8_t BaseClass, SubClass;
  uint64_t Attributes1;
  uint8_t PlatformFlags;  // display devices: bit 0 set for a fallback
  bool Marked;            // outside the board's slots and not kept: SlotMark after step 9
};

// In the host's enumeration order, root bridge by root bridge.
const std::vector<Item> kItems = {
    // RB0, bus 0x00.
    {"host bridge", "RB0", 0, 0x00, 0x00, 0, 0x1022, 0x14D8, 0x06, 0x00, 0, 0, false},
    {"SMBus", "RB0", 0, 0x00, 0x14, 0, 0x1022, 0x790B, 0x0C, 0x05, 0, 0, false},  // bus 0
    {"GPP 07.1", "RB0", 2, 0x00, 0x07, 1, 0x1022, 0x14A7, 0x06, 0x04, 0, 0, false},
    {"on-board NIC", "GPP 07.1", 0, 0x01, 0x00, 0, 0x10EC, 0x8125, 0x02, 0x00, 0, 0,
     false},  // slot 1
    {"GPP 08.1", "RB0", 2, 0x00, 0x08, 1, 0x1022, 0x14A7, 0x06, 0x04, 0, 0, false},
    {"baseboard VGA", "GPP 08.1", 0, 0x02, 0x00, 0, 0x1A03, 0x2000, 0x03, 0x00, 0, 1, true},
    {"GPP 08.2", "RB0", 2, 0x00, 0x08, 2, 0x1022, 0x14A7, 0x06, 0x04, 0, 0, false},
    {"SATA", "GPP 08.2", 0, 0x03, 0x00, 0, 0x1022, 0x7901, 0x01, 0x06, kEmbeddedDevice, 0, false},
    {"USB", "GPP 08.2", 0, 0x03, 0x00, 3, 0x1022, 0x15B6, 0x0C, 0x03, kEmbeddedDevice, 0, false},
    // RB2, bus 0x40.
    {"RB2 port 07.1", "RB2", 2, 0x40, 0x07, 1, 0x1022, 0x14AB, 0x06, 0x04, 0, 0, false},
    {"NVMe", "RB2 port 07.1", 0, 0x41, 0x00, 0, 0x144D, 0xA80A, 0x01, 0x08, 0, 0, false},  // slot 2
    {"RB2 port 07.2", "RB2", 2, 0x40, 0x07, 2, 0x1022, 0x14AB, 0x06, 0x04, 0, 0, false},
    {"dual NIC 0", "RB2 port 07.2", 0, 0x42, 0x00, 0, 0x8086, 0x1521, 0x02, 0x00, 0, 0,
     false},  // 3
    {"dual NIC 1", "RB2 port 07.2", 0, 0x42, 0x00, 1, 0x8086, 0x1521, 0x02, 0x00, 0, 0,
     false},  // 4
    {"RB2 port 03.1", "RB2", 2, 0x40, 0x03, 1, 0x1022, 0x14AB, 0x06, 0x04, 0, 0, false},
    {"boot drive", "RB2 port 03.1", 0, 0x43, 0x00, 0, 0x14A4, 0x21F1, 0x01, 0x08, 0, 0, true},
    // RB3, bus 0x60: a switch behind port 01.3 fans out to slots 5 to 8.
    {"RB3 port 01.3", "RB3", 2, 0x60, 0x01, 3, 0x1022, 0x14AB, 0x06, 0x04, 0, 0, false},
    {"switch up", "RB3 port 01.3", 3, 0x61, 0x00, 0, 0x1000, 0xC030, 0x06, 0x04, 0, 0, false},
    {"switch 00", "switch up", 2, 0x62, 0x00, 0, 0x1000, 0xC030, 0x06, 0x04, 0, 0, false},
    {"graphics card", "switch 00", 0, 0x63, 0x00, 0, 0x10DE, 0x2684, 0x03, 0x00, 0, 0, false},  // 5
    {"card audio", "switch 00", 0, 0x63, 0x00, 1, 0x10DE, 0x22BA, 0x04, 0x03, 0, 0, false},
    {"switch 0B", "switch up", 2, 0x62, 0x0B, 0, 0x1000, 0xC030, 0x06, 0x04, 0, 0, false},
    {"wireless 2526", "switch 0B", 0, 0x64, 0x00, 0, 0x8086, 0x2526, 0x02, 0x80, 0, 0, false},  // 6
    {"switch 0E", "switch up", 2, 0x62, 0x0E, 0, 0x1000, 0xC030, 0x06, 0x04, 0, 0, false},
    {"capture card", "switch 0E", 0, 0x65, 0x00, 0, 0x1CD7, 0x0010, 0x04, 0x80, 0, 0, true},
    // RB5, bus 0x80.
    {"RB5 port 07.1", "RB5", 2, 0x80, 0x07, 1, 0x1022, 0x14AB, 0x06, 0x04, 0, 0, false},
    {"RB5 NIC", "RB5 port 07.1", 0, 0x81, 0x00, 0, 0x15B3, 0x1017, 0x02, 0x00, 0, 0, false},  // 9
    {"RB5 port 07.2", "RB5", 2, 0x80, 0x07, 2, 0x1022, 0x14AB, 0x06, 0x04, 0, 0, false},
    {"RB5 spare NIC", "RB5 port 07.2", 0, 0x82, 0x00, 0, 0x15B3, 0x1017, 0x02, 0x00, 0, 0, true},
    // RB7, bus 0xA0.
    {"RB7 port 07.1", "RB7", 2, 0xA0, 0x07, 1, 0x1022, 0x14AB, 0x06, 0x04, 0, 0, false},
    {"second GPU", "RB7 port 07.1", 0, 0xA1, 0x00, 0, 0x1002, 0x744C, 0x03, 0x80, 0, 0,
     false},  // 10
    {"wireless 24FB", "RB7", 0, 0xA0, 0x14, 3, 0x8086, 0x24FB, 0x02, 0x80, 0, 0, true},
};

// The option ROM in the firmware file: 4 KiB with its PCI data structure at
// 0x1C naming another device.
std::vector<uint8_t> FlashRom() {
  std::vector<uint8_t> Image(0x1000, 0xEE);
  Image[0] = 0x55;
  Image[1] = 0xAA;
  Image[0x18] = 0x1C;
  Image[0x19] = 0x00;
  std::memcpy(Image.data() + 0x1C, "PCIR\x34\x12\x78\x56", 8);
  return Image;
}

uint8_t gHostRom[0x200];  // the ROM the host found on the boot drive

class BoardSimulationTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // No debug agent on a production board. Any assertion stop ends the test
    // run at its first port write with the simulated machine's own exit code.
    machine.DebugAgentAnswer = 0;
    machine.PortWriteLimit = 1;

    // Platform configuration.
    fw.pcd.Set(PcdConfigWordA, 0x00000001);
    fw.pcd.Set(PcdConfigWordB, 0x00000002);
    fw.pcd.SetPi(sim::kS3CommBufferTokenSpaceGuid, 0x27001,
                 reinterpret_cast<uintptr_t>(comm_buffer.data()));
    sim::SetSetupVariable(fw, sim::SetupBytes(1, 2));

    // Platform protocols and SMM.
    display_select.Install(fw);
    device_notify.Install(fw);
    scan_notify.Install(fw);
    bus_map.SetEntries({{0x08000000}, {0x0A000000}});  // RB5 at 0x80, RB7 at 0xA0, group 0
    bus_map.Install(fw);
    fw.InstallProtocol(gEfiSmmCommunicationProtocolGuid, smm.Protocol());

    // Flash: a volume without the file, then the one that carries it.
    empty_volume.AddFile(sim::GuidFromText("8A5F2B1C-0D3E-4F60-9A7B-1C2D3E4F5A6B"),
                         {sim::FirmwareVolume::Of(EFI_SECTION_RAW, {1, 2, 3})});
    empty_volume.Install(fw);
    rom_volume.AddFile(
        sim::GuidFromText(sim::kNicRomFileGuid),
        {sim::FirmwareVolume::Freeform(sim::GuidFromText(sim::kNicRomSectionGuid), FlashRom())});
    rom_volume.Install(fw);

    // The processor's bus-range registers: units 0x24, 0x25 and 0x26 behind
    // pairs 0 to 2; nothing behind unit 0x27.
    registers->SetPair(0, 0x00000003, 0x003F0024);
    registers->SetPair(1, 0x00400003, 0x005F0025);
    registers->SetPair(2, 0x00600003, 0x009F0026);
    for (uint8_t Bus : {0x00, 0x40, 0x60}) {
      config->SetDevice(Bus, 0x14D81022);
    }
    chipset->Set(sim::kStep2Register, 0x0000000F);
    machine.Attach(registers);
    machine.Attach(config);
    machine.Attach(chipset);
    fw.ClearCalls();

    BuildTree();
  }

  void BuildTree() {
    for (const RootBridge &R : kRootBridges) {
      HostRecord &Record = records[R.Name];
      Record.Kind(RecordKindRootBridge).At(R.Bus, 0, 0).RootBridge(R.Tag, 0);
      Record.Ids(0x1022, 0x14D8).Class(0x06, 0x00);
      uids[R.Name] = R.Uid;
      paths[R.Name] = {};
      descriptors[R.Name] = std::make_unique<sim::HostDescriptor>();
    }
    for (const Item &I : kItems) {
      HostRecord &Record = records[I.Name];
      Record.Kind(I.Kind).At(I.Bus, I.Device, I.Function).Ids(I.VendorId, I.DeviceId);
      Record.Class(I.BaseClass, I.SubClass).Attributes(0, I.Attributes1);
      Record.Platform(I.PlatformFlags).Extension(0xFF).Items({1, 1});
      records.at(I.Parent).AddChild(Record);
      uids[I.Name] = uids.at(I.Parent);
      paths[I.Name] = paths.at(I.Parent);
      paths[I.Name].push_back(dp::PciNode(I.Device, I.Function));
      Record.Path(dp::PciPath(uids[I.Name], paths[I.Name]));
    }
    records.at("graphics card").Associated({&records.at("card audio")});
    records.at("boot drive").Rom(gHostRom, sizeof(gHostRom));
  }

  // One call of an init function as the host makes it.
  EFI_STATUS Call(BoardPciInitFunction Function, const std::string &Name, int32_t Step,
                  UINT8 *Marked = nullptr) {
    HostBlock Block(Step, &records.at(Name));
    if (descriptors.count(Name)) {
      Block.Descriptor(&descriptors.at(Name)->bytes());
    }
    Block.Marked(Marked);
    UINTN FunctionNumber = 0;
    BoardPciInitProtocol *Protocol =
        static_cast<BoardPciInitProtocol *>(fw.FindProtocol(BoardPciInitProtocolGuid));
    return Function(Protocol, &FunctionNumber, Block.get());
  }

  // The host's walk: every step in order; at each, the dispatcher for every
  // record, the bus-range function of each root bridge (step 14 only for the
  // present ones), the fixed step-2 checks for every device and the chipset
  // policy for the first root bridge, and the subtree scan for every device.
  void RunHost() {
    const BoardPciInitProtocol *Protocol =
        static_cast<const BoardPciInitProtocol *>(fw.FindProtocol(BoardPciInitProtocolGuid));
    ASSERT_NE(Protocol, nullptr);
    for (int32_t Step = 0; Step <= 16; ++Step) {
      for (const RootBridge &R : kRootBridges) {
        answers[{R.Name, "dispatch", Step}] = Call(Protocol->InitFunction[0], R.Name, Step);
      }
      for (const Item &I : kItems) {
        answers[{I.Name, "dispatch", Step}] = Call(Protocol->InitFunction[0], I.Name, Step);
      }
      for (const RootBridge &R : kRootBridges) {
        answers[{R.Name, "null", Step}] = Call(Protocol->InitFunction[4], R.Name, Step);
        if (Step == 14 && records.at(R.Name).RootBridgeAbsent() != 0) {
          continue;  // an absent root bridge gets no bus range
        }
        const int Slot = R.By == ServedBy::Registers ? 2 : 1;
        answers[{R.Name, "bus range", Step}] = Call(Protocol->InitFunction[Slot], R.Name, Step);
      }
      answers[{"RB0", "chipset", Step}] = Call(Protocol->InitFunction[6], "RB0", Step);
      for (const Item &I : kItems) {
        if (I.Kind != 0) {
          continue;
        }
        answers[{I.Name, "fixed device", Step}] = Call(Protocol->InitFunction[5], I.Name, Step);
        UINT8 Marked = 0;
        answers[{I.Name, "scan", Step}] = Call(Protocol->InitFunction[3], I.Name, Step, &Marked);
        if (Marked) {
          scans_that_marked.push_back(I.Name);
        }
      }
    }
  }

  EFI_STATUS Answer(const std::string &Name, const std::string &Function, int32_t Step) {
    return answers.at({Name, Function, Step});
  }
  uint8_t ExtensionFlag(const std::string &Name) {
    return records.at(Name).DeviceExtension()->Get<uint8_t>(layout::kExtensionFlag);
  }

  std::vector<uint8_t> comm_buffer = std::vector<uint8_t>(40, 0xCC);
  sim::DisplaySelect display_select;
  sim::DeviceNotify device_notify;
  sim::ScanNotify scan_notify;
  sim::BusMapService bus_map;
  sim::SmmCommunication smm;
  sim::S3TableSmmHandler smm_handler{smm};
  sim::FirmwareVolume empty_volume, rom_volume;
  std::shared_ptr<sim::BusRangeRegisters> registers = std::make_shared<sim::BusRangeRegisters>();
  std::shared_ptr<sim::PciConfigSpace> config = std::make_shared<sim::PciConfigSpace>();
  std::shared_ptr<sim::RegisterFile> chipset = std::make_shared<sim::RegisterFile>();

  std::map<std::string, HostRecord> records;
  std::map<std::string, uint32_t> uids;
  std::map<std::string, std::vector<dp::Bytes>> paths;
  std::map<std::string, std::unique_ptr<sim::HostDescriptor>> descriptors;
  std::map<std::tuple<std::string, std::string, int32_t>, EFI_STATUS> answers;
  std::vector<std::string> scans_that_marked;
};

TEST_F(BoardSimulationTest, BootsTheBoard) {
  // ---- The DXE dispatcher starts the driver on the board's processor.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(fw.HandlesWith(BoardPciInitProtocolGuid).size(), 1u);
  EXPECT_EQ(AssertStopEnabled(), 1);

  RunHost();

  // ---- Steps 13 and 14: presence and bus ranges of the root bridges.
  for (const RootBridge &R : kRootBridges) {
    HostRecord &Record = records.at(R.Name);
    EXPECT_EQ(Record.RootBridgeAbsent(), R.Present ? 0 : 1) << R.Name;
    EXPECT_EQ(Answer(R.Name, "bus range", 13), EFI_SUCCESS) << R.Name;
    if (!R.Present) {
      continue;
    }
    EXPECT_EQ(Answer(R.Name, "bus range", 14), EFI_SUCCESS) << R.Name;
    const sim::HostDescriptor &D = *descriptors.at(R.Name);
    EXPECT_EQ(D.Min(), R.FirstBus) << R.Name;
    EXPECT_EQ(D.Max(), R.LastBus) << R.Name;
    EXPECT_EQ(D.Len(), R.LastBus - R.FirstBus + 1) << R.Name;
    EXPECT_EQ(Record.RootBridgeInfo()->Get<uint8_t>(layout::kRootBridgeTag), R.FirstBus) << R.Name;
    for (int32_t Step : {0, 1, 9, 12, 15, 16}) {
      EXPECT_EQ(Answer(R.Name, "bus range", Step), EFI_UNSUPPORTED) << R.Name << " " << Step;
    }
  }

  // ---- Step 1: the display choice and the Setup flags. The baseboard VGA is
  // met first and chosen; the graphics card, preferred by the platform, takes
  // its place; the second GPU comes too late.
  EXPECT_EQ(display_select.Buses(), (std::vector<UINT32>{0x02, 0x63}));
  EXPECT_EQ(fw.pcd.Get(1610), 0x06300000u);
  for (const Item &I : kItems) {
    const bool Display =
        (I.BaseClass == 3 && (I.SubClass & 0x7F) == 0) || (I.BaseClass == 4 && I.SubClass == 0);
    EXPECT_EQ(records.at(I.Name).DisplayPolicyFlag(), Display ? 1 : 0) << I.Name;
    EXPECT_EQ(Answer(I.Name, "dispatch", 1), EFI_SUCCESS) << I.Name;
  }
  EXPECT_EQ(device_notify.Calls(), kRootBridges.size() + kItems.size());
  // The two Intel devices lose the host's extension flag; the others keep it.
  EXPECT_EQ(ExtensionFlag("wireless 2526"), 0);
  EXPECT_EQ(ExtensionFlag("wireless 24FB"), 0);
  EXPECT_EQ(ExtensionFlag("dual NIC 0"), 0xFF);

  // ---- Step 2: the fixed device and the chipset register.
  for (const Item &I : kItems) {
    if (I.Kind == 0) {
      EXPECT_EQ(Answer(I.Name, "fixed device", 2),
                std::string(I.Name) == "SMBus" ? EFI_SUCCESS : EFI_UNSUPPORTED)
          << I.Name;
      EXPECT_EQ(Answer(I.Name, "fixed device", 0), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Answer(I.Name, "fixed device", 9), EFI_UNSUPPORTED);
    }
  }
  EXPECT_EQ(chipset->Get(sim::kStep2Register), 0x00000007u);
  EXPECT_EQ(Answer("RB0", "chipset", 2), EFI_SUCCESS);
  EXPECT_EQ(Answer("RB0", "chipset", 3), EFI_UNSUPPORTED);
  EXPECT_EQ(Answer("RB0", "chipset", 15), EFI_INVALID_PARAMETER);

  // ---- Step 8: option ROMs. The on-board controller takes the image from
  // flash, patched to its own IDs; the boot drive boots without its ROM.
  HostRecord &Nic = records.at("on-board NIC");
  EXPECT_EQ(Answer("on-board NIC", "dispatch", 8), EFI_SUCCESS);
  ASSERT_NE(Nic.RomImage(), nullptr);
  EXPECT_EQ(Nic.RomSize(), 0x1000u);
  std::vector<uint8_t> Expected = FlashRom();
  std::memcpy(Expected.data() + 0x20, "\xEC\x10\x25\x81", 4);
  EXPECT_EQ(std::memcmp(Nic.RomImage(), Expected.data(), Expected.size()), 0);
  EXPECT_EQ(Nic.Attributes0(), kEmbeddedRom);
  EXPECT_EQ(Nic.Attributes1(), kEmbeddedRom);
  HostRecord &Drive = records.at("boot drive");
  EXPECT_EQ(Answer("boot drive", "dispatch", 8), EFI_SUCCESS);
  EXPECT_EQ(Drive.RomImage(), nullptr);
  EXPECT_EQ(Drive.RomSize(), 0u);
  EXPECT_EQ(Answer("dual NIC 0", "dispatch", 8), EFI_UNSUPPORTED);

  // ---- Step 9: marks outside the slots. The graphics card is the remembered
  // display device and its audio function goes with it; the baseboard VGA was
  // scanned before the card was found and is marked.
  for (const Item &I : kItems) {
    EXPECT_EQ(records.at(I.Name).SlotMark(), I.Marked ? 1 : 0) << I.Name;
    if (I.Kind == 0) {
      for (int32_t Step = 0; Step <= 16; ++Step) {
        EXPECT_EQ(Answer(I.Name, "scan", Step), EFI_UNSUPPORTED) << I.Name << " " << Step;
      }
    }
  }
  // Each scan walks the whole subtree of its root bridge, so the first scan of
  // a root bridge with a device to mark sets the host's byte, and so does
  // every later one there.
  EXPECT_EQ(scans_that_marked, (std::vector<std::string>{
                                   "host bridge", "SMBus", "on-board NIC", "baseboard VGA", "SATA",
                                   "USB", "NVMe", "dual NIC 0", "dual NIC 1", "boot drive",
                                   "graphics card", "card audio", "wireless 2526", "capture card",
                                   "RB5 NIC", "RB5 spare NIC", "second GPU", "wireless 24FB"}));
  for (const RootBridge &R : kRootBridges) {
    EXPECT_EQ(records.at(R.Name).SlotMark(), 0) << R.Name;
    for (int32_t Step = 0; Step <= 16; ++Step) {
      EXPECT_EQ(Answer(R.Name, "null", Step), EFI_UNSUPPORTED);
    }
  }

  // ---- The boot goes on: SMM locks, then the system is ready to boot and the
  // S3 table goes to the SMM handler.
  int ReadyToLock = 0;
  fw.InstallProtocol(gEfiDxeSmmReadyToLockProtocolGuid, &ReadyToLock);
  auto *Record = reinterpret_cast<TarqS3LibPrivateData *>(fw.pcd.Get(1636));
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->LockNotified, 1);
  fw.SignalEventGroup(gEfiEventReadyToBootGuid);
  ASSERT_EQ(smm.Messages().size(), 1u);
  EXPECT_EQ(smm.Messages()[0].CommSize, 40u);
  ASSERT_EQ(smm_handler.Views().size(), 1u);
  EXPECT_EQ(smm_handler.Views()[0].Command, 1u);
  EXPECT_EQ(smm_handler.Views()[0].RecordAddress, fw.pcd.Get(1636));
  EXPECT_EQ(Record->TableClosed, 1);

  // What stays: the runtime buffers, the TSC table, the S3 record, and the
  // option ROM, which now belongs to the host.
  fw.pool.ExpectHeldAndRelease({{EfiRuntimeServicesData, RuntimeBuffer32Size},
                                {EfiRuntimeServicesData, RuntimeBuffer100Size},
                                {EfiRuntimeServicesData, RuntimeBuffer8Size},
                                {EfiACPIMemoryNVS, 24},
                                {EfiRuntimeServicesData, sizeof(TarqS3LibPrivateData)},
                                {EfiBootServicesData, 0x1000}});
}

}  // namespace
