// Steps 13 and 14 as the host runs them: for every root bridge, through the
// bus-map service and then through the bus-range registers, its presence
// and its bus range, each answer checked against what the board's rules
// give from the stand-ins' contents.
#include "bus_ranges.h"

#include "host_calls.h"
#include "vm/app/base/console.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/chipset_standins.h"
#include "vm/app/platform/standins.h"
#include "vm_topology.h"

namespace {
// Roots past this index get no tag of the bus-map service (its tags are
// 0xE0 plus the entry index, in one byte).
constexpr UINTN ServiceTagRoom = 0x20;

// The VM's root bridges, then ExtraRoot (NULL: none).
List<HostDevice *> AllRoots(HostDevice *ExtraRoot) {
  List<HostDevice *> Roots{};
  for (UINTN Index = 0; Index < mRoots.Count; ++Index) {
    Roots.Add(mRoots[Index]);
  }
  if (ExtraRoot != nullptr) {
    Roots.Add(ExtraRoot);
  }
  return Roots;
}

// ---- Steps 13 and 14 -----------------------------------------------------------------------
VOID PrepareRoot(HostDevice *Root, BusRangeFunction Function, UINT8 Tag) {
  UINT8 *Info = RootInfo(Root);
  Info[host::kRootBridgeTag] = Tag;
  WriteAt<UINT32>(Info, host::kGroupId, 0);
  Root->Record[host::kRootBridgeAbsent] = 0xFF;
  ResetDescriptor(Root);
  BusRangeAnswer &Answer = Root->Answers[Function];
  Answer = {};
  Answer.Called = TRUE;
  Answer.TagGiven = Tag;
}

// Runs one step of a bus-range function for a root, with the registers
// stood in for when the function reads them.
EFI_STATUS BusRangeCall(UINTN Slot, INT32 Step, HostDevice *Root) {
  if (Slot != SlotBusRangeRegisters) {
    return HostCall(Slot, Step, Root);
  }
  StandInBusRangeRegisters();
  const EFI_STATUS Status = HostCall(Slot, Step, Root);
  RemoveBusRangeRegisters();
  const TripleUse Use = TakeTripleUse();
  SetContext("%a step %d", Root->Tag, Step);
  Happened("bus-range registers: %ld reads through the triple (control 0, index, data, control 0)",
           Use.Reads);
  AddItem(EntryFor(Root, Step, InitFunctionNames[Slot]), FALSE,
          "bus-range registers (the harness's stand-in): %ld reads through the triple", Use.Reads);
  if (Use.Fault[0] != 0 || Use.UnknownIndexes != 0) {
    Fail("%a step %d: the triple was used out of order: %a; %ld unknown indexes", Root->Tag, Step,
         Use.Fault[0] != 0 ? Use.Fault : "no fault", Use.UnknownIndexes);
  }
  return Status;
}

// ---- The answers the board's rules give, from the stand-ins' contents ------------------
// The bus map's entry for a service tag (0xE0 plus the index).
BOOLEAN ServiceEntry(UINT8 Tag, UINT64 *Value) {
  const UINTN Index = static_cast<UINTN>(Tag) - 0xE0;
  if (Tag < 0xE0 || Index >= BusMapEntries()) {
    return FALSE;
  }
  *Value = BusMapEntry(Index);
  return TRUE;
}

BusRangeAnswer ExpectFromService(UINT8 Tag) {
  BusRangeAnswer Answer{};
  UINT64 Value = 0;
  const BOOLEAN Found = ServiceEntry(Tag, &Value);
  Answer.Absent = Found ? 0 : 1;
  Answer.Range = Found ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  Answer.Written = Found;
  Answer.Min = Answer.Max = (Value >> 20) & 0xFF;
  Answer.Length = Found ? 1 : 0;
  Answer.TagAfter = Found ? static_cast<UINT8>(Answer.Min) : Tag;
  return Answer;
}

// The pair whose high register names the unit of Tag, in use, or -1.
INT32 PairOfTag(UINT8 Tag) {
  for (UINTN Pair = 0; Tag < 8 && Pair < 8; ++Pair) {
    const UINT32 Low = PairLow(Pair);
    const UINT32 High = PairHigh(Pair);
    if ((High & 0xFFF) == BusRangeUnitIds[Tag] && (Low & 3) == 3 &&
        ((High >> 16) & 0xFF) >= ((Low >> 16) & 0xFF)) {
      return static_cast<INT32>(Pair);
    }
  }
  return -1;
}

BusRangeAnswer ExpectFromRegisters(UINT8 Tag) {
  BusRangeAnswer Answer{};
  const INT32 Pair = PairOfTag(Tag);
  const UINT8 First = Pair >= 0 ? static_cast<UINT8>(PairLow(Pair) >> 16) : 0;
  // Step 13: tag 0 is passed over; otherwise present when the pair's first
  // bus has a device 0, function 0.
  Answer.Absent = Tag == 0                                                    ? 0xFF
                  : (Pair >= 0 && VmConfigWord(First, 0, 0, 0) != 0xFFFFFFFF) ? 0
                                                                              : 1;
  Answer.GroupId = Answer.Absent == 0 && Pair >= 0 ? (PairHigh(Pair) >> 8) & 0xFF : 0;
  // Step 14: the pair's range, ended below the lowest first bus of the bus
  // map (same group) strictly inside it.
  Answer.Range = EFI_SUCCESS;
  Answer.Written = TRUE;
  Answer.Min = First;
  Answer.Max = Pair >= 0 ? (PairHigh(Pair) >> 16) & 0xFF : 0;
  for (UINTN Entry = 0; Entry < BusMapEntries(); ++Entry) {
    const UINT64 Bus = (BusMapEntry(Entry) >> 20) & 0xFF;
    if (((BusMapEntry(Entry) >> 28) & 0xF) == Answer.GroupId && Bus > Answer.Min &&
        Bus - 1 < Answer.Max) {
      Answer.Max = Bus - 1;
    }
  }
  Answer.Length = Answer.Max - Answer.Min + 1;
  Answer.TagAfter = static_cast<UINT8>(Answer.Min);
  return Answer;
}

VOID CheckAnswer(const HostDevice *Root, BusRangeFunction Function) {
  const BusRangeAnswer &Got = Root->Answers[Function];
  const BusRangeAnswer &Want = Root->Expected[Function];
  const BOOLEAN Range =
      Got.Range == Want.Range && Got.Written == Want.Written &&
      (!Want.Written || (Got.Min == Want.Min && Got.Max == Want.Max && Got.Length == Want.Length));
  if (Got.Absent != Want.Absent || !Range || Got.TagAfter != Want.TagAfter ||
      (Function == FromRegisters && Got.GroupId != Want.GroupId)) {
    Fail(
        "%a through %a: RootBridgeAbsent 0x%x, %a 0x%lx-0x%lx (length 0x%lx), tag 0x%x; by the "
        "board's rules RootBridgeAbsent 0x%x, %a 0x%lx-0x%lx (length 0x%lx), tag 0x%x",
        Root->Tag, Function == FromService ? "the service" : "the registers", Got.Absent,
        StatusName(Got.Range), Got.Min, Got.Max, Got.Length, Got.TagAfter, Want.Absent,
        StatusName(Want.Range), Want.Min, Want.Max, Want.Length, Want.TagAfter);
  }
}

VOID RunBusRangeFunction(BusRangeFunction Function, const List<HostDevice *> &Roots) {
  const UINTN Slot = Function == FromService ? SlotBusRangeService : SlotBusRangeRegisters;
  List<HostDevice *> Served{};
  for (UINTN Index = 0; Index < Roots.Count; ++Index) {
    HostDevice *Root = Roots[Index];
    if (Function == FromService && Root->RootIndex >= ServiceTagRoom) {
      Say("%a: no bus-map tag (0xE0 plus an index below 0x20), not given to %a", Root->Tag,
          InitFunctionNames[Slot]);
      continue;
    }
    // The service's tag is 0xE0 plus the entry index, the registers' tag the
    // root's index into the board's table of units.
    const UINT8 Tag =
        static_cast<UINT8>(Function == FromService ? 0xE0 + Root->RootIndex : Root->RootIndex);
    PrepareRoot(Root, Function, Tag);
    Root->Expected[Function] =
        Function == FromService ? ExpectFromService(Tag) : ExpectFromRegisters(Tag);
    Served.Add(Root);
  }
  for (UINTN Index = 0; Index < Served.Count; ++Index) {
    HostDevice *Root = Served[Index];
    Root->Answers[Function].Presence = BusRangeCall(Slot, 13, Root);
    Root->Answers[Function].Absent = Root->Record[host::kRootBridgeAbsent];
    Root->Answers[Function].GroupId = ReadAt<UINT32>(RootInfo(Root), host::kGroupId);
  }
  for (UINTN Index = 0; Index < Served.Count; ++Index) {
    HostDevice *Root = Served[Index];
    UINT8 Before[host::DescriptorSize];
    CopyBytes(Before, Root->Descriptor, sizeof(Before));
    BusRangeAnswer &Answer = Root->Answers[Function];
    Answer.Range = BusRangeCall(Slot, 14, Root);
    Answer.Written = !SameBytes(Before, Root->Descriptor, sizeof(Before));
    Answer.Min = ReadAt<UINT64>(Root->Descriptor, host::kDescriptorMin);
    Answer.Max = ReadAt<UINT64>(Root->Descriptor, host::kDescriptorMax);
    Answer.Length = ReadAt<UINT64>(Root->Descriptor, host::kDescriptorLen);
    Answer.TagAfter = RootInfo(Root)[host::kRootBridgeTag];
    Say("%a through %a: RootBridgeAbsent 0x%x, bus range 0x%lx-0x%lx, length 0x%lx; the VM "
        "decodes 0x%lx-0x%lx",
        Root->Tag, InitFunctionNames[Slot], Answer.Absent, Answer.Min, Answer.Max, Answer.Length,
        Root->VmMin, Root->VmMax);
    CheckAnswer(Root, Function);
  }
  HarnessFree(Served.Items);
}
}  // namespace

VOID RunBusRanges(HostDevice *ExtraRoot) {
  for (UINTN Index = 0; Index < mRoots.Count; ++Index) {
    AddBusMapEntry(static_cast<UINT64>(mRoots[Index]->VmMin & 0xFF) << 20);
  }
  const CHAR8 *Registers = SettingText("bus-range-registers");
  const BOOLEAN OpenEnded = Registers != nullptr && TextEquals(Registers, "open-ended");
  if (Registers != nullptr && !OpenEnded && !TextEquals(Registers, "decoded")) {
    AbortRun("bus-range-registers takes decoded or open-ended, not \"%a\"", Registers);
  }
  BuildBusRangePairs(OpenEnded);
  for (UINTN Pair = 0; Pair < 8; ++Pair) {
    Say("bus-range register pair %ld: low 0x%08x, high 0x%08x", Pair, PairLow(Pair),
        PairHigh(Pair));
  }
  const List<HostDevice *> Roots = AllRoots(ExtraRoot);
  RunBusRangeFunction(FromService, Roots);
  RunBusRangeFunction(FromRegisters, Roots);
  HarnessFree(Roots.Items);
}
