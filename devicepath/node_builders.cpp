// Builders of the generic, vendor, hardware and ACPI nodes of the text form,
// and the routines the builders of every node family share.
#include "devicepath/node_fields.h"
#include "devicepath/node_utils.h"
#include "frame/memory.h"
#include "frame/pool.h"

namespace {

// The compressed EISA form of the letters "PNP", in the low half of a HID.
constexpr UINT32 PnpEisaLetters = 0x41D0;

// ---- Node layouts ---------------------------------------------------------------

struct __attribute__((packed)) PciNode {
  static constexpr UINT8 Type = HARDWARE_DEVICE_PATH, SubType = 1;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(offsetof(PciNode, Function) == 4 && offsetof(PciNode, Device) == 5 &&
              sizeof(PciNode) == 6);

struct __attribute__((packed)) PcCardNode {
  static constexpr UINT8 Type = HARDWARE_DEVICE_PATH, SubType = 2;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
static_assert(offsetof(PcCardNode, FunctionNumber) == 4 && sizeof(PcCardNode) == 5);

struct __attribute__((packed)) MemoryMappedNode {
  static constexpr UINT8 Type = HARDWARE_DEVICE_PATH, SubType = 3;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  UINT64 StartingAddress;
  UINT64 EndingAddress;
};
static_assert(offsetof(MemoryMappedNode, MemoryType) == 4 &&
              offsetof(MemoryMappedNode, StartingAddress) == 8 &&
              offsetof(MemoryMappedNode, EndingAddress) == 16 && sizeof(MemoryMappedNode) == 24);

struct __attribute__((packed)) ControllerNode {
  static constexpr UINT8 Type = HARDWARE_DEVICE_PATH, SubType = 5;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(offsetof(ControllerNode, ControllerNumber) == 4 && sizeof(ControllerNode) == 8);

struct __attribute__((packed)) BmcNode {
  static constexpr UINT8 Type = HARDWARE_DEVICE_PATH, SubType = 6;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  UINT64 BaseAddress;  // unaligned
};
static_assert(offsetof(BmcNode, InterfaceType) == 4 && offsetof(BmcNode, BaseAddress) == 5 &&
              sizeof(BmcNode) == 13);

struct __attribute__((packed)) AcpiHidNode {
  static constexpr UINT8 Type = ACPI_DEVICE_PATH, SubType = 1;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Hid;
  UINT32 Uid;
};
static_assert(offsetof(AcpiHidNode, Hid) == 4 && offsetof(AcpiHidNode, Uid) == 8 &&
              sizeof(AcpiHidNode) == 12);

// Followed by the HID, UID and CID strings, each ended by a zero byte.
struct __attribute__((packed)) AcpiExtendedNode {
  static constexpr UINT8 Type = ACPI_DEVICE_PATH, SubType = 2;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Hid;
  UINT32 Uid;
  UINT32 Cid;
};
static_assert(offsetof(AcpiExtendedNode, Hid) == 4 && offsetof(AcpiExtendedNode, Uid) == 8 &&
              offsetof(AcpiExtendedNode, Cid) == 12 && sizeof(AcpiExtendedNode) == 16);
constexpr UINTN AcpiExtendedStringEnds = 3;  // the zero byte after each string

// One 32-bit _ADR entry, and one more for every further address.
struct __attribute__((packed)) AcpiAdrNode {
  static constexpr UINT8 Type = ACPI_DEVICE_PATH, SubType = 3;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Adr;
};
static_assert(offsetof(AcpiAdrNode, Adr) == 4 && sizeof(AcpiAdrNode) == 8);
constexpr UINTN AcpiAdrEntryLength = sizeof(UINT32);
constexpr UINTN AcpiAdrMaxEntries =
    (MaxNodeLength - offsetof(AcpiAdrNode, Adr)) / AcpiAdrEntryLength;

// Hardware nodes of numbers alone: device and function of a PCI node, a PC
// card's function, a memory-mapped range, a controller number.
constexpr NumberNodeLayout PciNumbers =
    NumberNodeOf<PciNode>(NODE_NUMBER_FIELD(PciNode, Device), NODE_NUMBER_FIELD(PciNode, Function));
constexpr NumberNodeLayout PcCardNumbers =
    NumberNodeOf<PcCardNode>(NODE_NUMBER_FIELD(PcCardNode, FunctionNumber));
constexpr NumberNodeLayout MemoryMappedNumbers =
    NumberNodeOf<MemoryMappedNode>(NODE_NUMBER_FIELD(MemoryMappedNode, MemoryType),
                                   NODE_NUMBER_FIELD(MemoryMappedNode, StartingAddress),
                                   NODE_NUMBER_FIELD(MemoryMappedNode, EndingAddress));
constexpr NumberNodeLayout ControllerNumbers =
    NumberNodeOf<ControllerNode>(NODE_NUMBER_FIELD(ControllerNode, ControllerNumber));

// The number of _ADR entries: the parameters up to the first empty one.
UINTN CountLeadingParams(const CHAR16 *ParamText) {
  UINTN Count = 0;
  const CHAR16 *Scan = ParamText;
  while (*Scan != 0 && *Scan != u',') {
    ++Count;
    while (*Scan != 0 && *Scan != u',') {
      ++Scan;
    }
    if (*Scan == u',') {
      ++Scan;
    }
  }
  return Count;
}

}  // namespace

// ---- Shared routines -------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *BuildGenericNode(UINT8 Type, CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *SubType = TakeParam(&Cursor);
  const CHAR16 *Data = TakeParam(&Cursor);
  // One byte per pair of hex digits behind the header; an odd last digit is
  // ignored.
  const UINTN DataLength = NodeTextLength(Data) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateGrowingNode(Type, static_cast<UINT8>(ParamToUintn(SubType)),
                        sizeof(EFI_DEVICE_PATH_PROTOCOL) + DataLength);
  if (Node != nullptr) {
    ParseHexBytes(Data, 2 * DataLength, TrailingBytes(Node), DataLength);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *BuildVendorNode(CHAR16 *ParamText, UINT8 Type, UINT8 SubType) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Guid = TakeParam(&Cursor);
  const CHAR16 *Data = TakeParam(&Cursor);
  // The data field holds every digit pair, the odd last digit's byte
  // included; the conversion then asks for a digit the text lacks and leaves
  // the whole field zero.
  const UINTN DataLength = (NodeTextLength(Data) + 1) / 2;
  VendorNode *Node =
      NodeAs<VendorNode>(CreateGrowingNode(Type, SubType, sizeof(VendorNode) + DataLength));
  if (Node != nullptr) {
    Node->Guid = GuidParam(Guid);
    ParseHexBytes(Data, 2 * DataLength, TrailingBytes(Node), DataLength);
  }
  return AsDevicePath(Node);
}

UINT32 ParseEisaId(const CHAR16 *Text) {
  if (Text == nullptr) {
    return 0;  // never so from a builder: its parameters come from TakeParam
  }
  // Three letters of five bits each; a missing one counts as 0 and leaves no
  // hexadecimal part.
  UINT32 Letters[3] = {0, 0, 0};
  UINTN Count = 0;
  for (; Count < 3 && Text[Count] != 0; ++Count) {
    Letters[Count] = Text[Count] & 0x1F;
  }
  UINT32 Id = Letters[0] << 10 | Letters[1] << 5 | Letters[2];
  if (Count == 3) {
    // A number text too long to read is refused without a value written, so
    // Number is still 0 then; it is set again to say so.
    UINT64 Number = 0;
    if (ParseHexNumberEx(Text + 3, nullptr, &Number) == EFI_INVALID_PARAMETER) {
      Number = 0;
    }
    Id |= static_cast<UINT32>(Number & 0xFFFF) << 16;
  }
  return Id;
}

EFI_DEVICE_PATH_PROTOCOL *BuildPnpAcpiNode(CHAR16 *ParamText, UINT32 PnpId) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Uid = TakeParam(&Cursor);
  AcpiHidNode *Node = CreateNode<AcpiHidNode>();
  if (Node != nullptr) {
    Node->Hid = PnpId << 16 | PnpEisaLetters;
    Node->Uid = static_cast<UINT32>(ParamToUintn(Uid));
  }
  return AsDevicePath(Node);
}

// ---- Generic nodes -------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *PathFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const UINT8 Type = static_cast<UINT8>(ParamToUintn(TakeParam(&Cursor)));
  return BuildGenericNode(Type, Cursor);
}

EFI_DEVICE_PATH_PROTOCOL *HardwarePathFromText(CHAR16 *ParamText) {
  return BuildGenericNode(HARDWARE_DEVICE_PATH, ParamText);
}
EFI_DEVICE_PATH_PROTOCOL *AcpiPathFromText(CHAR16 *ParamText) {
  return BuildGenericNode(ACPI_DEVICE_PATH, ParamText);
}
EFI_DEVICE_PATH_PROTOCOL *MsgFromText(CHAR16 *ParamText) {
  return BuildGenericNode(MESSAGING_DEVICE_PATH, ParamText);
}
EFI_DEVICE_PATH_PROTOCOL *MediaPathFromText(CHAR16 *ParamText) {
  return BuildGenericNode(MEDIA_DEVICE_PATH, ParamText);
}
EFI_DEVICE_PATH_PROTOCOL *BbsPathFromText(CHAR16 *ParamText) {
  return BuildGenericNode(BBS_DEVICE_PATH, ParamText);
}

// ---- Vendor nodes --------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *VenHwFromText(CHAR16 *ParamText) {
  return BuildVendorNode(ParamText, HARDWARE_DEVICE_PATH, HwVendorSubType);
}
EFI_DEVICE_PATH_PROTOCOL *VenMsgFromText(CHAR16 *ParamText) {
  return BuildVendorNode(ParamText, MESSAGING_DEVICE_PATH, MsgVendorSubType);
}
EFI_DEVICE_PATH_PROTOCOL *VenMediaFromText(CHAR16 *ParamText) {
  return BuildVendorNode(ParamText, MEDIA_DEVICE_PATH, MediaVendorSubType);
}

