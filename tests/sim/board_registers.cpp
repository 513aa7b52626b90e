#include "sim/board_registers.h"

#include <gtest/gtest.h>

namespace sim {

BusRangeRegisters::BusRangeRegisters() {
  // Fills the map for every pair, so a lookup that finds nothing means an address outside the
  // eight pairs.
  for (size_t Pair = 0; Pair < kPairs; ++Pair) {
    SetPair(Pair, 0, 0);
  }
}

void BusRangeRegisters::SetPair(size_t Pair, UINT32 Low, UINT32 High) {
  registers_[LowRegister(Pair)] = Low;
  registers_[HighRegister(Pair)] = High;
}

bool BusRangeRegisters::Claims(UINTN Address) const {
  return Address == kControl || Address == kIndex || Address == kData;
}

UINT32 BusRangeRegisters::Read32(UINTN Address) {
  if (Address != kData) {
    ADD_FAILURE() << "read of the bus-range " << (Address == kControl ? "control" : "index")
                  << " word";
    return 0;
  }
  if (!index_valid_) {
    ADD_FAILURE() << "data read without control 0 and an index before it";
    return 0xFFFFFFFF;
  }
  armed_ = false;
  index_valid_ = false;
  auto It = registers_.find(index_);
  if (It == registers_.end()) {
    ADD_FAILURE() << "read of bus-range register 0x" << std::hex << index_
                  << ", which is not there";
    return 0xFFFFFFFF;
  }
  reads_.push_back(index_);
  return It->second;
}

void BusRangeRegisters::Write32(UINTN Address, UINT32 Value) {
  if (Address == kControl) {
    EXPECT_EQ(Value, 0u) << "the control word is only ever written 0";
    armed_ = true;
    index_valid_ = false;
  } else if (Address == kIndex) {
    if (!armed_) {
      ADD_FAILURE() << "index 0x" << std::hex << Value << " written without control 0 before it";
    }
    index_ = Value;
    // armed_ stays set, so a second index may replace the first without another control write.
    index_valid_ = armed_;
  } else {
    ADD_FAILURE() << "write of the bus-range data word";
  }
}

bool PciConfigSpace::Claims(UINTN Address) const {
  // Just the first word of each 1 MB bus window is claimed: 0xE0500000 is bus 5, while 0xE00000C0
  // is left to the bus-range registers.
  return Address >= kBase && Address < kBase + (UINTN{256} << 20) && (Address & 0xFFFFF) == 0;
}

UINT32 PciConfigSpace::Read32(UINTN Address) {
  auto It = words_.find(static_cast<uint8_t>((Address - kBase) >> 20));
  return It != words_.end() ? It->second : 0xFFFFFFFF;
}

void PciConfigSpace::Write32(UINTN Address, UINT32 Value) {
  ADD_FAILURE() << "write of 0x" << std::hex << Value << " to the vendor/device word at 0x"
                << Address;
}

}  // namespace sim
