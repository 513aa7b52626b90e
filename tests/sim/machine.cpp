#include "sim/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "frame/hardware.h"

namespace sim {

// The coverage build's profile runtime; absent (NULL) in every other build.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace {
Machine *gMachine = nullptr;
}

Machine::Machine() {
  if (gMachine != nullptr) {
    ADD_FAILURE() << "two simulated machines at once";
  }
  // The failure above does not stop construction: the newer machine becomes the current one.
  gMachine = this;
  SetCpuid(0x80000001, kBoardCpuidEax, kBoardCpuidEbx, 0, 0);
  SetCpuid(0x80000007, 0, 0, 0, kInvariantTscEdx);
  SetMsr(0xC0010058, kBoardMmioCfgBase);
  SetMsr(0xC0010063, 0);
  SetMsr(0xC0010064, kBoardPState0);
}

Machine::~Machine() { gMachine = nullptr; }

Machine &Machine::Current() {
  if (gMachine == nullptr) {
    std::fprintf(stderr, "no simulated machine is running\n");
    std::abort();
  }
  return *gMachine;
}

// Leaves no entry in MsrReads(), so a test can look at a value without disturbing the log; the
// driver's reads go through ReadMsr.
UINT64 Machine::Msr(UINT32 Index) const {
  auto It = msrs_.find(Index);
  return It == msrs_.end() ? 0 : It->second;
}

void Machine::Cpuid(UINT32 Leaf, UINT32 Registers[4]) {
  cpuid_reads_.push_back(Leaf);
  auto It = cpuid_.find(Leaf);
  for (int Index = 0; Index < 4; ++Index) {
    Registers[Index] = It == cpuid_.end() ? 0 : It->second[Index];
  }
}

// Unknown MSRs read as 0, as on the emulated platforms the driver also runs on.
UINT64 Machine::ReadMsr(UINT32 Index) {
  msr_reads_.push_back(Index);
  return Msr(Index);
}

UINT64 Machine::ReadTsc() {
  ++TscReads;
  const UINT64 Value = Tsc;
  // Advances after the value is taken: from 0 with 100 ticks per read, successive reads give 0,
  // 100, 200. This lets a loop that waits on the TSC come to an end.
  Tsc += TscPerRead;
  return Value;
}

void Machine::Pause() {
  ++Pauses;
  Tsc += TscPerPause;
}

UINT16 Machine::Probe() {
  ++Probes;
  if (DebugAgentAnswer != 0 && DebugAgentAction) {
    DebugAgentAction();
  }
  // Read again after the action, so an action that changes DebugAgentAnswer changes the result of
  // this very probe.
  return DebugAgentAnswer;
}

void Machine::WritePort(UINT16 Port, UINT32 Value, int Width) {
  port_writes_.push_back({Port, Value, Width, Pauses});
  if (PortWriteLimit != 0 && port_writes_.size() >= PortWriteLimit) {
    for (const auto &Write : port_writes_) {
      if (PortLinesShowPauses) {
        std::fprintf(stderr, "port 0x%02X <- 0x%08X after %llu pauses\n", Write.Port, Write.Value,
                     static_cast<unsigned long long>(Write.PausesBefore));
      } else {
        std::fprintf(stderr, "port 0x%02X <- 0x%08X\n", Write.Port, Write.Value);
      }
    }
    std::fflush(stderr);
    // _exit skips the handlers that would write the coverage of the stop.
    if (__llvm_profile_write_file != nullptr) {
      __llvm_profile_write_file();
    }
    _exit(kPortLimitExitCode);
  }
}

// Devices are asked in the order they were attached, so the first wins where two claim one
// address.
MmioDevice *Machine::DeviceAt(UINTN Address) {
  for (auto &Device : devices_) {
    if (Device->Claims(Address)) {
      return Device.get();
    }
  }
  return nullptr;
}

UINT32 Machine::MmioRead(UINTN Address) {
  MmioDevice *Device = DeviceAt(Address);
  // An unmapped address reads as all ones; the access is reported as a test failure and still
  // logged.
  const UINT32 Value = Device != nullptr ? Device->Read32(Address) : 0xFFFFFFFF;
  if (Device == nullptr) {
    ADD_FAILURE() << "MMIO read of 0x" << std::hex << Address << ", where nothing is mapped";
  }
  mmio_log_.push_back({false, Address, Value});
  return Value;
}

void Machine::MmioWrite(UINTN Address, UINT32 Value) {
  // Logged before the lookup, so a write to an unmapped address also shows in MmioLog().
  mmio_log_.push_back({true, Address, Value});
  MmioDevice *Device = DeviceAt(Address);
  if (Device == nullptr) {
    ADD_FAILURE() << "MMIO write of 0x" << std::hex << Address << ", where nothing is mapped";
    return;
  }
  Device->Write32(Address, Value);
}

}  // namespace sim

// ---- The hardware seam of the host build ---------------------------------------------------
VOID HwCpuid(UINT32 Leaf, UINT32 Registers[4]) { sim::Machine::Current().Cpuid(Leaf, Registers); }
UINT16 HwDebuggerProbe() { return sim::Machine::Current().Probe(); }
UINT64 HwReadMsr(UINT32 Index) { return sim::Machine::Current().ReadMsr(Index); }
UINT64 HwReadTsc() { return sim::Machine::Current().ReadTsc(); }
VOID HwPause() { sim::Machine::Current().Pause(); }
// The value is widened to 32 bits for the log, so Width is what tells the two port sizes apart.
VOID HwIoWrite16(UINT16 Port, UINT16 Value) { sim::Machine::Current().WritePort(Port, Value, 16); }
VOID HwIoWrite32(UINT16 Port, UINT32 Value) { sim::Machine::Current().WritePort(Port, Value, 32); }
UINT32 HwMmioRead32(UINTN Address) { return sim::Machine::Current().MmioRead(Address); }
VOID HwMmioWrite32(UINTN Address, UINT32 Value) {
  sim::Machine::Current().MmioWrite(Address, Value);
}
