// The host's lines of the report's summary: the records, the display choice,
// the slot marks, the option ROMs, the bus ranges, step 2, the host flag and
// what the driver refused.
#include "host_report.h"

#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/host/host_calls.h"
#include "vm/app/host/scan_model.h"
#include "vm/app/host/vm_topology.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/chipset_standins.h"
#include "vm/app/platform/pcd_standin.h"

namespace {
UINTN CountIf(BOOLEAN (*Test)(const HostDevice *)) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    Count += Test(mDevices[Index]) ? 1 : 0;
  }
  return Count;
}

VOID SummariseDisplay() {
  TextBuilder Text{};
  UINT64 Chosen = 0;
  ReadPcd(nullptr, PcdDisplayLocation, &Chosen);
  const UINTN Writes = PcdWrites(nullptr, PcdDisplayLocation);
  Text.Add("chosen at step 1 (PCD 1610): ");
  if (Chosen == 0) {
    Text.Add("none");
  } else {
    CHAR8 Where[16];
    DescribeLocation(Chosen, Where, sizeof(Where));
    Text.Add("%a", Where);
  }
  if (Writes == 0) {
    Text.Add(" (not written)");
  }
  const HostDevice *Remembered = RememberedDisplay();
  if (Remembered != nullptr) {
    Text.Add("; remembered at step 9: %a", Remembered->Tag);
  }
  TextBuilder Flagged{};
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Device = mDevices[Index];
    if (Device->Record[host::kDisplayPolicyFlag] != Device->Original[host::kDisplayPolicyFlag]) {
      Flagged.AddListed("%a", Device->Tag);
    }
  }
  Text.Add("; DisplayPolicyFlag on %a", Flagged.Empty() ? "none" : Flagged.Text());
  ReportLabelledText("display", Text.Text());
  Text.Free();
  Flagged.Free();
}

VOID SummariseMarks() {
  constexpr UINTN Shown = 10;
  UINTN Scanned = 0;
  UINTN Marked = 0;
  TextBuilder Tags{};
  TextBuilder Slots{};
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Device = mDevices[Index];
    if (Device->ScannedBy == nullptr) {
      continue;
    }
    ++Scanned;
    const UINTN Slot = BoardSlotOf(Device);
    if (Slot != 0) {
      Slots.AddListed("%ld (%a)", Slot, Device->Tag);
    }
    if (Device->Record[host::kSlotMark] != 0) {
      if (++Marked <= Shown) {
        Tags.AddListed("%a", Device->Tag);
      }
    }
  }
  if (Marked > Shown) {
    Tags.Add(" and %ld more", Marked - Shown);
  }
  ReportLabelled("slot marks", "%ld of %ld records marked (not in a board slot)%a%a; slots met: %a",
                 Marked, Scanned, Marked != 0 ? ": " : "", Tags.Text(),
                 Slots.Empty() ? "none" : Slots.Text());
  Tags.Free();
  Slots.Free();
}

VOID SummariseOptionRoms() {
  TextBuilder Text{};
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Device = mDevices[Index];
    const UINT8 *Image = ReadAt<UINT8 *>(Device->Record, host::kRomImage);
    const UINT64 Size = ReadAt<UINT64>(Device->Record, host::kRomSize);
    const UINT8 *OldImage = ReadAt<UINT8 *>(Device->Original, host::kRomImage);
    const UINT64 OldSize = ReadAt<UINT64>(Device->Original, host::kRomSize);
    if (Image == OldImage && Size == OldSize) {
      Kept += OldSize != 0 ? 1 : 0;
      // A ROM the drop hook's masks reach but its IDs check keeps.
      if (OldSize != 0 && DropMasksAdmit(Device) && !IsRomless(Device)) {
        Text.Add("%a%a %04X:%04X kept its ROM (admitted by the masks, not the IDs)",
                 Text.Empty() ? "" : "; ", Device->Tag, Device->VendorId, Device->DeviceId);
      }
      continue;
    }
    if (!Text.Empty()) {
      Text.Add("; ");
    }
    if (Image == nullptr) {
      Text.Add("%a lost its ROM", Device->Tag);
    } else if (Device->RomAsStored) {
      Text.Add("%a got the flash's ROM, patched to its IDs", Device->Tag);
    } else {
      Text.Add("%a got a ROM of 0x%lx bytes that is not the stored one", Device->Tag, Size);
    }
  }
  Text.Add("%a%ld record%a kept %a ROM%a in all", Text.Empty() ? "" : "; ", Kept,
           Kept == 1 ? "" : "s", Kept == 1 ? "its" : "their", Kept == 1 ? "" : "s");
  ReportLabelledText("option ROMs", Text.Text());
  Text.Free();
}

VOID AddRange(TextBuilder &Text, const BusRangeAnswer &Answer) {
  if (Answer.Range != EFI_SUCCESS) {
    Text.Add("%a", StatusName(Answer.Range));
  } else {
    Text.Add("0x%02lx-0x%02lx", Answer.Min, Answer.Max);
  }
}

