// Builders of the messaging nodes of storage and its buses: ATA, SCSI, Fibre
// Channel, IEEE 1394, I2O, InfiniBand, SAS, SATA, NVMe, UFS, SD, eMMC and
// the logical unit.
//
// Each builder takes its parameters in order with TakeParam, creates a
// zero-filled node of its fixed layout and fills the fields the parameters
// name; fields no parameter names stay 0. A malformed parameter leaves its
// field as the reading rules give it; only an exhausted pool yields no node.
#include "devicepath/node_fields.h"

namespace {

// ---- Node layouts ---------------------------------------------------------------

struct __attribute__((packed)) AtaNode {
  // The static constants take no room in an object, so the node's bytes begin with Header. The
  // assertion below puts the first field at offset 4, right after a header of four bytes.
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 1;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
// The assertions tie the struct to its binary layout. Reordering a field or changing its width
// stops the build instead of quietly changing the bytes that readers of the node see.
static_assert(offsetof(AtaNode, PrimarySecondary) == 4 && offsetof(AtaNode, SlaveMaster) == 5 &&
              offsetof(AtaNode, Lun) == 6 && sizeof(AtaNode) == 8);

struct __attribute__((packed)) ScsiNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 2;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 TargetId;
  UINT16 Lun;
};
static_assert(offsetof(ScsiNode, TargetId) == 4 && offsetof(ScsiNode, Lun) == 6 &&
              sizeof(ScsiNode) == 8);

struct __attribute__((packed)) FibreNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 3;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WorldWideName;
  UINT64 Lun;
};
// Reserved fills bytes 4 to 7 and so puts both 64-bit values on multiples of eight. No parameter
// of Fibre names it, so it keeps the zero it was created with.
static_assert(offsetof(FibreNode, WorldWideName) == 8 && offsetof(FibreNode, Lun) == 16 &&
              sizeof(FibreNode) == 24);

// The extended Fibre Channel node keeps both values in wire order, most
// significant byte first.
struct __attribute__((packed)) FibreExNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 21;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WorldWideName[8];
  UINT8 Lun[8];
};
// The offsets and the size equal those of FibreNode; what differs is the subtype and the byte
// order within the two values. They are byte arrays here so that their order does not depend on
// the processor.
static_assert(offsetof(FibreExNode, WorldWideName) == 8 && offsetof(FibreExNode, Lun) == 16 &&
              sizeof(FibreExNode) == 24);

struct __attribute__((packed)) I1394Node {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 4;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};
static_assert(offsetof(I1394Node, Guid) == 8 && sizeof(I1394Node) == 16);

struct __attribute__((packed)) I2oNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 6;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 TargetId;
};
static_assert(offsetof(I2oNode, TargetId) == 4 && sizeof(I2oNode) == 8);

struct __attribute__((packed)) InfinibandNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 9;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  EFI_GUID PortGid;
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(offsetof(InfinibandNode, ResourceFlags) == 4 &&
              offsetof(InfinibandNode, PortGid) == 8 && offsetof(InfinibandNode, ServiceId) == 24 &&
              offsetof(InfinibandNode, TargetPortId) == 32 &&
              offsetof(InfinibandNode, DeviceId) == 40 && sizeof(InfinibandNode) == 48);

// A vendor-defined messaging node named by the SAS device GUID.
struct __attribute__((packed)) SasNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = MsgVendorSubType;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(offsetof(SasNode, Guid) == 4 && offsetof(SasNode, Reserved) == 20 &&
              offsetof(SasNode, SasAddress) == 24 && offsetof(SasNode, Lun) == 32 &&
              offsetof(SasNode, DeviceTopology) == 40 &&
              offsetof(SasNode, RelativeTargetPort) == 42 && sizeof(SasNode) == 44);

struct __attribute__((packed)) SasExNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 22;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];  // most significant byte first
  UINT8 Lun[8];         // most significant byte first
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(offsetof(SasExNode, SasAddress) == 4 && offsetof(SasExNode, Lun) == 12 &&
              offsetof(SasExNode, DeviceTopology) == 20 &&
              offsetof(SasExNode, RelativeTargetPort) == 22 && sizeof(SasExNode) == 24);

