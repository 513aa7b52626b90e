// The host PCI bus driver's record of each PCI item it enumerates (root
// bridges, bridges, devices) and the records reached from it. The layout
// belongs to the host; the offsets are part of the interface and are used
// exactly as the host lays them out. Reserved spans are the host's.
#pragma once

#include "efi_types.h"
#include "protocol/device_path.h"
#include "protocol/pci_io.h"

// Platform description of a root bridge.
struct RootBridgeInfoRecord {
  UINT8 Reserved00[0x04];
  UINT32 GroupId;       // 0x04: written at step 13, compared at step 14
  UINT8 RootBridgeTag;  // 0x08: identifies the bridge; becomes its first bus at step 14
};
static_assert(offsetof(RootBridgeInfoRecord, GroupId) == 0x04);
static_assert(offsetof(RootBridgeInfoRecord, RootBridgeTag) == 0x08);

struct DeviceExtensionRecord {
  UINT8 Reserved00[0x88];
  UINT8 ExtensionFlag;  // 0x88
};
static_assert(offsetof(DeviceExtensionRecord, ExtensionFlag) == 0x88);

struct PlatformInfoRecord {
  UINT8 Reserved00[0x3B];
  UINT8 PlatformFlags;  // 0x3B: bit 0 steers the display choice
};
static_assert(offsetof(PlatformInfoRecord, PlatformFlags) == 0x3B);

struct ItemRecord {
  UINT8 Reserved00[0x14];
  UINT8 ItemReady;  // 0x14
};
static_assert(offsetof(ItemRecord, ItemReady) == 0x14);

// Values of RecordKind.
constexpr UINT32 RecordKindRootBridge = 1;
constexpr UINT32 RecordKindBridge = 2;
constexpr UINT32 RecordKindBridgeAlt = 3;

// Associated records are laid out like a device record for at least this many
// bytes.
constexpr UINTN AssociatedRecordCopySize = 968;

