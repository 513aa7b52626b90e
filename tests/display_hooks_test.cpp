// The step-1 hooks: the display device chosen under the Setup choices, the
// Setup flag on display devices, the Intel device adjustments and the
// per-device platform notification.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boardinit/board_hooks.h"
#include "sim/board_protocols.h"
#include "sim/driver_test.h"
#include "sim/observed.h"

namespace {

using sim::CountCalls;

using sim::HostBlock;
using sim::HostRecord;
namespace layout = sim::layout;

// A nonzero filler for the extension flag, so a hook that clears the flag to 0 can be told from
// one that leaves it alone.
constexpr uint8_t kExtensionUntouched = 0x77;

// A short form of one host record. The defaults describe a VGA device (class 3, subclass 0) at
// device 0, function 0, so {3, 1} means VGA on bus 3 with platform flag bit 0 set.
struct Device {
  uint8_t Bus;
  uint8_t PlatformFlags;
  uint8_t BaseClass = 3;
  uint8_t SubClass = 0;
  uint8_t DeviceNumber = 0;
  uint8_t Function = 0;
};

class DisplayHooksTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
    Select = std::make_unique<sim::DisplaySelect>();
    Notify = std::make_unique<sim::DeviceNotify>();
    Select->Install(fw);
    Notify->Install(fw);
    // The one pair of Setup choices under which the display policy applies; tests that need it off
    // replace or delete the variable.
    sim::SetSetupVariable(fw, sim::SetupBytes(1, 2));
    // Drops the calls made by the preparation, so tests can count calls from zero.
    fw.ClearCalls();
  }

  // The IDs given here are not one of the pairs the quirk hook acts on, so the extension flag
  // stays as filled unless a test calls Ids again. The platform information and extension are both
  // present; tests of their absence build a HostRecord by hand.
  static std::unique_ptr<HostRecord> Make(const Device &D) {
    auto Record = std::make_unique<HostRecord>();
    Record->At(D.Bus, D.DeviceNumber, D.Function)
        .Ids(0x1002, 0x7340)
        .Class(D.BaseClass, D.SubClass)
        .Platform(D.PlatformFlags)
        .Extension(kExtensionUntouched);
    return Record;
  }

  // The host's step-1 call for one device.
  EFI_STATUS Step1(HostRecord &Record) {
    HostBlock Block(1, &Record);
    UINTN FunctionNumber = 0;
    return DeviceHookDispatch(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }

  EFI_STATUS Hook(BoardPciInitFunction Function, HostRecord &Record) {
    HostBlock Block(1, &Record);
    UINTN FunctionNumber = 0;
    return Function(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }

  // Picks the writes to the display location PCD out of the log in order, leaving out accesses to
  // other tokens. An access that is not a Set32 fails the test but is still collected, so the
  // caller's comparison also shows it.
  std::vector<UINT64> DisplayLocationWrites() const {
    std::vector<UINT64> Values;
    for (const auto &Access : fw.pcd.Log()) {
      if (Access.Token == 1610) {
        EXPECT_EQ(Access.Op, "Set32");
        Values.push_back(Access.Value);
      }
    }
    return Values;
  }

  // The count runs on from the last clearing of the call log, so successive checks within a test
  // see growing totals.
  size_t VariableReads() const {
    size_t Count = 0;
    for (const auto &Call : fw.Calls()) {
      Count += Call.Name == "GetVariable";
    }
    return Count;
  }

  // Only for records that were given an extension, as Make does.
  static uint8_t ExtensionFlag(HostRecord &Record) {
    return Record.DeviceExtension()->Get<uint8_t>(layout::kExtensionFlag);
  }

  // Made anew at every cold start (Reboot).
  std::unique_ptr<sim::DisplaySelect> Select;
  std::unique_ptr<sim::DeviceNotify> Notify;
};

// ---- The choice of the display device -------------------------------------------------------

TEST_F(DisplayHooksTest, FirstQualifyingDeviceIsChosenThenTheFirstWithoutTheFallbackBit) {
  const Device Network{4, 0, 2, 0};
  struct Case {
    const char *What;
    std::vector<Device> Devices;  // in the host's order
    std::vector<UINT32> Buses;    // SelectBus arguments
    std::vector<UINT64> Pcd;      // PCD 1610 writes
  };
  for (const Case &C : {
           Case{"A with the bit, B without, C",
                {{3, 1}, {5, 0}, {7, 0}},
                {3, 5},
                {0x00300001, 0x00500000}},
           Case{"B without, then A with", {{5, 0}, {3, 1}}, {5}, {0x00500000}},
           Case{"two with the bit", {{3, 1}, {4, 1}}, {3}, {0x00300001}},
           Case{"two with the bit, then one without",
                {{3, 1}, {4, 1}, {5, 0}},
                {3, 5},
                {0x00300001, 0x00500000}},
           Case{"with the bit, without, with",
                {{3, 1}, {4, 0}, {5, 1}},
                {3, 4},
                {0x00300001, 0x00400000}},
           Case{"a network device between",
                {{3, 1}, Network, {5, 0}},
                {3, 5},
                {0x00300001, 0x00500000}},
           Case{"other display classes",
                {{6, 1, 3, 0x80}, {8, 0, 4, 0}},
                {6, 8},
                {0x00600001, 0x00800000}},
           Case{"not display devices", {{6, 0, 3, 0x01}, {7, 0, 4, 0x80}}, {}, {}},
           Case{"only bit 0 of the flags counts", {{3, 0xFE}, {5, 0}}, {3}, {0x00300000}},
           Case{"device and function in the location",
                {{0x12, 1, 3, 0, 0x1F, 7}},
                {0x12},
                {0x012FF001}},
           Case{"device and function lose their upper bits",
                {{0x12, 1, 3, 0, 0x3F, 0xF}},
                {0x12},
                {0x012FF001}},
           Case{"bus 0xFF", {{0xFF, 0}}, {0xFF}, {0x0FF00000}},
       }) {
    Reboot();
    for (const Device &D : C.Devices) {
      auto Record = Make(D);
      EXPECT_EQ(Step1(*Record), EFI_SUCCESS) << C.What;
      if (D.BaseClass == 3 && D.SubClass == 0) {
        EXPECT_EQ(Record->DisplayPolicyFlag(), 1) << C.What;  // a VGA device, under Setup 1, 2
      }
    }
    EXPECT_EQ(Select->Buses(), C.Buses) << C.What;
    EXPECT_EQ(DisplayLocationWrites(), C.Pcd) << C.What;
    EXPECT_EQ(Notify->Calls(), C.Devices.size()) << C.What;
  }
}

// A is taken provisionally and B replaces it for good. After that the hook refuses both a new
// device and the one it first chose.
TEST_F(DisplayHooksTest, SelectHookAnswersForTheDevicesItChoosesOnly) {
  auto A = Make({3, 1});
  auto B = Make({5, 0});
  auto C = Make({7, 0});
  EXPECT_EQ(Hook(SelectDisplayHook, *A), EFI_SUCCESS);
  EXPECT_EQ(Hook(SelectDisplayHook, *B), EFI_SUCCESS);
  EXPECT_EQ(Hook(SelectDisplayHook, *C), EFI_UNSUPPORTED);
  EXPECT_EQ(Hook(SelectDisplayHook, *A), EFI_UNSUPPORTED);  // nor again
  EXPECT_EQ(Select->Buses(), (std::vector<UINT32>{3, 5}));
  // The selection leaves the device records alone.
  EXPECT_EQ(A->DisplayPolicyFlag(), 0);
  EXPECT_EQ(B->DisplayPolicyFlag(), 0);
}

// The three hooks' answers one by one, for the kinds of device and Setup.
TEST_F(DisplayHooksTest, HookAnswersByDevice) {
  struct Case {
    const char *Name;
    uint8_t Base, Sub;
    std::vector<uint8_t> Setup;  // empty: no variable
    EFI_STATUS Select, Mark, Quirk;
    uint8_t Flag;
    bool ReadsSetup;
  };
  const std::vector<Case> Cases = {
      {"VGA", 3, 0x00, sim::SetupBytes(1, 2), EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1, true},
      {"other display", 3, 0x80, sim::SetupBytes(1, 2), EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1,
       true},
      {"video multimedia", 4, 0x00, sim::SetupBytes(1, 2), EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, 1,
       true},
      {"XGA is not", 3, 0x01, sim::SetupBytes(1, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS,
       0, false},
      {"audio is not", 4, 0x80, sim::SetupBytes(1, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED,
       EFI_SUCCESS, 0, false},
      {"network", 2, 0x00, sim::SetupBytes(1, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0,
       false},
      {"Setup 1, 1", 3, 0x00, sim::SetupBytes(1, 1), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS,
       0, true},
      {"Setup 2, 2", 3, 0x00, sim::SetupBytes(2, 2), EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS,
       0, true},
      {"Setup of 487 bytes", 3, 0x00, sim::SetupBytes(1, 2, 487), EFI_SUCCESS, EFI_SUCCESS,
       EFI_SUCCESS, 1, true},
      // Choices: a variable that is missing, too long or too short to hold
      // both bytes leaves the display policy off.
      {"no Setup", 3, 0x00, {}, EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, 0, true},
      {"Setup of 530 bytes", 3, 0x00, sim::SetupBytes(1, 2, 530), EFI_UNSUPPORTED, EFI_UNSUPPORTED,
       EFI_SUCCESS, 0, true},
      {"Setup of 486 bytes", 3, 0x00, sim::SetupBytes(1, 2, 486), EFI_UNSUPPORTED, EFI_UNSUPPORTED,
       EFI_SUCCESS, 0, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    if (C.Setup.empty()) {
      fw.DeleteVariable(u"Setup", sim::SetupGuid());
    } else {
      sim::SetSetupVariable(fw, C.Setup);
    }
    HostRecord Record;
    Record.Class(C.Base, C.Sub).At(3, 0, 0).Platform(0).Ids(0x1002, 0x1234);
    EXPECT_EQ(Hook(SelectDisplayHook, Record), C.Select);
    EXPECT_EQ(Record.DisplayPolicyFlag(), 0);
    EXPECT_EQ(Hook(MarkDisplayHook, Record), C.Mark);
    EXPECT_EQ(Record.DisplayPolicyFlag(), C.Flag);
    Record.bytes().Put<uint8_t>(layout::kDisplayPolicyFlag, 0);
    EXPECT_EQ(Hook(DeviceQuirkHook, Record), C.Quirk);
    EXPECT_EQ(Record.DisplayPolicyFlag(), C.Flag) << "the quirk hook sets it too";
    EXPECT_EQ(CountCalls(fw, "GetVariable", "") != 0, C.ReadsSetup);
    if (C.ReadsSetup) {
      EXPECT_EQ(CountCalls(fw, "GetVariable", ""), 3u) << "read anew at each test";
    }
    EXPECT_EQ(Notify->Calls(), 1u);
  }
}

// ---- The Setup choices
// ---------------------------------------------------------------------------

TEST_F(DisplayHooksTest, SetupChoicesSwitchTheDisplayPolicyOnlyWhenBothBytesAreRead) {
  struct Case {
    const char *What;
    bool Present;
    std::vector<uint8_t> Data;
    bool Applies;
  };
  // The offsets count from zero, so 487 bytes is the shortest variable that holds byte 486. At the
  // other end 529 bytes still fit and 530 do not. Byte 477 must be 1 and byte 486 must be 2; one
  // of them alone is not enough.
  for (const Case &C : {
           Case{"529 bytes", true, sim::SetupBytes(1, 2), true},
           Case{"487 bytes reach byte 486", true, sim::SetupBytes(1, 2, 487), true},
           Case{"486 bytes end before it", true, sim::SetupBytes(1, 2, 486), false},
           Case{"one byte", true, sim::SetupBytes(1, 2, 1), false},
           Case{"530 bytes do not fit", true, sim::SetupBytes(1, 2, 530), false},
           Case{"missing", false, {}, false},
           Case{"477 is 1, 486 is 1", true, sim::SetupBytes(1, 1), false},
           Case{"477 is 2, 486 is 2", true, sim::SetupBytes(2, 2), false},
           Case{"477 is 0, 486 is 2", true, sim::SetupBytes(0, 2), false},
       }) {
    Reboot();
    if (C.Present) {
      sim::SetSetupVariable(fw, C.Data);
    } else {
      fw.DeleteVariable(u"Setup", sim::SetupGuid());
    }
    auto Record = Make({3, 0});
    // The step succeeds in every case: with the policy off, the first two hooks answer
    // EFI_UNSUPPORTED and the quirk hook still succeeds.
    EXPECT_EQ(Step1(*Record), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Record->DisplayPolicyFlag(), C.Applies ? 1 : 0) << C.What;
    EXPECT_EQ(Select->Buses().size(), C.Applies ? 1u : 0u) << C.What;
    EXPECT_EQ(DisplayLocationWrites().size(), C.Applies ? 1u : 0u) << C.What;
  }
}

// The Setup variable holds the choices that switch the policy on, but the
// variable service fails or misreports the read, at each of the three reads.
TEST_F(DisplayHooksTest, FailingVariableServiceLeavesThePolicyOff) {
  using Misreport = sim::Firmware::Misreport;
  struct Case {
    const char *What;
    std::function<void()> Break;
  };
  for (const Case &C : {
           Case{"an error, nothing read",
                [&] { fw.ForceStatus(sim::Service::GetVariable, EFI_DEVICE_ERROR, 3); }},
           Case{"an error after the buffer was filled",
                [&] {
                  fw.MisreportNext(sim::Service::GetVariable, Misreport{EFI_DEVICE_ERROR}, 3);
                }},
           Case{"success with a size that ends before byte 486, the buffer filled",
                [&] {
                  fw.MisreportNext(sim::Service::GetVariable,
                                   Misreport{EFI_SUCCESS, std::nullopt, UINTN{486}}, 3);
                }},
           Case{"success with a size beyond the buffer",
                [&] {
                  fw.MisreportNext(sim::Service::GetVariable,
                                   Misreport{EFI_SUCCESS, std::nullopt, UINTN{530}}, 3);
                }},
       }) {
    Reboot();
    sim::SetSetupVariable(fw, sim::SetupBytes(1, 2));
    C.Break();
    auto Record = Make({3, 0});
    EXPECT_EQ(Step1(*Record), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Record->DisplayPolicyFlag(), 0) << C.What;
    EXPECT_TRUE(Select->Buses().empty()) << C.What;
    EXPECT_TRUE(DisplayLocationWrites().empty()) << C.What;
  }
}

// The read totals are cumulative: 0 after the network device, 3 after the first display device, 6
// after the second.
TEST_F(DisplayHooksTest, EachHookReadsSetupAnewAndOnlyForDisplayDevices) {
  auto Network = Make({4, 0, 2, 0});
  EXPECT_EQ(Step1(*Network), EFI_SUCCESS);
  EXPECT_EQ(VariableReads(), 0u);

  // Turns the policy off for the first display device. Being refused for this reason does not use
  // up the choice, which is why bus 5 can still be selected below.
  sim::SetSetupVariable(fw, sim::SetupBytes(1, 1));
  auto First = Make({3, 0});
  EXPECT_EQ(Step1(*First), EFI_SUCCESS);
  EXPECT_EQ(VariableReads(), 3u);
  EXPECT_EQ(First->DisplayPolicyFlag(), 0);

  sim::SetSetupVariable(fw, sim::SetupBytes(1, 2));  // changed by the platform since
  auto Second = Make({5, 0});
  EXPECT_EQ(Step1(*Second), EFI_SUCCESS);
  EXPECT_EQ(VariableReads(), 6u);
  EXPECT_EQ(Second->DisplayPolicyFlag(), 1);
  EXPECT_EQ(Select->Buses(), std::vector<UINT32>{5});
}

// ---- The Intel device adjustments and the notification --------------------------------------

TEST_F(DisplayHooksTest, TwoIntelDevicesLoseTheirExtensionFlagWhateverSetupHolds) {
  struct Case {
    uint16_t Vendor, DeviceId;
    uint8_t BaseClass;
    uint8_t Flag;
  };
  for (bool SetupApplies : {true, false}) {
    SCOPED_TRACE(SetupApplies ? "Setup 1, 2" : "Setup missing");
    Reboot();
    if (!SetupApplies) {
      fw.DeleteVariable(u"Setup", sim::SetupGuid());
    }
    for (const Case &C : {
             Case{0x8086, 0x24FB, 2, 0}, Case{0x8086, 0x2526, 2, 0},
             Case{0x8086, 0x24FB, 3, 0},  // a display device
             Case{0x8086, 0x2526, 3, 0}, Case{0x8086, 0x2527, 2, kExtensionUntouched},
             Case{0x8087, 0x24FB, 2, kExtensionUntouched},
             Case{0x10EC, 0x24FB, 2, kExtensionUntouched},
             Case{0x2526, 0x8086, 2, kExtensionUntouched},  // halves swapped
         }) {
      auto Record = Make({2, 0, C.BaseClass, 0});
      Record->Ids(C.Vendor, C.DeviceId);
      EXPECT_EQ(Step1(*Record), EFI_SUCCESS);
      EXPECT_EQ(ExtensionFlag(*Record), C.Flag) << std::hex << C.Vendor << ":" << C.DeviceId;
      // A display device gets its Setup flag besides.
      EXPECT_EQ(Record->DisplayPolicyFlag(), SetupApplies && C.BaseClass == 3 ? 1 : 0);
    }
    // The first display device is chosen, once.
    EXPECT_EQ(Select->Buses(), SetupApplies ? std::vector<UINT32>{2} : std::vector<UINT32>{});
  }
}

// The IDs match, but there is no extension whose flag could be cleared. The step must still
// succeed and go on to the notification.
TEST_F(DisplayHooksTest, IntelDeviceWithoutExtensionRecordIsLeftAlone) {
  HostRecord Record;
  Record.At(2, 0, 0).Ids(0x8086, 0x24FB).Class(2, 0);
  EXPECT_EQ(Step1(Record), EFI_SUCCESS);
  EXPECT_EQ(Notify->Calls(), 1u);
}

TEST_F(DisplayHooksTest, EveryDeviceIsNotifiedAndOnlyTheQuirkHookAnswersForANetworkDevice) {
  // The notification's own status is dropped, so neither an error nor a warning may change what
  // the hook returns.
  Notify->Answer = EFI_DEVICE_ERROR;  // not looked at
  auto Network = Make({4, 0, 2, 0});
  EXPECT_EQ(Hook(SelectDisplayHook, *Network), EFI_UNSUPPORTED);
  EXPECT_EQ(Hook(MarkDisplayHook, *Network), EFI_UNSUPPORTED);
  EXPECT_EQ(Hook(DeviceQuirkHook, *Network), EFI_SUCCESS);
  EXPECT_EQ(Notify->Calls(), 1u);
  EXPECT_EQ(Step1(*Network), EFI_SUCCESS);
  EXPECT_EQ(Notify->Calls(), 2u);
  Notify->Answer = EFI_WARN_STALE_DATA;  // nor a warning
  EXPECT_EQ(Step1(*Network), EFI_SUCCESS);
  EXPECT_EQ(Notify->Calls(), 3u);
  EXPECT_EQ(Network->DisplayPolicyFlag(), 0);
  EXPECT_EQ(ExtensionFlag(*Network), kExtensionUntouched);
}

// ---- Platform failures -------------------------------------------------------------------------

TEST_F(DisplayHooksTest, MissingDisplaySelectStopsTheStepOfTheChosenDevice) {
  fw.RemoveProtocol(sim::DisplaySelect::Guid());
  // A recognisable value put in beforehand, so that a write would show. Setting it this way does
  // not count as a logged write.
  fw.pcd.Set(1610, 0x00700000);
  auto A = Make({3, 0});
  // Unlike EFI_UNSUPPORTED, which lets the dispatcher go on to the next hook, this status ends the
  // step and is handed to the host.
  EXPECT_EQ(Step1(*A), EFI_NOT_FOUND);
  EXPECT_EQ(A->DisplayPolicyFlag(), 0);  // the later hooks did not run
  EXPECT_EQ(Notify->Calls(), 0u);
  // The protocol is looked up before the PCD is written, so a failed lookup leaves no location
  // behind.
  EXPECT_TRUE(DisplayLocationWrites().empty());

  // The choice stays made: a later display device is not chosen, even once the
  // protocol is there.
  Select->Install(fw);
  auto B = Make({5, 0});
  EXPECT_EQ(Step1(*B), EFI_SUCCESS);
  // The flag depends on class and Setup, not on which device was chosen.
  EXPECT_EQ(B->DisplayPolicyFlag(), 1);
  EXPECT_TRUE(Select->Buses().empty());
  EXPECT_EQ(fw.pcd.Get(1610), 0x00700000u);  // the PCD keeps its value
}

// With the protocol present, the order is PCD first, then SelectBus. The error therefore leaves
// the location written, and it ends the step before the mark hook can set the policy flag.
TEST_F(DisplayHooksTest, FailingSelectBusIsPassedBackAfterThePcdIsWritten) {
  Select->Answer = EFI_DEVICE_ERROR;
  auto A = Make({3, 1});
  EXPECT_EQ(Step1(*A), EFI_DEVICE_ERROR);
  EXPECT_EQ(Select->Buses(), std::vector<UINT32>{3});
  EXPECT_EQ(DisplayLocationWrites(), std::vector<UINT64>{0x00300001});
  EXPECT_EQ(A->DisplayPolicyFlag(), 0);
}

// The notification is the last thing the quirk hook does, so its missing protocol fails the step
// only after the selection, the policy flag and the extension change are done.
TEST_F(DisplayHooksTest, MissingDeviceNotifyFailsEveryDeviceAfterItsFlagsAreSet) {
  fw.RemoveProtocol(sim::DeviceNotify::Guid());
  auto Display = Make({3, 0});
  EXPECT_EQ(Step1(*Display), EFI_NOT_FOUND);
  EXPECT_EQ(Display->DisplayPolicyFlag(), 1);
  EXPECT_EQ(Select->Buses(), std::vector<UINT32>{3});

  auto Intel = Make({2, 0, 2, 0});
  Intel->Ids(0x8086, 0x2526);
  EXPECT_EQ(Step1(*Intel), EFI_NOT_FOUND);
  EXPECT_EQ(ExtensionFlag(*Intel), 0);
}

// A missing PCD protocol skips the location write without an error, whereas a missing
// display-select protocol fails the step.
TEST_F(DisplayHooksTest, WithoutThePcdProtocolTheChoiceIsStillReportedToThePlatform) {
  fw.RemoveProtocol(gPcdProtocolGuid);
  auto A = Make({3, 0});
  EXPECT_EQ(Step1(*A), EFI_SUCCESS);
  EXPECT_EQ(Select->Buses(), std::vector<UINT32>{3});
  EXPECT_TRUE(fw.pcd.Log().empty());
}

// ---- Bad input --------------------------------------------------------------------------------

TEST_F(DisplayHooksTest, DisplayDeviceWithoutPlatformInfoIsFlaggedButNeverChosen) {
  // Built by hand to leave out the platform information, which holds the bit the choice is based
  // on. Marking the device does not need it.
  HostRecord Bare;
  Bare.At(3, 0, 0).Ids(0x1002, 0x7340).Class(3, 0);
  EXPECT_EQ(Step1(Bare), EFI_SUCCESS);
  EXPECT_EQ(Bare.DisplayPolicyFlag(), 1);
  EXPECT_TRUE(Select->Buses().empty());
  EXPECT_TRUE(DisplayLocationWrites().empty());

  // Has the platform bit set on purpose: had the bare device taken even the provisional choice, a
  // device with the bit would be refused here.
  auto Next = Make({5, 1});
  EXPECT_EQ(Step1(*Next), EFI_SUCCESS);
  EXPECT_EQ(Select->Buses(), std::vector<UINT32>{5});
}

TEST_F(DisplayHooksTest, HooksCheckTheBlockAndActAtStepOneOnly) {
  // A record of one byte, where any field read falls outside it, and a
  // display device of the quirk's IDs, whose flags would show any change.
  HostRecord Tiny(1);
  HostRecord Full;
  Full.Class(3, 0).At(3, 0, 0).Platform(0).Ids(0x8086, 0x24FB).Extension(kExtensionUntouched);
  struct Case {
    const char *What;
    bool NullBlock;
    uint64_t Signature;
    int32_t Step;
    bool NoRecord;
    EFI_STATUS Expected;
  };
  const uint64_t Good = layout::kPciInitSignature;
  UINTN FunctionNumber = 0;
  for (HostRecord *Record : {&Tiny, &Full}) {
    for (BoardPciInitFunction Function : {SelectDisplayHook, MarkDisplayHook, DeviceQuirkHook}) {
      for (const Case &C : {
               Case{"no block", true, Good, 1, true, EFI_INVALID_PARAMETER},
               Case{"wrong signature", false, Good + 1, 1, false, EFI_INVALID_PARAMETER},
               Case{"wrong signature, one less", false, Good - 1, 1, false, EFI_INVALID_PARAMETER},
               Case{"step 17", false, Good, 17, false, EFI_INVALID_PARAMETER},
               Case{"step INT32_MAX", false, Good, INT32_MAX, false, EFI_INVALID_PARAMETER},
               Case{"step 0", false, Good, 0, false, EFI_UNSUPPORTED},
               Case{"step 2", false, Good, 2, false, EFI_UNSUPPORTED},
               Case{"step 16", false, Good, 16, false, EFI_UNSUPPORTED},
               Case{"step -1", false, Good, -1, false, EFI_UNSUPPORTED},
               Case{"step INT32_MIN", false, Good, INT32_MIN, false, EFI_UNSUPPORTED},
               Case{"no record", false, Good, 1, true, EFI_UNSUPPORTED},
           }) {
        HostBlock Block(C.Step, C.NoRecord ? nullptr : Record);
        Block.Signature(C.Signature);
        EXPECT_EQ(
            Function(&mBoardPciInitProtocol, &FunctionNumber, C.NullBlock ? nullptr : Block.get()),
            C.Expected)
            << C.What;
      }
    }
  }
  EXPECT_EQ(Full.DisplayPolicyFlag(), 0);
  EXPECT_EQ(ExtensionFlag(Full), kExtensionUntouched);
  EXPECT_TRUE(fw.Calls().empty());
  EXPECT_TRUE(fw.pcd.Log().empty());
  EXPECT_EQ(Notify->Calls(), 0u);
}

}  // namespace