struct __attribute__((packed)) UnitNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 17;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(offsetof(UnitNode, Lun) == 4 && sizeof(UnitNode) == 5);

struct __attribute__((packed)) SataNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 18;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HbaPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(offsetof(SataNode, HbaPortNumber) == 4 &&
              offsetof(SataNode, PortMultiplierPortNumber) == 6 && offsetof(SataNode, Lun) == 8 &&
              sizeof(SataNode) == 10);

struct __attribute__((packed)) NvmeNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 23;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT8 Eui64[8];  // the 64-bit EUI, least significant byte first
};
static_assert(offsetof(NvmeNode, NamespaceId) == 4 && offsetof(NvmeNode, Eui64) == 8 &&
              sizeof(NvmeNode) == 16);

struct __attribute__((packed)) UfsNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 25;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 TargetId;
  UINT8 Lun;
};
static_assert(offsetof(UfsNode, TargetId) == 4 && offsetof(UfsNode, Lun) == 5 &&
              sizeof(UfsNode) == 6);

struct __attribute__((packed)) SdNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 26;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(offsetof(SdNode, SlotNumber) == 4 && sizeof(SdNode) == 5);

struct __attribute__((packed)) EmmcNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 29;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(offsetof(EmmcNode, SlotNumber) == 4 && sizeof(EmmcNode) == 5);

// SASFromText copies this value into each node it builds. It must stay unchanged, since it is what
// tells a SAS node from other vendor-defined messaging nodes.
constexpr EFI_GUID gSasDeviceGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// ---- Nodes of numbers alone ---------------------------------------------------------

constexpr NumberNodeLayout ScsiNumbers =
    NumberNodeOf<ScsiNode>(NODE_NUMBER_FIELD(ScsiNode, TargetId), NODE_NUMBER_FIELD(ScsiNode, Lun));
constexpr NumberNodeLayout FibreNumbers = NumberNodeOf<FibreNode>(
    NODE_NUMBER_FIELD(FibreNode, WorldWideName), NODE_NUMBER_FIELD(FibreNode, Lun));
constexpr NumberNodeLayout I2oNumbers = NumberNodeOf<I2oNode>(NODE_NUMBER_FIELD(I2oNode, TargetId));
constexpr NumberNodeLayout UnitNumbers = NumberNodeOf<UnitNode>(NODE_NUMBER_FIELD(UnitNode, Lun));
constexpr NumberNodeLayout UfsNumbers =
    NumberNodeOf<UfsNode>(NODE_NUMBER_FIELD(UfsNode, TargetId), NODE_NUMBER_FIELD(UfsNode, Lun));
constexpr NumberNodeLayout SdNumbers = NumberNodeOf<SdNode>(NODE_NUMBER_FIELD(SdNode, SlotNumber));
constexpr NumberNodeLayout EmmcNumbers =
    NumberNodeOf<EmmcNode>(NODE_NUMBER_FIELD(EmmcNode, SlotNumber));

// ---- Option words ---------------------------------------------------------------
constexpr OptionWord AtaChannelWords[] = {{u"Primary", 0}, {u"Secondary", 1}};
constexpr OptionWord AtaDriveWords[] = {{u"Master", 0}, {u"Slave", 1}};
// SasDeviceTopology shifts these values into bit 5, so External adds 0x20 and Internal adds
// nothing.
constexpr OptionWord SasLocationWords[] = {{u"External", 1}, {u"Internal", 0}};
// These values land in bits 6 and 7 of the topology word: Expanded adds 0x40, Direct adds nothing.
constexpr OptionWord SasConnectWords[] = {{u"Expanded", 1}, {u"Direct", 0}};

}  // namespace

