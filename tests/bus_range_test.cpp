// Root-bridge presence at step 13 and bus ranges at step 14, from the
// platform's bus-map service and from the processor's bus-range registers.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boardinit/board_hooks.h"
#include "sim/board_protocols.h"
#include "sim/board_registers.h"
#include "sim/driver_test.h"

namespace {

using sim::BusMapService;
using sim::BusRangeRegisters;
using sim::HostBlock;
using sim::HostRecord;
namespace layout = sim::layout;

// Fill patterns written before a call so that an untouched field can be told from a written one.
// Bus numbers fit in eight bits, so no range result can equal this value.
constexpr uint64_t kUntouched = 0x5A5A5A5A5A5A5A5AULL;
// Presence is reported as 0 or 1. With 0xAA in the byte beforehand, a written 0 differs from no
// write at all.
constexpr uint8_t kAbsentUntouched = 0xAA;
// A matching unit has bits 11:8 clear, so the group read from bits 15:8 ends in a zero nibble and
// cannot come out as 0x5A. The value also exceeds the four group bits of a bus-map entry, so a
// bridge left with it is not trimmed at step 14.
constexpr uint32_t kGroupUntouched = 0x5A;

// Copies every byte, so comparing two snapshots also catches writes to fields the tests do not
// name.
std::vector<uint8_t> Snapshot(const sim::Bytes &Bytes) {
  return std::vector<uint8_t>(Bytes.data(), Bytes.data() + Bytes.size());
}

// Holds one root-bridge record and one descriptor, which Call hands to the function under test.
// The register and configuration-space models are attached from the start; the bus-map service is
// absent until a test installs it, so tests can choose between its presence and absence.
class BusRangeTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
    // New model objects on each SetUp, so pairs and devices set for an earlier case do not carry
    // over.
    Registers = std::make_shared<BusRangeRegisters>();
    Config = std::make_shared<sim::PciConfigSpace>();
    machine.Attach(Registers);
    machine.Attach(Config);
    Descriptor.bytes().Put<uint64_t>(layout::kDescriptorMin, kUntouched);
    Descriptor.bytes().Put<uint64_t>(layout::kDescriptorMax, kUntouched);
    Descriptor.bytes().Put<uint64_t>(layout::kDescriptorLen, kUntouched);
    Bridge(1);
  }

  // A fresh root bridge with the given tag and group.
  void Bridge(uint8_t Tag, uint32_t Group = kGroupUntouched) {
    // Replaces the record, so pointers taken from the old one become invalid. The descriptor is a
    // separate member and keeps what earlier calls wrote.
    Record = std::make_unique<HostRecord>();
    Record->Kind(1).RootBridge(Tag, Group);
    Record->bytes().Put<uint8_t>(layout::kRootBridgeAbsent, kAbsentUntouched);
  }

  EFI_STATUS Call(BoardPciInitFunction Function, int32_t Step) {
    HostBlock Block(Step, Record.get());
    Block.Descriptor(&Descriptor.bytes());
    UINTN FunctionNumber = 3;  // only the dispatcher looks at it
    return Function(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }

  // Before step 14 this is the tag that selects the unit or service entry; a successful step 14
  // overwrites it with the first bus, for example 1 becomes 0x40. A second step 14 therefore needs
  // a new Bridge() first, or it would look up the wrong tag.
  uint8_t Tag() const { return Record->RootBridgeInfo()->Get<uint8_t>(layout::kRootBridgeTag); }
  uint32_t Group() const { return Record->RootBridgeInfo()->Get<uint32_t>(layout::kGroupId); }
  // 0 means present, 1 means absent, and 0xAA that the call did not write the byte.
  uint8_t Absent() const { return Record->RootBridgeAbsent(); }

  // Counts lookups of the bus-map protocol in the firmware's call log, including those that found
  // nothing. Each comparison adds 0 or 1.
  size_t BusMapLookups() const {
    size_t Count = 0;
    for (const auto &Call : fw.Calls()) {
      Count += Call.Name == "LocateProtocol" && Call.Detail == sim::GuidText(BusMapService::Guid());
    }
    return Count;
  }

  std::shared_ptr<BusRangeRegisters> Registers;
  std::shared_ptr<sim::PciConfigSpace> Config;
  std::unique_ptr<HostRecord> Record;
  sim::HostDescriptor Descriptor;
  BusMapService Service;
};

// ---- Calls that are not for these functions ----------------------------------------------------

