// The host PCI bus driver's order of work over the VM's records: the calls
// the init functions must refuse, steps 13 and 14 for every root bridge
// through both bus-range functions, then steps 1, 2, 8 and 9 for the devices.
#include "host_bus.h"

#include "host_calls.h"
#include "scan_model.h"
#include "vm/app/base/console.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/chipset_standins.h"
#include "vm/app/platform/interpose.h"
#include "vm/app/platform/pcd_standin.h"
#include "vm/app/platform/standins.h"
#include "vm_topology.h"

namespace {
SyntheticSet mSynthetic;
// Roots past this index get no tag of the bus-map service (its tags are
// 0xE0 plus the entry index, in one byte).
constexpr UINTN ServiceTagRoom = 0x20;
constexpr UINT32 ChipsetRegisterStart = 0x0000000F;
UINTN mScanAllocations;
UINTN mScanFrees;

List<HostDevice *> AllRoots() {
  List<HostDevice *> Roots{};
  for (UINTN Index = 0; Index < mRoots.Count; ++Index) {
    Roots.Add(mRoots[Index]);
  }
  if (mSynthetic.UnknownRoot != nullptr) {
    Roots.Add(mSynthetic.UnknownRoot);
  }
  return Roots;
}

template <typename Visit> VOID ForEachDevice(UINTN End, Visit Seen) {
  for (UINTN Index = 0; Index < End; ++Index) {
    if (!IsRoot(mDevices[Index])) {
      Seen(mDevices[Index]);
    }
  }
}

VOID ShowRecords(UINTN RealEnd) {
  Say("host records: %ld root bridges and %ld PCI functions from the VM, %ld synthetic",
      mRoots.Count, RealEnd - mRoots.Count, mDevices.Count - RealEnd);
  for (UINTN Index = 0; Index < mRoots.Count; ++Index) {
    const HostDevice *Root = mRoots[Index];
    CHAR8 Path[512];
    RenderPath(DevicePathOf(Root), Path, sizeof(Path));
    if (Root->VmRange) {
      Say("root bridge %a: %a, decodes buses 0x%02lx-0x%02lx, %ld records directly below it",
          Root->Tag, Path, Root->VmMin, Root->VmMax, Root->Children.Count);
    } else {
      Say("root bridge %a: %a, no bus range in its resources", Root->Tag, Path);
    }
  }
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    const HostDevice *Device = mDevices[Index];
    CHAR8 Path[512];
    RenderPath(DevicePathOf(Device), Path, sizeof(Path));
    Say("record %a: %04X:%04X class %02X/%02X kind %d parent %a attributes 0x%lx/0x%lx rom 0x%lx "
        "%a",
        Device->Tag, Device->VendorId, Device->DeviceId, Device->BaseClass, Device->SubClass,
        Device->Kind, Device->Parent != nullptr ? Device->Parent->Tag : "-",
        ReadAt<UINT64>(Device->Record, host::kAttributes0),
        ReadAt<UINT64>(Device->Record, host::kAttributes1),
        ReadAt<UINT64>(Device->Record, host::kRomSize), Path);
  }
}

VOID KeepOriginals() {
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    HostDevice *Device = mDevices[Index];
    Device->Original = static_cast<UINT8 *>(HarnessAllocate(host::kRecordSize));
    CopyBytes(Device->Original, Device->Record, host::kRecordSize);
    Device->OriginalExtensionFlag = Extension(Device)[host::kExtensionFlag];
  }
}