// The device-topology word of the SAS nodes: bits 0-3 say how much topology
// follows (1 without a drive bay, 2 with one), bit 4 SATA rather than SAS,
// bit 5 an external device, bits 6-7 the connection (1 through an expander),
// bits 8-15 the drive bay less one.
UINT16 SasDeviceTopology(const CHAR16 *SasSata, const CHAR16 *Location, const CHAR16 *Connect,
                         const CHAR16 *DriveBay) {
  // This test comes first because the word settles the result alone: the location, connection and
  // drive bay are not read, and the topology is 0.
  if (CompareText(SasSata, u"NoTopology") == 0) {
    return 0;
  }
  const BOOLEAN IsSata = CompareText(SasSata, u"SATA") == 0;
  // Text that is none of the three known words is taken as the complete topology word in number
  // form, again without looking at the other three parameters. The cast keeps the low 16 bits, so
  // 0x12345 would give 0x2345.
  if (!IsSata && CompareText(SasSata, u"SAS") != 0) {
    return static_cast<UINT16>(ParamToUintn(SasSata));
  }

  UINT16 Topology = 0;
  // The bay is cut to 16 bits before it is tested, and 0 stands for no drive bay. Real bays
  // therefore count from 1.
  const UINT16 Bay = static_cast<UINT16>(ParamToUintn(DriveBay));
  if (Bay == 0) {
    Topology |= 0x1;
  } else {
    Topology |= 0x2;
    // The bay is stored less one, so that 1 to 256 fit into eight bits: bay 1 gives 0x0002 and bay
    // 256 gives 0xFF02, both with the 2 set above. The mask keeps a larger number from reaching
    // past the high byte, so bay 257 is stored like bay 1.
    Topology |= static_cast<UINT16>(((Bay - 1) & 0xFF) << 8);
  }
  if (IsSata) {
    Topology |= 0x10;
  }
  // The mask confines the location to its one bit, so that no value can spill into the connection
  // bits above it.
  Topology |= static_cast<UINT16>((OptionOrNumber(Location, SasLocationWords) & 0x1) << 5);
  // Two bits are kept here, so values 0 to 3 fit. As a full example, SATA, External, Expanded and
  // bay 3 give 0x0202 for the bay, then 0x10, 0x20 and 0x40, which makes 0x0272.
  Topology |= static_cast<UINT16>((OptionOrNumber(Connect, SasConnectWords) & 0x3) << 6);
  return Topology;
}

// Ata(channel, drive, LUN)
EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  // Each call moves Cursor on to the next parameter, so the calls must stay in the order of the
  // text. Swapping two of them would swap the values without any error.
  CHAR16 *Channel = TakeParam(&Cursor);
  CHAR16 *Drive = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);

  AtaNode *Node = CreateNode<AtaNode>();
  // Nothing else has been allocated by this point, so there is nothing to release before returning
  // null.
  if (Node == nullptr) {
    return nullptr;
  }
  // The channel may be one of the words or a number; the cast keeps the low byte of whatever comes
  // back.
  Node->PrimarySecondary = static_cast<UINT8>(OptionOrNumber(Channel, AtaChannelWords));
  Node->SlaveMaster = static_cast<UINT8>(OptionOrNumber(Drive, AtaDriveWords));
  Node->Lun = static_cast<UINT16>(ParamToUintn(Lun));
  return AsDevicePath(Node);
}

// Scsi(target, LUN)
EFI_DEVICE_PATH_PROTOCOL *ScsiFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, ScsiNumbers);
}

// Fibre(world-wide name, LUN)
EFI_DEVICE_PATH_PROTOCOL *FibreFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, FibreNumbers);
}

// FibreEx(world-wide name, LUN), both stored most significant byte first.
EFI_DEVICE_PATH_PROTOCOL *FibreExFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *WorldWideName = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);

  FibreExNode *Node = CreateNode<FibreExNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  // The most significant byte goes to index 0: 0x1122334455667788 is stored as 11 22 33 and so on
  // up to 88. On a little-endian machine FibreNode holds the same number with 88 first.
  StoreBigEndian(Node->WorldWideName, sizeof(Node->WorldWideName), Param64(WorldWideName));
  StoreBigEndian(Node->Lun, sizeof(Node->Lun), Param64(Lun));
  return AsDevicePath(Node);
}