TEST_F(BusRangeTest, OtherStepsAreUnsupportedWhateverTheSignatureAndChangeNothing) {
  Service.SetEntries({{0x10500000}});
  Service.Install(fw);
  Registers->SetPair(0, 0x00400003, 0x007F0025);
  for (BoardPciInitFunction Function :
       {RootBridgeBusRangeFromService, RootBridgeBusRangeFromRegisters}) {
    for (int32_t Step : {INT32_MIN, -1, 0, 1, 2, 9, 12, 15, 16, 17, INT32_MAX}) {
      for (uint64_t Signature : {layout::kPciInitSignature, uint64_t{0}}) {
        Bridge(0xE0);
        const auto RecordBefore = Snapshot(Record->bytes());
        const auto InfoBefore = Snapshot(*Record->RootBridgeInfo());
        const auto DescriptorBefore = Snapshot(Descriptor.bytes());
        HostBlock Block(Step, Record.get());
        Block.Descriptor(&Descriptor.bytes()).Signature(Signature);
        UINTN FunctionNumber = 0;
        EXPECT_EQ(Function(&mBoardPciInitProtocol, &FunctionNumber, Block.get()), EFI_UNSUPPORTED)
            << "step " << Step;
        EXPECT_EQ(Snapshot(Record->bytes()), RecordBefore);
        EXPECT_EQ(Snapshot(*Record->RootBridgeInfo()), InfoBefore);
        EXPECT_EQ(Snapshot(Descriptor.bytes()), DescriptorBefore);
      }
    }
  }
  EXPECT_TRUE(machine.MmioLog().empty());
  EXPECT_TRUE(Service.Requests().empty());

  // Nor without a descriptor. Steps 13 and 14 are served whatever the
  // signature.
  Bridge(1);
  for (int32_t Step : {0, 12, 15}) {
    HostBlock Block(Step, Record.get());
    UINTN FunctionNumber = 0;
    EXPECT_EQ(RootBridgeBusRangeFromRegisters(&mBoardPciInitProtocol, &FunctionNumber, Block.get()),
              EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(machine.MmioLog().empty());
  EXPECT_EQ(Absent(), kAbsentUntouched);
  Config->SetDevice(0x40, 0x12341022);
  HostBlock Unsigned(13, Record.get());
  Unsigned.Signature(0);
  UINTN FunctionNumber = 0;
  EXPECT_EQ(
      RootBridgeBusRangeFromRegisters(&mBoardPciInitProtocol, &FunctionNumber, Unsigned.get()),
      EFI_SUCCESS);
  EXPECT_EQ(Absent(), 0);
}

// The answers differ by what is lacking: no block, or no descriptor at step 14, is an invalid
// parameter, while a record that is null or has no root-bridge info is unsupported.
TEST_F(BusRangeTest, CallsWithoutWhatTheStepNeedsAreAnsweredWithoutReadingThroughIt) {
  Service.SetEntries({{0x10500000}});
  Service.Install(fw);
  HostRecord NotARootBridge;  // no RootBridgeInfo
  UINTN FunctionNumber = 0;
  struct Case {
    const char *What;
    int32_t Step;
    HostRecord *Record;
    bool Descriptor;
    EFI_STATUS Expected;
  };
  for (BoardPciInitFunction Function :
       {RootBridgeBusRangeFromService, RootBridgeBusRangeFromRegisters}) {
    EXPECT_EQ(Function(&mBoardPciInitProtocol, &FunctionNumber, nullptr), EFI_INVALID_PARAMETER);
    // Must come before the case list, which stores Record.get(); a later Bridge() would leave that
    // pointer dangling.
    Bridge(0xE0);
    for (const Case &C : {
             Case{"no record, step 13", 13, nullptr, true, EFI_UNSUPPORTED},
             Case{"no record, step 14", 14, nullptr, true, EFI_UNSUPPORTED},
             Case{"no root-bridge info, step 13", 13, &NotARootBridge, true, EFI_UNSUPPORTED},
             Case{"no root-bridge info, step 14", 14, &NotARootBridge, true, EFI_UNSUPPORTED},
             Case{"no descriptor, step 14", 14, Record.get(), false, EFI_INVALID_PARAMETER},
         }) {
      HostBlock Block(C.Step, C.Record);
      Block.Descriptor(C.Descriptor ? &Descriptor.bytes() : nullptr);
      EXPECT_EQ(Function(&mBoardPciInitProtocol, &FunctionNumber, Block.get()), C.Expected)
          << C.What;
    }
    EXPECT_EQ(Tag(), 0xE0);
    EXPECT_EQ(Absent(), kAbsentUntouched);
    // This record did not get the 0xAA pattern, so 0 is simply its starting value. A step 13 that
    // reported it absent would have left 1.
    EXPECT_EQ(NotARootBridge.RootBridgeAbsent(), 0);
  }
  EXPECT_EQ(Descriptor.Min(), kUntouched);
  EXPECT_TRUE(machine.MmioLog().empty());
  // The service is installed and could answer, so an empty request list shows that the arguments
  // are checked before an entry is asked for, also when only the descriptor is lacking.
  EXPECT_TRUE(Service.Requests().empty());
}

// ---- Bus-map service --------------------------------------------------------------------------

TEST_F(BusRangeTest, ServiceGivesStepFourteenTheBusOfTheTagsEntry) {
  const UINTN Below = UINTN{0x05} - 0xE0;  // unsigned native width: wraps
  struct Case {
    const char *What;
    std::vector<BusMapService::Entry> Entries;
    uint8_t Tag;
    EFI_STATUS Expected;
    uint64_t Bus;  // min and max; kUntouched when nothing is written
    UINTN Asked;
  };
  const std::vector<BusMapService::Entry> Three = {{0x00000000}, {0x00100000}, {0x10500000}};
  for (const Case &C : {
           Case{"entry 2", Three, 0xE2, EFI_SUCCESS, 0x05, 2},
           Case{"entry 0", Three, 0xE0, EFI_SUCCESS, 0x00, 0},
           Case{"only bits 27:20 give the bus",
                {{0}, {0}, {0xFFFFFFFFF05FFFFFULL}},
                0xE2,
                EFI_SUCCESS,
                0x05,
                2},
           Case{"a warning is an answer",
                {{0}, {0}, {0x10500000, EFI_WARN_STALE_DATA}},
                0xE2,
                EFI_SUCCESS,
                0x05,
                2},
           Case{"entry refused",
                {{0}, {0}, {0x10500000, EFI_DEVICE_ERROR}},
                0xE2,
                EFI_DEVICE_ERROR,
                kUntouched,
                2},
           Case{"no such entry", Three, 0xE3, EFI_DEVICE_ERROR, kUntouched, 3},
           Case{"tag below 0xE0", Three, 0x05, EFI_DEVICE_ERROR, kUntouched, Below},
       }) {
    Reboot();
    BusMapService Map(C.Entries);
    Map.Install(fw);
    Bridge(C.Tag);
    EXPECT_EQ(Call(RootBridgeBusRangeFromService, 14), C.Expected) << C.What;
    EXPECT_EQ(Descriptor.Min(), C.Bus) << C.What;
    EXPECT_EQ(Descriptor.Max(), C.Bus) << C.What;
    EXPECT_EQ(Descriptor.Len(), C.Bus == kUntouched ? kUntouched : 1) << C.What;
    EXPECT_EQ(Tag(), C.Bus == kUntouched ? C.Tag : C.Bus) << C.What;
    EXPECT_EQ(Map.Requests(), std::vector<UINTN>{C.Asked}) << C.What;
    EXPECT_EQ(Absent(), kAbsentUntouched) << C.What;
  }
}

// Step 13 returns success whether or not the bridge exists; the answer is in the absent byte
// alone. A refused entry and an uninstalled service both give 1.
TEST_F(BusRangeTest, ServiceReportsPresenceAtStepThirteen) {
  struct Case {
    const char *What;
    bool Installed;
    EFI_STATUS EntryStatus;
    uint8_t Absent;
  };
  for (const Case &C : {
           Case{"entry given", true, EFI_SUCCESS, 0},
           Case{"entry given with a warning", true, EFI_WARN_STALE_DATA, 0},
           Case{"entry refused", true, EFI_NOT_FOUND, 1},
           Case{"no service", false, EFI_SUCCESS, 1},
       }) {
    // The last case has no service and follows three that had one. It holds only because the
    // restart drops both the installed protocol and the pointer the driver kept.
    Reboot();
    BusMapService Map({{0}, {0x10500000, C.EntryStatus}});
    if (C.Installed) {
      Map.Install(fw);
    }
    Bridge(0xE1);
    EXPECT_EQ(Call(RootBridgeBusRangeFromService, 13), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Absent(), C.Absent) << C.What;
    EXPECT_EQ(Tag(), 0xE1) << C.What;
    EXPECT_EQ(Descriptor.Min(), kUntouched) << C.What;
  }
}

// Unlike step 13, which turns a lack of service into "absent" and succeeds, step 14 has no bus to
// give and returns an error, leaving range and tag alone.
TEST_F(BusRangeTest, ServiceMissingAtStepFourteenIsADeviceError) {
  Bridge(0xE0);
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 14), EFI_DEVICE_ERROR);
  EXPECT_EQ(Descriptor.Min(), kUntouched);
  EXPECT_EQ(Descriptor.Len(), kUntouched);
  EXPECT_EQ(Tag(), 0xE0);
}

