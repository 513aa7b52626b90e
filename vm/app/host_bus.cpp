#include "host_bus.h"

#include "board_interfaces.h"
#include "host_layout.h"
#include "interpose.h"
#include "pcd_standin.h"
#include "protocol/device_path.h"
#include "protocol/pci_io.h"
#include "report.h"
#include "standins.h"

namespace {
constexpr UINTN DeviceCapacity = 48;
constexpr UINTN ChildCapacity = 32;
constexpr UINTN EntryCapacity = 8;
constexpr UINTN RegionCapacity = 6;

// Slots of the init functions.
constexpr UINTN SlotDispatch = 0, SlotBusRangeService = 1, SlotSubtreeScan = 3;
constexpr UINTN SlotFixedDevice = 5;

// A field of a host record that the driver may write.
struct Field {
  UINTN Offset;
  UINTN Width;
  const CHAR8 *Name;
};
constexpr Field RecordFields[] = {
    {host::kRomSize, 8, "RomSize"},          {host::kRomImage, 8, "RomImage"},
    {host::kRootBridgeAbsent, 1, "RootBridgeAbsent"}, {host::kAttributes0, 8, "Attributes0"},
    {host::kAttributes1, 8, "Attributes1"},  {host::kSlotMark, 1, "SlotMark"},
    {host::kDisplayPolicyFlag, 1, "DisplayPolicyFlag"}};
constexpr Field RootInfoFields[] = {{host::kGroupId, 4, "GroupId"},
                                    {host::kRootBridgeTag, 1, "RootBridgeTag"}};
constexpr Field DescriptorFields[] = {{host::kDescriptorMin, 8, "AddrRangeMin"},
                                      {host::kDescriptorMax, 8, "AddrRangeMax"},
                                      {host::kDescriptorLen, 8, "AddrLen"}};
constexpr Field ExtensionFields[] = {{host::kExtensionFlag, 1, "ExtensionFlag"}};

// A block of host memory the driver can reach, with its copy from before a
// call. A byte that changes outside the listed fields breaks the interface.
struct Region {
  const CHAR8 *Name;
  UINT8 *Base;
  UINT8 *Before;
  UINTN Size;
  const Field *Fields;
  UINTN FieldCount;
};

// One thing the driver did during a call of the host: a call it made to the
// platform or the firmware, or a change to a field of the host's records.
struct ReportItem {
  BOOLEAN Change;
  CHAR8 Text[168];
};
constexpr UINTN ItemCapacity = 10;

// What the driver answered one call, and what it did meanwhile.
struct ReportEntry {
  INT32 Step;
  const CHAR8 *Function;  // NULL: done by a call made for another record (the step-9 scan)
  EFI_STATUS Status;
  CHAR8 Outcome[160];     // the scan's verdict on a record below the root bridge
  ReportItem Items[ItemCapacity];
  UINTN ItemCount;
};

struct HostDevice {
  CHAR8 Tag[24];
  BOOLEAN Synthetic;
  const CHAR8 *Note;  // why a synthetic record is there
  UINT8 Bus, Device, Function;
  UINT16 VendorId, DeviceId;
  UINT8 BaseClass, SubClass;
  UINT32 Kind;
  UINT8 SecondaryBus;
  UINT8 *Record;
  UINT8 *Descriptor;  // root bridges
  HostDevice *Parent;
  VOID **Children;
  UINTN ChildCount;
  HostDevice *ScannedBy;  // the root bridge whose step-9 scan covers the record
  UINT8 Marked;           // a root bridge: the DeviceMarked byte after its scan
  BOOLEAN RomAsStored;    // a new option ROM is the stored one with the device's IDs
  // The records as the host built them, before the first call.
  UINT8 *Original;
  UINT8 OriginalExtensionFlag;
  UINT8 OriginalDescriptor[host::DescriptorSize];
  Region Regions[RegionCapacity];
  UINTN RegionCount;
  ReportEntry Entries[EntryCapacity];
  UINTN EntryCount;
};

HostDevice *mDevices[DeviceCapacity];
UINTN mDeviceCount;
VOID *mProtocol;
HostInitFunction mFunctions[BoardInitFunctions];
UINT8 *mBlock;
UINT8 mBlockBefore[host::kBlockSize];

BOOLEAN IsDisplay(const HostDevice *Device) {
  return (Device->BaseClass == 3 && (Device->SubClass & 0x7F) == 0) ||
         (Device->BaseClass == 4 && Device->SubClass == 0);
}

// ---- Device paths in the report (the harness's own short rendering) --------------------
VOID RenderPath(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR8 *Text, UINTN Size) {
  Text[0] = 0;
  if (Path == nullptr) {
    Append(Text, Size, "(no device path)");
    return;
  }
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  for (UINTN Count = 0; Count < 32; ++Count) {
    const UINT16 Length = ReadAt<UINT16>(Node, 2);
    if (Node[0] == 0x7F && Node[1] == 0xFF) {
      return;
    }
    const CHAR8 *Slash = Text[0] != 0 ? "/" : "";
    if (Length < 4) {
      Append(Text, Size, "%a(bad node)", Slash);
      return;
    }
    if (Node[0] == 2 && Node[1] == 1 && Length == 12 && ReadAt<UINT32>(Node, 4) == 0x0A0341D0) {
      Append(Text, Size, "%aPciRoot(0x%x)", Slash, ReadAt<UINT32>(Node, 8));
    } else if (Node[0] == 2 && Node[1] == 1 && Length == 12 &&
               ReadAt<UINT32>(Node, 4) == 0x0A0841D0) {
      Append(Text, Size, "%aPcieRoot(0x%x)", Slash, ReadAt<UINT32>(Node, 8));
    } else if (Node[0] == 1 && Node[1] == 1 && Length == 6) {
      Append(Text, Size, "%aPci(0x%x,0x%x)", Slash, Node[5], Node[4]);
    } else {
      Append(Text, Size, "%aNode(%d,%d,%d)", Slash, Node[0], Node[1], Length);
    }
    Node += Length;
  }
}

// ---- Building records ------------------------------------------------------------------
VOID Watch(HostDevice *Device, const CHAR8 *Name, UINT8 *Base, UINTN Size, const Field *Fields,
           UINTN FieldCount) {
  if (Device->RegionCount == RegionCapacity) {
    AbortRun("too many regions for %a", Device->Tag);
  }
  Device->Regions[Device->RegionCount++] = {Name, Base, static_cast<UINT8 *>(HarnessAllocate(Size)),
                                            Size, Fields, FieldCount};
}

template <UINTN N>
VOID Watch(HostDevice *Device, const CHAR8 *Name, UINT8 *Base, UINTN Size, const Field (&Fields)[N]) {
  Watch(Device, Name, Base, Size, Fields, N);
}

// A record with the host's companion records: one ready item, a device
// extension whose flag is 1, platform information with no flags.
HostDevice *NewDevice(const CHAR8 *Tag, BOOLEAN Synthetic) {
  if (mDeviceCount == DeviceCapacity) {
    AbortRun("more than %d host records", DeviceCapacity);
  }
  HostDevice *Device = static_cast<HostDevice *>(HarnessAllocate(sizeof(HostDevice)));
  Format(Device->Tag, sizeof(Device->Tag), "%a", Tag);
  Device->Synthetic = Synthetic;
  Device->Record = static_cast<UINT8 *>(HarnessAllocate(host::kRecordSize));
  UINT8 *Extension = static_cast<UINT8 *>(HarnessAllocate(host::ExtensionSize));
  UINT8 *Platform = static_cast<UINT8 *>(HarnessAllocate(host::PlatformSize));
  UINT8 *Item = static_cast<UINT8 *>(HarnessAllocate(host::ItemSize));
  VOID **ItemList = static_cast<VOID **>(HarnessAllocate(sizeof(VOID *)));
  Extension[host::kExtensionFlag] = 1;
  Item[host::kItemReady] = 1;
  ItemList[0] = Item;
  WriteAt<VOID *>(Device->Record, host::kDeviceExtension, Extension);
  WriteAt<VOID *>(Device->Record, host::kPlatformInfo, Platform);
  WriteAt<UINT64>(Device->Record, host::kItemCount, 1);
  WriteAt<VOID **>(Device->Record, host::kItems, ItemList);
  Watch(Device, "record", Device->Record, host::kRecordSize, RecordFields);
  Watch(Device, "device extension", Extension, host::ExtensionSize, ExtensionFields);
  Watch(Device, "platform information", Platform, host::PlatformSize, nullptr, 0);
  Watch(Device, "item", Item, host::ItemSize, nullptr, 0);
  mDevices[mDeviceCount++] = Device;
  return Device;
}

VOID SetIdentity(HostDevice *Device, UINT8 Bus, UINT8 Dev, UINT8 Fn, UINT16 VendorId,
                 UINT16 DeviceId, UINT8 BaseClass, UINT8 SubClass, UINT32 Kind) {
  Device->Bus = Bus;
  Device->Device = Dev;
  Device->Function = Fn;
  Device->VendorId = VendorId;
  Device->DeviceId = DeviceId;
  Device->BaseClass = BaseClass;
  Device->SubClass = SubClass;
  Device->Kind = Kind;
  UINT8 *Record = Device->Record;
  WriteAt<UINT32>(Record, host::kRecordKind, Kind);
  Record[host::kFunction] = Fn;
  Record[host::kDevice] = Dev;
  Record[host::kBus] = Bus;
  WriteAt<UINT16>(Record, host::kVendorId, VendorId);
  WriteAt<UINT16>(Record, host::kDeviceId, DeviceId);
  Record[host::kSubClass] = SubClass;
  Record[host::kBaseClass] = BaseClass;
}

// A root bridge record: its platform description carries Tag, the bus-range
// descriptor waits for step 14, and "present" is unknown (0xFF) until step 13.
HostDevice *NewRootBridge(const CHAR8 *Name, UINT8 Tag, BOOLEAN Synthetic) {
  HostDevice *Root = NewDevice(Name, Synthetic);
  SetIdentity(Root, 0, 0, 0, 0xFFFF, 0xFFFF, 6, 0, host::KindRootBridge);
  Root->Record[host::kRootBridgeAbsent] = 0xFF;
  UINT8 *Info = static_cast<UINT8 *>(HarnessAllocate(host::RootInfoSize));
  Info[host::kRootBridgeTag] = Tag;
  WriteAt<VOID *>(Root->Record, host::kRootBridgeInfo, Info);
  Watch(Root, "root-bridge information", Info, host::RootInfoSize, RootInfoFields);
  Root->Descriptor = static_cast<UINT8 *>(HarnessAllocate(host::DescriptorSize));
  Root->Descriptor[0] = 0x8A;               // QWORD address-space descriptor
  WriteAt<UINT16>(Root->Descriptor, 1, 0x2B);
  Root->Descriptor[3] = 2;                  // bus numbers
  Root->Descriptor[0x2E] = 0x79;            // end tag
  Watch(Root, "bus-range descriptor", Root->Descriptor, host::DescriptorSize, DescriptorFields);
  return Root;
}

VOID AddChild(HostDevice *Parent, HostDevice *Child) {
  if (Parent->Children == nullptr) {
    Parent->Children = static_cast<VOID **>(HarnessAllocate(ChildCapacity * sizeof(VOID *)));
  }
  if (Parent->ChildCount == ChildCapacity) {
    AbortRun("more than %d children below %a", ChildCapacity, Parent->Tag);
  }
  Parent->Children[Parent->ChildCount++] = Child->Record;
  WriteAt<UINT64>(Parent->Record, host::kChildCount, Parent->ChildCount);
  WriteAt<VOID **>(Parent->Record, host::kChildren, Parent->Children);
  WriteAt<VOID *>(Child->Record, host::kParent, Parent->Record);
  Child->Parent = Parent;
}

// A device path of a root bridge with the given UID and PCI nodes below it.
EFI_DEVICE_PATH_PROTOCOL *SyntheticPath(UINT32 RootUid, const UINT8 (*Nodes)[2], UINTN Count) {
  UINT8 *Path = static_cast<UINT8 *>(HarnessAllocate(12 + 6 * Count + 4));
  const UINT8 Acpi[4] = {2, 1, 12, 0};
  CopyBytes(Path, Acpi, 4);
  WriteAt<UINT32>(Path, 4, 0x0A0341D0);  // PNP0A03
  WriteAt<UINT32>(Path, 8, RootUid);
  UINT8 *At = Path + 12;
  for (UINTN Index = 0; Index < Count; ++Index, At += 6) {
    const UINT8 Node[6] = {1, 1, 6, 0, Nodes[Index][1], Nodes[Index][0]};  // function, device
    CopyBytes(At, Node, 6);
  }
  const UINT8 End[4] = {0x7F, 0xFF, 4, 0};
  CopyBytes(At, End, 4);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

UINT32 ReadConfig32(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Offset) {
  UINT32 Value = 0xFFFFFFFF;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Offset, 1, &Value);
  return Value;
}

struct FoundDevice {
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINTN Bus, Device, Function;
};

// The VM's PCI devices in bus, device, function order, each with its own
// record below the root bridge or below the bridge whose secondary bus it is on.
HostDevice *AddRealDevices() {
  EFI_HANDLE *Roots = nullptr;
  UINTN RootCount = 0;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr,
                                        &RootCount, &Roots)) ||
      RootCount != 1) {
    AbortRun("the harness expects one PCI root bridge, the VM has %ld", RootCount);
  }
  HostDevice *Root = NewRootBridge("root0", 0xE0, FALSE);
  VOID *RootPath = nullptr;
  mBs->HandleProtocol(Roots[0], &gEfiDevicePathProtocolGuid, &RootPath);
  WriteAt<VOID *>(Root->Record, host::kDevicePath, RootPath);
  mBs->FreePool(Roots);

  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    AbortRun("no PCI I/O handles in the VM");
  }
  FoundDevice *Found = static_cast<FoundDevice *>(HarnessAllocate(Count * sizeof(FoundDevice)));
  for (UINTN Index = 0; Index < Count; ++Index) {
    FoundDevice &Entry = Found[Index];
    Entry.Handle = Handles[Index];
    mBs->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&Entry.PciIo));
    UINTN Segment = 0;
    Entry.PciIo->GetLocation(Entry.PciIo, &Segment, &Entry.Bus, &Entry.Device, &Entry.Function);
  }
  mBs->FreePool(Handles);
  // Insertion sort by location.
  for (UINTN Index = 1; Index < Count; ++Index) {
    const FoundDevice Entry = Found[Index];
    const UINTN Key = (Entry.Bus << 16) | (Entry.Device << 8) | Entry.Function;
    UINTN At = Index;
    for (; At > 0; --At) {
      const FoundDevice &Before = Found[At - 1];
      if (((Before.Bus << 16) | (Before.Device << 8) | Before.Function) <= Key) {
        break;
      }
      Found[At] = Found[At - 1];
    }
    Found[At] = Entry;
  }

  const UINTN First = mDeviceCount;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const FoundDevice &Entry = Found[Index];
    EFI_PCI_IO_PROTOCOL *PciIo = Entry.PciIo;
    CHAR8 Tag[24];
    Format(Tag, sizeof(Tag), "%02x:%02x.%x", Entry.Bus, Entry.Device, Entry.Function);
    HostDevice *Device = NewDevice(Tag, FALSE);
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
    // The host embeds the device's PCI I/O protocol at the start of its record.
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
    WriteAt<VOID *>(Device->Record, host::kDevicePath, Path);
    // The board's platform table: a display controller on the root bus is the
    // on-board one (PlatformFlags bit 0), one behind a bridge an add-in card.
    if (IsDisplay(Device) && Device->Bus == 0) {
      ReadAt<UINT8 *>(Device->Record, host::kPlatformInfo)[host::kPlatformFlags] = 1;
    }
  }
  for (UINTN Index = First; Index < mDeviceCount; ++Index) {
    HostDevice *Device = mDevices[Index];
    HostDevice *Parent = Root;
    for (UINTN Other = First; Other < mDeviceCount; ++Other) {
      if (mDevices[Other]->Kind == host::KindBridge && mDevices[Other]->SecondaryBus == Device->Bus &&
          Device->Bus != 0) {
        Parent = mDevices[Other];
      }
    }
    AddChild(Parent, Device);
  }
  // A display controller's other functions in the same slot are its
  // associated records (a graphics card's audio function, for one).
  for (UINTN Index = First; Index < mDeviceCount; ++Index) {
    HostDevice *Display = mDevices[Index];
    if (!IsDisplay(Display)) {
      continue;
    }
    VOID **Associated = static_cast<VOID **>(HarnessAllocate(8 * sizeof(VOID *)));
    UINTN Associates = 0;
    for (UINTN Other = First; Other < mDeviceCount && Associates < 8; ++Other) {
      const HostDevice *Peer = mDevices[Other];
      if (Peer != Display && Peer->Bus == Display->Bus && Peer->Device == Display->Device) {
        Associated[Associates++] = Peer->Record;
      }
    }
    WriteAt<UINT64>(Display->Record, host::kAssociatedPresent, Associates != 0 ? 1 : 0);
    WriteAt<UINT64>(Display->Record, host::kAssociatedCount, Associates);
    WriteAt<VOID **>(Display->Record, host::kAssociatedRecords, Associated);
  }
  return Root;
}