// I1394(GUID): the 64-bit bus GUID, always hexadecimal.
EFI_DEVICE_PATH_PROTOCOL *I1394FromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Guid = TakeParam(&Cursor);

  I1394Node *Node = CreateNode<I1394Node>();
  if (Node == nullptr) {
    return nullptr;
  }
  // The hexadecimal reader is used directly, not Param64 as for other 64-bit fields, so the text
  // 10 means sixteen here.
  Node->Guid = ParseHexNumber(Guid);
  return AsDevicePath(Node);
}

// I2O(target id)
EFI_DEVICE_PATH_PROTOCOL *I2OFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, I2oNumbers);
}

// Infiniband(resource flags, port GID, service id, target port id, device id)
EFI_DEVICE_PATH_PROTOCOL *InfinibandFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  // The five parameters come in the same order as the node's fields, from the flags after the
  // header to the device id at the end.
  CHAR16 *ResourceFlags = TakeParam(&Cursor);
  CHAR16 *PortGid = TakeParam(&Cursor);
  CHAR16 *ServiceId = TakeParam(&Cursor);
  CHAR16 *TargetPortId = TakeParam(&Cursor);
  CHAR16 *DeviceId = TakeParam(&Cursor);

  InfinibandNode *Node = CreateNode<InfinibandNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->ResourceFlags = static_cast<UINT32>(ParamToUintn(ResourceFlags));
  Node->PortGid = GuidParam(PortGid);
  Node->ServiceId = Param64(ServiceId);
  Node->TargetPortId = Param64(TargetPortId);
  Node->DeviceId = Param64(DeviceId);
  return AsDevicePath(Node);
}

// SAS(address, LUN, relative target port, SAS/SATA, location, connection,
//     drive bay, reserved)
EFI_DEVICE_PATH_PROTOCOL *SASFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);
  CHAR16 *RelativeTargetPort = TakeParam(&Cursor);
  CHAR16 *SasSata = TakeParam(&Cursor);
  CHAR16 *Location = TakeParam(&Cursor);
  CHAR16 *Connect = TakeParam(&Cursor);
  CHAR16 *DriveBay = TakeParam(&Cursor);
  // The reserved word comes last in the text although it lies before the address in the node.
  // SasEx has no such parameter, because its node has no such field.
  CHAR16 *Reserved = TakeParam(&Cursor);

  SasNode *Node = CreateNode<SasNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  // The GUID comes from the constant and not from the text. Without it the node would hold a zero
  // GUID and could not be recognised as SAS.
  Node->Guid = gSasDeviceGuid;
  Node->SasAddress = Param64(Address);
  Node->Lun = Param64(Lun);
  // The text gives the relative target port third, but it is the last field of the node, after the
  // topology word.
  Node->RelativeTargetPort = static_cast<UINT16>(ParamToUintn(RelativeTargetPort));
  Node->DeviceTopology = SasDeviceTopology(SasSata, Location, Connect, DriveBay);
  Node->Reserved = static_cast<UINT32>(ParamToUintn(Reserved));
  return AsDevicePath(Node);
}

// SasEx(address, LUN, relative target port, SAS/SATA, location, connection,
//       drive bay): address and LUN most significant byte first.
EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);
  CHAR16 *RelativeTargetPort = TakeParam(&Cursor);
  CHAR16 *SasSata = TakeParam(&Cursor);
  CHAR16 *Location = TakeParam(&Cursor);
  CHAR16 *Connect = TakeParam(&Cursor);
  CHAR16 *DriveBay = TakeParam(&Cursor);

  SasExNode *Node = CreateNode<SasExNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreBigEndian(Node->SasAddress, sizeof(Node->SasAddress), Param64(Address));
  StoreBigEndian(Node->Lun, sizeof(Node->Lun), Param64(Lun));
  Node->RelativeTargetPort = static_cast<UINT16>(ParamToUintn(RelativeTargetPort));
  // The topology is worked out by the same function as for SASFromText, so equal words give an
  // equal value in both kinds of node.
  Node->DeviceTopology = SasDeviceTopology(SasSata, Location, Connect, DriveBay);
  return AsDevicePath(Node);
}

