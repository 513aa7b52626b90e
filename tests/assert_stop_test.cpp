// The assertion stop on the POST-code ports, its endless round, the early
// return when a debug agent answers, and the probe's instruction sequence run
// for real.
#include <string>

#include "frame/diag/assert_stop.h"
#include "frame/timing/tsc.h"
#include "s3save/s3_shared.h"
#include "sim/driver_test.h"
#include "sim/observed.h"
#include "sim/port_log.h"
#include "x64/cpu_instructions.h"

namespace {

using sim::AnsweredStop;

// ---- The probe on this processor -------------------------------------------------------
struct ProbeRegisters {
  uint64_t Rbx, Rcx, Rdx, Rsi, Rflags;
};

constexpr uint64_t kCarry = 1u << 0, kParity = 1u << 2, kAdjust = 1u << 4, kZero = 1u << 6,
                   kSign = 1u << 7, kOverflow = 1u << 11;
constexpr uint64_t kArithmeticFlags = kCarry | kParity | kAdjust | kZero | kSign | kOverflow;

uint64_t CurrentFlags() {
  uint64_t Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags));
  return Flags;
}

// Loads the registers (RFLAGS through popfq, and RAX with a value the answer
// must replace whole), calls the probe as firmware code would and reads them
// all back right after it returns. The probe is a call, so the stack pointer
// steps over the red zone first.
uint64_t CallProbe(const ProbeRegisters &In, ProbeRegisters *Out) {
  uint64_t Rbx = In.Rbx, Rcx = In.Rcx, Rdx = In.Rdx, Rsi = In.Rsi, Flags = In.Rflags;
  uint64_t Answer = 0x123456789;
  __asm__ __volatile__(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushq %[flags]\n\t"
      "popfq\n\t"
      "call X64DebuggerProbe\n\t"
      "pushfq\n\t"
      "popq %[flags]\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      : "+b"(Rbx), "+c"(Rcx), "+d"(Rdx), "+S"(Rsi), [flags] "+r"(Flags), "+a"(Answer)
      :
      : "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
  *Out = {Rbx, Rcx, Rdx, Rsi, Flags};
  return Answer;
}

TEST(DebuggerProbeInstructions, KeepsTheSavedRegistersAndAnswersZeroWithoutAnAgent) {
  // The direction flag stays clear (the compiler relies on it) and the
  // alignment-check flag is left alone.
  const uint64_t Base = CurrentFlags() & ~(kArithmeticFlags | (1u << 10) | (1u << 18));
  const ProbeRegisters Cases[] = {
      {0x1122334455667788, 0x99AABBCCDDEEFF00, 0x0123456789ABCDEF, 0xFFFFFFFFFFFFFFFF,
       Base | kArithmeticFlags},
      {0, 0, 0, 0, Base},
      {0xBACCD00BBACCD00B, 2, 0x8000000000000001, 0x000000000000FFFF, Base | kCarry | kZero},
      {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x5A5A5A5A5A5A0001,
       Base | kParity | kAdjust | kSign | kOverflow},
  };
  for (const ProbeRegisters &In : Cases) {
    ProbeRegisters Out{};
    // SI is cleared before the CPUID: whatever RSI held, no agent means 0.
    EXPECT_EQ(CallProbe(In, &Out), 0u) << std::hex << In.Rsi;
    EXPECT_EQ(Out.Rbx, In.Rbx);
    EXPECT_EQ(Out.Rcx, In.Rcx);
    EXPECT_EQ(Out.Rdx, In.Rdx);
    EXPECT_EQ(Out.Rsi, In.Rsi);
    EXPECT_EQ(Out.Rflags, In.Rflags) << std::hex << In.Rflags;
  }
}

// ---- The stop on the simulated machine -------------------------------------------------------
class AssertStopTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();  // no TSC table yet, as at the S3 library's start-up step
  }
};
using AssertStopDeathTest = AssertStopTest;

