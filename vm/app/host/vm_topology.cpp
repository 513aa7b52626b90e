#include "vm_topology.h"

#include "acpi.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/interfaces/root_bridge_io.h"

List<HostDevice *> mRoots;

namespace {
struct VmRoot {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Io;
  const EFI_DEVICE_PATH_PROTOCOL *Path;
  UINT32 Segment;
  BOOLEAN HasRange;
  UINT64 Min, Max;
  HostDevice *Record;
};
List<VmRoot> mVmRoots;

struct VmFunction {
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINTN Segment, Bus, Device, Function;
  VmRoot *Root;
};

UINT32 ReadConfig32(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Offset) {
  UINT32 Value = 0xFFFFFFFF;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Offset, 1, &Value);
  return Value;
}

// The bus range among the root bridge's ACPI resource descriptors.
VOID ReadBusRange(VmRoot *Root) {
  VOID *Resources = nullptr;
  if (EFI_ERROR(Root->Io->Configuration(Root->Io, &Resources)) || Resources == nullptr) {
    return;
  }
  const UINT8 *At = static_cast<const UINT8 *>(Resources);
  for (UINTN Guard = 0; Guard < 64 && At[0] == ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR; ++Guard) {
    const auto *Descriptor = reinterpret_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *>(At);
    if (Descriptor->ResType == ACPI_ADDRESS_SPACE_TYPE_BUS) {
      Root->HasRange = TRUE;
      Root->Min = Descriptor->AddrRangeMin;
      Root->Max = Descriptor->AddrRangeMax;
    }
    At += 3 + Descriptor->Len;
  }
}

// The UID of the path's first node when it is an ACPI root-bridge node.
BOOLEAN RootUid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT32 *Uid) {
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  if (Node == nullptr || Node[0] != 2 || Node[1] != 1 || ReadAt<UINT16>(Node, 2) != 12) {
    return FALSE;
  }
  *Uid = ReadAt<UINT32>(Node, 8);
  return TRUE;
}

template <typename Less>
VOID SortBy(VOID *Items, UINTN Count, UINTN Size, Less Before) {
  UINT8 *Bytes = static_cast<UINT8 *>(Items);
  UINT8 *Held = static_cast<UINT8 *>(HarnessAllocate(Size));
  for (UINTN Index = 1; Index < Count; ++Index) {
    CopyBytes(Held, Bytes + Index * Size, Size);
    UINTN At = Index;
    for (; At > 0 && Before(Held, Bytes + (At - 1) * Size); --At) {
      CopyBytes(Bytes + At * Size, Bytes + (At - 1) * Size, Size);
    }
    CopyBytes(Bytes + At * Size, Held, Size);
  }
  HarnessFree(Held);
}

VOID FindRootBridges() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr,
                                        &Count, &Handles)) ||
      Count == 0) {
    AbortRun("the VM has no PCI root bridge");
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    VmRoot Root{};
    VOID *Interface = nullptr;
    mBs->HandleProtocol(Handles[Index], &gEfiPciRootBridgeIoProtocolGuid, &Interface);
    Root.Io = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(Interface);
    VOID *Path = nullptr;
    mBs->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, &Path);
    Root.Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
    Root.Segment = Root.Io->SegmentNumber;
    ReadBusRange(&Root);
    mVmRoots.Add(Root);
  }
  HarnessFree(Handles);
  SortBy(mVmRoots.Items, mVmRoots.Count, sizeof(VmRoot), [](const VOID *A, const VOID *B) {
    const VmRoot *Left = static_cast<const VmRoot *>(A);
    const VmRoot *Right = static_cast<const VmRoot *>(B);
    return Left->Segment < Right->Segment ||
           (Left->Segment == Right->Segment && Left->Min < Right->Min);
  });
  for (UINTN Index = 0; Index < mVmRoots.Count; ++Index) {
    VmRoot &Root = mVmRoots[Index];
    UINT32 Uid = 0;
    const BOOLEAN HasUid = RootUid(Root.Path, &Uid);
    CHAR8 Tag[24];
    if (HasUid) {
      Format(Tag, sizeof(Tag), "root%x", Uid);
    } else {
      Format(Tag, sizeof(Tag), "root#%ld", Index);
    }
    // The bus-map service's entry of this root bridge: 0xE0 plus its index.
    HostDevice *Record = NewRootBridge(Tag, static_cast<UINT8>(0xE0 + Index), FALSE);
    Record->HasUid = HasUid;
    Record->Uid = Uid;
    Record->VmRange = Root.HasRange;
    Record->VmMin = Root.Min;
    Record->VmMax = Root.Max;
    Record->RootIndex = Index;
    Record->Bus = static_cast<UINT8>(Root.Min);
    SetDevicePath(Record, Root.Path);
    Root.Record = Record;
    mRoots.Add(Record);
  }
}