VOID SummariseBusRanges() {
  TextBuilder Text{};
  UINTN Agree = 0;
  UINTN Real = 0;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Root = mDevices[Index];
    if (!IsRoot(Root)) {
      continue;
    }
    const BusRangeAnswer &Service = Root->Answers[FromService];
    const BusRangeAnswer &Registers = Root->Answers[FromRegisters];
    if (Root->VmRange) {
      ++Real;
      const BOOLEAN Agrees = SameAsVm(Root, Registers);
      Agree += Agrees ? 1 : 0;
      if (Agrees) {
        continue;  // the details list every root bridge
      }
      Text.Add("%a%a VM 0x%02lx-0x%02lx: ", Text.Empty() ? "" : "; ", Root->Tag, Root->VmMin,
               Root->VmMax);
    } else {
      Text.Add("%a%a: ", Text.Empty() ? "" : "; ", Root->Tag);  // x-: not the VM's
    }
    Text.Add("service ");
    AddRange(Text, Service);
    if (Root->VmRange) {
      Text.Add(", registers ");
      AddRange(Text, Registers);
    }
  }
  ReportLabelled("bus ranges",
                 "the registers give the VM's range at %ld of %ld root bridge%a, the "
                 "service its first bus%a%a",
                 Agree, Real, Real == 1 ? "" : "s", Text.Empty() ? "" : "; ", Text.Text());
  Text.Free();
}

VOID SummariseStep2() {
  TextBuilder Accepted{};
  UINTN Other = 0;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const ReportEntry *Entry = FindEntry(mDevices[Index], 2, "FixedDeviceStep2Init");
    if (Entry != nullptr && Entry->Status == EFI_SUCCESS) {
      Accepted.AddListed("%a", mDevices[Index]->Tag);
    } else if (Entry != nullptr) {
      ++Other;
    }
  }
  const HostDevice *FirstRoot = mRoots.Count != 0 ? mRoots[0] : nullptr;
  const ReportEntry *Mmio =
      FirstRoot != nullptr ? FindEntry(FirstRoot, 2, "MmioBitStep2Init") : nullptr;
  TextBuilder Register{};
  if (Mmio == nullptr || Mmio->Status != EFI_SUCCESS) {
    Register.Add("MmioBitStep2Init %a", Mmio != nullptr ? StatusName(Mmio->Status) : "not called");
  } else {
    Register.Add("the chipset register's bit 3 %a",
                 (ChipsetRegister() & 0x8) == 0 ? "cleared" : "still set");
  }
  ReportLabelled("step 2", "%a accepted (the fixed device), %ld others EFI_UNSUPPORTED; %a",
                 Accepted.Empty() ? "no record" : Accepted.Text(), Other, Register.Text());
  Register.Free();
  Accepted.Free();
}

VOID SummariseHostFlag() {
  TextBuilder Tags{};
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Device = mDevices[Index];
    if (Extension(Device)[host::kExtensionFlag] != Device->OriginalExtensionFlag) {
      if (Device->Synthetic) {
        Tags.AddListed("%a", Device->Tag);  // its tag names its IDs
      } else {
        Tags.AddListed("%a %04X:%04X", Device->Tag, Device->VendorId, Device->DeviceId);
      }
    }
  }
  ReportLabelled("host flag", "ExtensionFlag cleared on %a",
                 Tags.Empty() ? "no record" : Tags.Text());
  Tags.Free();
}

// The answers that were errors, and the calls refused as malformed.
VOID SummariseRefusals() {
  // Errors grouped by step, function and status, with the first records of each.
  constexpr UINTN Shown = 3;
  struct Group {
    INT32 Step;
    const CHAR8 *Function;
    EFI_STATUS Status;
    UINTN Count;
    TextBuilder Tags;
  };
  List<Group> Groups{};
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Device = mDevices[Index];
    for (UINTN E = 0; E < Device->Entries.Count; ++E) {
      const ReportEntry &Entry = Device->Entries[E];
      if (Entry.Function == nullptr || !EFI_ERROR(Entry.Status) ||
          Entry.Status == EFI_UNSUPPORTED) {
        continue;
      }
      Group *Found = nullptr;
      for (UINTN G = 0; G < Groups.Count && Found == nullptr; ++G) {
        Found = Groups[G].Step == Entry.Step && TextEquals(Groups[G].Function, Entry.Function) &&
                        Groups[G].Status == Entry.Status
                    ? &Groups[G]
                    : nullptr;
      }
      if (Found == nullptr) {
        Found = &Groups.Add({Entry.Step, Entry.Function, Entry.Status, 0, {}});
      }
      if (++Found->Count <= Shown) {
        Found->Tags.AddListed("%a", Device->Tag);
      }
    }
  }
  TextBuilder Errors{};
  for (UINTN G = 0; G < Groups.Count; ++G) {
    Group &Each = Groups[G];
    Errors.Add("%astep %d %a %a for %a", G == 0 ? "" : "; ", Each.Step, Each.Function,
               StatusName(Each.Status), Each.Tags.Text());
    if (Each.Count > Shown) {
      Errors.Add(" and %ld more", Each.Count - Shown);
    }
    Each.Tags.Free();
  }
  if (Groups.Items != nullptr) {
    HarnessFree(Groups.Items);
  }
  const List<OddResult> &Odd = OddResults();
  // How many of each status: in the details.
  ReportLabelled("refused", "%ld malformed calls refused, nothing changed; errors: %a", Odd.Count,
                 Errors.Empty() ? "none" : Errors.Text());
  Errors.Free();
}

}  // namespace

VOID PrintHostSummary() {
  ReportLabelled(
      "the host",
      "%ld root bridge%a, %ld VM functions, %ld synthetic records (x-, "
      "made up by the harness); %ld calls, %ld EFI_UNSUPPORTED (nothing to do)",
      mRoots.Count, mRoots.Count == 1 ? "" : "s",
      CountIf([](const HostDevice *D) -> BOOLEAN { return !D->Synthetic && !IsRoot(D); }),
      CountIf([](const HostDevice *D) -> BOOLEAN { return D->Synthetic; }), CallCount(),
      UnsupportedCount());
  SummariseDisplay();
  SummariseMarks();
  SummariseOptionRoms();
  SummariseBusRanges();
  SummariseStep2();
  SummariseHostFlag();
  SummariseRefusals();
}