// ---- Calls the functions must refuse or pass over -------------------------------------
VOID OddCalls(HostDevice *Device, HostDevice *Root) {
  constexpr UINT64 Good = host::kPciInitSignature;
  constexpr UINT64 Bad = 0x5449494E49435024ULL;  // the signature's bytes out of order
  OddCall(SlotDispatch, "FunctionNumber 1", 1, Good, 1, Device);
  OddCall(SlotDispatch, "wrong signature", 0, Bad, 1, Device);
  OddCall(SlotDispatch, "step 17", 0, Good, 17, Device);
  OddCall(SlotDispatch, "step -1", 0, Good, -1, Device);
  OddCall(SlotDispatch, "step 5 (no hooks)", 0, Good, 5, Device);
  OddCall(SlotDispatch, "no device record", 0, Good, 1, nullptr);
  // The function that acts at no step: every step the host has, and beyond.
  UINTN Unsupported = 0;
  for (INT32 Step = -1; Step <= 16; ++Step) {
    CHAR8 What[24];
    Format(What, sizeof(What), "step %d", Step);
    Unsupported += OddCall(SlotNull, What, 0, Good, Step, Root) == EFI_UNSUPPORTED ? 1 : 0;
  }
  Say("NullBoardInit: EFI_UNSUPPORTED at %ld of the 18 steps -1 to 16", Unsupported);
  OddCall(SlotNull, "step 17", 0, Good, 17, Root);
  OddCall(SlotNull, "wrong signature", 0, Bad, 2, Root);
  // The chipset-register function outside step 2 leaves the register alone.
  StandInChipsetRegister(ChipsetRegisterStart);
  constexpr INT32 Steps[] = {0, 1, 9, 15};
  for (const INT32 Step : Steps) {
    CHAR8 What[24];
    Format(What, sizeof(What), "step %d", Step);
    OddCall(SlotMmioBit, What, 0, Good, Step, Root);
  }
  const UINTN Accesses = TakeChipsetAccesses();
  RemoveChipsetRegister();
  Say("MmioBitStep2Init outside step 2: %ld accesses to the chipset register, 0x%x left", Accesses,
      ChipsetRegister());
  if (Accesses != 0 || ChipsetRegister() != ChipsetRegisterStart) {
    Fail("MmioBitStep2Init touched the chipset register outside step 2");
  }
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
  Answer.Absent = Tag == 0 ? 0xFF
                  : (Pair >= 0 && VmConfigWord(First, 0, 0, 0) != 0xFFFFFFFF) ? 0 : 1;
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
  const BOOLEAN Range = Got.Range == Want.Range && Got.Written == Want.Written &&
                        (!Want.Written || (Got.Min == Want.Min && Got.Max == Want.Max &&
                                           Got.Length == Want.Length));
  if (Got.Absent != Want.Absent || !Range || Got.TagAfter != Want.TagAfter ||
      (Function == FromRegisters && Got.GroupId != Want.GroupId)) {
    Fail("%a through %a: RootBridgeAbsent 0x%x, %a 0x%lx-0x%lx (length 0x%lx), tag 0x%x; by the "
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
    const UINT8 Tag = static_cast<UINT8>(Function == FromService ? 0xE0 + Root->RootIndex
                                                                 : Root->RootIndex);
    PrepareRoot(Root, Function, Tag);
    Root->Expected[Function] = Function == FromService ? ExpectFromService(Tag)
                                                       : ExpectFromRegisters(Tag);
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

VOID BusRanges() {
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
  const List<HostDevice *> Roots = AllRoots();
  RunBusRangeFunction(FromService, Roots);
  RunBusRangeFunction(FromRegisters, Roots);
  HarnessFree(Roots.Items);
}

// ---- Step 2 --------------------------------------------------------------------------------
VOID Step2(UINTN RealEnd) {
  ForEachDevice(RealEnd, [](HostDevice *Device) { HostCall(SlotFixedDevice, 2, Device); });
  // The chipset register belongs to each root complex's chipset item.
  for (UINTN Index = 0; Index < mRoots.Count; ++Index) {
    HostDevice *Root = mRoots[Index];
    const UINT32 Before = Index == 0 ? ChipsetRegisterStart : ChipsetRegister();
    StandInChipsetRegister(Before);
    HostCall(SlotMmioBit, 2, Root);
    const UINTN Accesses = TakeChipsetAccesses();
    RemoveChipsetRegister();
    const UINT32 After = ChipsetRegister();
    SetContext("%a step 2", Root->Tag);
    Happened("chipset register 0x%lx (the harness's stand-in) 0x%x -> 0x%x, %ld accesses",
             ChipsetRegisterAddress, Before, After, Accesses);
    AddItem(EntryFor(Root, 2, InitFunctionNames[SlotMmioBit]), TRUE,
            "chipset register 0x%lx 0x%x -> 0x%x (%ld accesses)", ChipsetRegisterAddress, Before,
            After, Accesses);
    if (After != (Before & ~8u) || Accesses != 2) {
      Fail("%a step 2: the chipset register should go 0x%x -> 0x%x in one read and one write",
           Root->Tag, Before, Before & ~8u);
    }
  }
}

// ---- Step 8 --------------------------------------------------------------------------------
// The board's rules for option ROMs, read from the IDs alone: the network
// controller gets the ROM from flash (when its items are ready: CheckNewRom
// judges what it gets), the romless device loses its ROM, and every other
// device keeps the ROM it has, whatever the step's masks admit.
VOID RomStep(HostDevice *Device) {
  const EFI_STATUS Status = HostCall(SlotDispatch, 8, Device);
  const VOID *Image = ReadAt<VOID *>(Device->Record, host::kRomImage);
  const UINT64 Size = ReadAt<UINT64>(Device->Record, host::kRomSize);
  if (Device->VendorId == NicVendorId && Device->DeviceId == NicDeviceId) {
    return;
  }
  if (Device->VendorId == RomlessVendorId && Device->DeviceId == RomlessDeviceId) {
    if (Status != EFI_SUCCESS || Image != nullptr || Size != 0) {
      Fail("%a step 8: %a, RomSize 0x%lx; by the board's rules the ROM is taken away", Device->Tag,
           StatusName(Status), Size);
    }
    return;
  }
  if (Status != EFI_UNSUPPORTED || Image != ReadAt<VOID *>(Device->Original, host::kRomImage) ||
      Size != ReadAt<UINT64>(Device->Original, host::kRomSize)) {
    Fail("%a step 8: %a, RomSize 0x%lx; by the board's rules the device keeps its ROM of 0x%lx "
         "bytes and step 8 has nothing to do", Device->Tag, StatusName(Status), Size,
         ReadAt<UINT64>(Device->Original, host::kRomSize));
  }
}

// ---- Step 9 --------------------------------------------------------------------------------
// A scan during which the pool refused one of the driver's allocations (the
// allocation sweep): the driver marks nothing at the visit that wanted the
// slot paths then, since a record in a slot whose path is missing would be
// marked for good. The record of that visit is expected unmarked; without
// the scan notification the visit is unknown and the scan is not judged.
VOID AfterRefusal(HostDevice *Root) {
  const AllocationSite *Refused = FailedAllocation();
  if (Refused == nullptr || !TextEquals(Refused->Context, Context())) {
    return;
  }
  HostDevice *Visited = ScanVisit(Root, Refused->Visit);
  if (Visited == nullptr) {
    Say("%a step 9: the pool refused an allocation at no known visit; the scan is not judged",
        Root->Tag);
    for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
      mDevices[Index]->ScannedBy = mDevices[Index]->ScannedBy == Root ? nullptr
                                                                       : mDevices[Index]->ScannedBy;
    }
    return;
  }
  Say("%a step 9: the pool refused an allocation at visit %ld (%a) while the slot paths were made",
      Root->Tag, Refused->Visit, Visited->Tag);
  if (Visited->ExpectMark) {
    Visited->ExpectMark = FALSE;
    Format(Visited->Reason, sizeof(Visited->Reason),
           "its visit could not make the slot paths: the pool refused an allocation");
  }
}

VOID Scan(HostDevice *Root) {
  UINT8 *Marked = static_cast<UINT8 *>(HarnessAllocate(1));
  PredictScan(Root);
  UINTN Below = 0;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    Below += mDevices[Index]->ScannedBy == Root ? 1 : 0;
  }
  TakeScanNotifyCount();
  const UINTN AllocationsBefore = DriverAllocations();
  const UINTN FreesBefore = DriverFrees();
  HostCall(SlotSubtreeScan, 9, Root, Marked);
  const UINTN Taken = DriverAllocations() - AllocationsBefore;
  const UINTN Given = DriverFrees() - FreesBefore;
  mScanAllocations += Taken;
  mScanFrees += Given;
  SetContext("%a step 9", Root->Tag);
  AfterRefusal(Root);
  const UINTN Notified = TakeScanNotifyCount();
  Happened("ScanNotify called %ld times, %ld records below the root bridge", Notified, Below);
  Happened("pool: %ld blocks taken, %ld given back", Taken, Given);
  Say("%a step 9: DeviceMarked %d", Root->Tag, *Marked);
  Root->Marked = *Marked;
  ReportEntry *Entry = EntryFor(Root, 9, InitFunctionNames[SlotSubtreeScan]);
  AddItem(Entry, FALSE, "ScanNotify, %ld times for the %ld records below the root bridge",
          Notified, Below);
  AddItem(Entry, FALSE, "pool: %ld blocks taken, %ld given back", Taken, Given);
  if (*Marked != 0) {
    AddItem(Entry, TRUE, "DeviceMarked 0x0 -> 0x%x", *Marked);
  }
}

// Every record a scan covered, as the driver left it beside the rules' verdict.
VOID JudgeMarks() {
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    HostDevice *Device = mDevices[Index];
    if (Device->ScannedBy == nullptr) {
      continue;
    }
    const BOOLEAN Marked = Device->Record[host::kSlotMark] != 0;
    CHAR8 Path[512];
    RenderPath(DevicePathOf(Device), Path, sizeof(Path));
    Say("%a after step 9: %a (%a) %a", Device->Tag, Marked ? "marked" : "not marked",
        Device->Reason, Path);
    if (Marked != Device->ExpectMark) {
      Fail("%a: the driver %a it; by the board's rules it is %a (%a)", Device->Tag,
           Marked ? "marked" : "left unmarked", Device->ExpectMark ? "marked" : "not marked",
           Device->Reason);
    }
  }
}
}  // namespace