// The lookup comes before the step is judged, so even unsupported steps perform it. Steps 5, 17
// and 13 each fail to find the service, which makes 3 lookups; step 7 after the install finds it,
// the 4th; steps 0, 13 and 14 then use the kept pointer and the count stays at 4.
TEST_F(BusRangeTest, ServiceIsLookedUpAtEveryCallUntilFoundThenKept) {
  Service.SetEntries({{0x10500000}});
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 5), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 17), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 13), EFI_SUCCESS);
  EXPECT_EQ(Absent(), 1);
  EXPECT_EQ(BusMapLookups(), 3u);

  Service.Install(fw);
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 7), EFI_UNSUPPORTED);  // found here
  Bridge(0xE0);
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 13), EFI_SUCCESS);
  EXPECT_EQ(Absent(), 0);
  EXPECT_EQ(Call(RootBridgeBusRangeFromService, 14), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.Min(), 0x05u);
  EXPECT_EQ(BusMapLookups(), 4u);
}

// ---- Bus-range registers: presence ------------------------------------------------------------

struct Access {
  // The part of a logged access that the tests compare: direction, address and value. The equality
  // operator lets EXPECT_EQ compare whole sequences, so order and number of accesses count too.
  bool IsWrite;
  UINTN Address;
  UINT32 Value;
  bool operator==(const Access &Other) const {
    return IsWrite == Other.IsWrite && Address == Other.Address && Value == Other.Value;
  }
};

// GoogleTest finds this overload by argument type and uses it to print an access when a comparison
// fails.
void PrintTo(const Access &A, std::ostream *Out) {
  *Out << (A.IsWrite ? "W " : "R ") << std::hex << A.Address << "=" << A.Value;
}

// One register read through the triple, as the bus sees it.
void ExpectTriple(std::vector<Access> &Log, UINT32 Register, UINT32 Value) {
  // One register read leaves four log entries: control written to 0, the register number written
  // to the index, the value read from data, and control written to 0 again. Because whole logs are
  // compared, an access slipped in between would fail the test.
  Log.push_back({true, BusRangeRegisters::kControl, 0});
  Log.push_back({true, BusRangeRegisters::kIndex, Register});
  Log.push_back({false, BusRangeRegisters::kData, Value});
  Log.push_back({true, BusRangeRegisters::kControl, 0});
}

std::vector<Access> Accesses(const std::vector<sim::MmioAccess> &Log) {
  std::vector<Access> Result;
  for (const auto &A : Log) {
    Result.push_back({A.IsWrite, A.Address, A.Value});
  }
  return Result;
}

