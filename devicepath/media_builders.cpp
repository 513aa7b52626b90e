// Builders of the media nodes (hard-drive partitions, CD-ROM boot entries,
// firmware volumes and files, offsets, RAM disks) and of the BIOS boot
// specification node. The file-path media node has no keyword: it is made for
// node texts that match none.
#include "devicepath/node_fields.h"

namespace {

constexpr UINT8 MediaHardDriveSubType = 1;
constexpr UINT8 MediaCdromSubType = 2;
constexpr UINT8 MediaProtocolSubType = 5;
constexpr UINT8 MediaFvFileSubType = 6;
constexpr UINT8 MediaFvSubType = 7;
constexpr UINT8 MediaOffsetSubType = 8;
constexpr UINT8 MediaRamDiskSubType = 9;
constexpr UINT8 BbsBootSubType = 1;

// Hard-drive partition node.
constexpr UINT16 HdLength = 42;
constexpr UINTN HdPartitionNumberOffset = 4;
constexpr UINTN HdPartitionStartOffset = 8;
constexpr UINTN HdPartitionSizeOffset = 16;
constexpr UINTN HdSignatureOffset = 24;  // 16 bytes
constexpr UINTN HdMbrTypeOffset = 40;
constexpr UINTN HdSignatureTypeOffset = 41;
static_assert(HdSignatureOffset + 16 == HdMbrTypeOffset && HdSignatureTypeOffset + 1 == HdLength);

constexpr UINT8 HdMbrFormat = 1;  // partition format and signature type of "MBR"
constexpr UINT8 HdGptFormat = 2;  // ... and of "GPT"

// Nodes holding one GUID at offset 4.
constexpr UINT16 GuidNodeLength = 20;
constexpr UINTN GuidNodeGuidOffset = 4;

constexpr NumberNodeLayout CdromLayout = {
    MEDIA_DEVICE_PATH, MediaCdromSubType, 24, 3, {{4, 4}, {8, 8}, {16, 8}}};
constexpr NumberNodeLayout OffsetLayout = {MEDIA_DEVICE_PATH, MediaOffsetSubType, 24, 2, {{8, 8}, {16, 8}}};
// RAM disk: start (unaligned) at 4, end at 12, disk type GUID at 20, instance at 36.
constexpr NumberNodeLayout RamDiskLayout = {
    MEDIA_DEVICE_PATH, MediaRamDiskSubType, 38, 3, {{4, 8}, {12, 8}, {36, 2}}};
constexpr UINTN RamDiskTypeOffset = 20;
static_assert(RamDiskTypeOffset == 12 + 8 && RamDiskTypeOffset + 16 == 36);

// The disk kinds of the RAM disk keywords with a fixed type.
constexpr EFI_GUID VirtualDiskGuid = {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
constexpr EFI_GUID VirtualCdGuid = {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
constexpr EFI_GUID PersistentVirtualDiskGuid = {
    0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
constexpr EFI_GUID PersistentVirtualCdGuid = {
    0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

// BIOS boot specification node: device type at 4, status flags at 6, the
// description from 8 ended by a zero byte.
constexpr UINTN BbsDeviceTypeOffset = 4;
constexpr UINTN BbsStatusFlagOffset = 6;
constexpr UINTN BbsDescriptionOffset = 8;
constexpr UINTN BbsFixedLength = BbsDescriptionOffset + 1;

constexpr OptionWord BbsDeviceTypes[] = {
    {u"Floppy", 1}, {u"HD", 2}, {u"CDROM", 3}, {u"PCMCIA", 4}, {u"USB", 5}, {u"Network", 6},
};

EFI_DEVICE_PATH_PROTOCOL *BuildGuidNode(CHAR16 *ParamText, UINT8 SubType) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Guid = TakeParam(&Cursor);
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathCreateNode(MEDIA_DEVICE_PATH, SubType, GuidNodeLength);
  if (Node != nullptr) {
    StoreGuidParam(Node, GuidNodeGuidOffset, Guid);
  }
  return Node;
}

// A RAM disk node whose disk type is fixed by the keyword.
EFI_DEVICE_PATH_PROTOCOL *BuildRamDiskNode(CHAR16 *ParamText, const EFI_GUID &DiskType) {
  EFI_DEVICE_PATH_PROTOCOL *Node = BuildNumberNode(&ParamText, RamDiskLayout);
  if (Node != nullptr) {
    StoreGuid(Node, RamDiskTypeOffset, DiskType);
  }
  return Node;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *HDFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *PartitionNumber = TakeParam(&Cursor);
  const CHAR16 *Format = TakeParam(&Cursor);
  const CHAR16 *Signature = TakeParam(&Cursor);
  const CHAR16 *Start = TakeParam(&Cursor);
  const CHAR16 *Size = TakeParam(&Cursor);
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathCreateNode(MEDIA_DEVICE_PATH, MediaHardDriveSubType, HdLength);
  if (Node == nullptr) {
    return nullptr;
  }
  StoreNumberParam(Node, HdPartitionNumberOffset, 4, PartitionNumber);
  if (CompareText(Format, u"MBR") == 0) {
    StoreLittleEndian(Node, HdMbrTypeOffset, 1, HdMbrFormat);
    StoreLittleEndian(Node, HdSignatureTypeOffset, 1, HdMbrFormat);
    StoreNumberParam(Node, HdSignatureOffset, 4, Signature);
  } else if (CompareText(Format, u"GPT") == 0) {
    StoreLittleEndian(Node, HdMbrTypeOffset, 1, HdGptFormat);
    StoreLittleEndian(Node, HdSignatureTypeOffset, 1, HdGptFormat);
    StoreGuidParam(Node, HdSignatureOffset, Signature);
  } else {
    // Any other format: no partition format, the signature type as a number
    // and no signature.
    StoreNumberParam(Node, HdSignatureTypeOffset, 1, Format);
  }
  StoreNumberParam(Node, HdPartitionStartOffset, 8, Start);
  StoreNumberParam(Node, HdPartitionSizeOffset, 8, Size);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *CDROMFromText(CHAR16 *ParamText) { return BuildNumberNode(&ParamText, CdromLayout); }
EFI_DEVICE_PATH_PROTOCOL *MediaFromText(CHAR16 *ParamText) { return BuildGuidNode(ParamText, MediaProtocolSubType); }
EFI_DEVICE_PATH_PROTOCOL *FvFileFromText(CHAR16 *ParamText) { return BuildGuidNode(ParamText, MediaFvFileSubType); }
EFI_DEVICE_PATH_PROTOCOL *FvFromText(CHAR16 *ParamText) { return BuildGuidNode(ParamText, MediaFvSubType); }
EFI_DEVICE_PATH_PROTOCOL *OffsetFromText(CHAR16 *ParamText) { return BuildNumberNode(&ParamText, OffsetLayout); }

EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  EFI_DEVICE_PATH_PROTOCOL *Node = BuildNumberNode(&Cursor, RamDiskLayout);
  const CHAR16 *DiskType = TakeParam(&Cursor);
  if (Node != nullptr) {
    StoreGuidParam(Node, RamDiskTypeOffset, DiskType);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *VirtualDiskFromText(CHAR16 *ParamText) {
  return BuildRamDiskNode(ParamText, VirtualDiskGuid);
}
EFI_DEVICE_PATH_PROTOCOL *VirtualCDFromText(CHAR16 *ParamText) { return BuildRamDiskNode(ParamText, VirtualCdGuid); }
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualDiskFromText(CHAR16 *ParamText) {
  return BuildRamDiskNode(ParamText, PersistentVirtualDiskGuid);
}
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualCDFromText(CHAR16 *ParamText) {
  return BuildRamDiskNode(ParamText, PersistentVirtualCdGuid);
}

EFI_DEVICE_PATH_PROTOCOL *BBSFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *DeviceType = TakeParam(&Cursor);
  const CHAR16 *Description = TakeParam(&Cursor);
  const CHAR16 *StatusFlag = TakeParam(&Cursor);
  const UINTN DescriptionLength = NodeTextLength(Description);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateGrowingNode(BBS_DEVICE_PATH, BbsBootSubType, BbsFixedLength + DescriptionLength);
  if (Node == nullptr) {
    return nullptr;
  }
  UINT64 Type;
  if (!FindOptionWord(DeviceType, BbsDeviceTypes, sizeof(BbsDeviceTypes) / sizeof(BbsDeviceTypes[0]), &Type)) {
    ParamToUint64(DeviceType, &Type);
  }
  StoreLittleEndian(Node, BbsDeviceTypeOffset, 2, Type);
  StoreNumberParam(Node, BbsStatusFlagOffset, 2, StatusFlag);
  StoreNarrowText(Node, BbsDescriptionOffset, Description, DescriptionLength);
  return Node;
}