VmRoot *RootDecoding(UINTN Segment, UINTN Bus) {
  for (UINTN Index = 0; Index < mVmRoots.Count; ++Index) {
    VmRoot &Root = mVmRoots[Index];
    if (Root.Segment == Segment && Root.HasRange && Bus >= Root.Min && Bus <= Root.Max) {
      return &Root;
    }
  }
  return nullptr;
}

HostDevice *RecordOf(const VmFunction &Entry) {
  CHAR8 Tag[24];
  if (Entry.Segment != 0) {
    Format(Tag, sizeof(Tag), "%04x:%02x:%02x.%x", Entry.Segment, Entry.Bus, Entry.Device,
           Entry.Function);
  } else {
    Format(Tag, sizeof(Tag), "%02x:%02x.%x", Entry.Bus, Entry.Device, Entry.Function);
  }
  HostDevice *Device = NewDevice(Tag, FALSE);
  EFI_PCI_IO_PROTOCOL *PciIo = Entry.PciIo;
  const UINT32 Ids = ReadConfig32(PciIo, 0x00);
  const UINT32 Class = ReadConfig32(PciIo, 0x08);
  const UINT32 Header = ReadConfig32(PciIo, 0x0C);
  const BOOLEAN Bridge = ((Header >> 16) & 0x7F) == 1;
  SetIdentity(Device, static_cast<UINT8>(Entry.Bus), static_cast<UINT8>(Entry.Device),
              static_cast<UINT8>(Entry.Function), static_cast<UINT16>(Ids),
              static_cast<UINT16>(Ids >> 16), static_cast<UINT8>(Class >> 24),
              static_cast<UINT8>(Class >> 16), Bridge ? host::KindBridge : host::KindDevice);
  if (Bridge) {
    Device->SecondaryBus = static_cast<UINT8>(ReadConfig32(PciIo, 0x18) >> 8);
  }
  // The host embeds the device's PCI I/O protocol at the start of its record
  // (with the option ROM the firmware found for it).
  CopyBytes(Device->Record, PciIo, host::PciIoSize);
  // The host's two attribute masks: what the device supports, and what is
  // in force (the one that says whether the device is embedded).
  UINT64 Supported = 0;
  UINT64 Current = 0;
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported);
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Current);
  WriteAt<UINT64>(Device->Record, host::kAttributes0, Supported);
  WriteAt<UINT64>(Device->Record, host::kAttributes1, Current);
  VOID *Path = nullptr;
  mBs->HandleProtocol(Entry.Handle, &gEfiDevicePathProtocolGuid, &Path);
  SetDevicePath(Device, Path);
  return Device;
}

// A display controller's other functions in the same slot are its associated
// records (a graphics card's audio function, for one), as many as there are.
VOID LinkAssociates(UINTN First) {
  for (UINTN Index = First; Index < mDevices.Count; ++Index) {
    HostDevice *Display = mDevices[Index];
    if (!IsDisplay(Display)) {
      continue;
    }
    List<VOID *> Associated{};
    for (UINTN Other = First; Other < mDevices.Count; ++Other) {
      const HostDevice *Peer = mDevices[Other];
      if (Peer != Display && Peer->Root == Display->Root && Peer->Bus == Display->Bus &&
          Peer->Device == Display->Device) {
        Associated.Add(Peer->Record);
      }
    }
    WriteAt<UINT64>(Display->Record, host::kAssociatedPresent, Associated.Count != 0 ? 1 : 0);
    WriteAt<UINT64>(Display->Record, host::kAssociatedCount, Associated.Count);
    WriteAt<VOID **>(Display->Record, host::kAssociatedRecords, Associated.Items);
  }
}

