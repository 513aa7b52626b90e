// Time per call of the driver's measured cases (bench_cases.h) against the
// simulated firmware, so the times include the simulator's bookkeeping of
// every pool and service call; the cost script counts the driver's own
// instructions apart. Every case also reports the pool calls one call makes
// (pool_allocs, pool_frees), the scans the records a call visits (devices),
// and the whole-board cases the step-9 calls of one board (scan_calls).
// After the runs the console report gives how much longer a scan call takes
// below a root bridge of 128 devices than below one of 32, and the whole
// board's step 9 per board, per call and per visited record.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_cases.h"

namespace {

void RunCase(benchmark::State &State, const std::string &Name) {
  std::unique_ptr<bench::Case> Measured = bench::MakeCase(Name);
  Measured->WarmUp();
  const bool StopClock = Measured->HostWorkIsCostly();
  Measured->Prepare();
  for (auto _ : State) {
    Measured->Run();
    // The host's work between two calls: its own and the simulator's.
    if (StopClock) {
      State.PauseTiming();
    }
    Measured->Finish();
    Measured->Prepare();
    if (StopClock) {
      State.ResumeTiming();
    }
  }
  Measured->Finish();

  const double Calls = static_cast<double>(Measured->Calls());
  State.counters["pool_allocs"] = static_cast<double>(Measured->PoolAllocations()) / Calls;
  State.counters["pool_frees"] = static_cast<double>(Measured->PoolFrees()) / Calls;
  if (Measured->DevicesPerCall() != 0) {
    State.counters["devices"] = static_cast<double>(Measured->DevicesPerCall());
  }
  if (Measured->ScanCallsPerRun() != 0) {
    State.counters["scan_calls"] = static_cast<double>(Measured->ScanCallsPerRun());
  }
  State.SetLabel(Measured->Label());
}

// The console report, followed by the growth of the scan from 32 to 128
// devices per call and the whole-board figures.
class ScanGrowthReporter : public benchmark::ConsoleReporter {
 public:
  explicit ScanGrowthReporter(bool Color) : ConsoleReporter(Color ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &R : Runs) {
      if (R.run_type == Run::RT_Iteration && !R.error_occurred) {
        per_call_.emplace(R.benchmark_name(), R.GetAdjustedRealTime());
        const auto Calls = R.counters.find("scan_calls");
        const auto Devices = R.counters.find("devices");
        if (Calls != R.counters.end() && Devices != R.counters.end()) {
          boards_.push_back(
              {R.benchmark_name(), R.GetAdjustedRealTime(), Calls->second, Devices->second});
        }
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto Small = per_call_.find("BridgeSubtreeScan/32");
    const auto Large = per_call_.find("BridgeSubtreeScan/128");
    if (Small != per_call_.end() && Large != per_call_.end() && Small->second > 0) {
      std::printf(
          "BridgeSubtreeScan: a call below 128 devices takes %.2f times as long as below 32 "
          "(linear growth: 4.00)\n",
          Large->second / Small->second);
    }
    for (const Board &B : boards_) {
      std::printf("%s: %.1f us per board, %.2f us per step-9 call, %.3f us per visited record\n",
                  B.Name.c_str(), B.Time, B.Time / B.Calls, B.Time / B.Calls / B.Devices);
    }
    const auto SmallBoard = per_call_.find("StepNineBoard/32");
    const auto LargeBoard = per_call_.find("StepNineBoard/128");
    if (SmallBoard != per_call_.end() && LargeBoard != per_call_.end() && SmallBoard->second > 0) {
      std::printf(
          "StepNineBoard: a board of 128 devices takes %.2f times as long as one of 32 "
          "(one call per device, each walking the tree: 16.00)\n",
          LargeBoard->second / SmallBoard->second);
    }
  }

 private:
  struct Board {
    std::string Name;
    double Time;  // microseconds per board
    double Calls, Devices;
  };
  std::map<std::string, double> per_call_;
  std::vector<Board> boards_;
};

// The value of a --benchmark_NAME=VALUE option, or Default. Read before the
// library takes its options, for the reporter made here.
std::string OptionValue(int argc, char **argv, const std::string &Name,
                        const std::string &Default) {
  const std::string Prefix = "--benchmark_" + Name + "=";
  std::string Value = Default;
  for (int Index = 1; Index < argc; ++Index) {
    if (std::strncmp(argv[Index], Prefix.c_str(), Prefix.size()) == 0) {
      Value = argv[Index] + Prefix.size();
    }
  }
  return Value;
}

}  // namespace

int main(int argc, char **argv) {
  for (const bench::CaseInfo &Info : bench::CaseList()) {
    const std::string Name = Info.Name;
    benchmark::RegisterBenchmark(Name.c_str(), [Name](benchmark::State &State) {
      RunCase(State, Name);
    })->Unit(benchmark::kMicrosecond);
  }
  const bool Console = OptionValue(argc, argv, "format", "console") == "console";
  const std::string Color = OptionValue(argc, argv, "color", "auto");
  const bool UseColor =
      Color == "auto" ? isatty(STDOUT_FILENO) != 0 : Color == "true" || Color == "yes";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (Console) {
    ScanGrowthReporter Reporter(UseColor);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
