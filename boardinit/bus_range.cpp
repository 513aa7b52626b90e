// Root-bridge presence (step 13) and bus-number range (step 14), for the root
// bridges whose numbers come from the platform's bus-map service
// (InitFunction[1]) and for those whose numbers come from the processor's
// bus-range registers behind an index/data triple (InitFunction[2]).
#include "boardinit/board_hooks.h"
#include "boardinit/platform_protocols.h"
#include "frame/hardware.h"
#include "frame/services.h"

MODULE_STATE BusMapServiceProtocol *mBusMapService;

namespace {
// Neither function checks the signature or the step range: both act at steps
// 13 and 14 and at no other.
constexpr BlockRule RootBridgeRule =
    HostsBlock(StepBit(PciInitStep::RootBridgePresence) | StepBit(PciInitStep::RootBridgeBusRange));

BOOLEAN AtPresenceStep(const PciInitParameterBlock *Block) {
  return Block->InitStep == static_cast<INT32>(PciInitStep::RootBridgePresence);
}

// ---- The register triple: bus 0, device 0, function 0, offsets 0xC0 to 0xC8 of the
// configuration space at 0xE0000000, used as plain memory-mapped words.
constexpr UINTN PciExpressBase = 0xE0000000;
constexpr UINTN BusMapControl = PciExpressBase + 0xC0;
constexpr UINTN BusMapIndex = PciExpressBase + 0xC4;
constexpr UINTN BusMapData = PciExpressBase + 0xC8;

// Eight register pairs describe the buses behind the processor's units.
constexpr UINTN BusRangePairCount = 8;
constexpr UINT32 BusRangeLowBase = 0x49000C80;
constexpr UINT32 BusRangeHighBase = 0x49000C84;
constexpr UINT32 BusRangePairStride = 8;

// The unit expected behind each root bridge, by RootBridgeTag.
constexpr UINT16 BusRangeUnitIds[BusRangePairCount] = {36, 37, 38, 39, 35, 34, 33, 32};

// Root bridges of the bus-map service carry 0xE0 plus their entry index as tag.
constexpr UINTN BusMapTagBase = 0xE0;

// The service has at most one entry per bus number: trimming examines no more
// entries than that, whatever EntryCount claims.
constexpr UINTN MaxBusMapEntries = 256;

// One register through the triple: control 0, index, data, control 0.
UINT32 ReadBusRangeRegister(UINT32 Register) {
  HwMmioWrite32(BusMapControl, 0);
  HwMmioWrite32(BusMapIndex, Register);
  const UINT32 Value = HwMmioRead32(BusMapData);
  HwMmioWrite32(BusMapControl, 0);
  return Value;
}

UINT32 ReadPairLow(UINTN Pair) {
  return ReadBusRangeRegister(BusRangeLowBase + BusRangePairStride * static_cast<UINT32>(Pair));
}
UINT32 ReadPairHigh(UINTN Pair) {
  return ReadBusRangeRegister(BusRangeHighBase + BusRangePairStride * static_cast<UINT32>(Pair));
}

// Low register: bits 1:0 both set when the pair is in use, first bus in 23:16.
// High register: unit in 11:0, group in 15:8, last bus in 23:16.
BOOLEAN PairEnabled(UINT32 Low) { return (Low & 3) == 3; }
UINT8 PairFirstBus(UINT32 Low) { return static_cast<UINT8>(Low >> 16); }
UINT8 PairLastBus(UINT32 High) { return static_cast<UINT8>(High >> 16); }
UINT16 PairUnitId(UINT32 High) { return static_cast<UINT16>(High & 0xFFF); }
UINT32 PairGroupId(UINT32 High) { return (High >> 8) & 0xFF; }

// A pair whose last bus lies below its first describes no range: it is taken
// as a pair not in use.
BOOLEAN PairRangeValid(UINT32 Low, UINT32 High) { return PairLastBus(High) >= PairFirstBus(Low); }

// Tags outside the table name no unit: such a bridge matches no pair.
BOOLEAN UnitIdOfTag(UINT8 Tag, UINT16 *UnitId) {
  if (Tag >= BusRangePairCount) {
    return FALSE;
  }
  *UnitId = BusRangeUnitIds[Tag];
  return TRUE;
}

// The vendor/device word of function 0 of device 0 on Bus.
UINT32 ReadVendorDeviceWord(UINT8 Bus) {
  return HwMmioRead32(PciExpressBase + (static_cast<UINTN>(Bus) << 20));
}
constexpr UINT32 NoDevice = 0xFFFFFFFF;

UINT8 EntryBus(UINT64 MapEntry) { return static_cast<UINT8>(MapEntry >> BusMapEntryBusShift); }
UINT32 EntryGroup(UINT64 MapEntry) {
  return static_cast<UINT32>(MapEntry >> BusMapEntryGroupShift) & 0xF;
}

VOID WriteBusRange(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptor, UINT64 Min, UINT64 Max) {
  Descriptor->AddrRangeMax = Max;
  Descriptor->AddrRangeMin = Min;
  Descriptor->AddrLen = Max - Min + 1;
}

// The root bridge's platform description, or NULL when the call does not carry
// a root-bridge record.
RootBridgeInfoRecord *RootBridgeOf(const PciInitParameterBlock *Block) {
  return Block->DeviceRecord != nullptr ? Block->DeviceRecord->RootBridgeInfo : nullptr;
}

// The checks both functions make before they act: EFI_SUCCESS to go on.
EFI_STATUS CheckRootBridgeCall(const PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckInitBlock(Block, RootBridgeRule);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  if (RootBridgeOf(Block) == nullptr) {
    return EFI_UNSUPPORTED;  // not a root bridge: nothing to do
  }
  if (!AtPresenceStep(Block) && Block->BusRangeDescriptor == nullptr) {
    return EFI_INVALID_PARAMETER;  // step 14 must say where the range goes
  }
  return EFI_SUCCESS;
}

// ---- Numbers from the bus-map service ---------------------------------------------------
BusMapServiceProtocol *LocateBusMapService() {
  BusMapServiceProtocol *Found = nullptr;
  LocateProtocolInterface(BusMapServiceProtocolGuid, &Found);
  return Found;
}

EFI_STATUS ServiceEntryOfTag(UINT8 Tag, UINT64 *MapEntry) {
  if (mBusMapService == nullptr) {
    return EFI_NOT_FOUND;
  }
  return mBusMapService->GetEntry(mBusMapService, static_cast<UINTN>(Tag) - BusMapTagBase,
                                  MapEntry);
}

EFI_STATUS ServicePresence(PciDeviceRecord *Record) {
  Record->RootBridgeAbsent = 0;
  UINT64 MapEntry = 0;
  if (!EFI_ERROR(ServiceEntryOfTag(Record->RootBridgeInfo->RootBridgeTag, &MapEntry))) {
    return EFI_SUCCESS;
  }
  Record->RootBridgeAbsent = 1;
  return EFI_SUCCESS;
}

EFI_STATUS ServiceBusRange(RootBridgeInfoRecord *Info,
                           EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptor) {
  UINT64 MapEntry = 0;
  if (EFI_ERROR(ServiceEntryOfTag(Info->RootBridgeTag, &MapEntry))) {
    return EFI_DEVICE_ERROR;
  }
  const UINT8 Bus = EntryBus(MapEntry);
  Descriptor->AddrRangeMin = Bus;
  Descriptor->AddrRangeMax = Bus;
  Descriptor->AddrLen = 1;
  Info->RootBridgeTag = Bus;
  return EFI_SUCCESS;
}

// ---- Numbers from the bus-range registers -------------------------------------------------
EFI_STATUS RegisterPresence(PciDeviceRecord *Record) {
  RootBridgeInfoRecord *Info = Record->RootBridgeInfo;
  if (Info->RootBridgeTag == 0) {
    return EFI_SUCCESS;
  }
  Record->RootBridgeAbsent = 1;
  UINT16 UnitId = 0;
  if (!UnitIdOfTag(Info->RootBridgeTag, &UnitId)) {
    return EFI_SUCCESS;
  }
  for (UINTN Pair = 0; Pair < BusRangePairCount; ++Pair) {
    const UINT32 High = ReadPairHigh(Pair);
    if (PairUnitId(High) != UnitId) {
      continue;
    }
    const UINT32 Low = ReadPairLow(Pair);
    if (!PairEnabled(Low) || !PairRangeValid(Low, High)) {
      continue;
    }
    if (ReadVendorDeviceWord(PairFirstBus(Low)) == NoDevice) {
      continue;
    }
    Record->RootBridgeAbsent = 0;
    Info->GroupId = PairGroupId(High);
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

// Ends the range one below the lowest bus that another root bridge of the same
// group holds strictly inside it, whatever the order of the service's entries.
// EntryCount is read anew after each entry, since the service may grow while
// it is walked.
VOID TrimBusRange(const RootBridgeInfoRecord *Info, EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptor) {
  BusMapServiceProtocol *Service = LocateBusMapService();
  if (Service == nullptr) {
    return;
  }
  const UINT64 First = Descriptor->AddrRangeMin;
  const UINT64 Last = Descriptor->AddrRangeMax;
  for (UINTN Index = 0; Index < MaxBusMapEntries && Index < Service->EntryCount; ++Index) {
    UINT64 MapEntry = 0;
    if (EFI_ERROR(Service->GetEntry(Service, Index, &MapEntry))) {
      continue;
    }
    const UINT64 Bus = EntryBus(MapEntry);
    if (EntryGroup(MapEntry) != Info->GroupId || Bus <= First || Bus >= Last) {
      continue;
    }
    // (At Bus - 1 equal to the end, the range would be written as it stands.)
    if (Bus - 1 < Descriptor->AddrRangeMax) {
      Descriptor->AddrRangeMax = Bus - 1;
      Descriptor->AddrLen = Descriptor->AddrRangeMax - Descriptor->AddrRangeMin + 1;
    }
  }
}

EFI_STATUS RegisterBusRange(RootBridgeInfoRecord *Info,
                            EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptor) {
  UINT64 Min = 0;
  UINT64 Max = 0;
  UINT16 UnitId = 0;
  if (UnitIdOfTag(Info->RootBridgeTag, &UnitId)) {
    for (UINTN Pair = 0; Pair < BusRangePairCount; ++Pair) {
      const UINT32 Low = ReadPairLow(Pair);
      if (!PairEnabled(Low)) {
        continue;
      }
      const UINT32 High = ReadPairHigh(Pair);
      if (PairUnitId(High) == UnitId && PairRangeValid(Low, High)) {
        Min = PairFirstBus(Low);
        Max = PairLastBus(High);
        break;
      }
    }
  }
  WriteBusRange(Descriptor, Min, Max);
  TrimBusRange(Info, Descriptor);
  Info->RootBridgeTag = static_cast<UINT8>(Descriptor->AddrRangeMin);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS EFIAPI RootBridgeBusRangeFromService(BoardPciInitProtocol *, UINTN *,
                                                PciInitParameterBlock *Block) {
  if (Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Looked up at every call with a block, whatever its step, until found.
  if (mBusMapService == nullptr) {
    mBusMapService = LocateBusMapService();
  }
  const EFI_STATUS Check = CheckRootBridgeCall(Block);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  if (AtPresenceStep(Block)) {
    return ServicePresence(Block->DeviceRecord);
  }
  return ServiceBusRange(RootBridgeOf(Block), Block->BusRangeDescriptor);
}

EFI_STATUS EFIAPI RootBridgeBusRangeFromRegisters(BoardPciInitProtocol *, UINTN *,
                                                  PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckRootBridgeCall(Block);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  if (AtPresenceStep(Block)) {
    return RegisterPresence(Block->DeviceRecord);
  }
  return RegisterBusRange(RootBridgeOf(Block), Block->BusRangeDescriptor);
}