UINTN ScanAllocations() { return mScanAllocations; }
UINTN ScanFrees() { return mScanFrees; }

VOID RunHostBus(VOID *Protocol) {
  UseProtocol(Protocol);
  AddVmTopology();
  const UINTN RealEnd = mDevices.Count;
  if (SettingSwitch("synthetic", FALSE)) {
    mSynthetic = AddSyntheticDevices();
  }
  ApplyPlatformTables();
  KeepOriginals();
  ShowRecords(RealEnd);

  HostDevice *FirstDevice = nullptr;
  ForEachDevice(RealEnd, [&](HostDevice *Device) {
    FirstDevice = FirstDevice == nullptr ? Device : FirstDevice;
  });
  if (FirstDevice == nullptr) {
    AbortRun("the VM has no PCI function below its root bridges");
  }
  OddCalls(FirstDevice, mRoots[0]);

  // Steps 13 and 14: root-bridge presence, then its bus range.
  BusRanges();

  // Step 1 for every device, step 2 through the fixed-device function and
  // the chipset-register function.
  ForEachDevice(RealEnd, [](HostDevice *Device) { HostCall(SlotDispatch, 1, Device); });
  if (mSynthetic.Quirk != nullptr) {
    HostCall(SlotDispatch, 1, mSynthetic.Quirk);
  }
  Step2(RealEnd);

  // Step 8: option ROMs.
  ForEachDevice(RealEnd, [](HostDevice *Device) { RomStep(Device); });
  if (mSynthetic.Nic != nullptr) {
    RomStep(mSynthetic.Nic);
    const UINTN ReadsBefore = VolumeReads();
    RomStep(mSynthetic.NicNotReady);
    Say("%a step 8: %ld volume reads", mSynthetic.NicNotReady->Tag, VolumeReads() - ReadsBefore);
    RomStep(mSynthetic.DropRom);
  }

  // Step 9: marks outside the board slots, after the display choice of step 1.
  for (UINTN Index = 0; Index < mRoots.Count; ++Index) {
    Scan(mRoots[Index]);
  }
  JudgeMarks();
  UINT64 Display = 0;
  ReadPcd(nullptr, PcdDisplayLocation, &Display);
  Say("display choice: PCD 1610 = 0x%lx, written %ld times", Display,
      PcdWrites(nullptr, PcdDisplayLocation));
  SetContext("after the host");
}

// ---- The board run's outcome, for the allocation sweep ------------------------------------
const CHAR8 *const OutcomeValueNames[OutcomeValueCount] = {
    "RomSize",       "RomImage set",  "ROM as stored", "Attributes0",      "Attributes1",
    "RootBridgeAbsent", "SlotMark",   "DisplayPolicyFlag", "ExtensionFlag", "AddrRangeMin",
    "AddrRangeMax",  "AddrLen",       "DeviceMarked",  "step-1 answer",    "step-2 answer",
    "step-8 answer", "step-9 answer", "step-13 answer", "step-14 answer"};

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

VOID ForgetHostBus() {
  ForgetRecords();
  ForgetVmTopology();
  ForgetHostCalls();
  ForgetScanModel();
  ForgetBoardProtocolCalls();
  mSynthetic = {};
  mScanAllocations = 0;
  mScanFrees = 0;
}
