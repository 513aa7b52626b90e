// The fixed policies: the function that acts at no step, the step-2 check of
// the fixed device, and the step-2 change of the chipset register.
#include <cstdint>
#include <memory>
#include <vector>

#include "boardinit/board_hooks.h"
#include "sim/board_registers.h"
#include "sim/driver_test.h"

namespace {

using sim::HostBlock;
using sim::HostRecord;

// Each test starts with its own register file attached to the simulated machine and the step-2
// register holding 0x0F. Bit 3 is set in that value, so a step-2 change cannot pass unnoticed.
class FixedPolicyTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Register = std::make_shared<sim::RegisterFile>();
    Register->Set(sim::kStep2Register, 0x0000000F);
    machine.Attach(Register);
  }

  // The block comes in by reference because one block is handed to several functions in turn, with
  // its signature changed between calls.
  EFI_STATUS Call(BoardPciInitFunction Function, HostBlock &Block) {
    UINTN FunctionNumber = 5;  // only the dispatcher looks at it
    return Function(&mBoardPciInitProtocol, &FunctionNumber, Block.get());
  }

  // Held here as well as by the machine, so that a test can preset the register and read the
  // result back directly.
  std::shared_ptr<sim::RegisterFile> Register;
};

// The XOR flips bit 8 alone. The low byte stays right, so a check that compared only that byte
// would let this signature pass.
constexpr uint64_t kWrongSignature = sim::layout::kPciInitSignature ^ 0x100;
// The wrong signatures a call may carry: a bit flipped, none at all, one more.
constexpr uint64_t kWrongSignatures[] = {kWrongSignature, 0, sim::layout::kPciInitSignature + 1};

