// The host PCI bus driver's order of work over the VM's records: the calls
// the init functions must refuse, steps 13 and 14 for every root bridge
// through both bus-range functions (bus_ranges.cpp), then steps 1, 2, 8 and
// 9 for the devices.
#include "host_bus.h"

#include "bus_ranges.h"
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
constexpr UINT32 ChipsetRegisterStart = 0x0000000F;
UINTN mScanAllocations;
UINTN mScanFrees;

template <typename Visit>
VOID ForEachDevice(UINTN End, Visit Seen) {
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
    Fail(
        "%a step 8: %a, RomSize 0x%lx; by the board's rules the device keeps its ROM of 0x%lx "
        "bytes and step 8 has nothing to do",
        Device->Tag, StatusName(Status), Size, ReadAt<UINT64>(Device->Original, host::kRomSize));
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
      mDevices[Index]->ScannedBy =
          mDevices[Index]->ScannedBy == Root ? nullptr : mDevices[Index]->ScannedBy;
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
  AddItem(Entry, FALSE, "ScanNotify, %ld times for the %ld records below the root bridge", Notified,
          Below);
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
  RunBusRanges(mSynthetic.UnknownRoot);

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