// ---- Synthetic records: what QEMU cannot make ---------------------------------------
struct SyntheticSet {
  HostDevice *Nic;         // the on-board controller 10EC:8125, items ready
  HostDevice *NicNotReady; // the same with an item not ready
  HostDevice *DropRom;     // 14A4:21F1 with an option ROM
  HostDevice *Quirk;       // 8086:24FB
  HostDevice *Root2;       // a second root bridge with slot devices
  HostDevice *Root5;       // a root bridge the bus map does not know
};

SyntheticSet AddSyntheticDevices() {
  SyntheticSet Set{};
  Set.Nic = NewDevice("x-10EC:8125", TRUE);
  Set.Nic->Note = "the board's on-board network controller, which QEMU lacks";
  SetIdentity(Set.Nic, 0x61, 0, 0, 0x10EC, 0x8125, 2, 0, host::KindDevice);
  WriteAt<UINT64>(Set.Nic->Record, host::kAttributes0, 0x1);
  WriteAt<UINT64>(Set.Nic->Record, host::kAttributes1, 0x2);

  Set.NicNotReady = NewDevice("x-10EC:8125-unready", TRUE);
  Set.NicNotReady->Note = "the same controller with an item that is not ready";
  SetIdentity(Set.NicNotReady, 0x62, 0, 0, 0x10EC, 0x8125, 2, 0, host::KindDevice);
  ReadAt<UINT8 **>(Set.NicNotReady->Record, host::kItems)[0][host::kItemReady] = 0;

  Set.DropRom = NewDevice("x-14A4:21F1", TRUE);
  Set.DropRom->Note = "the device whose option ROM the board takes away, with a ROM";
  SetIdentity(Set.DropRom, 0x63, 0, 0, 0x14A4, 0x21F1, 1, 8, host::KindDevice);
  WriteAt<UINT64>(Set.DropRom->Record, host::kRomSize, 0x800);
  WriteAt<VOID *>(Set.DropRom->Record, host::kRomImage, HarnessAllocate(0x800));
  WriteAt<UINT64>(Set.DropRom->Record, host::kAttributes0, 0x4000);
  WriteAt<UINT64>(Set.DropRom->Record, host::kAttributes1, 0x4000);

  Set.Quirk = NewDevice("x-8086:24FB", TRUE);
  Set.Quirk->Note = "an Intel device whose host flag the board clears";
  SetIdentity(Set.Quirk, 0x64, 0, 0, 0x8086, 0x24FB, 2, 0x80, host::KindDevice);

  // PciRoot(0x2)/Pci(0x7,0x2) with three functions behind it: the first two
  // are board slots, the third is not.
  Set.Root2 = NewRootBridge("x-root2", 0xE2, TRUE);
  Set.Root2->Note = "a second root bridge (QEMU's q35 has one), bus-map entry 2";
  const UINT8 BridgeNodes[][2] = {{7, 2}};
  WriteAt<VOID *>(Set.Root2->Record, host::kDevicePath, SyntheticPath(2, BridgeNodes, 0));
  HostDevice *Bridge = NewDevice("x-40:07.2", TRUE);
  Bridge->Note = "a root port below x-root2, the bridge of board slots 3 and 4";
  SetIdentity(Bridge, 0x40, 7, 2, 0x1D00, 0x0002, 6, 4, host::KindBridge);
  WriteAt<VOID *>(Bridge->Record, host::kDevicePath, SyntheticPath(2, BridgeNodes, 1));
  AddChild(Set.Root2, Bridge);
  for (UINT8 Fn = 0; Fn < 3; ++Fn) {
    CHAR8 Tag[24];
    Format(Tag, sizeof(Tag), "x-41:00.%d", Fn);
    HostDevice *Device = NewDevice(Tag, TRUE);
    Device->Note = "a network function behind x-40:07.2";
    SetIdentity(Device, 0x41, 0, Fn, 0x1D00, 0x0010, 2, 0, host::KindDevice);
    const UINT8 Nodes[][2] = {{7, 2}, {0, Fn}};
    WriteAt<VOID *>(Device->Record, host::kDevicePath, SyntheticPath(2, Nodes, 2));
    AddChild(Bridge, Device);
  }

  Set.Root5 = NewRootBridge("x-root5", 0xE5, TRUE);
  Set.Root5->Note = "a root bridge the bus map does not know";
  return Set;
}