// Step 13 reads the high word first, since that holds the unit, and reads the low word only on a
// match. Pair 1 belongs to unit 0x24, so its low word is skipped; pair 3 matches and its low word
// gives first bus 0x40. Configuration space has 1 MiB per bus, so bus 0x40 lies 0x04000000 above
// bus 0, at 0xE4000000. The device answers and the walk ends there.
TEST_F(BusRangeTest, RegistersStepThirteenReadsHighThenLowThenTheDeviceWord) {
  Registers->SetPair(1, 0x00100003, 0x001F0024);  // another unit
  Registers->SetPair(3, 0x00400003, 0x007F0025);
  Config->SetDevice(0x40, 0x14A41022);
  Bridge(1);  // unit 37 = 0x25

  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  EXPECT_EQ(Absent(), 0);
  EXPECT_EQ(Group(), 0u);

  std::vector<Access> Expected;
  ExpectTriple(Expected, BusRangeRegisters::HighRegister(0), 0);
  ExpectTriple(Expected, BusRangeRegisters::HighRegister(1), 0x001F0024);
  ExpectTriple(Expected, BusRangeRegisters::HighRegister(2), 0);
  ExpectTriple(Expected, BusRangeRegisters::HighRegister(3), 0x007F0025);
  ExpectTriple(Expected, BusRangeRegisters::LowRegister(3), 0x00400003);
  Expected.push_back({false, 0xE4000000, 0x14A41022});
  EXPECT_EQ(Accesses(machine.MmioLog()), Expected);
}

TEST_F(BusRangeTest, RegistersStepThirteenNeedsAnEnabledPairWithADeviceOnItsFirstBus) {
  struct Pair {
    size_t Index;
    UINT32 Low, High;
  };
  struct Case {
    const char *What;
    std::vector<Pair> Pairs;
    std::vector<uint8_t> Devices;  // buses whose device 0 answers
    uint8_t Absent;
    uint32_t Group;
  };
  for (const Case &C : {
           Case{"present", {{3, 0x00400003, 0x007F0025}}, {0x40}, 0, 0},
           Case{"group from bits 15:8", {{0, 0x00400003, 0x007FF025}}, {0x40}, 0, 0xF0},
           Case{"low bits 1:0 are 1", {{3, 0x00400001, 0x007F0025}}, {0x40}, 1, kGroupUntouched},
           Case{"low bits 1:0 are 2", {{3, 0x00400002, 0x007F0025}}, {0x40}, 1, kGroupUntouched},
           Case{
               "no device on the first bus", {{3, 0x00400003, 0x007F0025}}, {}, 1, kGroupUntouched},
           Case{"device on another bus", {{3, 0x00400003, 0x007F0025}}, {0x41}, 1, kGroupUntouched},
           Case{"other unit", {{3, 0x00400003, 0x007F0024}}, {0x40}, 1, kGroupUntouched},
           Case{"unit bits 11:8 set", {{3, 0x00400003, 0x007F0125}}, {0x40}, 1, kGroupUntouched},
           Case{"a later pair of the unit has the device",
                {{2, 0x00200003, 0x00301025}, {6, 0x00400003, 0x007F2025}},
                {0x40},
                0,
                0x20},
           Case{"last bus below the first",
                {{3, 0x00400003, 0x003F0025}},
                {0x40},
                1,
                kGroupUntouched},
           Case{"a one-bus pair", {{3, 0x00400003, 0x00400025}}, {0x40}, 0, 0},
       }) {
    Reboot();  // fresh registers, descriptor and bridge
    for (const Pair &P : C.Pairs) {
      Registers->SetPair(P.Index, P.Low, P.High);
    }
    for (uint8_t Bus : C.Devices) {
      Config->SetDevice(Bus, 0x14A41022);
    }
    Bridge(1);
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Absent(), C.Absent) << C.What;
    EXPECT_EQ(Group(), C.Group) << C.What;
    EXPECT_EQ(Tag(), 1) << C.What;
  }
}

// Pair 0 holds unit 0x24, the unit of tag 0, and its first bus has a device, so a search would
// succeed. Step 13 still returns before any register access and leaves the host's absent byte as
// it was. Step 14 does serve tag 0.
TEST_F(BusRangeTest, RegistersStepThirteenWithTagZeroChangesNothing) {
  Registers->SetPair(0, 0x00000003, 0x003F0024);
  Config->SetDevice(0, 0x14A41022);
  Bridge(0);
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  EXPECT_EQ(Absent(), kAbsentUntouched);
  EXPECT_EQ(Group(), kGroupUntouched);
  EXPECT_TRUE(machine.MmioLog().empty());
}

TEST_F(BusRangeTest, RegistersTagsOutsideTheUnitTableMatchNoPair) {
  for (size_t Pair = 0; Pair < BusRangeRegisters::kPairs; ++Pair) {
    // Pair n carries unit 0x20 + n, so pairs for real units are enabled while the tags below are
    // tried.
    Registers->SetPair(Pair, 0x00400003 | (Pair << 20), 0x004F0020 | (Pair << 20) | Pair);
  }
  // The unit table covers tags 0 to 7, so 8 is the first outside it. 0x24 is itself a unit number,
  // which shows that a tag is not taken as a unit directly. Step 13 then reports absent and step
  // 14 gives bus 0 with length 1, both without reading a register.
  for (uint8_t BridgeTag : {8, 0x24, 0xE2, 0xFF}) {
    Bridge(BridgeTag);
    machine.ClearMmioLog();
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
    EXPECT_EQ(Absent(), 1) << int(BridgeTag);
    EXPECT_EQ(Group(), kGroupUntouched);
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
    EXPECT_EQ(Descriptor.Min(), 0u) << int(BridgeTag);
    EXPECT_EQ(Descriptor.Max(), 0u) << int(BridgeTag);
    EXPECT_EQ(Descriptor.Len(), 1u) << int(BridgeTag);
    EXPECT_EQ(Tag(), 0) << int(BridgeTag);
    EXPECT_TRUE(machine.MmioLog().empty()) << int(BridgeTag);
  }
}

