#include "host_records.h"

#include "vm/app/base/console.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"

List<HostDevice *> mDevices;

namespace {
constexpr Field RecordFields[] = {{host::kRomSize, 8, "RomSize"},
                                  {host::kRomImage, 8, "RomImage"},
                                  {host::kRootBridgeAbsent, 1, "RootBridgeAbsent"},
                                  {host::kAttributes0, 8, "Attributes0"},
                                  {host::kAttributes1, 8, "Attributes1"},
                                  {host::kSlotMark, 1, "SlotMark"},
                                  {host::kDisplayPolicyFlag, 1, "DisplayPolicyFlag"}};
constexpr Field RootInfoFields[] = {{host::kGroupId, 4, "GroupId"},
                                    {host::kRootBridgeTag, 1, "RootBridgeTag"}};
constexpr Field DescriptorFields[] = {{host::kDescriptorMin, 8, "AddrRangeMin"},
                                      {host::kDescriptorMax, 8, "AddrRangeMax"},
                                      {host::kDescriptorLen, 8, "AddrLen"}};
constexpr Field ExtensionFields[] = {{host::kExtensionFlag, 1, "ExtensionFlag"}};

VOID Watch(HostDevice *Device, const CHAR8 *Name, UINT8 *Base, UINTN Size, const Field *Fields,
           UINTN FieldCount) {
  if (Device->RegionCount == RegionCapacity) {
    AbortRun("too many regions for %a", Device->Tag);
  }
  Device->Regions[Device->RegionCount++] = {
      Name, Base, static_cast<UINT8 *>(HarnessAllocate(Size)), Size, Fields, FieldCount};
}

template <UINTN N>
VOID Watch(HostDevice *Device, const CHAR8 *Name, UINT8 *Base, UINTN Size,
           const Field (&Fields)[N]) {
  Watch(Device, Name, Base, Size, Fields, N);
}

struct ClassName {
  UINT8 Base;
  INT16 Sub;  // -1: any
  const CHAR8 *Name;
};
constexpr ClassName ClassNames[] = {
    {0x06, 0x00, "host bridge"},         {0x06, 0x01, "ISA bridge"},
    {0x06, 0x04, "PCI-to-PCI bridge"},   {0x06, -1, "bridge"},
    {0x03, -1, "display controller"},    {0x02, -1, "network controller"},
    {0x01, 0x00, "SCSI controller"},     {0x01, 0x06, "SATA controller"},
    {0x01, 0x08, "NVM controller"},      {0x01, -1, "storage controller"},
    {0x04, 0x01, "audio device"},        {0x04, -1, "multimedia device"},
    {0x0C, 0x03, "USB controller"},      {0x0C, 0x05, "SMBus controller"},
    {0x0C, -1, "serial bus controller"}, {0x00, -1, "unclassified device"},
};

CHAR8 LowerCase(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<CHAR8>(Character - 'A' + 'a')
                                              : Character;
}

BOOLEAN SameTextIgnoringCase(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && LowerCase(*A) == LowerCase(*B); ++A, ++B) {
  }
  return *A == *B;
}
}  // namespace