// ---- Calls ---------------------------------------------------------------------------------
ReportEntry *EntryFor(HostDevice *Device, INT32 Step, const CHAR8 *Function) {
  for (UINTN Index = 0; Index < Device->EntryCount; ++Index) {
    ReportEntry &Entry = Device->Entries[Index];
    if (Entry.Step == Step && Entry.Function == Function) {
      return &Entry;
    }
  }
  if (Device->EntryCount == EntryCapacity) {
    return nullptr;
  }
  ReportEntry *Entry = &Device->Entries[Device->EntryCount++];
  Entry->Step = Step;
  Entry->Function = Function;
  Entry->Status = EFI_SUCCESS;
  Entry->Outcome[0] = 0;
  Entry->ItemCount = 0;
  return Entry;
}

VOID AddItem(ReportEntry *Entry, BOOLEAN Change, const CHAR8 *Format, ...) {
  if (Entry == nullptr) {
    return;
  }
  if (Entry->ItemCount == ItemCapacity) {
    Fail("the report holds no more than %d items per call", ItemCapacity);
    return;
  }
  ReportItem &Item = Entry->Items[Entry->ItemCount++];
  Item.Change = Change;
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Item.Text, sizeof(Item.Text), Format, Marker);
  VA_END(Marker);
}

// The sink of the stand-ins' lines during a call.
VOID CollectCall(VOID *Entry, const CHAR8 *Text) {
  AddItem(static_cast<ReportEntry *>(Entry), FALSE, "%a", Text);
}

