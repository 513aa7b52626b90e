// The simulated processor and bus behind the hardware seam: programmable CPUID
// leaves and MSRs, a TSC that advances on every read and pause, a debug
// agent's answer to the probe, and logs of port writes and memory-mapped
// accesses. Memory-mapped devices are plugged in by the tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "efi_types.h"

namespace sim {

struct PortWrite {
  UINT16 Port;
  UINT32 Value;
  int Width;                  // 16 or 32
  uint64_t PausesBefore = 0;  // pause hints the processor had executed by then
};

struct MmioAccess {
  bool IsWrite;
  UINTN Address;
  UINT32 Value;
};

// A memory-mapped device on the simulated bus.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual bool Claims(UINTN Address) const = 0;
  virtual UINT32 Read32(UINTN Address) = 0;
  virtual void Write32(UINTN Address, UINT32 Value) = 0;
};

// Plain registers at fixed addresses.
class RegisterFile : public MmioDevice {
 public:
  void Set(UINTN Address, UINT32 Value) { registers_[Address] = Value; }
  UINT32 Get(UINTN Address) const { return registers_.at(Address); }
  bool Claims(UINTN Address) const override { return registers_.count(Address) != 0; }
  UINT32 Read32(UINTN Address) override { return registers_.at(Address); }
  void Write32(UINTN Address, UINT32 Value) override { registers_[Address] = Value; }

 private:
  std::map<UINTN, UINT32> registers_;
};

class Machine {
 public:
  // Starts as this board: a family 1Ah processor of package type 7 with an
  // invariant TSC, the MMIO configuration base enabled, no debug agent.
  Machine();
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  static Machine &Current();

  // ---- Processor ----------------------------------------------------------------
  void SetCpuid(UINT32 Leaf, UINT32 Eax, UINT32 Ebx, UINT32 Ecx, UINT32 Edx) {
    cpuid_[Leaf] = {Eax, Ebx, Ecx, Edx};
  }
  void SetMsr(UINT32 Index, UINT64 Value) { msrs_[Index] = Value; }
  UINT64 Msr(UINT32 Index) const;
  const std::vector<UINT32> &MsrReads() const { return msr_reads_; }
  const std::vector<UINT32> &CpuidLeavesRead() const { return cpuid_reads_; }

  UINT64 Tsc = 0;            // value of the next TSC read
  UINT64 TscPerRead = 100;   // ticks that pass with each TSC read
  UINT64 TscPerPause = 100;  // ticks that pass with each pause hint
  uint64_t TscReads = 0;
  uint64_t Pauses = 0;

  UINT16 DebugAgentAnswer = 0;  // SI after the probe; 0 means no agent
  // What an answering agent does before it hands back to the driver (it may
  // put a failed condition right). Runs only when DebugAgentAnswer is non-zero.
  std::function<void()> DebugAgentAction;
  uint64_t Probes = 0;

  // ---- Ports ----------------------------------------------------------------------
  const std::vector<PortWrite> &PortWrites() const { return port_writes_; }
  // After this many port writes the simulated machine prints them all to
  // stderr ("port 0xPP <- 0xVVVVVVVV", one per line) and ends the process
  // with kPortLimitExitCode: the way out of a stop that never returns, for
  // death tests. The code is not 0 so that a limit reached outside a death
  // test fails the run instead of ending it as a pass. 0 means no limit.
  size_t PortWriteLimit = 0;
  static constexpr int kPortLimitExitCode = 86;
  // With this set the lines printed at the limit also tell how many pause
  // hints came before each write ("port 0xPP <- 0xVVVVVVVV after N pauses"):
  // the waits between the writes of a stop.
  bool PortLinesShowPauses = false;

  // ---- Memory-mapped bus -------------------------------------------------------------
  void Attach(std::shared_ptr<MmioDevice> Device) { devices_.push_back(std::move(Device)); }
  const std::vector<MmioAccess> &MmioLog() const { return mmio_log_; }
  void ClearMmioLog() { mmio_log_.clear(); }

  // Seam entry points.
  void Cpuid(UINT32 Leaf, UINT32 Registers[4]);
  UINT64 ReadMsr(UINT32 Index);
  UINT64 ReadTsc();
  void Pause();
  UINT16 Probe();
  void WritePort(UINT16 Port, UINT32 Value, int Width);
  UINT32 MmioRead(UINTN Address);
  void MmioWrite(UINTN Address, UINT32 Value);

 private:
  MmioDevice *DeviceAt(UINTN Address);

  std::map<UINT32, std::array<UINT32, 4>> cpuid_;
  std::map<UINT32, UINT64> msrs_;
  std::vector<UINT32> msr_reads_;
  std::vector<UINT32> cpuid_reads_;
  std::vector<PortWrite> port_writes_;
  std::vector<std::shared_ptr<MmioDevice>> devices_;
  std::vector<MmioAccess> mmio_log_;
};

// Board defaults of the simulated processor.
constexpr UINT32 kBoardCpuidEax = 0x00B00F21;         // family 1Ah, model 2, stepping 1
constexpr UINT32 kBoardCpuidEbx = 0x70000000;         // package type 7
constexpr UINT32 kInvariantTscEdx = 0x00000100;       // CPUID 0x80000007 EDX bit 8
constexpr UINT64 kBoardMmioCfgBase = 0xE0000021;      // MSR 0xC0010058, enabled
constexpr UINT64 kBoardPState0 = 0x00000000000002BC;  // 700 x 5 MHz = 3.5 GHz

}  // namespace sim
