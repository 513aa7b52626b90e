// Memory-mapped devices of the board at their fixed addresses: the processor's
// bus-range registers behind the index/data triple, the vendor/device words of
// the PCI Express configuration space, and the chipset register of step 2.
// Machine::MmioLog() keeps the order of every access; the devices add what the
// driver did to them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/machine.h"

namespace sim {

// A table of registers read through three words: write 0 to the control word,
// the register's address to the index word, read the data word, write 0 to the
// control word again.
class BusRangeRegisters : public MmioDevice {
 public:
  static constexpr UINTN kControl = 0xE00000C0;
  static constexpr UINTN kIndex = 0xE00000C4;
  static constexpr UINTN kData = 0xE00000C8;
  static constexpr size_t kPairs = 8;
  static constexpr UINT32 LowRegister(size_t Pair) {
    return 0x49000C80 + 8 * static_cast<UINT32>(Pair);
  }
  static constexpr UINT32 HighRegister(size_t Pair) {
    return 0x49000C84 + 8 * static_cast<UINT32>(Pair);
  }

  // All eight pairs start as 0: not in use.
  BusRangeRegisters();
  void SetPair(size_t Pair, UINT32 Low, UINT32 High);

  // The registers read through the triple, in order.
  const std::vector<UINT32> &Reads() const { return reads_; }

  bool Claims(UINTN Address) const override;
  UINT32 Read32(UINTN Address) override;
  void Write32(UINTN Address, UINT32 Value) override;

 private:
  std::map<UINT32, UINT32> registers_;
  std::vector<UINT32> reads_;
  bool armed_ = false;        // control written 0 since the last data read
  bool index_valid_ = false;  // an index was written after that
  UINT32 index_ = 0;
};

// Function 0 of device 0 on each bus: its vendor/device word at
// 0xE0000000 + (bus << 20). Buses without a device read 0xFFFFFFFF.
class PciConfigSpace : public MmioDevice {
 public:
  static constexpr UINTN kBase = 0xE0000000;
  static constexpr UINTN WordOf(uint8_t Bus) { return kBase + (static_cast<UINTN>(Bus) << 20); }

  void SetDevice(uint8_t Bus, UINT32 VendorDevice) { words_[Bus] = VendorDevice; }

  bool Claims(UINTN Address) const override;
  UINT32 Read32(UINTN Address) override;
  void Write32(UINTN Address, UINT32 Value) override;

 private:
  std::map<uint8_t, UINT32> words_;
};

// The chipset register whose bit 3 the step-2 policy clears (a RegisterFile
// entry serves for it).
constexpr UINTN kStep2Register = 0xFED81E72;

}  // namespace sim
