// The generic dispatcher of slot 0, its hook lists and the host record layout.
#include <vector>

#include "boardinit/board_hooks.h"
#include "boardinit/board_pci_init.h"
#include "sim/board_protocols.h"
#include "sim/board_registers.h"
#include "sim/driver_test.h"

namespace {

using sim::HostBlock;
using sim::HostDescriptor;
using sim::HostRecord;

using DispatchTest = DriverTest;

// ---- Malformed calls -----------------------------------------------------------------

TEST_F(DispatchTest, MalformedCallsAreRefusedAndChangeNothing) {
  // A display device of the step-1 quirk's IDs, with the firmware and the
  // platform's notification there: any hook that ran would leave a trace.
  UseFirmwareTables();
  sim::DeviceNotify Notify;
  Notify.Install(fw);
  fw.ClearCalls();
  HostRecord Record;
  Record.Kind(0).At(1, 2, 3).Ids(0x8086, 0x24FB).Class(3, 0).Platform(0).Extension(0x77);
  const std::vector<uint8_t> Before(Record.bytes().data(),
                                    Record.bytes().data() + Record.bytes().size());
  UINTN FunctionNumber = 0, FunctionNumberOne = 1;

  struct Case {
    const char *What;
    bool NullThis;
    UINTN *FunctionNumber;
    bool NullBlock;
    uint64_t Signature;
    int32_t Step;
  };
  const uint64_t Good = sim::layout::kPciInitSignature;
  for (const Case &C : {
           Case{"no This", true, &FunctionNumber, false, Good, 1},
           Case{"function number 1", false, &FunctionNumberOne, false, Good, 1},
           Case{"no function number", false, nullptr, false, Good, 1},
           Case{"no block", false, &FunctionNumber, true, Good, 1},
           Case{"wrong signature", false, &FunctionNumber, false, Good ^ 1, 1},
           Case{"wrong signature, top byte", false, &FunctionNumber, false,
                Good ^ (uint64_t{1} << 56), 1},
           Case{"step 17", false, &FunctionNumber, false, Good, 17},
           Case{"step INT32_MAX", false, &FunctionNumber, false, Good, 0x7FFFFFFF},
       }) {
    HostBlock Block(C.Step, &Record);
    Block.Signature(C.Signature);
    EXPECT_EQ(DeviceHookDispatch(C.NullThis ? nullptr : &mBoardPciInitProtocol, C.FunctionNumber,
                                 C.NullBlock ? nullptr : Block.get()),
              EFI_INVALID_PARAMETER)
        << C.What;
  }
  EXPECT_EQ(
      std::vector<uint8_t>(Record.bytes().data(), Record.bytes().data() + Record.bytes().size()),
      Before);
  EXPECT_EQ(Record.DeviceExtension()->Get<uint8_t>(sim::layout::kExtensionFlag), 0x77);
  EXPECT_EQ(Notify.Calls(), 0u) << "no hook ran";
  EXPECT_TRUE(fw.Calls().empty());
}

TEST_F(DispatchTest, StepsWithoutHooksDoNotReadTheRecord) {
  // A one-byte "record": any read of a field would fall outside it, which the
  // address sanitizer reports.
  UseFirmwareTables();
  sim::DeviceNotify Notify;
  Notify.Install(fw);
  HostRecord Tiny(1);
  UINTN FunctionNumber = 0;
  for (int32_t Step : {0, 2, 5, 9, 13, 16, -1, -0x7FFFFFFF - 1}) {
    HostBlock Block(Step, &Tiny);
    EXPECT_EQ(DeviceHookDispatch(&mBoardPciInitProtocol, &FunctionNumber, Block.get()),
              EFI_UNSUPPORTED)
        << "step " << Step;
  }
  EXPECT_EQ(Notify.Calls(), 0u);
}

TEST_F(DispatchTest, StepWithHooksButNoRecordIsUnsupported) {
  UseFirmwareTables();
  sim::DeviceNotify Notify;
  Notify.Install(fw);
  fw.ClearCalls();
  UINTN FunctionNumber = 0;
  for (int32_t Step : {1, 8}) {
    HostBlock Block(Step, nullptr);
    EXPECT_EQ(DeviceHookDispatch(&mBoardPciInitProtocol, &FunctionNumber, Block.get()),
              EFI_UNSUPPORTED);
  }
  EXPECT_EQ(Notify.Calls(), 0u);
  EXPECT_TRUE(fw.Calls().empty());
}

// ---- The walk of a hook list ---------------------------------------------------------------

struct HookCall {
  int Hook;
  BoardPciInitProtocol *This;
  UINTN *FunctionNumber;
  PciInitParameterBlock *Block;
};
// Hooks are plain function pointers and can carry no state of their own, so their log and their
// scripted answers are globals. SetUp clears the log; the answers stay until a test replaces them.
std::vector<HookCall> gCalls;
std::vector<EFI_STATUS> gAnswers;

// Each N yields a separate function with its own address, which lets one list hold several hooks
// that can be told apart. N is both the number logged and the index of the answer.
template <int N>
EFI_STATUS EFIAPI RecordingHook(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                PciInitParameterBlock *Block) {
  gCalls.push_back({N, This, FunctionNumber, Block});
  // Uses at() so that a hook without a scripted answer throws instead of reading past the vector.
  // The call is logged before that.
  return gAnswers.at(N);
}

class HookWalkTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    gCalls.clear();
  }

  // Walks List, the list of step ListStep, at Step (both 3 unless given) for a
  // device with the given IDs; returns the answer and which hooks ran.
  EFI_STATUS Walk(const DeviceHookEntry *List, std::vector<EFI_STATUS> Answers,
                  uint16_t Vendor = 0x1234, uint16_t Device = 0x5678, int32_t ListStep = 3,
                  int32_t Step = 3) {
    gAnswers = std::move(Answers);
    const DeviceHookEntry *Table[PciInitStepCount] = {};
    Table[ListStep] = List;
    Record.Ids(Vendor, Device);
    HostBlock Block(Step, &Record);
    UINTN FunctionNumber = 0;
    return RunDeviceHooks(Table, &FunctionNumber, Block.get());
  }
  std::vector<int> Ran() const {
    std::vector<int> Hooks;
    for (const auto &Call : gCalls) {
      Hooks.push_back(Call.Hook);
    }
    return Hooks;
  }

  HostRecord Record;
};

