// The host's details in the report: the root bridges' steps 13 and 14, the
// calls the functions refused, and device by device what the driver
// answered, with the records it answered alike folded together.
#include "host_report.h"

#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/host/host_calls.h"
#include "vm/app/host/vm_topology.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/chipset_standins.h"

namespace {
// ---- Details: root bridges --------------------------------------------------------------
VOID DescribeAnswer(const HostDevice *Root, BusRangeFunction Function) {
  const BusRangeAnswer &Answer = Root->Answers[Function];
  const CHAR8 *Name = Function == FromService ? "service" : "registers";
  if (!Answer.Called) {
    ReportIndented(4, 11, "%-9a not called", Name);
    return;
  }
  TextBuilder Text{};
  Text.Add(
      "%-9a tag 0x%02x%a; step 13 %a: ", Name, Answer.TagGiven,
      Function == FromRegisters && Root->RootIndex >= 8 ? " (no pair: the board has eight)" : "",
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
  ReportIndented(
      2, 2,
      "The VM's range is the bus resource its firmware's root-bridge I/O protocol "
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
      ReportIndented(4, 9, "step %-3d %a: %a", Entry.Step, Entry.Function,
                     StatusName(Entry.Status));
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
    ScanEntry =
        ScanEntry || (Device->Entries[E].Step == 9 && Device->Entries[E].Function == nullptr);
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

// The folded records, one group per answer: Folded holds the indexes of the
// records answered alike, Answers every record's answers.
VOID PrintFolded(const List<TextBuilder> &Answers, const List<UINTN> &Folded) {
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
}

VOID PrintDevices() {
  ReportHeading("Device by device: what the driver answered the host at each step");
  ReportIndented(2, 2,
                 "EFI_UNSUPPORTED: nothing to do for the record at that step. \"called\": a "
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
  PrintFolded(Answers, Folded);
  for (UINTN Index = 0; Index < Answers.Count; ++Index) {
    Answers[Index].Free();
  }
  HarnessFree(Answers.Items);
  HarnessFree(Folded.Items);
}

VOID PrintLeftOut() {
  ReportHeading("What the VM cannot show, and what stands in for it");
  ReportLabelled("registers",
                 "QEMU has neither the processor's bus-range register triple at "
                 "0xE00000C0 nor the chipset register at 0x%lx. While the driver runs steps 13, "
                 "14 and 2, the harness maps pages of its own at 0xE0000000 (with each root's "
                 "first-bus configuration word, read from the VM) and 0xFED81000 through the "
                 "page tables, and answers the triple through the processor's debug registers.",
                 ChipsetRegisterAddress);
  ReportLabelled("platform",
                 "the bus map, display-select, device-notify and scan-notify "
                 "protocols, the option-ROM volume and the SMM handler are stand-ins of the "
                 "harness; the host PCI bus driver is the harness itself");
  BOOLEAN Synthetic = FALSE;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    Synthetic = Synthetic || mDevices[Index]->Synthetic;
  }
  ReportLabelled("records", "%a",
                 Synthetic ? "QEMU has no 10EC:8125, 14A4:21F1 or 8086:24FB device and "
                             "no root bridge unknown to the board: synthetic records "
                             "(tagged x-) play them, without device paths"
                           : "every record is one of the VM's PCI functions");
}
}  // namespace

VOID PrintHostDetails() {
  PrintRootBridges();
  PrintOddCalls();
  PrintDevices();
  PrintLeftOut();
}