VOID Snapshot() {
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    HostDevice *Device = mDevices[Index];
    for (UINTN Region = 0; Region < Device->RegionCount; ++Region) {
      CopyBytes(Device->Regions[Region].Before, Device->Regions[Region].Base,
                Device->Regions[Region].Size);
    }
  }
}

UINT64 FieldValue(const UINT8 *Base, const Field &Entry) {
  UINT64 Value = 0;
  CopyBytes(&Value, Base + Entry.Offset, Entry.Width);
  return Value;
}

// A new option-ROM image in a record: it must be a driver block of RomSize
// bytes that the host now owns, holding the stored ROM with the device's IDs.
VOID CheckNewRom(HostDevice *Device, CHAR8 *Note, UINTN NoteSize) {
  const UINT8 *Image = ReadAt<UINT8 *>(Device->Record, host::kRomImage);
  const UINT64 Size = ReadAt<UINT64>(Device->Record, host::kRomSize);
  const DriverBlock *Block = FindDriverBlock(Image);
  if (Block == nullptr || Block->FreedAt != 0) {
    Fail("%a: RomImage is not a block the driver holds", Device->Tag);
    return;
  }
  HandBlockToHost(Image);
  if (Block->Size != Size || Size != StoredOptionRomSize()) {
    Fail("%a: the ROM block is 0x%lx bytes, RomSize 0x%lx, the stored ROM 0x%lx", Device->Tag,
         Block->Size, Size, StoredOptionRomSize());
    return;
  }
  const UINT16 Pcir = ReadAt<UINT16>(StoredOptionRom(), 0x18);
  Append(Note, NoteSize, "; the ROM names %04X:%04X", ReadAt<UINT16>(Image, Pcir + 4),
         ReadAt<UINT16>(Image, Pcir + 6));
  for (UINTN Index = 0; Index < Size; ++Index) {
    const BOOLEAN IdByte = Index >= Pcir + 4u && Index < Pcir + 8u;
    if (!IdByte && Image[Index] != StoredOptionRom()[Index]) {
      Fail("%a: the ROM differs from the stored one at 0x%lx", Device->Tag, Index);
      return;
    }
  }
  Append(Note, NoteSize, ", otherwise as stored in the volume");
  Device->RomAsStored = TRUE;
}

// Reports every change since the snapshot, as lines and in the report entries.
VOID ReportChanges(INT32 Step, HostDevice *Called, const CHAR8 *Function) {
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    HostDevice *Device = mDevices[Index];
    for (UINTN R = 0; R < Device->RegionCount; ++R) {
      const Region &Watched = Device->Regions[R];
      if (SameBytes(Watched.Before, Watched.Base, Watched.Size)) {
        continue;
      }
      ReportEntry *Entry = EntryFor(Device, Step, Device == Called ? Function : nullptr);
      for (UINTN F = 0; F < Watched.FieldCount; ++F) {
        const Field &Changed = Watched.Fields[F];
        const UINT64 Old = FieldValue(Watched.Before, Changed);
        const UINT64 New = FieldValue(Watched.Base, Changed);
        if (Old == New) {
          continue;
        }
        CHAR8 Note[160];
        if (Changed.Offset == host::kRomImage && Watched.Base == Device->Record) {
          Format(Note, sizeof(Note), "RomImage %a", New == 0 ? "removed" : "replaced");
          if (New != 0) {
            CheckNewRom(Device, Note, sizeof(Note));
          }
        } else {
          Format(Note, sizeof(Note), "%a 0x%lx -> 0x%lx", Changed.Name, Old, New);
        }
        Say("%a step %d: %a", Device->Tag, Step, Note);
        AddItem(Entry, TRUE, "%a", Note);
        CopyBytes(Watched.Before + Changed.Offset, Watched.Base + Changed.Offset, Changed.Width);
      }
      for (UINTN Byte = 0; Byte < Watched.Size; ++Byte) {
        if (Watched.Before[Byte] != Watched.Base[Byte]) {
          Fail("%a step %d: the driver wrote the %a of %a at offset 0x%lx, outside its fields",
               Context(), Step, Watched.Name, Device->Tag, Byte);
          break;
        }
      }
    }
  }
}

// One call of the host: the block names the step and the record.
EFI_STATUS HostCall(UINTN Slot, INT32 Step, HostDevice *Device, UINT8 *Marked = nullptr) {
  ZeroBytes(mBlock, host::kBlockSize);
  WriteAt<UINT64>(mBlock, host::kBlockSignature, host::kPciInitSignature);
  WriteAt<INT32>(mBlock, host::kBlockStep, Step);
  WriteAt<VOID *>(mBlock, host::kBlockRecord, Device->Record);
  WriteAt<VOID *>(mBlock, host::kBlockDescriptor, Device->Descriptor);
  WriteAt<UINT8 *>(mBlock, host::kBlockMarked, Marked);
  CopyBytes(mBlockBefore, mBlock, host::kBlockSize);
  UINTN FunctionNumber = Slot;  // the host passes the slot it calls
  SetContext("%a step %d", Device->Tag, Step);
  Snapshot();
  ReportEntry *Entry = EntryFor(Device, Step, InitFunctionNames[Slot]);
  CollectHappenings(CollectCall, Entry);
  const EFI_STATUS Status = mFunctions[Slot](mProtocol, &FunctionNumber, mBlock);
  CollectHappenings(nullptr, nullptr);
  Say("%a step %d %a: %a", Device->Tag, Step, InitFunctionNames[Slot], StatusName(Status));
  if (Entry != nullptr) {
    Entry->Status = Status;
  }
  ReportChanges(Step, Device, InitFunctionNames[Slot]);
  if (!SameBytes(mBlockBefore, mBlock, host::kBlockSize) || FunctionNumber != Slot) {
    Fail("%a step %d: the driver wrote the host's parameter block", Device->Tag, Step);
  }
  return Status;
}

// The dispatcher's checks of a malformed call, each changing nothing.
VOID MalformedCalls(HostDevice *Device) {
  struct Case {
    const CHAR8 *What;
    UINTN FunctionNumber;
    UINT64 Signature;
    INT32 Step;
    BOOLEAN NoRecord;
  };
  constexpr Case Cases[] = {
      {"FunctionNumber 1", 1, host::kPciInitSignature, 1, FALSE},
      {"wrong signature", 0, 0x5449494E49435024ULL, 1, FALSE},
      {"step 17", 0, host::kPciInitSignature, 17, FALSE},
      {"step -1", 0, host::kPciInitSignature, -1, FALSE},
      {"step 5 (no hooks)", 0, host::kPciInitSignature, 5, FALSE},
      {"no device record", 0, host::kPciInitSignature, 1, TRUE},
  };
  for (const Case &Call : Cases) {
    ZeroBytes(mBlock, host::kBlockSize);
    WriteAt<UINT64>(mBlock, host::kBlockSignature, Call.Signature);
    WriteAt<INT32>(mBlock, host::kBlockStep, Call.Step);
    WriteAt<VOID *>(mBlock, host::kBlockRecord, Call.NoRecord ? nullptr : Device->Record);
    UINTN FunctionNumber = Call.FunctionNumber;
    SetContext("malformed call, %a", Call.What);
    Snapshot();
    const EFI_STATUS Status = mFunctions[SlotDispatch](mProtocol, &FunctionNumber, mBlock);
    Say("malformed call, %a: %a %a", Call.What, InitFunctionNames[SlotDispatch], StatusName(Status));
    ReportChanges(Call.Step, nullptr, nullptr);
  }
}

