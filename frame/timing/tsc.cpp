// TSC frequency from the P-state registers, the shared configuration table that
// carries it, and timed busy waits.
#include "frame/timing/tsc.h"
#include "frame/timing/tsc_test_hooks.h"

#include "frame/hardware.h"
#include "frame/memory.h"
#include "frame/pool.h"
#include "frame/processor.h"
#include "frame/services.h"

MODULE_STATE TscInfoTable mTscInfo;

namespace {
constexpr UINT32 CpuidProcessorSignature = 0x80000001;
constexpr UINT32 CpuidPowerFeatures = 0x80000007;
constexpr UINT32 InvariantTscFlag = 1u << 8;
constexpr UINT32 PStateStatusMsr = 0xC0010063;
constexpr UINT32 PStateDefinitionMsrBase = 0xC0010064;  // P-state 0; P-state n at base + n
constexpr UINT32 PStateIndexMask = 0x7;

constexpr UINT64 Family1AhFrequencyStep = 5000000;  // Hz per unit of bits 11:0
constexpr UINT64 MicrosecondsPerSecond = 1000000;

// The definition register of P-state Index. The index of a record read from the
// shared table is kept to the eight definition registers, so that a damaged
// record cannot make the driver read an MSR that does not exist.
UINT32 PStateDefinitionMsr(UINT32 Index) {
  return PStateDefinitionMsrBase + (Index & PStateIndexMask);
}

// Base family 0xF with an extended family of 0x0B or more.
BOOLEAN IsFamily1AhOrLater(UINT32 Signature) {
  const UINT32 BaseFamily = (Signature >> 8) & 0xF;
  const UINT32 ExtendedFamily = (Signature >> 20) & 0xFF;
  return BaseFamily == 0xF && ExtendedFamily >= 0x0B;
}

// Older families: FID x 200 / DID MHz, rounded to the nearest 100 MHz with
// halves upward.
UINT64 LegacyFrequency(UINT64 Definition) {
  const UINT32 Fid = static_cast<UINT32>(Definition & 0xFF);
  UINT32 Did = static_cast<UINT32>((Definition >> 8) & 0x3F);
  if (Did == 0) {
    Did = 1;
  }
  const UINT32 Mhz = Fid * 200 / Did;
  const UINT32 Remainder = Mhz % 100;
  const UINT32 Rounded = Mhz - Remainder + (Remainder >= 50 ? 100 : 0);
  return static_cast<UINT64>(Rounded) * 1000000;
}

// A record is current when the TSC is invariant or the definition register of
// its P-state still holds the value it was computed from.
BOOLEAN InfoIsCurrent(const TscInfoTable &Info) {
  if ((Info.PowerFeatureFlags & InvariantTscFlag) != 0) {
    return TRUE;
  }
  return HwReadMsr(PStateDefinitionMsr(Info.PStateIndex)) == Info.PStateDefinition;
}

TscInfoTable *PublishedTable() {
  VOID *Table = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&TscInfoTableGuid, &Table))) {
    return nullptr;
  }
  return static_cast<TscInfoTable *>(Table);
}
}  // namespace

VOID RefreshTscInfo(TscInfoTable *Info) {
  CpuidQuery(CpuidPowerFeatures, nullptr, nullptr, nullptr, &Info->PowerFeatureFlags);

  UINT32 Signature = 0;
  CpuidQuery(CpuidProcessorSignature, &Signature, nullptr, nullptr, nullptr);
  const BOOLEAN Family1Ah = IsFamily1AhOrLater(Signature);

  Info->PStateIndex = static_cast<UINT32>(HwReadMsr(PStateStatusMsr) & PStateIndexMask);

  // An invariant TSC runs at the P-state 0 rate whatever the current P-state.
  const UINT32 DefinitionIndex =
      (Info->PowerFeatureFlags & InvariantTscFlag) != 0 ? 0 : Info->PStateIndex;
  Info->PStateDefinition = HwReadMsr(PStateDefinitionMsr(DefinitionIndex));

  Info->TscFrequency = Family1Ah ? (Info->PStateDefinition & 0xFFF) * Family1AhFrequencyStep
                                 : LegacyFrequency(Info->PStateDefinition);
}

UINT64 GetTscFrequency() {
  if (InfoIsCurrent(mTscInfo)) {
    return mTscInfo.TscFrequency;
  }
  TscInfoTable *Published = PublishedTable();
  if (Published == nullptr) {
    // Nothing published (the start-up step failed to, or has not run yet):
    // work the frequency out into this driver's own copy.
    RefreshTscInfo(&mTscInfo);
    return mTscInfo.TscFrequency;
  }
  RefreshTscInfo(Published);
  CopyBuffer(&mTscInfo, Published, sizeof(TscInfoTable));
  return mTscInfo.TscFrequency;
}

VOID TscInfoConstructor() {
  TscInfoTable *Published = PublishedTable();
  if (Published != nullptr) {
    if (!InfoIsCurrent(*Published)) {
      RefreshTscInfo(Published);
    }
    CopyBuffer(&mTscInfo, Published, sizeof(TscInfoTable));
    return;
  }

  const PoolBlock<TscInfoTable> Fresh(AllocateBootPool(sizeof(TscInfoTable)));
  if (Fresh.Get() == nullptr) {
    return;
  }
  RefreshTscInfo(Fresh.Get());

  PoolBlock<TscInfoTable> Table(AllocatePoolOfType(EfiACPIMemoryNVS, sizeof(TscInfoTable)));
  if (Table.Get() == nullptr) {
    return;
  }
  CopyBuffer(&mTscInfo, Fresh.Get(), sizeof(TscInfoTable));
  CopyBuffer(Table.Get(), Fresh.Get(), sizeof(TscInfoTable));
  if (!EFI_ERROR(mBootServices->InstallConfigurationTable(&TscInfoTableGuid, Table.Get()))) {
    Table.Release();  // published: the table is every driver's now
  }
}

VOID TscWaitMicroseconds(UINT64 Microseconds) {
  const UINT64 Frequency = GetTscFrequency();
  const UINT64 Deadline = HwReadTsc() + Frequency * Microseconds / MicrosecondsPerSecond;
  while (HwReadTsc() <= Deadline) {
    HwPause();
  }
}
