// Runs one measured case (bench_cases.h) a fixed number of times, for
// callgrind: the cost script collects only inside BenchMeasuredCall, so the
// set-up, the warm-up call and the host's work between calls are left out.
//   bench_case --list          the cases and the calls the cost script makes
//   bench_case --all           every case once (a check that they all run)
//   bench_case CASE [CALLS]    one warm-up call, then CALLS measured calls
// The last form prints the case's pool calls per measured call, the records a
// step-9 call visits and the step-9 calls one measured call makes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "bench/bench_cases.h"

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const bench::CaseInfo &Info : bench::CaseList()) {
      std::printf("%s %llu\n", Info.Name.c_str(), static_cast<unsigned long long>(Info.CostCalls));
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
    std::fprintf(stderr, "usage: %s --list | CASE [CALLS]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<bench::Case> Measured = bench::MakeCase(argv[1]);
  if (Measured == nullptr) {
    std::fprintf(stderr, "no case named %s (see --list)\n", argv[1]);
    return 2;
  }
  const unsigned long long Calls = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  if (Calls == 0) {
    std::fprintf(stderr, "CALLS must be a positive number\n");
    return 2;
  }

  Measured->WarmUp();
  for (unsigned long long Index = 0; Index < Calls; ++Index) {
    Measured->Prepare();
    Measured->Run();
    Measured->Finish();
  }
  std::printf("case=%s calls=%llu pool_allocs=%.2f pool_frees=%.2f devices=%llu scan_calls=%llu\n", argv[1],
              Calls, static_cast<double>(Measured->PoolAllocations()) / Calls,
              static_cast<double>(Measured->PoolFrees()) / Calls,
              static_cast<unsigned long long>(Measured->DevicesPerCall()),
              static_cast<unsigned long long>(Measured->ScanCallsPerRun()));
  return 0;
}
