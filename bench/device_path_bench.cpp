// How long the slot matcher's conversions take: DevicePathParseText of each
// of the twelve board slot texts and of a Uri text longer than its node can
// hold, and DevicePathCompare of two equal slot paths. Each benchmark also
// reports the pool calls one conversion makes (allocations and frees per
// iteration).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "devicepath/device_path.h"
#include "frame/frame.h"
#include "sim/firmware.h"

namespace {

const char16_t *const SlotTexts[] = {
    u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x2)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x0)",
    u"PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x1)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xB,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xC,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xD,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x5)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x7)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x0)",
    u"PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x1)",
};

// A simulated firmware whose tables the library uses for its pool. The call
// log is emptied now and then so that long runs do not grow it without end.
class BenchFirmware {
 public:
  BenchFirmware() { CacheFirmwareTables(fw_.SystemTable()); }
  void Trim() {
    if (++rounds_ % 4096 == 0) {
      fw_.ClearCalls();
    }
  }
  // Pool calls per iteration since the start.
  void Report(benchmark::State &State, uint64_t AllocationsBefore, uint64_t FreesBefore) {
    State.counters["pool_allocs"] = benchmark::Counter(
        static_cast<double>(fw_.pool.AllocationCount() - AllocationsBefore), benchmark::Counter::kAvgIterations);
    State.counters["pool_frees"] = benchmark::Counter(static_cast<double>(fw_.pool.FreeCount() - FreesBefore),
                                                      benchmark::Counter::kAvgIterations);
  }
  sim::Firmware &Fw() { return fw_; }

 private:
  sim::Firmware fw_;
  uint64_t rounds_ = 0;
};

void RunParse(benchmark::State &State, const char16_t *Text) {
  BenchFirmware Firmware;
  const uint64_t Allocations = Firmware.Fw().pool.AllocationCount();
  const uint64_t Frees = Firmware.Fw().pool.FreeCount();
  for (auto _ : State) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(Text);
    benchmark::DoNotOptimize(Path);
    if (Path != nullptr) {
      FreePool(Path);
    }
    Firmware.Trim();
  }
  Firmware.Report(State, Allocations, Frees);
}

void BM_ParseSlotText(benchmark::State &State) {
  const char16_t *Text = SlotTexts[State.range(0)];
  State.SetLabel(std::string(Text, Text + std::char_traits<char16_t>::length(Text)));
  RunParse(State, Text);
}
BENCHMARK(BM_ParseSlotText)->DenseRange(0, 11);

void BM_ParseLongUri(benchmark::State &State) {
  const std::u16string Text = u"Uri(http://boot.example/" + std::u16string(70000, u'a') + u")";
  State.SetLabel("Uri of " + std::to_string(Text.size()) + " characters");
  RunParse(State, Text.c_str());
}
BENCHMARK(BM_ParseLongUri);

void BM_CompareEqualSlotPaths(benchmark::State &State) {
  BenchFirmware Firmware;
  EFI_DEVICE_PATH_PROTOCOL *A = DevicePathParseText(SlotTexts[5]);
  EFI_DEVICE_PATH_PROTOCOL *B = DevicePathParseText(SlotTexts[5]);
  const uint64_t Allocations = Firmware.Fw().pool.AllocationCount();
  const uint64_t Frees = Firmware.Fw().pool.FreeCount();
  for (auto _ : State) {
    benchmark::DoNotOptimize(DevicePathCompare(A, B));
  }
  Firmware.Report(State, Allocations, Frees);
  FreePool(A);
  FreePool(B);
}
BENCHMARK(BM_CompareEqualSlotPaths);

}  // namespace

BENCHMARK_MAIN();