HostDevice *NewDevice(const CHAR8 *Tag, BOOLEAN Synthetic) {
  HostDevice *Device = static_cast<HostDevice *>(HarnessAllocate(sizeof(HostDevice)));
  Format(Device->Tag, sizeof(Device->Tag), "%a", Tag);
  Device->Synthetic = Synthetic;
  Device->Record = static_cast<UINT8 *>(HarnessAllocate(host::kRecordSize));
  UINT8 *ExtensionRecord = static_cast<UINT8 *>(HarnessAllocate(host::ExtensionSize));
  UINT8 *Platform = static_cast<UINT8 *>(HarnessAllocate(host::PlatformSize));
  UINT8 *Item = static_cast<UINT8 *>(HarnessAllocate(host::ItemSize));
  VOID **ItemList = static_cast<VOID **>(HarnessAllocate(sizeof(VOID *)));
  ExtensionRecord[host::kExtensionFlag] = 1;
  Item[host::kItemReady] = 1;
  ItemList[0] = Item;
  WriteAt<VOID *>(Device->Record, host::kDeviceExtension, ExtensionRecord);
  WriteAt<VOID *>(Device->Record, host::kPlatformInfo, Platform);
  WriteAt<UINT64>(Device->Record, host::kItemCount, 1);
  WriteAt<VOID **>(Device->Record, host::kItems, ItemList);
  Watch(Device, "record", Device->Record, host::kRecordSize, RecordFields);
  Watch(Device, "device extension", ExtensionRecord, host::ExtensionSize, ExtensionFields);
  Watch(Device, "platform information", Platform, host::PlatformSize, nullptr, 0);
  Watch(Device, "item", Item, host::ItemSize, nullptr, 0);
  mDevices.Add(Device);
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

VOID ResetDescriptor(HostDevice *Root) {
  UINT8 *Descriptor = Root->Descriptor;
  ZeroBytes(Descriptor, host::DescriptorSize);
  Descriptor[0] = 0x8A;  // QWORD address-space descriptor
  WriteAt<UINT16>(Descriptor, 1, 0x2B);
  Descriptor[3] = 2;        // bus numbers
  Descriptor[0x2E] = 0x79;  // end tag
}

HostDevice *NewRootBridge(const CHAR8 *Name, UINT8 Tag, BOOLEAN Synthetic) {
  HostDevice *Root = NewDevice(Name, Synthetic);
  SetIdentity(Root, 0, 0, 0, 0xFFFF, 0xFFFF, 6, 0, host::KindRootBridge);
  Root->Root = Root;
  Root->Record[host::kRootBridgeAbsent] = 0xFF;
  UINT8 *Info = static_cast<UINT8 *>(HarnessAllocate(host::RootInfoSize));
  Info[host::kRootBridgeTag] = Tag;
  WriteAt<VOID *>(Root->Record, host::kRootBridgeInfo, Info);
  Watch(Root, "root-bridge information", Info, host::RootInfoSize, RootInfoFields);
  Root->Descriptor = static_cast<UINT8 *>(HarnessAllocate(host::DescriptorSize));
  ResetDescriptor(Root);
  Watch(Root, "bus-range descriptor", Root->Descriptor, host::DescriptorSize, DescriptorFields);
  return Root;
}

VOID AddChild(HostDevice *Parent, HostDevice *Child) {
  Parent->Children.Add(Child->Record);
  Parent->ChildDevices.Add(Child);
  // The array may have moved as it grew.
  WriteAt<UINT64>(Parent->Record, host::kChildCount, Parent->Children.Count);
  WriteAt<VOID **>(Parent->Record, host::kChildren, Parent->Children.Items);
  WriteAt<VOID *>(Child->Record, host::kParent, Parent->Record);
  Child->Parent = Parent;
  Child->Root = Parent->Root;
}

VOID SetDevicePath(HostDevice *Device, const VOID *Path) {
  WriteAt<const VOID *>(Device->Record, host::kDevicePath, Path);
}

UINT8 *RootInfo(const HostDevice *Root) {
  return ReadAt<UINT8 *>(Root->Record, host::kRootBridgeInfo);
}
UINT8 *PlatformInfo(const HostDevice *Device) {
  return ReadAt<UINT8 *>(Device->Record, host::kPlatformInfo);
}
UINT8 *Extension(const HostDevice *Device) {
  return ReadAt<UINT8 *>(Device->Record, host::kDeviceExtension);
}

BOOLEAN IsRoot(const HostDevice *Device) { return Device->Kind == host::KindRootBridge; }

BOOLEAN IsDisplay(const HostDevice *Device) {
  return (Device->BaseClass == 3 && (Device->SubClass & 0x7F) == 0) ||
         (Device->BaseClass == 4 && Device->SubClass == 0);
}

UINT32 PciLocationOf(const HostDevice *Device) {
  return (static_cast<UINT32>(Device->Bus) << 20) | ((Device->Device & 0x1Fu) << 15) |
         ((Device->Function & 7u) << 12);
}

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

const EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(const HostDevice *Device) {
  return ReadAt<const EFI_DEVICE_PATH_PROTOCOL *>(Device->Record, host::kDevicePath);
}

VOID RenderPath(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR8 *Text, UINTN Size) {
  Text[0] = 0;
  if (Path == nullptr) {
    Append(Text, Size, "(no device path)");
    return;
  }
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  for (UINTN Count = 0; Count < 64; ++Count) {
    if (TextLength(Text) + 24 >= Size) {
      Append(Text, Size, "/...");  // more nodes than the text has room for
      return;
    }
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
  Append(Text, Size, "/(longer)");
}

UINTN BoardSlotOf(const HostDevice *Device) {
  CHAR8 Path[512];
  RenderPath(DevicePathOf(Device), Path, sizeof(Path));
  for (UINTN Slot = 0; Slot < sizeof(BoardSlotTexts) / sizeof(BoardSlotTexts[0]); ++Slot) {
    if (SameTextIgnoringCase(Path, BoardSlotTexts[Slot])) {
      return Slot + 1;
    }
  }
  return 0;
}

VOID DescribeLocation(UINT64 Location, CHAR8 *Text, UINTN Size) {
  Format(Text, Size, "%02x:%02x.%x", (Location >> 20) & 0xFF, (Location >> 15) & 0x1F,
         (Location >> 12) & 7);
}

VOID ForgetRecords() {
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    HostDevice *Device = mDevices[Index];
    for (UINTN Entry = 0; Entry < Device->Entries.Count; ++Entry) {
      HarnessFree(Device->Entries[Entry].Items.Items);
    }
    HarnessFree(Device->Entries.Items);
    HarnessFree(Device->Children.Items);
    HarnessFree(Device->ChildDevices.Items);
    // A display controller's list of its associated records (vm_topology).
    HarnessFree(ReadAt<VOID *>(Device->Record, host::kAssociatedRecords));
  }
  mDevices.Count = 0;
}

HostDevice *FindByTag(const CHAR8 *Tag) {
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    if (TextEquals(mDevices[Index]->Tag, Tag)) {
      return mDevices[Index];
    }
  }
  return nullptr;
}