// ---- Bus-range registers: range ---------------------------------------------------------------

TEST_F(BusRangeTest, RegistersStepFourteenReadsLowThenHighAndStopsAtTheMatch) {
  Registers->SetPair(1, 0x00100003, 0x001F0024);  // enabled, another unit
  Registers->SetPair(3, 0x00400003, 0x007F0025);
  Registers->SetPair(4, 0x00800003, 0x008F0025);  // never reached
  Bridge(1);                                      // no device on bus 0x40: step 14 does not look
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.Min(), 0x40u);
  EXPECT_EQ(Descriptor.Max(), 0x7Fu);
  EXPECT_EQ(Descriptor.Len(), 0x40u);
  EXPECT_EQ(Tag(), 0x40);
  using R = BusRangeRegisters;
  EXPECT_EQ(Registers->Reads(),
            (std::vector<UINT32>{R::LowRegister(0), R::LowRegister(1), R::HighRegister(1),
                                 R::LowRegister(2), R::LowRegister(3), R::HighRegister(3)}));
  for (const auto &A : machine.MmioLog()) {
    EXPECT_TRUE(Registers->Claims(A.Address)) << "access to 0x" << std::hex << A.Address;
  }
}

TEST_F(BusRangeTest, RegistersStepFourteenFindsTheUnitOfEachTag) {
  const uint16_t UnitIds[] = {36, 37, 38, 39, 35, 34, 33, 32};
  for (uint8_t BridgeTag = 0; BridgeTag < 8; ++BridgeTag) {
    Reboot();
    // Every pair in use, each for a unit that is not this tag's, except pair 5.
    for (size_t Pair = 0; Pair < BusRangeRegisters::kPairs; ++Pair) {
      Registers->SetPair(Pair, 0x00010003, 0x00020010 + static_cast<UINT32>(Pair));
    }
    Registers->SetPair(5, 0x00300003 | (UINT32{BridgeTag} << 16),
                       0x00380000 | (UINT32{BridgeTag} << 16) | UnitIds[BridgeTag]);
    Bridge(BridgeTag);
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
    EXPECT_EQ(Descriptor.Min(), 0x30u + BridgeTag) << "tag " << int(BridgeTag);
    EXPECT_EQ(Descriptor.Max(), 0x38u + BridgeTag) << "tag " << int(BridgeTag);
  }
}

// With no usable pair step 14 still succeeds and writes the range 0 to 0 with length 1. A caller
// cannot tell this from a real bus 0 by the status; step 13 is what reports the bridge absent.
TEST_F(BusRangeTest, RegistersStepFourteenWithoutAUsablePairGivesBusZero) {
  struct Case {
    const char *What;
    UINT32 Low, High;
  };
  for (const Case &C : {
           Case{"no pair in use", 0, 0},
           Case{"low bits 1:0 are 1", 0x00400001, 0x007F0025},
           Case{"low bits 1:0 are 2", 0x00400002, 0x007F0025},
           Case{"other unit", 0x00400003, 0x007F0026},
           Case{"last bus below the first", 0x00400003, 0x003F0025},
       }) {
    Registers->SetPair(3, C.Low, C.High);
    // Needed in every round, because the previous step 14 replaced tag 1 with bus 0, and tag 0
    // would search for unit 36 instead of 37.
    Bridge(1);
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Descriptor.Min(), 0u) << C.What;
    EXPECT_EQ(Descriptor.Max(), 0u) << C.What;
    EXPECT_EQ(Descriptor.Len(), 1u) << C.What;
    EXPECT_EQ(Tag(), 0) << C.What;
  }
}

TEST_F(BusRangeTest, RegistersStepFourteenWritesOnlyTheThreeRangeFields) {
  Registers->SetPair(3, 0x00400003, 0x007F0025);
  Bridge(1);
  std::vector<uint8_t> Expected = Snapshot(Descriptor.bytes());
  ASSERT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  // A second descriptor, used only to produce the three fields in their stored byte order. Those
  // 24 bytes are copied over the snapshot taken before the call; every other byte must still match
  // it.
  sim::HostDescriptor Reference;
  Reference.bytes().Put<uint64_t>(layout::kDescriptorMin, 0x40);
  Reference.bytes().Put<uint64_t>(layout::kDescriptorMax, 0x7F);
  Reference.bytes().Put<uint64_t>(layout::kDescriptorLen, 0x40);
  for (size_t Field : {layout::kDescriptorMin, layout::kDescriptorMax, layout::kDescriptorLen}) {
    for (size_t Byte = 0; Byte < 8; ++Byte) {
      Expected[Field + Byte] = Reference.bytes().data()[Field + Byte];
    }
  }
  EXPECT_EQ(Snapshot(Descriptor.bytes()), Expected);
}

