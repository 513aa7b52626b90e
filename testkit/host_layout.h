// The host PCI bus driver's records at their byte offsets, written out here
// independently of the driver's structures, so that a wrong offset on either
// side shows up. Freestanding: the host tests and the QEMU test application
// both lay records out from it.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace host_layout {
// Device record.
constexpr size_t kRecordSize = 0xA80;
constexpr size_t kRomSize = 0x90, kRomImage = 0x98, kDevicePath = 0xB0, kParent = 0xC0;
constexpr size_t kRecordKind = 0xD0, kFunction = 0xD9, kDevice = 0xDA, kBus = 0xDB;
constexpr size_t kVendorId = 0xE8, kDeviceId = 0xEA, kSubClass = 0xEE, kBaseClass = 0xEF;
constexpr size_t kRootBridgeAbsent = 0xF3, kRootBridgeInfo = 0x1D0;
constexpr size_t kAttributes0 = 0x2B8, kAttributes1 = 0x2C0, kDeviceExtension = 0x2D0;
constexpr size_t kSlotMark = 0x2FC, kPlatformInfo = 0x300;
constexpr size_t kAssociatedPresent = 0x338, kAssociatedAux = 0x340;
constexpr size_t kAssociatedCount = 0x348, kAssociatedRecords = 0x350;
constexpr size_t kDisplayPolicyFlag = 0x395, kItemCount = 0x3A8, kItems = 0x3B0;
constexpr size_t kChildCount = 0xA70, kChildren = 0xA78;
constexpr size_t kAssociatedRecordSize = 968;
// Records reached from a device record.
constexpr size_t kGroupId = 0x04, kRootBridgeTag = 0x08, kRootBridgeInfoSize = 0x09;
constexpr size_t kExtensionFlag = 0x88, kDeviceExtensionSize = 0x89;
constexpr size_t kPlatformFlags = 0x3B, kPlatformInfoSize = 0x3C;
constexpr size_t kItemReady = 0x14, kItemSize = 0x15;
// Parameter block.
constexpr size_t kBlockSignature = 0x00, kBlockStep = 0x08, kBlockRecord = 0x10;
constexpr size_t kBlockDescriptor = 0x18, kBlockMarked = 0x28, kBlockSize = 0x30;
constexpr uint64_t kPciInitSignature = 0x54494E4949435024ULL;  // "$PCIINIT"
// ACPI QWORD address-space descriptor.
constexpr size_t kDescriptorMin = 0x0E, kDescriptorMax = 0x16, kDescriptorLen = 0x26;
constexpr size_t kDescriptorSize = 0x2E;
}  // namespace host_layout