TEST_F(FixedPolicyTest, StepTwoFunctionsAnswerEachStepFromOneTable) {
  // The two status columns agree in every row but stay separate, so that each function is judged
  // on its own. The rows sit on both edges of the accepted range: 0 is invalid and 1 unsupported,
  // 14 is unsupported and 15 invalid.
  struct Case {
    int32_t Step;
    EFI_STATUS Fixed;  // FixedDeviceStep2Init for the fixed device
    EFI_STATUS Mmio;   // MmioBitStep2Init
  };
  for (const Case &C : {
           Case{INT32_MIN, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
           Case{-1, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
           Case{0, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
           Case{1, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
           Case{2, EFI_SUCCESS, EFI_SUCCESS},
           Case{3, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
           Case{9, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
           Case{14, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
           Case{15, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
           Case{16, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
           Case{17, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
           Case{INT32_MAX, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
       }) {
    // The record names the one device that the fixed check accepts, so only the step can decide
    // the answer.
    HostRecord Fixed;
    Fixed.At(0, 20, 0);
    HostBlock Block(C.Step, &Fixed);
    // Cleared once for both calls, so the count below covers them together. At step 2 the two
    // entries are the read and write of MmioBitStep2Init, which leaves none for
    // FixedDeviceStep2Init.
    machine.ClearMmioLog();
    EXPECT_EQ(Call(FixedDeviceStep2Init, Block), C.Fixed) << "step " << C.Step;
    EXPECT_EQ(Call(MmioBitStep2Init, Block), C.Mmio) << "step " << C.Step;
    // Only an acting step-2 call touches the register.
    EXPECT_EQ(machine.MmioLog().size(), C.Mmio == EFI_SUCCESS ? 2u : 0u) << "step " << C.Step;

    // A wrong signature outranks the step: steps 2 and 9, which gave success and unsupported
    // above, now give invalid parameter. The valid calls must come first, because the block keeps
    // the wrong signature from here on.
    for (uint64_t Wrong : kWrongSignatures) {
      Block.Signature(Wrong);
      machine.ClearMmioLog();
      EXPECT_EQ(Call(FixedDeviceStep2Init, Block), EFI_INVALID_PARAMETER) << "step " << C.Step;
      EXPECT_EQ(Call(MmioBitStep2Init, Block), EFI_INVALID_PARAMETER) << "step " << C.Step;
      EXPECT_TRUE(machine.MmioLog().empty());
    }
  }
}

TEST_F(FixedPolicyTest, FixedDeviceIsBusZeroDeviceTwentyFunctionZero) {
  struct Case {
    uint8_t Bus, Device, Function;
    EFI_STATUS Expected;
  };
  for (const Case &C : {
           Case{0, 20, 0, EFI_SUCCESS}, Case{0, 20, 3, EFI_UNSUPPORTED},
           Case{1, 20, 0, EFI_UNSUPPORTED}, Case{0, 21, 0, EFI_UNSUPPORTED},
           Case{0, 0, 20, EFI_UNSUPPORTED},  // the fields are not interchangeable
           Case{20, 0, 0, EFI_UNSUPPORTED},
           Case{0, 0x94, 0, EFI_UNSUPPORTED},  // 20 in its low five bits
       }) {
    HostRecord Record;
    Record.At(C.Bus, C.Device, C.Function).Ids(0x1022, 0x790B);
    const std::vector<uint8_t> Before(Record.bytes().data(),
                                      Record.bytes().data() + Record.bytes().size());
    HostBlock Block(2, &Record);
    EXPECT_EQ(Call(FixedDeviceStep2Init, Block), C.Expected)
        << int(C.Bus) << ":" << int(C.Device) << "." << int(C.Function);
    EXPECT_EQ(
        std::vector<uint8_t>(Record.bytes().data(), Record.bytes().data() + Record.bytes().size()),
        Before);
  }
  EXPECT_TRUE(machine.MmioLog().empty());
}

TEST_F(FixedPolicyTest, StepTwoClearsBitThreeOfTheChipsetRegisterInOneReadAndOneWrite) {
  struct Case {
    UINT32 Before, After;
  };
  // The second row has bit 3 clear already and still expects a write, so the function may not skip
  // it when nothing changes. The third row shows that the other 31 bits survive: 0xFFFFFFFF
  // becomes 0xFFFFFFF7.
  for (const Case &C : {Case{0x0000000F, 0x00000007}, Case{0x00000007, 0x00000007},
                        Case{0xFFFFFFFF, 0xFFFFFFF7}, Case{0x00000008, 0x00000000}}) {
    Register->Set(sim::kStep2Register, C.Before);
    machine.ClearMmioLog();
    HostBlock Block(2, nullptr);  // the record is not looked at
    EXPECT_EQ(Call(MmioBitStep2Init, Block), EFI_SUCCESS);
    EXPECT_EQ(Register->Get(sim::kStep2Register), C.After);
    const auto &Log = machine.MmioLog();
    // An assertion that stops the test, because the two entries are indexed right after it.
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_FALSE(Log[0].IsWrite);
    EXPECT_EQ(Log[0].Address, sim::kStep2Register);
    EXPECT_TRUE(Log[1].IsWrite);
    EXPECT_EQ(Log[1].Address, sim::kStep2Register);
    EXPECT_EQ(Log[1].Value, C.After);
  }
}

TEST_F(FixedPolicyTest, NullBoardInitChecksTheBlockAndActsAtNoStep) {
  HostRecord Record;
  Record.At(0, 20, 0);
  // Unlike the step-2 functions, this one answers unsupported for zero and negative steps and for
  // 16; the first step refused is 17. The comparison has to be signed, since -1 taken as unsigned
  // would lie above 16 and be refused.
  for (int32_t Step : {INT32_MIN, -1, 0, 1, 2, 8, 9, 13, 14, 16}) {
    HostBlock Block(Step, &Record);
    EXPECT_EQ(Call(NullBoardInit, Block), EFI_UNSUPPORTED) << "step " << Step;
    for (uint64_t Wrong : kWrongSignatures) {
      Block.Signature(Wrong);
      EXPECT_EQ(Call(NullBoardInit, Block), EFI_INVALID_PARAMETER) << "step " << Step;
    }
  }
  for (int32_t Step : {17, INT32_MAX}) {
    HostBlock Block(Step, &Record);
    EXPECT_EQ(Call(NullBoardInit, Block), EFI_INVALID_PARAMETER) << "step " << Step;
  }
  EXPECT_TRUE(machine.MmioLog().empty());
}

TEST_F(FixedPolicyTest, MissingBlockOrRecordIsNeverReadThrough) {
  UINTN FunctionNumber = 0;
  // The protocol and the function number are valid here, so the missing block alone causes the
  // refusal.
  for (BoardPciInitFunction Function : {NullBoardInit, FixedDeviceStep2Init, MmioBitStep2Init}) {
    EXPECT_EQ(Function(&mBoardPciInitProtocol, &FunctionNumber, nullptr), EFI_INVALID_PARAMETER);
  }
  // Step 2 is the step at which the function would look at the device. A missing record then gives
  // the same answer as some other device, not invalid parameter.
  HostBlock NoRecord(2, nullptr);
  EXPECT_EQ(Call(FixedDeviceStep2Init, NoRecord), EFI_UNSUPPORTED);
  EXPECT_TRUE(machine.MmioLog().empty());
}

}  // namespace