TEST_F(BusRangeTest, RegistersRangeEndsBelowTheLowestBusOfItsGroupInsideIt) {
  using Entry = BusMapService::Entry;
  struct Case {
    const char *What;
    std::vector<Entry> Entries;
    uint32_t Group;
    uint64_t Max;
    bool Installed = true;
  };
  for (const Case &C : {
           Case{"no entries", {}, 0, 0x7F},
           Case{"no service", {{0x06000000}}, 0, 0x7F, false},
           Case{"bus 0x60", {{0x06000000}}, 0, 0x5F},
           Case{"the first bus itself", {{0x04000000}}, 0, 0x7F},
           Case{"the last bus itself", {{0x07F00000}}, 0, 0x7F},
           Case{"the first and the last bus", {{0x04000000}, {0x07F00000}}, 0, 0x7F},
           Case{"just above the first bus", {{0x04100000}}, 0, 0x40},
           Case{"below the range", {{0x03F00000}}, 0, 0x7F},
           Case{"above the range", {{0x08000000}}, 0, 0x7F},
           Case{"another group", {{0x16000000}}, 0, 0x7F},
           Case{"its own group 1", {{0x16000000}, {0x06100000}}, 1, 0x5F},
           Case{"a group that no entry can carry", {{0x06000000}}, 0x10, 0x7F},
           Case{"0x51 then 0x50", {{0x05100000}, {0x05000000}}, 0, 0x4F},
           Case{"0x50 then 0x51", {{0x05000000}, {0x05100000}}, 0, 0x4F},
           Case{"one above the first bus", {{0x06000000}, {0x04100000}, {0x07000000}}, 0, 0x40},
           Case{"a refused entry is skipped",
                {{0x05000000, EFI_DEVICE_ERROR}, {0x06000000}},
                0,
                0x5F},
           Case{"a refused entry just above the first bus is skipped",
                {{0x04100000, EFI_DEVICE_ERROR}, {0x06000000}},
                0,
                0x5F},
           Case{"a warning is an answer", {{0x05000000, EFI_WARN_STALE_DATA}}, 0, 0x4F},
           Case{"bits above 31 are not used", {{0xFFFFFFFF06000000ULL}}, 0, 0x5F},
       }) {
    Reboot();
    Registers->SetPair(3, 0x00400003, 0x007F0025);
    BusMapService Map(C.Entries);
    if (C.Installed) {
      Map.Install(fw);
    }
    Bridge(1, C.Group);
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Descriptor.Min(), 0x40u) << C.What;
    EXPECT_EQ(Descriptor.Max(), C.Max) << C.What;
    EXPECT_EQ(Descriptor.Len(), C.Max - 0x40 + 1) << C.What;
    EXPECT_EQ(Tag(), 0x40) << C.What;
    std::vector<UINTN> Every;
    for (UINTN Index = 0; Index < (C.Installed ? C.Entries.size() : 0); ++Index) {
      Every.push_back(Index);
    }
    EXPECT_EQ(Map.Requests(), Every) << C.What;
    EXPECT_EQ(BusMapLookups(), 1u) << C.What;
  }
}

TEST_F(BusRangeTest, RegistersTrimmingReadsTheEntryCountAfterEveryEntry) {
  Registers->SetPair(3, 0x00400003, 0x007F0025);
  Bridge(1, 0);
  Service.SetEntries({{0x06000000}});
  // The callback changes the map while the walk is under way. The first walk starts with one entry
  // and finds two after entry 0, so it must go on to entry 1 and ends at 0x4F.
  Service.AfterGetEntry = [](BusMapService &Map, UINTN Index) {
    if (Index == 0) {
      Map.SetEntries({{0x06000000}, {0x05000000}});  // a second bridge appears
    }
  };
  Service.Install(fw);
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.Max(), 0x4Fu);
  EXPECT_EQ(Descriptor.Len(), 0x10u);
  EXPECT_EQ(Service.Requests(), (std::vector<UINTN>{0, 1}));

  Bridge(1, 0);
  Service.ClearRequests();
  Service.SetEntries({{0x06000000}, {0x05000000}});
  // The reverse case: the list shrinks from two entries to one after entry 0, so entry 1 must not
  // be requested and bus 0x60 alone sets the end, 0x5F.
  Service.AfterGetEntry = [](BusMapService &Map, UINTN) { Map.SetEntries({{0x06000000}}); };
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.Max(), 0x5Fu);
  EXPECT_EQ(Service.Requests(), std::vector<UINTN>{0});
}

TEST_F(BusRangeTest, RegistersTrimmingExaminesAtMostOneEntryPerBusNumber) {
  // A service that claims more entries than there are bus numbers, and
  // refuses all of them but entry 255 (bus 0x60) and entry 256 (bus 0x50).
  std::vector<BusMapService::Entry> Entries(257, {0x05800000, EFI_DEVICE_ERROR});
  // These two entries mark the limit exactly. Stopping before entry 255 would leave the end at
  // 0x7F, and going on to entry 256 would bring it down to 0x4F. Only a walk over entries 0 to 255
  // gives 0x5F.
  Entries[255] = {0x06000000};
  Entries[256] = {0x05000000};
  std::vector<UINTN> First256;
  for (UINTN Index = 0; Index < 256; ++Index) {
    First256.push_back(Index);
  }
  // 256 and 257 lie on either side of the limit. 0x100000000 would become 0 if the count were cut
  // to 32 bits, and all ones would be -1 if it were taken as signed; either mistake would skip the
  // walk.
  for (UINT64 Claimed : {UINT64{256}, UINT64{257}, UINT64{0x100000000}, ~UINT64{0}}) {
    Reboot();
    Registers->SetPair(3, 0x00400003, 0x007F0025);
    BusMapService Map(Entries);
    Map.ClaimEntryCount(Claimed);
    Map.Install(fw);
    Bridge(1, 0);
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS) << Claimed;
    EXPECT_EQ(Descriptor.Max(), 0x5Fu) << Claimed;
    EXPECT_EQ(Descriptor.Len(), 0x20u) << Claimed;
    EXPECT_EQ(Map.Requests(), First256) << Claimed;
  }
}