// Every record below Root is visited by the scan.
UINTN MarkScanned(HostDevice *Root) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    HostDevice *Device = mDevices[Index];
    HostDevice *Up = Device->Parent;
    while (Up != nullptr && Up != Root) {
      Up = Up->Parent;
    }
    if (Up == Root) {
      Device->ScannedBy = Root;
      ++Count;
    }
  }
  return Count;
}

VOID Scan(HostDevice *Root) {
  UINT8 *Marked = static_cast<UINT8 *>(HarnessAllocate(1));
  const UINTN Below = MarkScanned(Root);
  TakeScanNotifyCount();
  const UINTN Taken = DriverAllocations(), Given = DriverFrees();
  HostCall(SlotSubtreeScan, 9, Root, Marked);
  SetContext("%a step 9", Root->Tag);
  const UINTN Notified = TakeScanNotifyCount();
  Happened("ScanNotify called %ld times, %ld records below the root bridge", Notified, Below);
  Happened("pool: %ld blocks taken, %ld given back", DriverAllocations() - Taken, DriverFrees() - Given);
  Say("%a step 9: DeviceMarked %d", Root->Tag, *Marked);
  Root->Marked = *Marked;
  ReportEntry *Entry = EntryFor(Root, 9, InitFunctionNames[SlotSubtreeScan]);
  AddItem(Entry, FALSE, "ScanNotify, %ld times for the %ld records below the root bridge",
          Notified, Below);
  AddItem(Entry, FALSE, "pool: %ld blocks taken, %ld given back", DriverAllocations() - Taken,
          DriverFrees() - Given);
  if (*Marked != 0) {
    AddItem(Entry, TRUE, "DeviceMarked 0x0 -> 0x%x", *Marked);
  }
}

BOOLEAN IsRoot(const HostDevice *Device) { return Device->Kind == host::KindRootBridge; }

// ---- The report -------------------------------------------------------------------------------
UINT32 PciLocationOf(const HostDevice *Device) {
  return (static_cast<UINT32>(Device->Bus) << 20) | ((Device->Device & 0x1Fu) << 15) |
         ((Device->Function & 7u) << 12);
}

struct ClassName {
  UINT8 Base;
  INT16 Sub;  // -1: any
  const CHAR8 *Name;
};
constexpr ClassName ClassNames[] = {
    {0x06, 0x00, "host bridge"},       {0x06, 0x01, "ISA bridge"},
    {0x06, 0x04, "PCI-to-PCI bridge"}, {0x06, -1, "bridge"},
    {0x03, -1, "display controller"},  {0x02, -1, "network controller"},
    {0x01, 0x06, "SATA controller"},   {0x01, 0x08, "NVM controller"},
    {0x01, -1, "storage controller"},  {0x04, 0x01, "audio device"},
    {0x04, -1, "multimedia device"},   {0x0C, 0x05, "SMBus controller"},
    {0x0C, -1, "serial bus controller"}, {0x00, -1, "unclassified device"},
};

const CHAR8 *ClassNameOf(const HostDevice *Device) {
  if (IsRoot(Device)) {
    return "root bridge";
  }
  for (const ClassName &Entry : ClassNames) {
    if (Entry.Base == Device->BaseClass && (Entry.Sub < 0 || Entry.Sub == Device->SubClass)) {
      return Entry.Name;
    }
  }
  return "device";
}

CHAR8 LowerCase(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<CHAR8>(Character - 'A' + 'a') : Character;
}

BOOLEAN SameTextIgnoringCase(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && LowerCase(*A) == LowerCase(*B); ++A, ++B) {
  }
  return *A == *B;
}

// The board slot (1 to 12) whose text the record's device path reads as, or 0.
UINTN BoardSlotOf(const HostDevice *Device) {
  CHAR8 Path[160];
  RenderPath(ReadAt<EFI_DEVICE_PATH_PROTOCOL *>(Device->Record, host::kDevicePath), Path,
             sizeof(Path));
  for (UINTN Slot = 0; Slot < sizeof(BoardSlotTexts) / sizeof(BoardSlotTexts[0]); ++Slot) {
    if (SameTextIgnoringCase(Path, BoardSlotTexts[Slot])) {
      return Slot + 1;
    }
  }
  return 0;
}

// The display device PCD 1610 names (its location with bit 0 cleared), or NULL.
const HostDevice *ChosenDisplay() {
  UINT64 Chosen = 0;
  ReadPcd(nullptr, PcdDisplayLocation, &Chosen);
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    if (IsDisplay(mDevices[Index]) && PciLocationOf(mDevices[Index]) == (Chosen & ~1ULL)) {
      return mDevices[Index];
    }
  }
  return nullptr;
}

BOOLEAN AssociateOf(const HostDevice *Display, const HostDevice *Device) {
  if (Display == nullptr) {
    return FALSE;
  }
  const UINT64 Count = ReadAt<UINT64>(Display->Record, host::kAssociatedCount);
  VOID *const *Records = ReadAt<VOID **>(Display->Record, host::kAssociatedRecords);
  for (UINT64 Index = 0; Index < Count && Records != nullptr; ++Index) {
    if (Records[Index] == Device->Record) {
      return TRUE;
    }
  }
  return FALSE;
}

// What the step-9 rules look at in a record, for the reader of the report.
VOID ScanFacts(const HostDevice *Device, CHAR8 *Text, UINTN Size) {
  Text[0] = 0;
  const HostDevice *Chosen = ChosenDisplay();
  const auto Fact = [&](const CHAR8 *What) { Append(Text, Size, "%a%a", Text[0] != 0 ? "; " : "", What); };
  if (Device->Bus == 0) {
    Fact("on bus 0");
  }
  if (Device->BaseClass == 6) {
    Fact("a bridge");
  }
  if ((ReadAt<UINT64>(Device->Record, host::kAttributes1) & 0x2000) != 0) {
    Fact("embedded");
  }
  if (IsDisplay(Device)) {
    Fact(Device == Chosen ? "the chosen display device" : "a display device, not the chosen one");
  }
  if (AssociateOf(Chosen, Device)) {
    Fact("an associate of the chosen display device");
  }
  const UINTN Slot = BoardSlotOf(Device);
  if (Slot != 0) {
    CHAR8 InSlot[24];
    Format(InSlot, sizeof(InSlot), "board slot %ld", Slot);
    Fact(InSlot);
  } else {
    Fact("in no board slot");
  }
}

const ReportEntry *FindEntry(const HostDevice *Device, INT32 Step) {
  for (UINTN Index = 0; Index < Device->EntryCount; ++Index) {
    if (Device->Entries[Index].Step == Step && Device->Entries[Index].Function != nullptr) {
      return &Device->Entries[Index];
    }
  }
  return nullptr;
}

// Visit (record, entry) for every record the host called at Step.
template <typename Visit> VOID ForEachCall(INT32 Step, Visit Seen) {
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    if (const ReportEntry *Entry = FindEntry(mDevices[Index], Step)) {
      Seen(mDevices[Index], *Entry);
    }
  }
}