struct PciDeviceRecord {
  EFI_PCI_IO_PROTOCOL PciIo;  // 0x000; RomSize at 0x90 and RomImage at 0x98
  UINT8 Reserved0A0[0xB0 - 0xA0];
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // 0x0B0
  UINT8 Reserved0B8[0xC0 - 0xB8];
  PciDeviceRecord *Parent;  // 0x0C0
  UINT8 Reserved0C8[0xD0 - 0xC8];
  UINT32 RecordKind;  // 0x0D0
  UINT8 Reserved0D4[0xD9 - 0xD4];
  UINT8 Function;  // 0x0D9
  UINT8 Device;    // 0x0DA
  UINT8 Bus;       // 0x0DB
  UINT8 Reserved0DC[0xE8 - 0xDC];
  UINT16 VendorId;  // 0x0E8
  UINT16 DeviceId;  // 0x0EA
  UINT8 Reserved0EC[0xEE - 0xEC];
  UINT8 SubClass;   // 0x0EE
  UINT8 BaseClass;  // 0x0EF
  UINT8 Reserved0F0[0xF3 - 0xF0];
  UINT8 RootBridgeAbsent;  // 0x0F3
  UINT8 Reserved0F4[0x1D0 - 0xF4];
  RootBridgeInfoRecord *RootBridgeInfo;  // 0x1D0
  UINT8 Reserved1D8[0x2B8 - 0x1D8];
  UINT64 Attributes0;  // 0x2B8
  UINT64 Attributes1;  // 0x2C0
  UINT8 Reserved2C8[0x2D0 - 0x2C8];
  DeviceExtensionRecord *DeviceExtension;  // 0x2D0
  UINT8 Reserved2D8[0x2FC - 0x2D8];
  UINT8 SlotMark;  // 0x2FC
  UINT8 Reserved2FD[0x300 - 0x2FD];
  PlatformInfoRecord *PlatformInfo;  // 0x300
  UINT8 Reserved308[0x338 - 0x308];
  UINT64 AssociatedPresent;             // 0x338
  UINT64 AssociatedAux;                 // 0x340
  UINT64 AssociatedCount;               // 0x348
  PciDeviceRecord **AssociatedRecords;  // 0x350
  UINT8 Reserved358[0x395 - 0x358];
  UINT8 DisplayPolicyFlag;  // 0x395
  UINT8 Reserved396[0x3A8 - 0x396];
  UINT64 ItemCount;    // 0x3A8
  ItemRecord **Items;  // 0x3B0
  UINT8 Reserved3B8[0xA70 - 0x3B8];
  UINT64 ChildCount;           // 0xA70
  PciDeviceRecord **Children;  // 0xA78
};
static_assert(offsetof(PciDeviceRecord, PciIo) == 0x000);
static_assert(offsetof(PciDeviceRecord, PciIo) + offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 0x90);
static_assert(offsetof(PciDeviceRecord, PciIo) + offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 0x98);
static_assert(offsetof(PciDeviceRecord, DevicePath) == 0x0B0);
static_assert(offsetof(PciDeviceRecord, Parent) == 0x0C0);
static_assert(offsetof(PciDeviceRecord, RecordKind) == 0x0D0);
static_assert(offsetof(PciDeviceRecord, Function) == 0x0D9);
static_assert(offsetof(PciDeviceRecord, Device) == 0x0DA);
static_assert(offsetof(PciDeviceRecord, Bus) == 0x0DB);
static_assert(offsetof(PciDeviceRecord, VendorId) == 0x0E8);
static_assert(offsetof(PciDeviceRecord, DeviceId) == 0x0EA);
static_assert(offsetof(PciDeviceRecord, SubClass) == 0x0EE);
static_assert(offsetof(PciDeviceRecord, BaseClass) == 0x0EF);
static_assert(offsetof(PciDeviceRecord, RootBridgeAbsent) == 0x0F3);
static_assert(offsetof(PciDeviceRecord, RootBridgeInfo) == 0x1D0);
static_assert(offsetof(PciDeviceRecord, Attributes0) == 0x2B8);
static_assert(offsetof(PciDeviceRecord, Attributes1) == 0x2C0);
static_assert(offsetof(PciDeviceRecord, DeviceExtension) == 0x2D0);
static_assert(offsetof(PciDeviceRecord, SlotMark) == 0x2FC);
static_assert(offsetof(PciDeviceRecord, PlatformInfo) == 0x300);
static_assert(offsetof(PciDeviceRecord, AssociatedPresent) == 0x338);
static_assert(offsetof(PciDeviceRecord, AssociatedAux) == 0x340);
static_assert(offsetof(PciDeviceRecord, AssociatedCount) == 0x348);
static_assert(offsetof(PciDeviceRecord, AssociatedRecords) == 0x350);
static_assert(offsetof(PciDeviceRecord, DisplayPolicyFlag) == 0x395);
static_assert(offsetof(PciDeviceRecord, ItemCount) == 0x3A8);
static_assert(offsetof(PciDeviceRecord, Items) == 0x3B0);
static_assert(offsetof(PciDeviceRecord, ChildCount) == 0xA70);
static_assert(offsetof(PciDeviceRecord, Children) == 0xA78);
static_assert(sizeof(PciDeviceRecord) == 0xA80);
// The fields read from copies of associated records lie inside the copied span.
static_assert(offsetof(PciDeviceRecord, DeviceId) + 2 <= AssociatedRecordCopySize);

// Vendor in the low half, device in the high half: the UINT32 at 0xE8.
inline UINT32 VendorDeviceWord(const PciDeviceRecord *Record) {
  return static_cast<UINT32>(Record->VendorId) | (static_cast<UINT32>(Record->DeviceId) << 16);
}

// A VGA-compatible or other display controller (class 3, sub-class 0x00 or
// 0x80) or a video multimedia device (class 4, sub-class 0).
inline BOOLEAN IsDisplayDevice(const PciDeviceRecord *Record) {
  return (Record->BaseClass == 3 && (Record->SubClass & 0x7F) == 0) ||
         (Record->BaseClass == 4 && Record->SubClass == 0);
}

// The record's place in the PCI Express configuration space: bus, device and
// function at bits 27:20, 19:15 and 14:12; bits 11:0 are 0.
inline UINT32 PciLocation(const PciDeviceRecord *Record) {
  return (static_cast<UINT32>(Record->Bus) << 20) |
         (static_cast<UINT32>(Record->Device & 0x1F) << 15) |
         (static_cast<UINT32>(Record->Function & 0x07) << 12);
}
