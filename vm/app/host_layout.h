// The host PCI bus driver's records as the host lays them out, at their byte
// offsets. Written apart from the driver's structures so that an offset that
// is wrong on either side shows up in the VM.
#pragma once

#include "efi_types.h"

namespace host {
// Device record (the same layout for root bridges, bridges and devices).
constexpr UINTN RecordSize = 0xA80;
constexpr UINTN PciIoSize = 0xA0;  // the embedded PCI I/O protocol
constexpr UINTN RomSize = 0x90, RomImage = 0x98, DevicePath = 0xB0, Parent = 0xC0;
constexpr UINTN RecordKind = 0xD0, Function = 0xD9, Device = 0xDA, Bus = 0xDB;
constexpr UINTN VendorId = 0xE8, DeviceId = 0xEA, SubClass = 0xEE, BaseClass = 0xEF;
constexpr UINTN RootBridgeAbsent = 0xF3, RootBridgeInfo = 0x1D0;
constexpr UINTN Attributes0 = 0x2B8, Attributes1 = 0x2C0, DeviceExtension = 0x2D0;
constexpr UINTN SlotMark = 0x2FC, PlatformInfo = 0x300;
constexpr UINTN AssociatedPresent = 0x338, AssociatedAux = 0x340;
constexpr UINTN AssociatedCount = 0x348, AssociatedRecords = 0x350;
constexpr UINTN DisplayPolicyFlag = 0x395, ItemCount = 0x3A8, Items = 0x3B0;
constexpr UINTN ChildCount = 0xA70, Children = 0xA78;

constexpr UINT32 KindDevice = 0, KindRootBridge = 1, KindBridge = 2;

// Records reached from a device record.
constexpr UINTN RootInfoSize = 0x10, GroupId = 0x04, RootBridgeTag = 0x08;
constexpr UINTN ExtensionSize = 0x90, ExtensionFlag = 0x88;
constexpr UINTN PlatformSize = 0x40, PlatformFlags = 0x3B;
constexpr UINTN ItemSize = 0x18, ItemReady = 0x14;

// Parameter block of one call.
constexpr UINTN BlockSize = 0x30;
constexpr UINTN BlockSignature = 0x00, BlockStep = 0x08, BlockRecord = 0x10;
constexpr UINTN BlockDescriptor = 0x18, BlockMarked = 0x28;
constexpr UINT64 PciInitSignature = 0x54494E4949435024ULL;  // "$PCIINIT"

// ACPI QWORD address-space descriptor for a bus range, then an end tag.
constexpr UINTN DescriptorSize = 0x30;
constexpr UINTN DescriptorMin = 0x0E, DescriptorMax = 0x16, DescriptorLength = 0x26;
}  // namespace host