BOOLEAN StartsWith(const CHAR8 *Text, const CHAR8 *Prefix) {
  for (; *Prefix != 0; ++Text, ++Prefix) {
    if (*Text != *Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

// One line per change of a byte field from one value to another, naming the
// records it happened to: "SlotMark 0x0 -> 0x1: 00:02.0, 04:00.0".
template <typename Reader>
VOID FieldChanges(const CHAR8 *&Label, const CHAR8 *Name, Reader Read) {
  BOOLEAN Done[DeviceCapacity] = {};
  for (UINTN First = 0; First < mDeviceCount; ++First) {
    UINT8 Old = 0;
    UINT8 New = 0;
    if (Done[First] || !Read(mDevices[First], &Old, &New) || Old == New) {
      continue;
    }
    CHAR8 Tags[200] = "";
    for (UINTN Index = First; Index < mDeviceCount; ++Index) {
      UINT8 OtherOld = 0;
      UINT8 OtherNew = 0;
      if (!Done[Index] && Read(mDevices[Index], &OtherOld, &OtherNew) && OtherOld == Old &&
          OtherNew == New) {
        Done[Index] = TRUE;
        Append(Tags, sizeof(Tags), "%a%a", Tags[0] != 0 ? ", " : "", mDevices[Index]->Tag);
      }
    }
    ReportLabelled(Label, "%a 0x%x -> 0x%x: %a", Name, Old, New, Tags);
    Label = nullptr;
  }
}

BOOLEAN RecordByte(const HostDevice *Device, UINTN Offset, UINT8 *Old, UINT8 *New) {
  *Old = Device->Original[Offset];
  *New = Device->Record[Offset];
  return TRUE;
}

VOID SummariseDisplayChoice() {
  const CHAR8 *Label = "display choice";
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    const HostDevice *Device = mDevices[Index];
    const ReportEntry *Entry = FindEntry(Device, 1);
    CHAR8 Calls[200] = "";
    for (UINTN Item = 0; Entry != nullptr && Item < Entry->ItemCount; ++Item) {
      const CHAR8 *Text = Entry->Items[Item].Text;
      if (StartsWith(Text, "DisplaySelect SelectBus(") || StartsWith(Text, "pcd Set32(1610,")) {
        Append(Calls, sizeof(Calls), "%a%a", Calls[0] != 0 ? ", " : "", Text);
      }
    }
    if (Calls[0] != 0) {
      ReportLabelled(Label, "%a (PlatformFlags bit 0 %a): %a", Device->Tag,
                     (ReadAt<UINT8 *>(Device->Record, host::kPlatformInfo)[host::kPlatformFlags] & 1) != 0
                         ? "set"
                         : "clear",
                     Calls);
      Label = nullptr;
    }
  }
  UINT64 Chosen = 0;
  ReadPcd(nullptr, PcdDisplayLocation, &Chosen);
  const HostDevice *Display = ChosenDisplay();
  ReportLabelled(Label, "PCD 1610 = 0x%lx at the end: %a", Chosen,
                 Display != nullptr ? Display->Tag : "no display device of the host's");
}

VOID SummariseOptionRoms() {
  const CHAR8 *Label = "option ROMs";
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    const HostDevice *Device = mDevices[Index];
    const UINT8 *Image = ReadAt<UINT8 *>(Device->Record, host::kRomImage);
    const UINT64 Size = ReadAt<UINT64>(Device->Record, host::kRomSize);
    if (Image == ReadAt<UINT8 *>(Device->Original, host::kRomImage) &&
        Size == ReadAt<UINT64>(Device->Original, host::kRomSize)) {
      continue;
    }
    CHAR8 Text[240];
    if (Image == nullptr) {
      Format(Text, sizeof(Text), "%a: RomImage removed, RomSize 0x%lx -> 0x%lx", Device->Tag,
             ReadAt<UINT64>(Device->Original, host::kRomSize), Size);
    } else if (Device->RomAsStored) {
      const UINT16 Pcir = ReadAt<UINT16>(Image, 0x18);
      Format(Text, sizeof(Text), "%a: the 0x%lx-byte ROM of the option-ROM volume, naming %04X:%04X",
             Device->Tag, Size, ReadAt<UINT16>(Image, Pcir + 4), ReadAt<UINT16>(Image, Pcir + 6));
    } else {
      Format(Text, sizeof(Text), "%a: a ROM of 0x%lx bytes that is not the stored one", Device->Tag,
             Size);
    }
    constexpr Field Attributes[] = {{host::kAttributes0, 8, "Attributes0"},
                                    {host::kAttributes1, 8, "Attributes1"}};
    for (const Field &Mask : Attributes) {
      const UINT64 Old = FieldValue(Device->Original, Mask);
      const UINT64 New = FieldValue(Device->Record, Mask);
      if (Old != New) {
        Append(Text, sizeof(Text), "; %a 0x%lx -> 0x%lx", Mask.Name, Old, New);
      }
    }
    ReportLabelled(Label, "%a", Text);
    Label = nullptr;
  }
  if (Label != nullptr) {
    ReportLabelled(Label, "none changed");
  }
}

VOID SummariseBusRanges() {
  const CHAR8 *Label = "bus ranges";
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    const HostDevice *Root = mDevices[Index];
    if (!IsRoot(Root)) {
      continue;
    }
    const UINT8 Absent = Root->Record[host::kRootBridgeAbsent];
    const ReportEntry *Range = FindEntry(Root, 14);
    CHAR8 Text[200];
    Format(Text, sizeof(Text), "%a: %a", Root->Tag,
           Absent == 0 ? "present" : Absent == 1 ? "absent" : "presence not reported");
    if (Range != nullptr && Range->Status == EFI_SUCCESS) {
      Append(Text, sizeof(Text), ", buses 0x%lx-0x%lx (AddrLen 0x%lx)",
             ReadAt<UINT64>(Root->Descriptor, host::kDescriptorMin),
             ReadAt<UINT64>(Root->Descriptor, host::kDescriptorMax),
             ReadAt<UINT64>(Root->Descriptor, host::kDescriptorLen));
    } else if (Range != nullptr) {
      Append(Text, sizeof(Text), "; step 14 %a, the descriptor %a", StatusName(Range->Status),
             SameBytes(Root->Descriptor, Root->OriginalDescriptor, host::DescriptorSize)
                 ? "untouched"
                 : "changed");
    }
    ReportLabelled(Label, "%a", Text);
    Label = nullptr;
  }
}

VOID SummariseStep2() {
  CHAR8 Accepted[200] = "";
  UINTN Refused = 0;
  UINTN Other = 0;
  ForEachCall(2, [&](const HostDevice *Device, const ReportEntry &Entry) {
    if (Entry.Status == EFI_SUCCESS) {
      Append(Accepted, sizeof(Accepted), "%a%a", Accepted[0] != 0 ? ", " : "", Device->Tag);
    } else if (Entry.Status == EFI_UNSUPPORTED) {
      ++Refused;
    } else {
      ++Other;
    }
  });
  ReportLabelled("fixed device", "FixedDeviceStep2Init EFI_SUCCESS for %a; EFI_UNSUPPORTED for "
                 "the other %ld%a",
                 Accepted[0] != 0 ? Accepted : "no record", Refused,
                 Other != 0 ? ", other answers for some" : "");
}

