// The measured situations of the driver, each on its own simulated platform:
// the slot-text conversions, the step-9 scan over root bridges of several
// sizes, the step-1 and step-8 hook lists, and the start-up. The Google
// Benchmark binary (board_bench) and the driver program that callgrind runs
// (bench_case) measure the same cases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/machine.h"

namespace bench {

class Case {
 public:
  Case();
  virtual ~Case();
  Case(const Case &) = delete;
  Case &operator=(const Case &) = delete;

  // One call of the driver as its caller makes it, with the pool calls that
  // the call makes counted. Runs through BenchMeasuredCall, the one function
  // whose instructions the cost script collects.
  void Run();
  // The same call, not counted: brings the driver's state to where a host's
  // later calls find it (the display device remembered, caches filled).
  void WarmUp();

  // What the host or the firmware does between two calls (a cold start, the
  // release of what the driver handed over, trimming the simulator's logs).
  // Not part of the call; a benchmark stops its clock around it when
  // HostWorkIsCostly.
  virtual void Prepare() {}
  virtual void Finish();
  virtual bool HostWorkIsCostly() const { return false; }

  // Records a step-9 call visits (0 for the other cases).
  virtual uint64_t DevicesPerCall() const { return 0; }
  // Step-9 calls in one measured call: the records of the tree for a whole
  // board's step 9, 0 for the cases of a single call.
  virtual uint64_t ScanCallsPerRun() const { return 0; }
  virtual std::string Label() const { return {}; }

  uint64_t Calls() const { return calls_; }
  uint64_t PoolAllocations() const { return allocations_; }
  uint64_t PoolFrees() const { return frees_; }

  // The call itself; public for BenchMeasuredCall.
  virtual void Call() = 0;

 protected:
  sim::Firmware &Fw() { return *firmware_; }
  sim::Machine &Machine() { return *machine_; }
  // A new machine and firmware with the driver's module state as loaded, the
  // standard platform installed (debug output, both PCD protocols).
  void ColdStart();

 private:
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::Firmware> firmware_;
  uint64_t calls_ = 0;
  uint64_t allocations_ = 0;
  uint64_t frees_ = 0;
};

struct CaseInfo {
  std::string Name;
  // Calls the cost script measures: for the scans one per device of the
  // tree, as a host makes them.
  uint64_t CostCalls;
};

// Every case, in the order of the report.
std::vector<CaseInfo> CaseList();
// The case of that name, or null.
std::unique_ptr<Case> MakeCase(const std::string &Name);

}  // namespace bench

// The measured call. Its name is what the cost script tells callgrind to
// collect in.
extern "C" void BenchMeasuredCall(bench::Case *Measured);
