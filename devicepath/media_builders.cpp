// Builders of the media nodes (hard-drive partitions, CD-ROM boot entries,
// firmware volumes and files, offsets, RAM disks) and of the BIOS boot
// specification node. The file-path media node has no keyword: it is made for
// node texts that match none.
#include "devicepath/node_fields.h"

namespace {

// ---- Node layouts ---------------------------------------------------------------

// The partition signature: an MBR disk's 32-bit signature, or a GPT
// partition's GUID.
union __attribute__((packed)) PartitionSignature {
  UINT32 Mbr;
  EFI_GUID Guid;
};
// Both formats fill the same 16 bytes, so the fields behind the signature keep their places
// whether 4 or 16 of them are written: 24 + 16 puts MbrType at 40 in either case.
static_assert(sizeof(PartitionSignature) == 16);

struct __attribute__((packed)) HardDriveNode {
  static constexpr UINT8 Type = MEDIA_DEVICE_PATH, SubType = 1;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  PartitionSignature Signature;
  UINT8 MbrType;
  UINT8 SignatureType;
};
static_assert(offsetof(HardDriveNode, PartitionNumber) == 4 &&
              offsetof(HardDriveNode, PartitionStart) == 8 &&
              offsetof(HardDriveNode, PartitionSize) == 16 &&
              offsetof(HardDriveNode, Signature) == 24 && offsetof(HardDriveNode, MbrType) == 40 &&
              offsetof(HardDriveNode, SignatureType) == 41 && sizeof(HardDriveNode) == 42);

constexpr UINT8 HdMbrFormat = 1;  // partition format and signature type of "MBR"
constexpr UINT8 HdGptFormat = 2;  // ... and of "GPT"

struct __attribute__((packed)) CdromNode {
  static constexpr UINT8 Type = MEDIA_DEVICE_PATH, SubType = 2;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(offsetof(CdromNode, BootEntry) == 4 && offsetof(CdromNode, PartitionStart) == 8 &&
              offsetof(CdromNode, PartitionSize) == 16 && sizeof(CdromNode) == 24);

// The protocol, firmware-file and firmware-volume nodes: one GUID each
// (GuidNode), under subtypes of their own.
constexpr UINT8 MediaProtocolSubType = 5;
constexpr UINT8 MediaFvFileSubType = 6;
constexpr UINT8 MediaFvSubType = 7;

struct __attribute__((packed)) OffsetNode {
  static constexpr UINT8 Type = MEDIA_DEVICE_PATH, SubType = 8;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
static_assert(offsetof(OffsetNode, StartingOffset) == 8 &&
              offsetof(OffsetNode, EndingOffset) == 16 && sizeof(OffsetNode) == 24);

struct __attribute__((packed)) RamDiskNode {
  static constexpr UINT8 Type = MEDIA_DEVICE_PATH, SubType = 9;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT64 StartingAddress;  // unaligned
  UINT64 EndingAddress;
  EFI_GUID DiskType;
  UINT16 Instance;
};
static_assert(offsetof(RamDiskNode, StartingAddress) == 4 &&
              offsetof(RamDiskNode, EndingAddress) == 12 && offsetof(RamDiskNode, DiskType) == 20 &&
              offsetof(RamDiskNode, Instance) == 36 && sizeof(RamDiskNode) == 38);

// Followed by the description and a zero byte.
struct __attribute__((packed)) BbsNode {
  static constexpr UINT8 Type = BBS_DEVICE_PATH, SubType = 1;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
};
static_assert(offsetof(BbsNode, DeviceType) == 4 && offsetof(BbsNode, StatusFlag) == 6 &&
              sizeof(BbsNode) == 8);
constexpr UINTN BbsDescriptionEnd = 1;  // the zero byte after the description

constexpr NumberNodeLayout CdromNumbers = NumberNodeOf<CdromNode>(
    NODE_NUMBER_FIELD(CdromNode, BootEntry), NODE_NUMBER_FIELD(CdromNode, PartitionStart),
    NODE_NUMBER_FIELD(CdromNode, PartitionSize));
constexpr NumberNodeLayout OffsetNumbers = NumberNodeOf<OffsetNode>(
    NODE_NUMBER_FIELD(OffsetNode, StartingOffset), NODE_NUMBER_FIELD(OffsetNode, EndingOffset));
// Start, end and instance; the disk type follows as a GUID or is fixed by
// the keyword.
constexpr NumberNodeLayout RamDiskNumbers = NumberNodeOf<RamDiskNode>(
    NODE_NUMBER_FIELD(RamDiskNode, StartingAddress), NODE_NUMBER_FIELD(RamDiskNode, EndingAddress),
    NODE_NUMBER_FIELD(RamDiskNode, Instance));

// The disk kinds of the RAM disk keywords with a fixed type.
constexpr EFI_GUID VirtualDiskGuid = {
    0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
constexpr EFI_GUID VirtualCdGuid = {
    0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
constexpr EFI_GUID PersistentVirtualDiskGuid = {
    0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
constexpr EFI_GUID PersistentVirtualCdGuid = {
    0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

// The chosen value ends up in the 16-bit DeviceType field, so a word added here needs a value that
// fits it.
constexpr OptionWord BbsDeviceTypes[] = {
    {u"Floppy", 1}, {u"HD", 2}, {u"CDROM", 3}, {u"PCMCIA", 4}, {u"USB", 5}, {u"Network", 6},
};

EFI_DEVICE_PATH_PROTOCOL *BuildGuidNode(CHAR16 *ParamText, UINT8 SubType) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Guid = TakeParam(&Cursor);
  GuidNode *Node =
      NodeAs<GuidNode>(CreateGrowingNode(MEDIA_DEVICE_PATH, SubType, sizeof(GuidNode)));
  if (Node != nullptr) {
    Node->Guid = GuidParam(Guid);
  }
  return AsDevicePath(Node);
}

// A RAM disk node whose disk type is fixed by the keyword.
EFI_DEVICE_PATH_PROTOCOL *BuildRamDiskNode(CHAR16 *ParamText, const EFI_GUID &DiskType) {
  // The cursor advanced here is this function's own copy of the pointer and is dropped afterwards:
  // a disk type written in the text after the instance is not read.
  RamDiskNode *Node = NodeAs<RamDiskNode>(BuildNumberNode(&ParamText, RamDiskNumbers));
  if (Node != nullptr) {
    // RamDiskNumbers covers just the start, end and instance, so the disk type has to be set
    // separately.
    Node->DiskType = DiskType;
  }
  return AsDevicePath(Node);
}

}  // namespace

// Takes partition number, format, signature, start and size. For 1,MBR,0x12345678,0x800,0x100000
// the node holds 1 at offset 4, 0x800 at 8, 0x100000 at 16, 0x12345678 at 24, and 1 in both bytes
// 40 and 41.
EFI_DEVICE_PATH_PROTOCOL *HDFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  // Each call moves the shared cursor on by one parameter, so the five calls must stay in text
  // order. The signature is kept as text for now, since its meaning depends on the format.
  const CHAR16 *PartitionNumber = TakeParam(&Cursor);
  const CHAR16 *Format = TakeParam(&Cursor);
  const CHAR16 *Signature = TakeParam(&Cursor);
  const CHAR16 *Start = TakeParam(&Cursor);
  const CHAR16 *Size = TakeParam(&Cursor);
  HardDriveNode *Node = CreateNode<HardDriveNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  // The cast keeps the low 32 bits: 0x100000001 would be stored as 1.
  Node->PartitionNumber = static_cast<UINT32>(ParamToUintn(PartitionNumber));
  if (CompareText(Format, u"MBR") == 0) {
    Node->MbrType = HdMbrFormat;
    Node->SignatureType = HdMbrFormat;
    // Writes the first 4 of the signature's 16 bytes; the other 12 stay as CreateNode left them.
    Node->Signature.Mbr = static_cast<UINT32>(Param64(Signature));
  } else if (CompareText(Format, u"GPT") == 0) {
    Node->MbrType = HdGptFormat;
    Node->SignatureType = HdGptFormat;
    Node->Signature.Guid = GuidParam(Signature);
  } else {
    // Any other format: no partition format, the signature type as a number
    // and no signature.
    Node->SignatureType = static_cast<UINT8>(ParamToUintn(Format));
  }
  // Start and size are stored for every format, including one that is neither MBR nor GPT.
  Node->PartitionStart = Param64(Start);
  Node->PartitionSize = Param64(Size);
  return AsDevicePath(Node);
}

EFI_DEVICE_PATH_PROTOCOL *CDROMFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, CdromNumbers);
}
EFI_DEVICE_PATH_PROTOCOL *MediaFromText(CHAR16 *ParamText) {
  return BuildGuidNode(ParamText, MediaProtocolSubType);
}
EFI_DEVICE_PATH_PROTOCOL *FvFileFromText(CHAR16 *ParamText) {
  return BuildGuidNode(ParamText, MediaFvFileSubType);
}
EFI_DEVICE_PATH_PROTOCOL *FvFromText(CHAR16 *ParamText) {
  return BuildGuidNode(ParamText, MediaFvSubType);
}
EFI_DEVICE_PATH_PROTOCOL *OffsetFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, OffsetNumbers);
}

EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  // Must run before the disk type is taken: it moves Cursor past the three numbers. The text gives
  // the disk type last, although in the node it lies at 20, ahead of Instance at 36.
  RamDiskNode *Node = NodeAs<RamDiskNode>(BuildNumberNode(&Cursor, RamDiskNumbers));
  const CHAR16 *DiskType = TakeParam(&Cursor);
  if (Node != nullptr) {
    Node->DiskType = GuidParam(DiskType);
  }
  return AsDevicePath(Node);
}

EFI_DEVICE_PATH_PROTOCOL *VirtualDiskFromText(CHAR16 *ParamText) {
  return BuildRamDiskNode(ParamText, VirtualDiskGuid);
}
EFI_DEVICE_PATH_PROTOCOL *VirtualCDFromText(CHAR16 *ParamText) {
  return BuildRamDiskNode(ParamText, VirtualCdGuid);
}
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualDiskFromText(CHAR16 *ParamText) {
  return BuildRamDiskNode(ParamText, PersistentVirtualDiskGuid);
}
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualCDFromText(CHAR16 *ParamText) {
  return BuildRamDiskNode(ParamText, PersistentVirtualCdGuid);
}

// The text order is device type, description, status flag, while the node puts the flag at 6 and
// the description behind it from 8 on.
EFI_DEVICE_PATH_PROTOCOL *BBSFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *DeviceType = TakeParam(&Cursor);
  const CHAR16 *Description = TakeParam(&Cursor);
  const CHAR16 *StatusFlag = TakeParam(&Cursor);
  // Measured before the node is made because it decides the node's size. The same length then
  // limits the copy, so both uses must stay in step.
  const UINTN DescriptionLength = NodeTextLength(Description);
  BbsNode *Node = CreateNode<BbsNode>(sizeof(BbsNode) + DescriptionLength + BbsDescriptionEnd);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->DeviceType = static_cast<UINT16>(OptionOrNumber(DeviceType, BbsDeviceTypes));
  Node->StatusFlag = static_cast<UINT16>(ParamToUintn(StatusFlag));
  // The description is stored with one byte per character, which is why its length is added to the
  // node size without doubling.
  StoreNarrowText(TrailingBytes(Node), Description, DescriptionLength);
  return AsDevicePath(Node);
}

// ---- This family's keywords -------------------------------------------------------------------
// Each row: its place in the keyword table, the keyword, its builder
// (NODE_KEYWORD, text_nodes.h).
NODE_KEYWORD(720, "HD", HDFromText)
NODE_KEYWORD(730, "CDROM", CDROMFromText)
NODE_KEYWORD(750, "Media", MediaFromText)
NODE_KEYWORD(760, "Fv", FvFromText)
NODE_KEYWORD(770, "FvFile", FvFileFromText)
NODE_KEYWORD(780, "Offset", OffsetFromText)
NODE_KEYWORD(790, "RamDisk", RamDiskFromText)
NODE_KEYWORD(800, "VirtualDisk", VirtualDiskFromText)
NODE_KEYWORD(810, "VirtualCD", VirtualCDFromText)
NODE_KEYWORD(820, "PersistentVirtualDisk", PersistentVirtualDiskFromText)
NODE_KEYWORD(830, "PersistentVirtualCD", PersistentVirtualCDFromText)
NODE_KEYWORD(850, "BBS", BBSFromText)
