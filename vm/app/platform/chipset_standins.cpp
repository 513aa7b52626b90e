#include "chipset_standins.h"

#include "memory_standin.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/host/vm_topology.h"

namespace {
// ---- The bus-range registers ------------------------------------------------------------
constexpr UINTN ConfigBase = 0xE0000000;
constexpr UINTN Control = ConfigBase + 0xC0, Index = ConfigBase + 0xC4, Data = ConfigBase + 0xC8;
constexpr UINT32 LowBase = 0x49000C80, HighBase = 0x49000C84, PairStride = 8;
constexpr UINTN PairCount = 8;

UINT32 mLow[PairCount];
UINT32 mHigh[PairCount];
UINT8 *mTriplePage;

// Where the driver is in one register read: 0 control written, 1 index
// written, 2 data read; -1 before the first control write.
INT32 mPhase = -1;
TripleUse mUse;

VOID TripleFault(const CHAR8 *What) {
  if (mUse.Fault[0] == 0) {
    Format(mUse.Fault, sizeof(mUse.Fault), "%a (after %ld whole reads)", What, mUse.Reads);
  }
}

UINT32 RegisterValue(UINT32 Register) {
  for (UINTN Pair = 0; Pair < PairCount; ++Pair) {
    if (Register == LowBase + PairStride * Pair) {
      return mLow[Pair];
    }
    if (Register == HighBase + PairStride * Pair) {
      return mHigh[Pair];
    }
  }
  ++mUse.UnknownIndexes;
  return 0xFFFFFFFF;
}

VOID OnControl(UINTN, UINT32) {
  if (ReadAt<UINT32>(mTriplePage, 0xC0) != 0) {
    TripleFault("the control register written with a value other than 0");
  }
  if (mPhase == 2) {
    ++mUse.Reads;
  } else if (mPhase == 1) {
    TripleFault("the control register written between index and data");
  }
  mPhase = 0;
}

VOID OnIndex(UINTN, UINT32) {
  if (mPhase != 0) {
    TripleFault("the index written without control 0 before it");
  }
  WriteAt<UINT32>(mTriplePage, 0xC8, RegisterValue(ReadAt<UINT32>(mTriplePage, 0xC4)));
  mPhase = 1;
}

VOID OnData(UINTN, UINT32) {
  if (mPhase != 1) {
    TripleFault("the data register reached without an index before it");
  }
  mPhase = 2;
}

// ---- The chipset register ------------------------------------------------------------------
constexpr UINTN ChipsetPage = ChipsetRegisterAddress & ~0xFFFULL;
constexpr UINTN ChipsetOffset = ChipsetRegisterAddress & 0xFFF;
UINT8 *mChipsetPage;
UINT32 mChipsetValue;
UINTN mChipsetAccesses;

VOID OnChipset(UINTN, UINT32) { ++mChipsetAccesses; }
}  // namespace

VOID BuildBusRangePairs(BOOLEAN OpenEnded) {
  for (UINTN Pair = 0; Pair < PairCount; ++Pair) {
    mLow[Pair] = 0;
    mHigh[Pair] = 0;
  }
  for (UINTN Root = 0; Root < mRoots.Count && Root < PairCount; ++Root) {
    const HostDevice *Bridge = mRoots[Root];
    const UINTN Pair = PairOfRoot(Root);
    const UINT32 Last = OpenEnded ? 0xFF : static_cast<UINT32>(Bridge->VmMax & 0xFF);
    // Group 0 in bits 15:8, so the unit in bits 11:0 stays whole.
    mLow[Pair] = (static_cast<UINT32>(Bridge->VmMin & 0xFF) << 16) | 3;
    mHigh[Pair] = (Last << 16) | BusRangeUnitIds[Root];
  }
}

UINTN PairOfRoot(UINTN Root) { return PairCount - 1 - Root; }

UINT32 PairLow(UINTN Pair) { return mLow[Pair]; }
UINT32 PairHigh(UINTN Pair) { return mHigh[Pair]; }

VOID StandInBusRangeRegisters() {
  // The configuration word of device 0, function 0 on each pair's first bus.
  for (UINTN Pair = 0; Pair < PairCount; ++Pair) {
    if ((mLow[Pair] & 3) == 0) {
      continue;
    }
    const UINT8 Bus = static_cast<UINT8>(mLow[Pair] >> 16);
    UINT8 *Page = StandInPage(ConfigBase + (static_cast<UINTN>(Bus) << 20));
    __builtin_memset(Page, 0xFF, 4096);
    WriteAt<UINT32>(Page, 0, VmConfigWord(Bus, 0, 0, 0));
    if (Bus == 0) {
      mTriplePage = Page;
    }
  }
  if (mTriplePage == nullptr) {
    mTriplePage = StandInPage(ConfigBase);
    __builtin_memset(mTriplePage, 0xFF, 4096);
  }
  WriteAt<UINT32>(mTriplePage, 0xC0, 0);
  WriteAt<UINT32>(mTriplePage, 0xC4, 0);
  WriteAt<UINT32>(mTriplePage, 0xC8, 0);
  mPhase = -1;
  WatchWord(0, Control, WatchWrites, OnControl);
  WatchWord(1, Index, WatchWrites, OnIndex);
  WatchWord(2, Data, WatchReadsAndWrites, OnData);
}

VOID RemoveBusRangeRegisters() {
  if (mPhase == 1 || mPhase == 2) {
    TripleFault("a register read left without control 0 after it");
  }
  RestoreMemoryStandIns();
  mTriplePage = nullptr;
}

TripleUse TakeTripleUse() {
  const TripleUse Use = mUse;
  mUse = {};
  return Use;
}

VOID StandInChipsetRegister(UINT32 Value) {
  mChipsetValue = Value;
  mChipsetPage = StandInPage(ChipsetPage);
  WriteAt<UINT32>(mChipsetPage, ChipsetOffset, Value);
  // Every access of the unaligned register meets the aligned word it begins in.
  WatchWord(0, ChipsetRegisterAddress & ~3ULL, WatchReadsAndWrites, OnChipset);
}

UINT32 ChipsetRegister() {
  return mChipsetPage != nullptr ? ReadAt<UINT32>(mChipsetPage, ChipsetOffset) : mChipsetValue;
}

VOID RemoveChipsetRegister() {
  mChipsetValue = ChipsetRegister();
  RestoreMemoryStandIns();
  mChipsetPage = nullptr;
}

UINTN TakeChipsetAccesses() {
  const UINTN Accesses = mChipsetAccesses;
  mChipsetAccesses = 0;
  return Accesses;
}