// ---- Hardware nodes ------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *PciFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, PciNumbers);
}
EFI_DEVICE_PATH_PROTOCOL *PcCardFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, PcCardNumbers);
}
EFI_DEVICE_PATH_PROTOCOL *MemoryMappedFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, MemoryMappedNumbers);
}
EFI_DEVICE_PATH_PROTOCOL *CtrlFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, ControllerNumbers);
}

EFI_DEVICE_PATH_PROTOCOL *BMCFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *InterfaceType = TakeParam(&Cursor);
  const CHAR16 *BaseAddress = TakeParam(&Cursor);
  BmcNode *Node = CreateNode<BmcNode>();
  if (Node != nullptr) {
    Node->InterfaceType = static_cast<UINT8>(ParamToUintn(InterfaceType));
    // The base address is always hexadecimal, with or without 0x.
    Node->BaseAddress = ParseHexNumber(BaseAddress);
  }
  return AsDevicePath(Node);
}

// ---- ACPI nodes ------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *AcpiFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Hid = TakeParam(&Cursor);
  const CHAR16 *Uid = TakeParam(&Cursor);
  AcpiHidNode *Node = CreateNode<AcpiHidNode>();
  if (Node != nullptr) {
    Node->Hid = ParseEisaId(Hid);
    Node->Uid = static_cast<UINT32>(ParamToUintn(Uid));
  }
  return AsDevicePath(Node);
}