// Every PCI function the firmware's PCI I/O protocol reports, with the root
// bridge that decodes its bus, in order of segment, bus, device and function.
List<VmFunction> FindVmFunctions() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(
          mBs->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) {
    AbortRun("no PCI I/O handles in the VM");
  }
  List<VmFunction> Found{};
  for (UINTN Index = 0; Index < Count; ++Index) {
    VmFunction Entry{};
    Entry.Handle = Handles[Index];
    mBs->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid,
                        reinterpret_cast<VOID **>(&Entry.PciIo));
    Entry.PciIo->GetLocation(Entry.PciIo, &Entry.Segment, &Entry.Bus, &Entry.Device,
                             &Entry.Function);
    Entry.Root = RootDecoding(Entry.Segment, Entry.Bus);
    if (Entry.Root == nullptr) {
      AbortRun("%02x:%02x.%x lies on a bus no root bridge decodes", Entry.Bus, Entry.Device,
               Entry.Function);
    }
    Found.Add(Entry);
  }
  HarnessFree(Handles);
  SortBy(Found.Items, Found.Count, sizeof(VmFunction), [](const VOID *A, const VOID *B) {
    const VmFunction *L = static_cast<const VmFunction *>(A);
    const VmFunction *R = static_cast<const VmFunction *>(B);
    const auto Key = [](const VmFunction *F) {
      return (static_cast<UINT64>(F->Segment) << 32) | (F->Bus << 16) | (F->Device << 8) |
             F->Function;
    };
    return Key(L) < Key(R);
  });
  return Found;
}

// Each function below the bridge whose secondary bus it is on, or below its
// root bridge when it is on the root's own bus.
VOID PlaceBelowBridges(const List<HostDevice *> &Made) {
  for (UINTN Index = 0; Index < Made.Count; ++Index) {
    HostDevice *Device = Made[Index];
    HostDevice *Parent = nullptr;
    if (Device->Bus == Device->Root->VmMin) {
      Parent = Device->Root;
    }
    for (UINTN Other = 0; Other < Made.Count && Parent == nullptr; ++Other) {
      HostDevice *Bridge = Made[Other];
      if (Bridge->Kind == host::KindBridge && Bridge->Root == Device->Root &&
          Bridge->SecondaryBus == Device->Bus) {
        Parent = Bridge;
      }
    }
    if (Parent == nullptr) {
      AbortRun("%a: no bridge has bus 0x%x behind it", Device->Tag, Device->Bus);
    }
    AddChild(Parent, Device);
  }
}
}  // namespace

VOID AddVmTopology() {
  FindRootBridges();
  List<VmFunction> Found = FindVmFunctions();
  const UINTN First = mDevices.Count;
  List<HostDevice *> Made{};
  for (UINTN Index = 0; Index < Found.Count; ++Index) {
    HostDevice *Device = RecordOf(Found[Index]);
    Device->Root = Found[Index].Root->Record;
    Made.Add(Device);
  }
  PlaceBelowBridges(Made);
  HarnessFree(Found.Items);
  HarnessFree(Made.Items);
  LinkAssociates(First);
}

VOID ForgetVmTopology() {
  mRoots.Count = 0;
  mVmRoots.Count = 0;
}