// NVMe(namespace id, EUI-64): the EUI is up to eight hex groups separated by
// '-', the first group its most significant byte.
EFI_DEVICE_PATH_PROTOCOL *NVMeFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *NamespaceId = TakeParam(&Cursor);
  CHAR16 *Eui = TakeParam(&Cursor);

  NvmeNode *Node = CreateNode<NvmeNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->NamespaceId = static_cast<UINT32>(ParamToUintn(NamespaceId));

  CHAR16 *GroupCursor = Eui;
  for (UINTN Group = 0; Group < sizeof(Node->Eui64) && *GroupCursor != 0; ++Group) {
    CHAR16 *GroupText = GroupCursor;
    while (*GroupCursor != 0 && *GroupCursor != u'-') {
      ++GroupCursor;
    }
    if (*GroupCursor == u'-') {
      *GroupCursor++ = 0;
    }
    UINT64 GroupNumber = 0;
    ParseHexNumberEx(GroupText, nullptr, &GroupNumber);
    Node->Eui64[sizeof(Node->Eui64) - 1 - Group] = static_cast<UINT8>(GroupNumber);
  }
  return AsDevicePath(Node);
}

// UFS(target, LUN)
EFI_DEVICE_PATH_PROTOCOL *UFSFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, UfsNumbers);
}

// SD(slot)
EFI_DEVICE_PATH_PROTOCOL *SDFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, SdNumbers);
}

// eMMC(slot)
EFI_DEVICE_PATH_PROTOCOL *eMMCFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, EmmcNumbers);
}

// Unit(LUN)
EFI_DEVICE_PATH_PROTOCOL *UnitFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, UnitNumbers);
}

// Sata(HBA port, port-multiplier port, LUN): no port multiplier when the
// second parameter is empty.
EFI_DEVICE_PATH_PROTOCOL *SataFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *HbaPort = TakeParam(&Cursor);
  CHAR16 *MultiplierPort = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);

  SataNode *Node = CreateNode<SataNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->HbaPortNumber = static_cast<UINT16>(ParamToUintn(HbaPort));
  // Here an omitted parameter does not give 0, since 0 is a port number in its own right.
  // Sata(1,,0) stores 0xFFFF, while Sata(1,0,0) stores 0.
  Node->PortMultiplierPortNumber = static_cast<UINT16>(NumberOrAny(MultiplierPort, 0xFFFF));
  Node->Lun = static_cast<UINT16>(ParamToUintn(Lun));
  return AsDevicePath(Node);
}

// ---- This family's keywords -------------------------------------------------------------------
// Each row: its place in the keyword table, the keyword, its builder
// (NODE_KEYWORD, text_nodes.h).
NODE_KEYWORD(210, "Ata", AtaFromText)
NODE_KEYWORD(220, "Scsi", ScsiFromText)
NODE_KEYWORD(230, "Fibre", FibreFromText)
NODE_KEYWORD(240, "FibreEx", FibreExFromText)
NODE_KEYWORD(250, "I1394", I1394FromText)
NODE_KEYWORD(270, "I2O", I2OFromText)
NODE_KEYWORD(280, "Infiniband", InfinibandFromText)
NODE_KEYWORD(350, "SAS", SASFromText)
NODE_KEYWORD(360, "SasEx", SasExFromText)
NODE_KEYWORD(370, "NVMe", NVMeFromText)
NODE_KEYWORD(380, "UFS", UFSFromText)
NODE_KEYWORD(390, "SD", SDFromText)
NODE_KEYWORD(400, "eMMC", eMMCFromText)
NODE_KEYWORD(630, "Unit", UnitFromText)
NODE_KEYWORD(860, "Sata", SataFromText)