// Masks of 0xFFFF admit every vendor and device ID, which leaves the answers alone to decide how
// far the walk gets. The entry with a null hook ends the list.
constexpr DeviceHookEntry kThreeHooks[] = {
    {0xFFFF, 0xFFFF, RecordingHook<0>},
    {0xFFFF, 0xFFFF, RecordingHook<1>},
    {0xFFFF, 0xFFFF, RecordingHook<2>},
    {0, 0, nullptr},
};

TEST_F(HookWalkTest, EveryAdmittedHookRunsAndOneSuccessAnswers) {
  struct Case {
    std::vector<EFI_STATUS> Answers;
    EFI_STATUS Expected;
    std::vector<int> Ran;
  };
  for (const Case &C : {
           Case{{EFI_UNSUPPORTED, EFI_SUCCESS, EFI_UNSUPPORTED}, EFI_SUCCESS, {0, 1, 2}},
           Case{{EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_UNSUPPORTED}, EFI_UNSUPPORTED, {0, 1, 2}},
           // A warning alone is not an answer of its own.
           Case{{EFI_WARN_UNKNOWN_GLYPH, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
                EFI_UNSUPPORTED,
                {0, 1, 2}},
           Case{{EFI_SUCCESS, EFI_WARN_STALE_DATA, EFI_UNSUPPORTED}, EFI_SUCCESS, {0, 1, 2}},
           Case{{EFI_WARN_UNKNOWN_GLYPH, EFI_SUCCESS, EFI_WARN_STALE_DATA}, EFI_SUCCESS, {0, 1, 2}},
           // An error ends the walk and is passed back as it is.
           Case{{EFI_SUCCESS, EFI_NOT_FOUND, EFI_SUCCESS}, EFI_NOT_FOUND, {0, 1}},
           Case{{EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_SUCCESS}, EFI_DEVICE_ERROR, {0}},
       }) {
    gCalls.clear();
    EXPECT_EQ(Walk(kThreeHooks, C.Answers), C.Expected);
    EXPECT_EQ(Ran(), C.Ran);
  }
}

TEST_F(HookWalkTest, EachStepRunsItsOwnListTheFirstAndTheLastToo) {
  for (int32_t ListStep : {0, 1, 15, 16}) {
    for (int32_t Step : {-1, 0, 1, 2, 15, 16}) {
      gCalls.clear();
      const EFI_STATUS Answer = Walk(kThreeHooks, {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}, 0x1234,
                                     0x5678, ListStep, Step);
      EXPECT_EQ(Answer, Step == ListStep ? EFI_SUCCESS : EFI_UNSUPPORTED)
          << "list at step " << ListStep << ", called at step " << Step;
      EXPECT_EQ(gCalls.size(), Step == ListStep ? 3u : 0u);
    }
  }
}

TEST_F(HookWalkTest, EmptyListAnswersUnsupported) {
  // These masks would admit the device, so the null hook pointer alone must stop the walk before
  // it is called.
  constexpr DeviceHookEntry Empty[] = {{0xFFFF, 0xFFFF, nullptr}};
  constexpr DeviceHookEntry EmptyWithoutMasks[] = {{0, 0, nullptr}};
  EXPECT_EQ(Walk(Empty, {}), EFI_UNSUPPORTED);
  EXPECT_EQ(Walk(EmptyWithoutMasks, {}), EFI_UNSUPPORTED);
  EXPECT_EQ(Walk(nullptr, {}), EFI_UNSUPPORTED);  // a step without a list
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(HookWalkTest, MasksAdmitIdsWhoseBitsLieWithinThem) {
  // An ID passes when it has no bit set outside its mask, and vendor and device must both pass.
  // 0x10ED has bit 0 outside 0x10EC, so hook 0 is skipped. Vendor 0x1000 fits both vendor masks,
  // but device 0x0125 has bit 2 outside 0x21F1, so hook 0 runs and hook 1 does not.
  constexpr DeviceHookEntry Masked[] = {
      {0x10EC, 0x8125, RecordingHook<0>},
      {0x14A4, 0x21F1, RecordingHook<1>},
      {0, 0, nullptr},
  };
  struct Case {
    uint16_t Vendor, Device;
    std::vector<int> Ran;
  };
  for (const Case &C : {
           Case{0x10EC, 0x8125, {0}},
           Case{0x1000, 0x0125, {0}},  // a subset of both masks
           Case{0x0000, 0x0000, {0, 1}},
           Case{0x10ED, 0x8125, {}},  // bit 0 of the vendor lies outside
           Case{0x10EC, 0x8126, {}},
           Case{0x14A4, 0x21F1, {1}},
           Case{0x90EC, 0x8125, {}},  // bit 15 of the vendor lies outside
           Case{0x1234, 0x5678, {}},
       }) {
    gCalls.clear();
    // Both hooks answer EFI_UNSUPPORTED so that neither can end the walk early; which hooks ran
    // then depends on the masks alone.
    Walk(Masked, {EFI_UNSUPPORTED, EFI_UNSUPPORTED}, C.Vendor, C.Device);
    EXPECT_EQ(Ran(), C.Ran) << std::hex << C.Vendor << ":" << C.Device;
  }
}

TEST_F(HookWalkTest, HooksSeeTheDriversInterfaceAndTheCallersArguments) {
  gAnswers = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS};
  const DeviceHookEntry *Table[PciInitStepCount] = {};
  Table[3] = kThreeHooks;
  HostBlock Block(3, &Record);
  UINTN FunctionNumber = 0;
  ASSERT_EQ(RunDeviceHooks(Table, &FunctionNumber, Block.get()), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 3u);
  for (const auto &Call : gCalls) {
    EXPECT_EQ(Call.This, &mBoardPciInitProtocol);
    EXPECT_EQ(Call.FunctionNumber, &FunctionNumber);
    EXPECT_EQ(Call.Block, Block.get());
  }
}

// ---- Every init function ----------------------------------------------------------------------

// The parameter block is the host's and is never written, whichever function
// is called at whichever step.
TEST_F(DispatchTest, NoFunctionWritesTheBlock) {
  UseFirmwareTables();
  auto Register = std::make_shared<sim::RegisterFile>();
  Register->Set(0xFED81E72, 0xF);
  machine.Attach(Register);
  machine.Attach(std::make_shared<sim::BusRangeRegisters>());
  machine.Attach(std::make_shared<sim::PciConfigSpace>());
  sim::DeviceNotify Notify;
  Notify.Install(fw);
  HostRecord Root, Device;
  Root.Kind(1).RootBridge(1);
  Device.Kind(0).At(0x41, 0, 0).Class(3, 0).Platform(0).Ids(0x14A4, 0x21F1);
  Root.AddChild(Device);
  HostDescriptor Descriptor;
  uint8_t Marked = 0;
  for (INT32 Step = -1; Step <= 17; ++Step) {
    for (HostRecord *Record : {&Root, &Device}) {
      for (size_t Slot = 0; Slot < BoardPciInitFunctionCount; ++Slot) {
        HostBlock Block(Step, Record);
        Block.Descriptor(&Descriptor.bytes()).Marked(&Marked);
        const std::vector<uint8_t> Before(
            reinterpret_cast<uint8_t *>(Block.get()),
            reinterpret_cast<uint8_t *>(Block.get()) + sim::layout::kBlockSize);
        UINTN FunctionNumber = 0;
        mBoardPciInitProtocol.InitFunction[Slot](&mBoardPciInitProtocol, &FunctionNumber,
                                                 Block.get());
        EXPECT_EQ(std::vector<uint8_t>(
                      reinterpret_cast<uint8_t *>(Block.get()),
                      reinterpret_cast<uint8_t *>(Block.get()) + sim::layout::kBlockSize),
                  Before)
            << "slot " << Slot << " step " << Step;
      }
    }
  }
  EXPECT_EQ(fw.pool.Outstanding(), 0u);
}

TEST(HookTable, OnlyStepsOneAndEightHaveHooks) {
  for (int32_t Step = 0; Step < PciInitStepCount; ++Step) {
    const bool HasHooks =
        DeviceHookTable[Step] != nullptr && DeviceHookTable[Step]->Hook != nullptr;
    EXPECT_EQ(HasHooks, Step == 1 || Step == 8) << "step " << Step;
  }
}

// ---- Host record ------------------------------------------------------------------------------

TEST(HostRecordLayout, DriverReadsTheFieldsTheHostWrote) {
  HostRecord Parent;
  HostRecord Record;
  // Nearly every field gets a value of its own, so swapped or shifted fields in the driver's
  // structure would show.
  Record.Kind(2).At(0x12, 0x1F, 7).Ids(0x10EC, 0x8125).Class(3, 0x80).Attributes(0x11, 0x22);
  Parent.AddChild(Record);
  PciDeviceRecord *R = Record.get();
  EXPECT_EQ(R->RecordKind, 2u);
  EXPECT_EQ(R->Bus, 0x12);
  EXPECT_EQ(R->Device, 0x1F);
  EXPECT_EQ(R->Function, 7);
  EXPECT_EQ(R->VendorId, 0x10EC);
  EXPECT_EQ(R->DeviceId, 0x8125);
  // The device ID fills the high half and the vendor ID the low half: 0x8125 << 16 | 0x10EC.
  EXPECT_EQ(VendorDeviceWord(R), 0x812510ECu);
  EXPECT_EQ(R->BaseClass, 3);
  EXPECT_EQ(R->SubClass, 0x80);
  EXPECT_EQ(R->Attributes0, 0x11u);
  EXPECT_EQ(R->Attributes1, 0x22u);
  // AddChild must set both directions, the child's parent pointer and the parent's count and child
  // array.
  EXPECT_EQ(R->Parent, Parent.get());
  EXPECT_EQ(Parent.get()->ChildCount, 1u);
  EXPECT_EQ(Parent.get()->Children[0], R);
}

TEST(HostRecordLayout, DisplayDeviceTest) {
  struct Case {
    uint8_t Base, Sub;
    bool Display;
  };
  // Base class 3 counts as display with subclass 0x00 or 0x80, base class 4 with subclass 0x00
  // alone. The 4/0x80 row guards against applying the subclass pair to both classes.
  for (const Case &C : {Case{3, 0x00, true}, Case{3, 0x80, true}, Case{3, 0x01, false},
                        Case{3, 0x02, false}, Case{4, 0x00, true}, Case{4, 0x80, false},
                        Case{4, 0x01, false}, Case{2, 0x00, false}, Case{0, 0x00, false}}) {
    HostRecord Record;
    Record.Class(C.Base, C.Sub);
    EXPECT_EQ(IsDisplayDevice(Record.get()), C.Display) << int(C.Base) << "/" << int(C.Sub);
  }
}

TEST(HostRecordLayout, PciLocation) {
  struct Case {
    uint8_t Bus, Device, Function;
    uint32_t Location;
  };
  for (const Case &C :
       {Case{0x12, 0x1F, 7, 0x012FF000}, Case{0x12, 0x3F, 0x0F, 0x012FF000}, Case{0, 0, 0, 0},
        Case{0xFF, 0, 0, 0x0FF00000}, Case{0, 1, 0, 0x8000}, Case{0, 0, 1, 0x1000}}) {
    HostRecord Record;
    Record.At(C.Bus, C.Device, C.Function);
    EXPECT_EQ(PciLocation(Record.get()), C.Location);
  }
}

}  // namespace