EFI_DEVICE_PATH_PROTOCOL *PciRootFromText(CHAR16 *ParamText) {
  return BuildPnpAcpiNode(ParamText, 0x0A03);
}
EFI_DEVICE_PATH_PROTOCOL *PcieRootFromText(CHAR16 *ParamText) {
  return BuildPnpAcpiNode(ParamText, 0x0A08);
}
EFI_DEVICE_PATH_PROTOCOL *FloppyFromText(CHAR16 *ParamText) {
  return BuildPnpAcpiNode(ParamText, 0x0604);
}
EFI_DEVICE_PATH_PROTOCOL *KeyboardFromText(CHAR16 *ParamText) {
  return BuildPnpAcpiNode(ParamText, 0x0301);
}
EFI_DEVICE_PATH_PROTOCOL *SerialFromText(CHAR16 *ParamText) {
  return BuildPnpAcpiNode(ParamText, 0x0501);
}
EFI_DEVICE_PATH_PROTOCOL *ParallelPortFromText(CHAR16 *ParamText) {
  return BuildPnpAcpiNode(ParamText, 0x0401);
}

EFI_DEVICE_PATH_PROTOCOL *AcpiExFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Hid = TakeParam(&Cursor);
  const CHAR16 *Cid = TakeParam(&Cursor);
  const CHAR16 *Uid = TakeParam(&Cursor);
  const CHAR16 *HidString = TakeParam(&Cursor);
  const CHAR16 *CidString = TakeParam(&Cursor);
  const CHAR16 *UidString = TakeParam(&Cursor);
  const UINTN HidLength = NodeTextLength(HidString);
  const UINTN CidLength = NodeTextLength(CidString);
  const UINTN UidLength = NodeTextLength(UidString);
  AcpiExtendedNode *Node = CreateNode<AcpiExtendedNode>(
      sizeof(AcpiExtendedNode) + AcpiExtendedStringEnds + HidLength + CidLength + UidLength);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Hid = ParseEisaId(Hid);
  Node->Cid = ParseEisaId(Cid);
  Node->Uid = static_cast<UINT32>(ParamToUintn(Uid));
  // HID string, UID string, CID string, each followed by the zero byte the
  // zero-filled node already holds.
  UINT8 *String = TrailingBytes(Node);
  StoreNarrowText(String, HidString, HidLength);
  String += HidLength + 1;
  StoreNarrowText(String, UidString, UidLength);
  String += UidLength + 1;
  StoreNarrowText(String, CidString, CidLength);
  return AsDevicePath(Node);
}