VOID ApplyPlatformTables() {
  // A display controller on bus 0 is the on-board one (PlatformFlags bit 0);
  // one behind a bridge or on another root bridge's bus an add-in card.
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    HostDevice *Device = mDevices[Index];
    if (!Device->Synthetic && IsDisplay(Device) && Device->Bus == 0) {
      PlatformInfo(Device)[host::kPlatformFlags] = 1;
    }
  }
  CHAR8 Tag[24];
  for (UINTN Line = 0; Line < SettingCount("platform-flags"); ++Line) {
    const CHAR8 *Text = SettingAt("platform-flags", Line);
    HostDevice *Device = WordOf(Text, 0, Tag, sizeof(Tag)) ? FindByTag(Tag) : nullptr;
    if (Device == nullptr) {
      AbortRun("platform-flags \"%a\": no such record", Text);
    }
    PlatformInfo(Device)[host::kPlatformFlags] =
        static_cast<UINT8>(NumberWord("platform-flags", Text, 1));
  }
  for (UINTN Line = 0; Line < SettingCount("embedded"); ++Line) {
    const CHAR8 *Text = SettingAt("embedded", Line);
    for (UINTN Word = 0; WordOf(Text, Word, Tag, sizeof(Tag)); ++Word) {
      HostDevice *Device = FindByTag(Tag);
      if (Device == nullptr) {
        AbortRun("embedded: no record %a", Tag);
      }
      WriteAt<UINT64>(Device->Record, host::kAttributes1,
                      ReadAt<UINT64>(Device->Record, host::kAttributes1) |
                          EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE);
    }
  }
}

UINT32 VmConfigWord(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset) {
  VmRoot *Root = RootDecoding(0, Bus);
  UINT32 Value = 0xFFFFFFFF;
  if (Root != nullptr) {
    Root->Io->Pci.Read(Root->Io, EfiPciRootBridgeIoWidthUint32,
                       RootBridgePciAddress(Bus, Device, Function, Offset), 1, &Value);
  }
  return Value;
}

// ---- Synthetic records: what QEMU cannot make ---------------------------------------
SyntheticSet AddSyntheticDevices() {
  SyntheticSet Set{};
  Set.Nic = NewDevice("x-10EC:8125", TRUE);
  Set.Nic->Note = "the board's on-board network controller, which QEMU lacks";
  SetIdentity(Set.Nic, 0x61, 0, 0, NicVendorId, NicDeviceId, 2, 0, host::KindDevice);
  WriteAt<UINT64>(Set.Nic->Record, host::kAttributes0, 0x1);
  WriteAt<UINT64>(Set.Nic->Record, host::kAttributes1, 0x2);

  Set.NicNotReady = NewDevice("x-10EC:8125-unready", TRUE);
  Set.NicNotReady->Note = "the same controller with an item that is not ready";
  SetIdentity(Set.NicNotReady, 0x62, 0, 0, NicVendorId, NicDeviceId, 2, 0, host::KindDevice);
  ReadAt<UINT8 **>(Set.NicNotReady->Record, host::kItems)[0][host::kItemReady] = 0;

  Set.DropRom = NewDevice("x-14A4:21F1", TRUE);
  Set.DropRom->Note = "the device whose option ROM the board takes away, with a ROM";
  SetIdentity(Set.DropRom, 0x63, 0, 0, RomlessVendorId, RomlessDeviceId, 1, 8, host::KindDevice);
  WriteAt<UINT64>(Set.DropRom->Record, host::kRomSize, 0x800);
  WriteAt<VOID *>(Set.DropRom->Record, host::kRomImage, HarnessAllocate(0x800));
  WriteAt<UINT64>(Set.DropRom->Record, host::kAttributes0, 0x4000);
  WriteAt<UINT64>(Set.DropRom->Record, host::kAttributes1, 0x4000);

  Set.Quirk = NewDevice("x-8086:24FB", TRUE);
  Set.Quirk->Note = "an Intel device whose host flag the board clears";
  SetIdentity(Set.Quirk, 0x64, 0, 0, QuirkVendorId, QuirkDeviceId, 2, 0x80, host::KindDevice);

  // Tagged past the bus map's entries and past the register pairs in use.
  const UINTN Index = mRoots.Count;
  Set.UnknownRoot = NewRootBridge("x-root", static_cast<UINT8>(0xE0 + Index), TRUE);
  Set.UnknownRoot->Note = "a root bridge neither the bus map nor the bus-range registers know";
  Set.UnknownRoot->RootIndex = Index;
  return Set;
}