// Unlike the service function, the register function keeps no pointer: each step 14 makes its own
// lookup, and step 13 makes none.
TEST_F(BusRangeTest, RegistersLookTheServiceUpAtEveryStepFourteenAndOnlyThere) {
  Registers->SetPair(3, 0x00400003, 0x007F0025);
  Config->SetDevice(0x40, 0x14A41022);
  Service.SetEntries({{0x06000000}});
  Service.Install(fw);
  Bridge(1, 0);
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  EXPECT_EQ(BusMapLookups(), 0u);
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  Bridge(1, 0);
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  EXPECT_EQ(BusMapLookups(), 2u);
  EXPECT_EQ(Descriptor.Max(), 0x5Fu);
}

TEST_F(BusRangeTest, RegistersStepThirteenGroupSteersTheTrimmingOfStepFourteen) {
  // Group 0x20 could wrongly match either entry: its low four bits are 0, as in the entry for bus
  // 0x50, and its high four bits are 2, as in the entry for bus 0x60. Those mistakes would end the
  // range at 0x4F or 0x5F instead of 0x7F.
  Registers->SetPair(3, 0x00400003, 0x007F2025);  // group 0x20
  Config->SetDevice(0x40, 0x14A41022);
  Service.SetEntries({{0x05000000}, {0x26000000}});  // group 0 at 0x50, group 2 at 0x60
  Service.Install(fw);
  Bridge(1);
  ASSERT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  EXPECT_EQ(Group(), 0x20u);
  ASSERT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  // Group 0x20 does not fit in the four bits an entry carries: no entry trims.
  EXPECT_EQ(Descriptor.Max(), 0x7Fu);

  Reboot();
  Registers->SetPair(3, 0x00400003, 0x007F0025);  // group 0, bits 11:8 of the unit
  Config->SetDevice(0x40, 0x14A41022);
  BusMapService Map({{0x15000000}, {0x06000000}});
  Map.Install(fw);
  // The bridge starts with group 0x5A, which matches no entry. The trim to 0x5F therefore depends
  // on step 13 having stored group 0; the entry for bus 0x50 is in group 1 and is passed over.
  Bridge(1);
  ASSERT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  ASSERT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.Max(), 0x5Fu);
}

// ---- Step 13, then step 14, on one root bridge -----------------------------------------------

// Register reads through the triple, one after another.
std::vector<Access> Triples(std::initializer_list<std::pair<UINT32, UINT32>> Reads) {
  std::vector<Access> Log;
  for (const auto &[Register, Value] : Reads) {
    ExpectTriple(Log, Register, Value);
  }
  return Log;
}

// A root bridge whose descriptor holds the host's 0xCC in every byte, for the
// calls of step 13 and then step 14 on the same record.
class BusRangeBridgeTest : public BusRangeTest {
 protected:
  void SetUp() override {
    BusRangeTest::SetUp();
    Descriptor.bytes() = sim::Bytes(layout::kDescriptorSize, 0xCC);
  }
  // Everything but the three range fields still holds the host's pattern.
  void ExpectOnlyRangeWritten() {
    for (size_t Offset = 0; Offset < layout::kDescriptorSize; ++Offset) {
      const bool Range =
          (Offset >= layout::kDescriptorMin && Offset < layout::kDescriptorMax + 8) ||
          (Offset >= layout::kDescriptorLen && Offset < layout::kDescriptorLen + 8);
      if (!Range) {
        EXPECT_EQ(Descriptor.bytes().data()[Offset], 0xCC) << Offset;
      }
    }
  }
};

