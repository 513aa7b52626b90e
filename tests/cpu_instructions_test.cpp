// The unprivileged instructions of the image's hardware seam, run for real on
// the build machine.
#include <gtest/gtest.h>

#include "x64/cpu_instructions.h"

namespace {

TEST(CpuInstructions, CpuidReportsTheVendorLeaf) {
  UINT32 Registers[4] = {};
  X64Cpuid(0, Registers);
  EXPECT_GE(Registers[0], 1u);  // highest standard leaf
  // EBX, EDX, ECX spell the vendor in ASCII.
  const char *Bytes = reinterpret_cast<const char *>(&Registers[1]);
  for (int Index = 0; Index < 4; ++Index) {
    EXPECT_GE(Bytes[Index], 0x20);
    EXPECT_LT(Bytes[Index], 0x7F);
  }
}

TEST(CpuInstructions, TscAdvancesAcrossPauses) {
  const UINT64 Start = X64ReadTsc();
  for (int Index = 0; Index < 1000; ++Index) {
    X64Pause();
  }
  EXPECT_GT(X64ReadTsc(), Start);
}

}  // namespace