// Step 1 answers EFI_SUCCESS for a device whenever the platform's device
// notification was reached; say so once rather than leave the reader to wonder.
VOID SummariseStep1() {
  UINTN Calls = 0;
  UINTN Succeeded = 0;
  UINTN Notified = 0;
  ForEachCall(1, [&](const HostDevice *, const ReportEntry &Entry) {
    ++Calls;
    Succeeded += Entry.Status == EFI_SUCCESS ? 1 : 0;
    UINTN Notes = 0;
    for (UINTN Item = 0; Item < Entry.ItemCount; ++Item) {
      Notes += TextEquals(Entry.Items[Item].Text, "DeviceNotify Notify") ? 1 : 0;
    }
    Notified += Notes == 1 ? 1 : 0;
  });
  ReportLabelled("step 1", "DeviceHookDispatch EFI_SUCCESS for %ld of %ld records; %ld of the calls "
                 "notified the platform once (DeviceNotify Notify)",
                 Succeeded, Calls, Notified);
}

VOID PrintSummary() {
  ReportLine("");
  ReportLine("What the driver changed in the host's records");
  SummariseStep1();
  SummariseDisplayChoice();
  const CHAR8 *Label = "display flag";
  FieldChanges(Label, "DisplayPolicyFlag", [](const HostDevice *Device, UINT8 *Old, UINT8 *New) {
    return RecordByte(Device, host::kDisplayPolicyFlag, Old, New);
  });
  Label = "slot marks";
  FieldChanges(Label, "SlotMark", [](const HostDevice *Device, UINT8 *Old, UINT8 *New) {
    return RecordByte(Device, host::kSlotMark, Old, New);
  });
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    if (IsRoot(mDevices[Index]) && FindEntry(mDevices[Index], 9) != nullptr) {
      ReportLabelled(Label, "DeviceMarked %d after the scan below %a", mDevices[Index]->Marked,
                     mDevices[Index]->Tag);
      Label = nullptr;
    }
  }
  SummariseOptionRoms();
  SummariseBusRanges();
  SummariseStep2();
  Label = "host flag";
  FieldChanges(Label, "ExtensionFlag", [](const HostDevice *Device, UINT8 *Old, UINT8 *New) {
    *Old = Device->OriginalExtensionFlag;
    *New = ReadAt<UINT8 *>(Device->Record, host::kDeviceExtension)[host::kExtensionFlag];
    return TRUE;
  });
}

VOID PrintDevices() {
  ReportLine("");
  ReportLine("Device by device: what the driver answered the host at each step");
  ReportLine("  EFI_UNSUPPORTED means nothing to do for the device at that step. \"called\": a call the");
  ReportLine("  driver made during the host's call; \"changed\": a field of the host's records it wrote.");
  ReportLine("  Step 9 leaves a record unmarked when it sits in a board slot, is the chosen display");
  ReportLine("  device or one of its associates, or, unless it is a display device, lies on bus 0, is a");
  ReportLine("  bridge or is embedded; it marks every other record below the root bridge.");
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    const HostDevice *Device = mDevices[Index];
    CHAR8 Path[160];
    RenderPath(ReadAt<EFI_DEVICE_PATH_PROTOCOL *>(Device->Record, host::kDevicePath), Path,
               sizeof(Path));
    ReportLine("");
    if (IsRoot(Device)) {
      ReportLine("  %-20a root bridge  %a", Device->Tag, Path);
    } else {
      ReportLine("  %-20a %04X:%04X  %a %02X/%02X  %a", Device->Tag, Device->VendorId,
                 Device->DeviceId, ClassNameOf(Device), Device->BaseClass, Device->SubClass, Path);
    }
    if (Device->Synthetic) {
      ReportLine("  %-20a synthetic: %a", "", Device->Note != nullptr ? Device->Note : "");
    }
    for (UINTN E = 0; E < Device->EntryCount; ++E) {
      const ReportEntry &Entry = Device->Entries[E];
      CHAR8 Caller[40];
      if (Entry.Function != nullptr) {
        Format(Caller, sizeof(Caller), "%a", Entry.Function);
      } else {
        Format(Caller, sizeof(Caller), "the scan below %a",
               Device->ScannedBy != nullptr ? Device->ScannedBy->Tag : "a root bridge");
      }
      const CHAR8 *Outcome = Entry.Function != nullptr ? StatusName(Entry.Status) : Entry.Outcome;
      const BOOLEAN Inline = Entry.Function != nullptr && Entry.ItemCount == 1;
      ReportLine("    step %-3d %-30a %-16a %a%a", Entry.Step, Caller, Outcome,
                 Inline ? (Entry.Items[0].Change ? "changed " : "called ") : "",
                 Inline ? Entry.Items[0].Text : "");
      for (UINTN Item = Inline ? 1 : 0; Item < Entry.ItemCount; ++Item) {
        ReportLine("             %-8a%a", Entry.Items[Item].Change ? "changed" : "called",
                   Entry.Items[Item].Text);
      }
    }
  }
}
}  // namespace

VOID RunHostBus(VOID *Protocol) {
  mProtocol = Protocol;
  CopyBytes(mFunctions, static_cast<UINT8 *>(Protocol) + 16, sizeof(mFunctions));
  mBlock = static_cast<UINT8 *>(HarnessAllocate(host::kBlockSize));

  HostDevice *Root = AddRealDevices();
  const UINTN RealEnd = mDeviceCount;
  const SyntheticSet Synthetic = AddSyntheticDevices();

  Say("host records: %ld from the VM's PCI devices, %ld synthetic", RealEnd,
      mDeviceCount - RealEnd);
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    HostDevice *Device = mDevices[Index];
    Device->Original = static_cast<UINT8 *>(HarnessAllocate(host::kRecordSize));
    CopyBytes(Device->Original, Device->Record, host::kRecordSize);
    Device->OriginalExtensionFlag =
        ReadAt<UINT8 *>(Device->Record, host::kDeviceExtension)[host::kExtensionFlag];
    if (Device->Descriptor != nullptr) {
      CopyBytes(Device->OriginalDescriptor, Device->Descriptor, host::DescriptorSize);
    }
  }
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    const HostDevice *Device = mDevices[Index];
    CHAR8 Path[160];
    RenderPath(ReadAt<EFI_DEVICE_PATH_PROTOCOL *>(Device->Record, host::kDevicePath), Path,
               sizeof(Path));
    Say("record %a: %04X:%04X class %02X/%02X kind %d parent %a attributes 0x%lx/0x%lx %a",
        Device->Tag, Device->VendorId, Device->DeviceId, Device->BaseClass, Device->SubClass,
        Device->Kind, Device->Parent != nullptr ? Device->Parent->Tag : "-",
        ReadAt<UINT64>(Device->Record, host::kAttributes0),
        ReadAt<UINT64>(Device->Record, host::kAttributes1), Path);
  }

  // The dispatcher's answers to calls it must refuse.
  MalformedCalls(mDevices[1]);

  // Steps 13 and 14: root-bridge presence, then its bus range.
  HostDevice *const Roots[] = {Root, Synthetic.Root2, Synthetic.Root5};
  for (HostDevice *Bridge : Roots) {
    HostCall(SlotBusRangeService, 13, Bridge);
    HostCall(SlotBusRangeService, 14, Bridge);
    Say("%a: bus range 0x%lx-0x%lx, length 0x%lx", Bridge->Tag,
        ReadAt<UINT64>(Bridge->Descriptor, host::kDescriptorMin),
        ReadAt<UINT64>(Bridge->Descriptor, host::kDescriptorMax),
        ReadAt<UINT64>(Bridge->Descriptor, host::kDescriptorLen));
  }

  // Step 1 for every device, step 2 through the fixed-device function.
  for (UINTN Index = 0; Index < RealEnd; ++Index) {
    if (!IsRoot(mDevices[Index])) {
      HostCall(SlotDispatch, 1, mDevices[Index]);
    }
  }
  HostCall(SlotDispatch, 1, Synthetic.Quirk);
  for (UINTN Index = 0; Index < RealEnd; ++Index) {
    if (!IsRoot(mDevices[Index])) {
      HostCall(SlotFixedDevice, 2, mDevices[Index]);
    }
  }

  // Step 8: option ROMs.
  for (UINTN Index = 0; Index < RealEnd; ++Index) {
    if (!IsRoot(mDevices[Index])) {
      HostCall(SlotDispatch, 8, mDevices[Index]);
    }
  }
  HostCall(SlotDispatch, 8, Synthetic.Nic);
  const UINTN ReadsBefore = VolumeReads();
  HostCall(SlotDispatch, 8, Synthetic.NicNotReady);
  Say("%a step 8: %ld volume reads", Synthetic.NicNotReady->Tag, VolumeReads() - ReadsBefore);
  HostCall(SlotDispatch, 8, Synthetic.DropRom);

  // Step 9: marks outside the board slots, after the display choice of step 1.
  Scan(Root);
  Scan(Synthetic.Root2);
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    HostDevice *Device = mDevices[Index];
    if (Device->ScannedBy != nullptr) {
      const UINT8 Mark = Device->Record[host::kSlotMark];
      Say("%a after step 9: %a", Device->Tag, Mark != 0 ? "marked" : "not marked");
      if (ReportEntry *Entry = EntryFor(Device, 9, nullptr)) {
        CHAR8 Facts[120];
        ScanFacts(Device, Facts, sizeof(Facts));
        Format(Entry->Outcome, sizeof(Entry->Outcome), "%a (%a)", Mark != 0 ? "marked" : "not marked",
               Facts);
      }
    }
  }
  UINT64 Display = 0;
  ReadPcd(nullptr, PcdDisplayLocation, &Display);
  Say("display choice: PCD 1610 = 0x%lx, written %ld times", Display,
      PcdWrites(nullptr, PcdDisplayLocation));
  SetContext("after the host");
}