EFI_DEVICE_PATH_PROTOCOL *AcpiExpFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Hid = TakeParam(&Cursor);
  const CHAR16 *Cid = TakeParam(&Cursor);
  const CHAR16 *UidString = TakeParam(&Cursor);
  const UINTN UidLength = NodeTextLength(UidString);
  AcpiExtendedNode *Node =
      CreateNode<AcpiExtendedNode>(sizeof(AcpiExtendedNode) + AcpiExtendedStringEnds + UidLength);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Hid = ParseEisaId(Hid);
  // A CID that is empty or begins with '0' stands for none. (An empty one
  // would read as 0 all the same.)
  if (Cid[0] != 0 && Cid[0] != u'0') {
    Node->Cid = ParseEisaId(Cid);
  }
  // An empty HID string, the UID string, an empty CID string; the UID
  // number stays 0.
  StoreNarrowText(TrailingBytes(Node) + 1, UidString, UidLength);
  return AsDevicePath(Node);
}

EFI_DEVICE_PATH_PROTOCOL *AcpiAdrFromText(CHAR16 *ParamText) {
  // A node with more entries than a 16-bit length can hold is refused before
  // anything is allocated.
  if (CountLeadingParams(ParamText) > AcpiAdrMaxEntries) {
    return nullptr;
  }
  UINTN Length = sizeof(AcpiAdrNode);
  EFI_DEVICE_PATH_PROTOCOL *Node = AsDevicePath(CreateNode<AcpiAdrNode>());
  if (Node == nullptr) {
    return nullptr;
  }
  CHAR16 *Cursor = ParamText;
  for (UINTN Entry = 0;; ++Entry) {
    const CHAR16 *Address = TakeParam(&Cursor);
    if (Address[0] == 0) {
      break;
    }
    if (Entry != 0) {
      // One more entry: the node grows by 4 zero bytes, then its length.
      auto *Larger = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
          PoolReallocate(Length, Length + AcpiAdrEntryLength, Node));
      if (Larger == nullptr) {
        FreePool(Node);
        return nullptr;
      }
      Node = Larger;
      Length += AcpiAdrEntryLength;
      SetDevicePathNodeLength(Node, static_cast<UINT16>(Length));
    }
    WriteUnaligned32(NodeBytes(Node) + offsetof(AcpiAdrNode, Adr) + Entry * AcpiAdrEntryLength,
                     static_cast<UINT32>(Param64(Address)));
  }
  return Node;
}

// ---- This family's keywords -------------------------------------------------------------------
// Each row: its place in the keyword table, the keyword, its builder
// (NODE_KEYWORD, text_nodes.h).
NODE_KEYWORD(10, "Path", PathFromText)
NODE_KEYWORD(20, "HardwarePath", HardwarePathFromText)
NODE_KEYWORD(30, "Pci", PciFromText)
NODE_KEYWORD(40, "PcCard", PcCardFromText)
NODE_KEYWORD(50, "MemoryMapped", MemoryMappedFromText)
NODE_KEYWORD(60, "VenHw", VenHwFromText)
NODE_KEYWORD(70, "Ctrl", CtrlFromText)
NODE_KEYWORD(80, "BMC", BMCFromText)
NODE_KEYWORD(90, "AcpiPath", AcpiPathFromText)
NODE_KEYWORD(100, "Acpi", AcpiFromText)
NODE_KEYWORD(110, "PciRoot", PciRootFromText)
NODE_KEYWORD(120, "PcieRoot", PcieRootFromText)
NODE_KEYWORD(130, "Floppy", FloppyFromText)
NODE_KEYWORD(140, "Keyboard", KeyboardFromText)
NODE_KEYWORD(150, "Serial", SerialFromText)
NODE_KEYWORD(160, "ParallelPort", ParallelPortFromText)
NODE_KEYWORD(170, "AcpiEx", AcpiExFromText)
NODE_KEYWORD(180, "AcpiExp", AcpiExpFromText)
NODE_KEYWORD(190, "AcpiAdr", AcpiAdrFromText)
NODE_KEYWORD(200, "Msg", MsgFromText)
NODE_KEYWORD(290, "VenMsg", VenMsgFromText)
NODE_KEYWORD(710, "MediaPath", MediaPathFromText)
NODE_KEYWORD(740, "VenMedia", VenMediaFromText)
NODE_KEYWORD(840, "BbsPath", BbsPathFromText)
