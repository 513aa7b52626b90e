// The host's part of the report: its summary lines, then the root bridges'
// steps 13 and 14, the calls the functions refused, and device by device what
// the driver answered, with the records it answered alike folded together.
#include "report.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/host/host_bus.h"
#include "vm/app/host/host_calls.h"
#include "vm/app/host/scan_model.h"
#include "vm/app/host/vm_topology.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/chipset_standins.h"
#include "vm/app/platform/pcd_standin.h"

namespace {
// ---- Values decoded where they are printed --------------------------------------------
// PCD 1610: the chosen display device's location, bit 0 its PlatformFlags bit 0.
VOID AddDisplayLocation(TextBuilder &Text, UINT64 Value) {
  if (Value == 0) {
    Text.Add("0 (no display device chosen)");
    return;
  }
  CHAR8 Where[16];
  DescribeLocation(Value, Where, sizeof(Where));
  Text.Add("0x%08lx (%a; bit 0, its PlatformFlags bit 0, %a)", Value, Where,
           (Value & 1) != 0 ? "set" : "clear");
}

struct AttributeName {
  UINT64 Bit;
  const CHAR8 *Name;
};
constexpr AttributeName AttributeNames[] = {
    {0x0001, "ISA_MOTHERBOARD_IO"}, {0x0002, "ISA_IO"},          {0x0004, "VGA_PALETTE_IO"},
    {0x0008, "VGA_MEMORY"},         {0x0010, "VGA_IO"},          {0x0020, "IDE_PRIMARY_IO"},
    {0x0040, "IDE_SECONDARY_IO"},   {0x0080, "MEMORY_WRITE_COMBINE"}, {0x0100, "IO"},
    {0x0200, "MEMORY"},             {0x0400, "BUS_MASTER"},      {0x0800, "MEMORY_CACHED"},
    {0x1000, "MEMORY_DISABLE"},     {0x2000, "EMBEDDED_DEVICE"}, {0x4000, "EMBEDDED_ROM"},
    {0x8000, "DUAL_ADDRESS_CYCLE"},
};

VOID AddAttributeChange(TextBuilder &Text, UINT64 Old, UINT64 New) {
  for (const AttributeName &Entry : AttributeNames) {
    if ((Old & Entry.Bit) != (New & Entry.Bit)) {
      Text.Add(" (%a %a)", Entry.Name, (New & Entry.Bit) != 0 ? "set" : "cleared");
    }
  }
}

// What an item means, after the item as the stand-ins or the change report
// wrote it.
VOID AddDecodedItem(TextBuilder &Text, const CHAR8 *Item) {
  Text.Add("%a", Item);
  UINT64 Value = 0;
  if (StartsWith(Item, "pcd Set32(1610, ")) {
    LeadingNumber(Item + 16, &Value);
    Text.Add(" = ");
    AddDisplayLocation(Text, Value);
  } else if (StartsWith(Item, "pcd Get32(1610) = ")) {
    LeadingNumber(Item + 18, &Value);
    Text.Add(": ");
    AddDisplayLocation(Text, Value);
  } else if (StartsWith(Item, "Attributes0 ") || StartsWith(Item, "Attributes1 ")) {
    const CHAR8 *After = LeadingNumber(Item + 12, &Value);
    if (After != nullptr && StartsWith(After, " -> ")) {
      UINT64 New = 0;
      LeadingNumber(After + 4, &New);
      AddAttributeChange(Text, Value, New);
    }
  } else if (StartsWith(Item, "RootBridgeAbsent 0xff -> ")) {
    LeadingNumber(Item + 25, &Value);
    Text.Add(Value == 0 ? " (present)" : " (absent)");
  } else if (StartsWith(Item, "SlotMark 0x0 -> 0x1")) {
    Text.Add(" (marked)");
  } else if (StartsWith(Item, "ExtensionFlag 0x1 -> 0x0")) {
    Text.Add(" (the host's flag in the device extension)");
  } else if (StartsWith(Item, "RootBridgeTag ")) {
    Text.Add(" (step 14 leaves the first bus there)");
  } else if (StartsWith(Item, "DisplaySelect SelectBus(")) {
    Text.Add(" (the platform told the chosen device's bus)");
  }
}

const CHAR8 *PlatformFlagsText(const HostDevice *Device) {
  return (PlatformInfo(Device)[host::kPlatformFlags] & 1) != 0
             ? "PlatformFlags bit 0 set (the board's on-board display: not preferred)"
             : "PlatformFlags bit 0 clear (preferred)";
}

// ---- The summary ----------------------------------------------------------------------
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

// Whether the drop hook's entry admits the record's IDs.
BOOLEAN DropMasksAdmit(const HostDevice *Device) {
  return MaskAdmits(RomlessVendorId, Device->VendorId) &&
         MaskAdmits(RomlessDeviceId, Device->DeviceId);
}

BOOLEAN IsRomless(const HostDevice *Device) {
  return Device->VendorId == RomlessVendorId && Device->DeviceId == RomlessDeviceId;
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

BOOLEAN SameAsVm(const HostDevice *Root, const BusRangeAnswer &Answer) {
  return Answer.Range == EFI_SUCCESS && Root->VmRange && Answer.Min == Root->VmMin &&
         Answer.Max == Root->VmMax;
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
  ReportLabelled("bus ranges", "the registers give the VM's range at %ld of %ld root bridge%a, the "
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
  const ReportEntry *Mmio = FirstRoot != nullptr ? FindEntry(FirstRoot, 2, "MmioBitStep2Init")
                                                 : nullptr;
  TextBuilder Register{};
  if (Mmio == nullptr || Mmio->Status != EFI_SUCCESS) {
    Register.Add("MmioBitStep2Init %a", Mmio != nullptr ? StatusName(Mmio->Status) : "not called");
  } else {
    Register.Add("the chipset register's bit 3 %a", (ChipsetRegister() & 0x8) == 0 ? "cleared"
                                                                                  : "still set");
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
  ReportLabelled("host flag", "ExtensionFlag cleared on %a", Tags.Empty() ? "no record" : Tags.Text());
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
      if (Entry.Function == nullptr || !EFI_ERROR(Entry.Status) || Entry.Status == EFI_UNSUPPORTED) {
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

// ---- Details: root bridges --------------------------------------------------------------
VOID DescribeAnswer(const HostDevice *Root, BusRangeFunction Function) {
  const BusRangeAnswer &Answer = Root->Answers[Function];
  const CHAR8 *Name = Function == FromService ? "service" : "registers";
  if (!Answer.Called) {
    ReportIndented(4, 11, "%-9a not called", Name);
    return;
  }
  TextBuilder Text{};
  Text.Add("%-9a tag 0x%02x%a; step 13 %a: ", Name, Answer.TagGiven,
           Function == FromRegisters && Root->RootIndex >= 8 ? " (no pair: the board has eight)"
                                                             : "",
           StatusName(Answer.Presence));
  if (Answer.Absent == 0xFF) {
    Text.Add("RootBridgeAbsent not written%a", Function == FromRegisters && Answer.TagGiven == 0
                                                     ? " (tag 0: presence not checked)"
                                                     : "");
  } else {
    Text.Add("%a", Answer.Absent == 0 ? "present" : "absent");
    if (Function == FromRegisters && Answer.Absent != 0 && Answer.Range == EFI_SUCCESS &&
        Answer.Min == Answer.Max && Answer.Max == 0) {
      Text.Add(" (no register pair names its unit)");
    } else if (Function == FromRegisters && Answer.Absent != 0) {
      Text.Add(" (configuration word of %02lx:00.0 is 0x%08x)", Answer.Min,
               VmConfigWord(static_cast<UINT8>(Answer.Min), 0, 0, 0));
    }
  }
  if (Function == FromRegisters) {
    Text.Add(", GroupId %d", Answer.GroupId);
  }
  Text.Add("; step 14 %a: ", StatusName(Answer.Range));
  if (!Answer.Written) {
    Text.Add("the descriptor untouched");
  } else {
    Text.Add("buses 0x%02lx-0x%02lx, AddrLen 0x%lx, tag now 0x%02x", Answer.Min, Answer.Max,
             Answer.Length, Answer.TagAfter);
    if (SameAsVm(Root, Answer)) {
      Text.Add(", as the VM decodes");
    } else if (Root->VmRange && Function == FromService) {
      Text.Add(": the first bus, as the service gives it (the VM decodes 0x%02lx-0x%02lx)",
               Root->VmMin, Root->VmMax);
    } else if (Root->VmRange && Root->RootIndex < 8) {
      const UINT64 PairEnd = (PairHigh(PairOfRoot(Root->RootIndex)) >> 16) & 0xFF;
      Text.Add(" (the VM decodes 0x%02lx-0x%02lx; the pair ends at 0x%02lx", Root->VmMin,
               Root->VmMax, PairEnd);
      Text.Add(Answer.Max < PairEnd ? ", cut short below the next root bridge's first bus in the "
                                      "bus map)"
                                    : " and no root bridge's first bus lies inside it)");
    }
  }
  ReportIndentedText(4, 10, Text.Text());
  Text.Free();
}

VOID PrintRootBridges() {
  ReportHeading("Root bridges, steps 13 and 14 through both bus-range functions");
  ReportIndented(2, 2, "The VM's range is the bus resource its firmware's root-bridge I/O protocol "
                 "reports. The service is the bus map (entry i: root i's first bus); the registers "
                 "are the harness's stand-in of the board's eight pairs, built from the VM's ranges.");
  TextBuilder Pairs{};
  for (UINTN Pair = 0; Pair < 8; ++Pair) {
    if ((PairLow(Pair) & 3) == 3) {
      Pairs.AddListed("pair %ld unit %d buses 0x%02x-0x%02x", Pair, PairHigh(Pair) & 0xFFF,
                      (PairLow(Pair) >> 16) & 0xFF, (PairHigh(Pair) >> 16) & 0xFF);
    }
  }
  ReportIndented(2, 2, "Pairs in use: %a; the others read 0 (not in use).", Pairs.Text());
  Pairs.Free();
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Root = mDevices[Index];
    if (!IsRoot(Root)) {
      continue;
    }
    CHAR8 Path[512];
    RenderPath(DevicePathOf(Root), Path, sizeof(Path));
    if (Root->VmRange) {
      ReportIndented(2, 4, "%a  %a: the VM decodes buses 0x%02lx-0x%02lx", Root->Tag, Path,
                     Root->VmMin, Root->VmMax);
    } else {
      ReportIndented(2, 4, "%a  synthetic: %a", Root->Tag, Root->Note != nullptr ? Root->Note : "");
    }
    DescribeAnswer(Root, FromService);
    DescribeAnswer(Root, FromRegisters);
  }
}

// "step -1", "step 16": the number; FALSE for any other text.
BOOLEAN StepNumber(const CHAR8 *What, INT64 *Number) {
  if (!StartsWith(What, "step ")) {
    return FALSE;
  }
  const BOOLEAN Negative = What[5] == '-';
  UINT64 Value = 0;
  if (!ParseNumber(What + 5 + (Negative ? 1 : 0), &Value)) {
    return FALSE;
  }
  *Number = Negative ? -static_cast<INT64>(Value) : static_cast<INT64>(Value);
  return TRUE;
}

VOID PrintOddCalls() {
  ReportHeading("Calls the init functions must refuse or pass over (nothing may change)");
  const List<OddResult> &Odd = OddResults();
  for (UINTN Slot = 0; Slot < BoardInitFunctions; ++Slot) {
    TextBuilder Text{};
    for (UINTN Index = 0; Index < Odd.Count; ++Index) {
      if (Odd[Index].Slot != Slot) {
        continue;
      }
      // Steps in a row with the same answer are listed once: "steps -1 to 16".
      INT64 First = 0;
      UINTN Last = Index;
      if (StepNumber(Odd[Index].What, &First)) {
        INT64 Next = 0;
        while (Last + 1 < Odd.Count && Odd[Last + 1].Slot == Slot &&
               Odd[Last + 1].Status == Odd[Index].Status && StepNumber(Odd[Last + 1].What, &Next) &&
               Next == First + static_cast<INT64>(Last + 1 - Index)) {
          ++Last;
        }
      }
      if (Last != Index) {
        Text.AddListed("steps %a to %a %a", Odd[Index].What + 5, Odd[Last].What + 5,
                       StatusName(Odd[Index].Status));
      } else {
        Text.AddListed("%a %a", Odd[Index].What, StatusName(Odd[Index].Status));
      }
      Index = Last;
    }
    if (!Text.Empty()) {
      ReportIndented(2, 4, "%a: %a", InitFunctionNames[Slot], Text.Text());
    }
    Text.Free();
  }
}

// ---- Details: device by device ------------------------------------------------------------
VOID AddScanVerdict(TextBuilder &Text, const HostDevice *Device) {
  Text.Add("%a by the scan below %a: %a",
           Device->Record[host::kSlotMark] != 0 ? "marked" : "not marked", Device->ScannedBy->Tag,
           Device->Reason);
}

// What the driver answered a record, in a form two records can be compared by.
VOID AddAnswers(TextBuilder &Text, const HostDevice *Device) {
  for (UINTN E = 0; E < Device->Entries.Count; ++E) {
    const ReportEntry &Entry = Device->Entries[E];
    if (Entry.Function == nullptr) {
      continue;
    }
    Text.Add("step %d %a %a", Entry.Step, Entry.Function, StatusName(Entry.Status));
    for (UINTN I = 0; I < Entry.Items.Count; ++I) {
      Text.Add("%a%a ", I == 0 ? " (" : ", ", Entry.Items[I].Change ? "changed" : "called");
      AddDecodedItem(Text, Entry.Items[I].Text);
    }
    Text.Add("%a; ", Entry.Items.Count != 0 ? ")" : "");
  }
  if (Device->ScannedBy != nullptr) {
    Text.Add("step 9 ");
    AddScanVerdict(Text, Device);
    for (UINTN E = 0; E < Device->Entries.Count; ++E) {
      const ReportEntry &Entry = Device->Entries[E];
      for (UINTN I = 0; Entry.Function == nullptr && I < Entry.Items.Count; ++I) {
        Text.Add("%a%a ", I == 0 ? " (" : ", ", Entry.Items[I].Change ? "changed" : "called");
        AddDecodedItem(Text, Entry.Items[I].Text);
        Text.Add(I + 1 == Entry.Items.Count ? ")" : "");
      }
    }
  }
}

// "step 9   marked by the scan below ...", under the record's steps.
VOID PrintScanVerdict(const HostDevice *Device) {
  TextBuilder Text{};
  Text.Add("step 9   ");
  AddScanVerdict(Text, Device);
  ReportIndentedText(4, 9, Text.Text());
  Text.Free();
}

VOID PrintDeviceLine(UINTN Indent, const HostDevice *Device) {
  CHAR8 Path[512];
  RenderPath(DevicePathOf(Device), Path, sizeof(Path));
  const UINT64 Rom = ReadAt<UINT64>(Device->Original, host::kRomSize);
  CHAR8 RomText[48] = "";
  if (Rom != 0) {
    Format(RomText, sizeof(RomText), ", option ROM of 0x%lx bytes", Rom);
  }
  ReportIndented(Indent, 9, "%-8a %04X:%04X %a %02X/%02X%a  %a", Device->Tag, Device->VendorId,
                 Device->DeviceId, ClassNameOf(Device), Device->BaseClass, Device->SubClass,
                 RomText, Path);
}

// What step 8 shows of the board's rules where the record's answer alone
// does not: a device the drop hook's masks admit keeps its ROM, and a
// success can change nothing.
const CHAR8 *StepEightNote(const HostDevice *Device, const ReportEntry &Entry) {
  if (DropMasksAdmit(Device) && !IsRomless(Device)) {
    return ReadAt<UINT64>(Device->Original, host::kRomSize) != 0
               ? "kept its ROM: the drop hook's masks (14A4/21F1) admit these IDs, and the hook "
                 "takes the ROM of 14A4:21F1 alone"
               : "the drop hook's masks (14A4/21F1) admit these IDs, and the hook acts on "
                 "14A4:21F1 alone";
  }
  return Entry.Status == EFI_SUCCESS && Entry.Items.Count == 0 ? "nothing changed" : nullptr;
}

VOID PrintDevice(const HostDevice *Device) {
  ReportLine("");
  PrintDeviceLine(2, Device);
  if (Device->Synthetic) {
    ReportIndented(4, 2, "synthetic: %a", Device->Note != nullptr ? Device->Note : "");
  }
  if (IsDisplay(Device)) {
    ReportIndented(4, 2, "a display device, %a", PlatformFlagsText(Device));
  }
  for (UINTN E = 0; E < Device->Entries.Count; ++E) {
    const ReportEntry &Entry = Device->Entries[E];
    if (Entry.Function != nullptr) {
      ReportIndented(4, 9, "step %-3d %a: %a", Entry.Step, Entry.Function, StatusName(Entry.Status));
    } else if (Entry.Step == 9 && Device->ScannedBy != nullptr) {
      PrintScanVerdict(Device);
    } else {
      ReportIndented(4, 9, "step %-3d (during another record's call)", Entry.Step);
    }
    const CHAR8 *Note = Entry.Step == 8 ? StepEightNote(Device, Entry) : nullptr;
    if (Note != nullptr) {
      ReportIndentedText(13, 0, Note);
    }
    for (UINTN I = 0; I < Entry.Items.Count; ++I) {
      TextBuilder Text{};
      Text.Add("%-8a", Entry.Items[I].Change ? "changed" : "called");
      AddDecodedItem(Text, Entry.Items[I].Text);
      ReportIndentedText(13, 8, Text.Text());
      Text.Free();
    }
  }
  BOOLEAN ScanEntry = FALSE;
  for (UINTN E = 0; E < Device->Entries.Count; ++E) {
    ScanEntry = ScanEntry || (Device->Entries[E].Step == 9 && Device->Entries[E].Function == nullptr);
  }
  if (Device->ScannedBy != nullptr && !ScanEntry) {
    PrintScanVerdict(Device);
  }
}

// A record that may be folded with its twins (records answered alike, with
// the same changes): one of the VM's devices, and no display device (whose
// choice is worth its own lines).
BOOLEAN Foldable(const HostDevice *Device) {
  return !IsRoot(Device) && !Device->Synthetic && !IsDisplay(Device);
}

VOID PrintDevices() {
  ReportHeading("Device by device: what the driver answered the host at each step");
  ReportIndented(2, 2, "EFI_UNSUPPORTED: nothing to do for the record at that step. \"called\": a "
                 "call the driver made during the host's call; \"changed\": a field of the host's "
                 "records it wrote. Step 9 leaves a record unmarked when it is in a board slot, "
                 "the remembered display device or a kept copy of its associates, or (a display "
                 "device aside) on bus 0, a bridge or embedded; it marks every other record below "
                 "the root bridge. Records answered alike come folded, last.");
  // Each foldable record's answers, built once: folding compares every pair.
  List<TextBuilder> Answers{};
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    TextBuilder Text{};
    if (Foldable(mDevices[Index])) {
      AddAnswers(Text, mDevices[Index]);
    }
    Answers.Add(Text);
  }
  List<UINTN> Folded{};
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Device = mDevices[Index];
    if (IsRoot(Device)) {
      continue;
    }
    BOOLEAN Twin = FALSE;
    for (UINTN Other = 0; Other < mDevices.Count && !Twin && Foldable(Device); ++Other) {
      Twin = Other != Index && Foldable(mDevices[Other]) &&
             TextEquals(Answers[Index].Text(), Answers[Other].Text());
    }
    if (Twin) {
      Folded.Add(Index);
    } else {
      PrintDevice(Device);
    }
  }
  // The folded records, one group per answer.
  for (UINTN Index = 0; Index < Folded.Count; ++Index) {
    const CHAR8 *Answer = Answers[Folded[Index]].Text();
    BOOLEAN Seen = FALSE;
    for (UINTN Before = 0; Before < Index && !Seen; ++Before) {
      Seen = TextEquals(Answers[Folded[Before]].Text(), Answer);
    }
    if (Seen) {
      continue;
    }
    UINTN Members = 0;
    for (UINTN Other = Index; Other < Folded.Count; ++Other) {
      Members += TextEquals(Answers[Folded[Other]].Text(), Answer) ? 1 : 0;
    }
    ReportLine("");
    ReportIndented(2, 4, "%ld records answered alike: %a", Members, Answer);
    for (UINTN Other = Index; Other < Folded.Count; ++Other) {
      if (TextEquals(Answers[Folded[Other]].Text(), Answer)) {
        PrintDeviceLine(4, mDevices[Folded[Other]]);
      }
    }
  }
  for (UINTN Index = 0; Index < Answers.Count; ++Index) {
    Answers[Index].Free();
  }
  HarnessFree(Answers.Items);
  HarnessFree(Folded.Items);
}

VOID PrintLeftOut() {
  ReportHeading("What the VM cannot show, and what stands in for it");
  ReportLabelled("registers", "QEMU has neither the processor's bus-range register triple at "
                 "0xE00000C0 nor the chipset register at 0x%lx. While the driver runs steps 13, "
                 "14 and 2, the harness maps pages of its own at 0xE0000000 (with each root's "
                 "first-bus configuration word, read from the VM) and 0xFED81000 through the "
                 "page tables, and answers the triple through the processor's debug registers.",
                 ChipsetRegisterAddress);
  ReportLabelled("platform", "the bus map, display-select, device-notify and scan-notify "
                 "protocols, the option-ROM volume and the SMM handler are stand-ins of the "
                 "harness; the host PCI bus driver is the harness itself");
  BOOLEAN Synthetic = FALSE;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    Synthetic = Synthetic || mDevices[Index]->Synthetic;
  }
  ReportLabelled("records", "%a", Synthetic
                                      ? "QEMU has no 10EC:8125, 14A4:21F1 or 8086:24FB device and "
                                        "no root bridge unknown to the board: synthetic records "
                                        "(tagged x-) play them, without device paths"
                                      : "every record is one of the VM's PCI functions");
}
}  // namespace

VOID PrintHostSummary() {
  ReportLabelled("the host", "%ld root bridge%a, %ld VM functions, %ld synthetic records (x-, "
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

VOID PrintHostDetails() {
  PrintRootBridges();
  PrintOddCalls();
  PrintDevices();
  PrintLeftOut();
}