VOID PrintHostReport() {
  PrintSummary();
  PrintDevices();
}

// ---- The board run's outcome ------------------------------------------------------------
const CHAR8 *const OutcomeValueNames[OutcomeValueCount] = {
    "RomSize",       "RomImage set",  "ROM as stored", "Attributes0",      "Attributes1",
    "RootBridgeAbsent", "SlotMark",   "DisplayPolicyFlag", "ExtensionFlag", "AddrRangeMin",
    "AddrRangeMax",  "AddrLen",       "DeviceMarked",  "step-1 answer",    "step-2 answer",
    "step-8 answer", "step-9 answer", "step-13 answer", "step-14 answer"};

namespace {
// The order has to match OutcomeAnswer1 to OutcomeAnswer14 in the header, because HostOutcome adds
// the index here to OutcomeAnswer1: step 13 is at index 4, which lands on OutcomeAnswer13.
constexpr INT32 OutcomeSteps[] = {1, 2, 8, 9, 13, 14};

VOID RecordValues(const HostDevice *Device, const UINT8 *Record, UINT64 *Value) {
  Value[OutcomeRomSize] = ReadAt<UINT64>(Record, host::kRomSize);
  Value[OutcomeRom] = ReadAt<VOID *>(Record, host::kRomImage) != nullptr ? 1 : 0;
  Value[OutcomeAttributes0] = ReadAt<UINT64>(Record, host::kAttributes0);
  Value[OutcomeAttributes1] = ReadAt<UINT64>(Record, host::kAttributes1);
  Value[OutcomeRootBridgeAbsent] = Record[host::kRootBridgeAbsent];
  Value[OutcomeSlotMark] = Record[host::kSlotMark];
  Value[OutcomeDisplayPolicyFlag] = Record[host::kDisplayPolicyFlag];
  (VOID) Device;
}

BOOLEAN KeptBesidesSlot(const HostDevice *Device) {
  const HostDevice *Chosen = ChosenDisplay();
  if (AssociateOf(Chosen, Device)) {
    return TRUE;
  }
  if (IsDisplay(Device)) {
    return Device == Chosen;
  }
  return Device->Bus == 0 || Device->BaseClass == 6 ||
         (ReadAt<UINT64>(Device->Record, host::kAttributes1) & 0x2000) != 0;
}

HostDevice *DeviceOfRecord(const VOID *Record) {
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    if (mDevices[Index]->Record == Record) {
      return mDevices[Index];
    }
  }
  return nullptr;
}

// The scan's walk: every record below Parent after the records below it.
const HostDevice *NthVisit(const HostDevice *Parent, UINTN &Left) {
  for (UINTN Index = 0; Index < Parent->ChildCount; ++Index) {
    const HostDevice *Child = DeviceOfRecord(Parent->Children[Index]);
    if (Child == nullptr) {
      continue;
    }
    if (Child->Kind == host::KindBridge) {
      if (const HostDevice *Found = NthVisit(Child, Left)) {
        return Found;
      }
    }
    if (--Left == 0) {
      return Child;
    }
  }
  return nullptr;
}
}  // namespace

UINTN HostOutcome(RecordOutcome *Out, UINTN Capacity) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mDeviceCount && Count < Capacity; ++Index) {
    const HostDevice *Device = mDevices[Index];
    RecordOutcome &Entry = Out[Count++];
    ZeroBytes(&Entry, sizeof(Entry));
    Format(Entry.Tag, sizeof(Entry.Tag), "%a", Device->Tag);
    RecordValues(Device, Device->Record, Entry.Value);
    RecordValues(Device, Device->Original, Entry.Original);
    Entry.Value[OutcomeRomAsStored] = Device->RomAsStored ? 1 : 0;
    Entry.Value[OutcomeExtensionFlag] =
        ReadAt<UINT8 *>(Device->Record, host::kDeviceExtension)[host::kExtensionFlag];
    Entry.Original[OutcomeExtensionFlag] = Device->OriginalExtensionFlag;
    if (Device->Descriptor != nullptr) {
      Entry.Value[OutcomeRangeMin] = ReadAt<UINT64>(Device->Descriptor, host::kDescriptorMin);
      Entry.Value[OutcomeRangeMax] = ReadAt<UINT64>(Device->Descriptor, host::kDescriptorMax);
      Entry.Value[OutcomeRangeLen] = ReadAt<UINT64>(Device->Descriptor, host::kDescriptorLen);
    }
    Entry.Value[OutcomeDeviceMarked] = Device->Marked;
    for (UINTN Step = 0; Step < sizeof(OutcomeSteps) / sizeof(OutcomeSteps[0]); ++Step) {
      const ReportEntry *Call = FindEntry(Device, OutcomeSteps[Step]);
      Entry.Value[OutcomeAnswer1 + Step] = Call != nullptr ? Call->Status : OutcomeNoCall;
      Entry.Original[OutcomeAnswer1 + Step] = OutcomeNoCall;
    }
    Entry.BoardSlot = BoardSlotOf(Device);
    Entry.KeptBesidesSlot = KeptBesidesSlot(Device);
  }
  return Count;
}

const CHAR8 *ScanVisitTag(const CHAR8 *RootTag, UINTN Visit) {
  for (UINTN Index = 0; Index < mDeviceCount; ++Index) {
    if (IsRoot(mDevices[Index]) && TextEquals(mDevices[Index]->Tag, RootTag)) {
      UINTN Left = Visit;
      const HostDevice *Found = Visit != 0 ? NthVisit(mDevices[Index], Left) : nullptr;
      return Found != nullptr ? Found->Tag : nullptr;
    }
  }
  return nullptr;
}

VOID ForgetHostBus() {
  mDeviceCount = 0;
  mProtocol = nullptr;
  mBlock = nullptr;
}
