// Runs one measured case (bench_cases.h) a fixed number of times, for
// callgrind: the cost script collects only inside BenchMeasuredCall, so the
// set-up, the warm-up call and the host's work between calls are left out.
//   bench_case --list          the cases and the calls the cost script makes
//   bench_case --all           every case once (a check that they all run)
//   bench_case CASE [CALLS]    one warm-up call, then CALLS measured calls
// The last form prints the case's pool calls per measured call, the records a
// step-9 call visits and the step-9 calls one measured call makes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "bench/bench_cases.h"

namespace {

// A count of calls: decimal digits only, at least 1, and no more than 64 bits
// hold. No sign, no spaces, nothing after the digits.
std::optional<uint64_t> ParseCalls(const std::string &Text) {
  if (Text.empty()) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  for (const char Digit : Text) {
    if (Digit < '0' || Digit > '9') {
      return std::nullopt;
    }
    const uint64_t Next = static_cast<uint64_t>(Digit - '0');
    if (Value > (UINT64_MAX - Next) / 10) {
      return std::nullopt;
    }
    Value = Value * 10 + Next;
  }
  if (Value == 0) {
    return std::nullopt;
  }
  return Value;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    // The cost script reads this table: a heading, then one case a line.
    std::printf("%-40s %s\n", "case", "calls (the cost script's count)");
    for (const bench::CaseInfo &Info : bench::CaseList()) {
      std::printf("%-40s %llu\n", Info.Name.c_str(),
                  static_cast<unsigned long long>(Info.CostCalls));
    }
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--all") {
    for (const bench::CaseInfo &Info : bench::CaseList()) {
      std::unique_ptr<bench::Case> Measured = bench::MakeCase(Info.Name);
      Measured->WarmUp();
      Measured->Prepare();
      Measured->Run();
      Measured->Finish();
    }
    // The simulator reports what it catches (a foreign free, an undefined
    // PCD token) as failures outside any test.
    return ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : 0;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s --list | --all | CASE [CALLS]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<bench::Case> Measured = bench::MakeCase(argv[1]);
  if (Measured == nullptr) {
    std::fprintf(stderr, "no case named %s (see --list)\n", argv[1]);
    return 2;
  }
  const std::optional<uint64_t> Parsed =
      argc == 3 ? ParseCalls(argv[2]) : std::optional<uint64_t>(1);
  if (!Parsed) {
    std::fprintf(stderr,
                 "CALLS must be a whole number from 1 to %llu, in decimal digits only: '%s'\n",
                 static_cast<unsigned long long>(UINT64_MAX), argv[2]);
    return 2;
  }
  const unsigned long long Calls = *Parsed;

  Measured->WarmUp();
  for (unsigned long long Index = 0; Index < Calls; ++Index) {
    Measured->Prepare();
    Measured->Run();
    Measured->Finish();
  }
  std::printf("case=%s calls=%llu pool_allocs=%.2f pool_frees=%.2f devices=%llu scan_calls=%llu\n",
              argv[1], Calls, static_cast<double>(Measured->PoolAllocations()) / Calls,
              static_cast<double>(Measured->PoolFrees()) / Calls,
              static_cast<unsigned long long>(Measured->DevicesPerCall()),
              static_cast<unsigned long long>(Measured->ScanCallsPerRun()));
  return 0;
}