TEST_F(AssertStopTest, AnsweringAgentSeesOnlyTheTwoPortWrites) {
  struct Case {
    UINT32 Code, Shown;  // the code asked for, the code port 0x80 shows
  };
  for (const Case &C : {Case{StopS3TableBoundary, 0xA0730}, Case{0xA0725, 0xA0725}}) {
    for (UINT16 Answer : {UINT16{1}, UINT16{0x8000}, UINT16{0xFFFF}}) {
      Reboot();
      UseFirmwareTables();
      machine.DebugAgentAnswer = Answer;
      AssertStop(C.Code);
      ASSERT_EQ(machine.PortWrites().size(), 2u) << Answer;
      EXPECT_EQ(sim::Ports(machine), AnsweredStop(C.Shown));
      EXPECT_EQ(machine.PortWrites()[0].Width, 16);
      EXPECT_EQ(machine.PortWrites()[1].Width, 32);
      EXPECT_EQ(machine.Probes, 1u);
      EXPECT_EQ(machine.TscReads, 0u);  // no wait
    }
  }
}

TEST_F(AssertStopDeathTest, WithoutAnAgentTheCodeScrollsAcrossPort80ForEver) {
  struct Case {
    UINT32 Code;
    std::vector<UINT32> Round;
  };
  const Case Cases[] = {
      {0xA0725, {0x250000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07, 0x000A0725}},
      {0xA1007, {0x070000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A10, 0x000A1007}},
  };
  // With no TSC table yet each 2.5 s wait passes in one pause; with the
  // board's 3.5 GHz table published, in three.
  for (bool TablePublished : {false, true}) {
    for (const Case &C : Cases) {
      Reboot();
      UseFirmwareTables();
      if (TablePublished) {
        TscInfoConstructor();
      }
      // 0xDEAD on port 0xE0, the code on port 0x80, then three rounds, each
      // value shown for one wait before the next.
      std::vector<std::pair<int, UINT32>> Expected = {{0xE0, 0xDEAD}, {0x80, C.Code}};
      std::vector<uint64_t> Pauses = {0, 0};
      const uint64_t PausesPerWait = TablePublished ? 3 : 1;
      for (int Round = 0; Round < 3; ++Round) {
        for (UINT32 Value : C.Round) {
          Pauses.push_back(machine.Pauses + (Expected.size() - 2) * PausesPerWait);
          Expected.push_back({0x80, Value});
        }
      }
      Pauses[0] = Pauses[1] = machine.Pauses;
      machine.TscPerPause = TablePublished ? 4000000000 : UINT64{1} << 40;
      machine.PortWriteLimit = Expected.size();
      machine.PortLinesShowPauses = true;
      EXPECT_EXIT(AssertStop(C.Code), ::testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
                  "^" + sim::PortLines(Expected, Pauses) + "$");
      fw.pool.ReleaseAll();
    }
  }
}

// The S3 start-up runs before the TSC start-up: a stop raised there times its
// waits without a published table and with an empty copy.
TEST_F(AssertStopDeathTest, StopBeforeTheTscTableExists) {
  machine.SetMsr(0xC0010058, 0);  // MMIO configuration base disabled: stop 0xA0896
  machine.TscPerPause = 4000000000;
  machine.PortWriteLimit = 2 + 6 * 2;
  std::vector<std::pair<int, UINT32>> Expected = AnsweredStop(0xA0896);
  for (int Rounds = 0; Rounds < 2; ++Rounds) {
    for (UINT32 Value :
         {0x960000DEu, 0x0000DEADu, 0x00DEAD00u, 0xDEAD000Au, 0xAD000A08u, 0x000A0896u}) {
      Expected.push_back({0x80, Value});
    }
  }
  EXPECT_EXIT(StartDriver(), testing::ExitedWithCode(sim::Machine::kPortLimitExitCode),
              sim::PortLines(Expected));
}

}  // namespace