TEST_F(BusRangeBridgeTest, FromServiceByStep) {
  struct Case {
    const char *Name;
    uint8_t Tag;
    bool Installed;
    std::vector<BusMapService::Entry> Entries;
    uint8_t Absent;    // after step 13
    EFI_STATUS Range;  // step 14
    UINT64 Bus;        // and its bus when it succeeds
    UINTN Index;       // asked of GetEntry
  };
  const std::vector<Case> Cases = {
      {"entry 2", 0xE2, true, {{0}, {0}, {0x10500000}}, 0, EFI_SUCCESS, 0x05, 2},
      {"only bits 27:20", 0xE0, true, {{0xFFFFFFFFF1AFFFFF}}, 0, EFI_SUCCESS, 0x1A, 0},
      {"a warning is success",
       0xE0,
       true,
       {{0x00700000, EFI_WARN_STALE_DATA}},
       0,
       EFI_SUCCESS,
       0x07,
       0},
      {"refused", 0xE2, true, {{0}, {0}, {0x10500000, EFI_NOT_FOUND}}, 1, EFI_DEVICE_ERROR, 0, 2},
      {"tag below 0xE0 wraps",
       0x01,
       true,
       {{0x10500000}},
       1,
       EFI_DEVICE_ERROR,
       0,
       UINTN(0x01) - 0xE0},
      {"no service", 0xE2, false, {}, 1, EFI_DEVICE_ERROR, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    BusMapService Map(C.Entries);
    if (C.Installed)
      Map.Install(fw);
    Bridge(C.Tag, 0x33);

    EXPECT_EQ(Call(RootBridgeBusRangeFromService, 13), EFI_SUCCESS);
    EXPECT_EQ(Absent(), C.Absent);
    EXPECT_EQ(Tag(), C.Tag);
    EXPECT_EQ(Call(RootBridgeBusRangeFromService, 14), C.Range);
    if (C.Range == EFI_SUCCESS) {
      EXPECT_EQ(Descriptor.Min(), C.Bus);
      EXPECT_EQ(Descriptor.Max(), C.Bus);
      EXPECT_EQ(Descriptor.Len(), 1u);
      EXPECT_EQ(Tag(), C.Bus);
      ExpectOnlyRangeWritten();
    } else {
      EXPECT_EQ(Descriptor.bytes().Get<UINT64>(layout::kDescriptorMin), 0xCCCCCCCCCCCCCCCCu);
      EXPECT_EQ(Descriptor.bytes().Get<UINT64>(layout::kDescriptorLen), 0xCCCCCCCCCCCCCCCCu);
      EXPECT_EQ(Tag(), C.Tag);
    }
    EXPECT_EQ(Group(), 0x33u) << "the group is the register function's";
    if (C.Installed) {
      EXPECT_EQ(Map.Requests(), (std::vector<UINTN>{C.Index, C.Index}));
    }
    EXPECT_TRUE(machine.MmioLog().empty());
  }
}

// Tag 1 expects unit 37 (0x025); pair 3 carries it with buses 0x40 to 0x7F.
TEST_F(BusRangeBridgeTest, FromRegistersAccessOrder) {
  Bridge(1, 0x77);
  Registers->SetPair(0, 0x00100003, 0x001F0024);  // tag 0's unit
  Registers->SetPair(1, 0x00200000, 0x002F0025);  // the unit, but not in use
  Registers->SetPair(3, 0x00400003, 0x007F0025);
  Config->SetDevice(0x40, 0x14501022);

  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
  EXPECT_EQ(Absent(), 0);
  EXPECT_EQ(Group(), 0u);
  std::vector<Access> Expected = Triples({{0x49000C84, 0x001F0024},
                                          {0x49000C8C, 0x002F0025},
                                          {0x49000C88, 0x00200000},
                                          {0x49000C94, 0},
                                          {0x49000C9C, 0x007F0025},
                                          {0x49000C98, 0x00400003}});
  Expected.push_back({false, 0xE4000000, 0x14501022});
  EXPECT_EQ(Accesses(machine.MmioLog()), Expected);

  machine.ClearMmioLog();
  EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
  EXPECT_EQ(Accesses(machine.MmioLog()), Triples({{0x49000C80, 0x00100003},
                                                  {0x49000C84, 0x001F0024},
                                                  {0x49000C88, 0x00200000},
                                                  {0x49000C90, 0},
                                                  {0x49000C98, 0x00400003},
                                                  {0x49000C9C, 0x007F0025}}));
  EXPECT_EQ(Descriptor.Min(), 0x40u);
  EXPECT_EQ(Descriptor.Max(), 0x7Fu);
  EXPECT_EQ(Descriptor.Len(), 0x40u);
  EXPECT_EQ(Tag(), 0x40);
  ExpectOnlyRangeWritten();
}

TEST_F(BusRangeBridgeTest, FromRegistersPresenceAndRange) {
  struct Case {
    const char *Name;
    uint8_t Tag;
    UINT32 Low, High;  // pair 3
    bool DeviceOnFirstBus;
    uint8_t Absent;
    UINT32 GroupAfter;
    UINT64 Min, Max, Len;
  };
  const Case Cases[] = {
      {"found", 1, 0x00400003, 0x007F0025, true, 0, 0x00, 0x40, 0x7F, 0x40},
      {"group from bits 15:8", 1, 0x00400003, 0x007F1025, true, 0, 0x10, 0x40, 0x7F, 0x40},
      {"low bits 1", 1, 0x00400001, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"low bits 2", 1, 0x00400002, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"no device on the first bus", 1, 0x00400003, 0x007F0025, false, 1, 0x99, 0x40, 0x7F, 0x40},
      {"another unit", 2, 0x00400003, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"tag 4 is unit 35", 4, 0x00400003, 0x007F0023, true, 0, 0x00, 0x40, 0x7F, 0x40},
      {"tag 7 is unit 32", 7, 0x00C00003, 0x00FF0020, true, 0, 0x00, 0xC0, 0xFF, 0x40},
      {"single bus", 1, 0x00400003, 0x00400025, true, 0, 0x00, 0x40, 0x40, 1},
      // Choices: a tag outside the table names no unit; a pair whose last bus
      // lies below its first is taken as not in use.
      {"tag 8", 8, 0x00400003, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"tag 0xE2", 0xE2, 0x00400003, 0x007F0025, true, 1, 0x99, 0, 0, 1},
      {"last bus below first", 1, 0x00400003, 0x003F0025, true, 1, 0x99, 0, 0, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();  // fresh registers, descriptor and bridge
    Bridge(C.Tag, 0x99);
    Registers->SetPair(3, C.Low, C.High);
    if (C.DeviceOnFirstBus)
      Config->SetDevice(static_cast<uint8_t>(C.Low >> 16), 0x14501022);

    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 13), EFI_SUCCESS);
    EXPECT_EQ(Absent(), C.Absent);
    EXPECT_EQ(Group(), C.GroupAfter);
    EXPECT_EQ(Call(RootBridgeBusRangeFromRegisters, 14), EFI_SUCCESS);
    EXPECT_EQ(Descriptor.Min(), C.Min);
    EXPECT_EQ(Descriptor.Max(), C.Max);
    EXPECT_EQ(Descriptor.Len(), C.Len);
    EXPECT_EQ(Tag(), static_cast<uint8_t>(C.Min));
    ExpectOnlyRangeWritten();
  }
}

}  // namespace
