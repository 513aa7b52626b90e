// The board run's outcome: each record's fields and the driver's answers,
// for the allocation sweep's comparison of one run with another.
#include "outcome.h"

#include "host_calls.h"
#include "scan_model.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"

const CHAR8 *const OutcomeValueNames[OutcomeValueCount] = {
    "RomSize",          "RomImage set",  "ROM as stored",     "Attributes0",   "Attributes1",
    "RootBridgeAbsent", "SlotMark",      "DisplayPolicyFlag", "ExtensionFlag", "AddrRangeMin",
    "AddrRangeMax",     "AddrLen",       "DeviceMarked",      "step-1 answer", "step-2 answer",
    "step-8 answer",    "step-9 answer", "step-13 answer",    "step-14 answer"};

namespace {
constexpr INT32 OutcomeSteps[] = {1, 2, 8, 9, 13, 14};

VOID RecordValues(const UINT8 *Record, UINT64 *Value) {
  Value[OutcomeRomSize] = ReadAt<UINT64>(Record, host::kRomSize);
  Value[OutcomeRom] = ReadAt<VOID *>(Record, host::kRomImage) != nullptr ? 1 : 0;
  Value[OutcomeAttributes0] = ReadAt<UINT64>(Record, host::kAttributes0);
  Value[OutcomeAttributes1] = ReadAt<UINT64>(Record, host::kAttributes1);
  Value[OutcomeRootBridgeAbsent] = Record[host::kRootBridgeAbsent];
  Value[OutcomeSlotMark] = Record[host::kSlotMark];
  Value[OutcomeDisplayPolicyFlag] = Record[host::kDisplayPolicyFlag];
}

}  // namespace

UINTN HostOutcome(RecordOutcome *Out, UINTN Capacity) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mDevices.Count && Count < Capacity; ++Index) {
    const HostDevice *Device = mDevices[Index];
    RecordOutcome &Entry = Out[Count++];
    ZeroBytes(&Entry, sizeof(Entry));
    Format(Entry.Tag, sizeof(Entry.Tag), "%a", Device->Tag);
    RecordValues(Device->Record, Entry.Value);
    RecordValues(Device->Original, Entry.Original);
    Entry.Value[OutcomeRomAsStored] = Device->RomAsStored ? 1 : 0;
    Entry.Value[OutcomeExtensionFlag] = Extension(Device)[host::kExtensionFlag];
    Entry.Original[OutcomeExtensionFlag] = Device->OriginalExtensionFlag;
    if (Device->Descriptor != nullptr) {
      Entry.Value[OutcomeRangeMin] = ReadAt<UINT64>(Device->Descriptor, host::kDescriptorMin);
      Entry.Value[OutcomeRangeMax] = ReadAt<UINT64>(Device->Descriptor, host::kDescriptorMax);
      Entry.Value[OutcomeRangeLen] = ReadAt<UINT64>(Device->Descriptor, host::kDescriptorLen);
    }
    Entry.Value[OutcomeDeviceMarked] = Device->Marked;
    for (UINTN Step = 0; Step < sizeof(OutcomeSteps) / sizeof(OutcomeSteps[0]); ++Step) {
      // Steps 13 and 14 are called through both bus-range functions: the
      // register function's answer is the last.
      const ReportEntry *Call =
          OutcomeSteps[Step] >= 13
              ? FindEntry(Device, OutcomeSteps[Step], InitFunctionNames[SlotBusRangeRegisters])
              : FindEntry(Device, OutcomeSteps[Step]);
      Entry.Value[OutcomeAnswer1 + Step] = Call != nullptr ? Call->Status : OutcomeNoCall;
      Entry.Original[OutcomeAnswer1 + Step] = OutcomeNoCall;
    }
  }
  return Count;
}

const CHAR8 *ScanVisitTag(const CHAR8 *RootTag, UINTN Visit) {
  const HostDevice *Found = ScanVisit(FindByTag(RootTag), Visit);
  return Found != nullptr ? Found->Tag : nullptr;
}
