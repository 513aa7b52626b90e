// The board's processor and chipset registers that QEMU does not model, stood
// in for by pages of the harness (memory_standin.h) while the driver is called:
//   - the bus-range register triple at 0xE00000C0 (control), 0xE00000C4
//     (index) and 0xE00000C8 (data), answering for the eight register pairs
//     built from the bus ranges the VM's root bridges decode, and the
//     configuration word at 0xE0000000 + (bus << 20) of each root's first
//     bus, as the VM's configuration space has it;
//   - the chipset register at 0xFED81E72.
#pragma once

#include "vm/app/host/host_records.h"

// ---- The bus-range registers ------------------------------------------------------------
// Root bridge i of the VM (i below 8) gets the pair of the unit its tag i
// names: in use, first bus its first bus; last bus its last (OpenEnded:
// 0xFF, which the bus-map service must cut short). The pairs are laid out in
// reverse order of the roots, so that the driver must search for its unit.
VOID BuildBusRangePairs(BOOLEAN OpenEnded);
// The pair of root bridge Root (below 8).
UINTN PairOfRoot(UINTN Root);
UINT32 PairLow(UINTN Pair);
UINT32 PairHigh(UINTN Pair);
// Maps the triple and the configuration words for one call.
VOID StandInBusRangeRegisters();
VOID RemoveBusRangeRegisters();
// What the driver did through the triple since the last ask: whole register
// reads (control 0, index, data, control 0), and the first access out of
// that order or of an unknown index ("" when none).
struct TripleUse {
  UINTN Reads;
  UINTN UnknownIndexes;
  CHAR8 Fault[120];
};
TripleUse TakeTripleUse();
// The expected unit of each root-bridge index, as the board's processor has them.
constexpr UINT16 BusRangeUnitIds[8] = {36, 37, 38, 39, 35, 34, 33, 32};

// ---- The chipset register ------------------------------------------------------------------
constexpr UINTN ChipsetRegisterAddress = 0xFED81E72;
VOID StandInChipsetRegister(UINT32 Value);
UINT32 ChipsetRegister();
VOID RemoveChipsetRegister();
// Accesses to the register since the last ask (the processor's debug
// registers see that the register was reached, not how wide the access was).
UINTN TakeChipsetAccesses();
