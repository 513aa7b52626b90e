// Builders of the generic, vendor, hardware and ACPI nodes of the text form,
// and the routines the builders of every node family share.
#include "devicepath/node_fields.h"
#include "frame/pool.h"

namespace {

constexpr UINT8 HwPciSubType = 1;
constexpr UINT8 HwPcCardSubType = 2;
constexpr UINT8 HwMemoryMappedSubType = 3;
constexpr UINT8 HwVendorSubType = 4;
constexpr UINT8 HwControllerSubType = 5;
constexpr UINT8 HwBmcSubType = 6;
constexpr UINT8 AcpiSubType = 1;
constexpr UINT8 AcpiExtendedSubType = 2;
constexpr UINT8 AcpiAdrSubType = 3;
constexpr UINT8 MsgVendorSubType = 10;
constexpr UINT8 MediaVendorSubType = 3;

constexpr UINTN HeaderLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// The compressed EISA form of the letters "PNP", in the low half of a HID.
constexpr UINT32 PnpEisaLetters = 0x41D0;

constexpr bool FieldsFit(const NumberNodeLayout &Layout) {
  for (UINTN Index = 0; Index < Layout.FieldCount; ++Index) {
    if (Layout.Fields[Index].Offset < HeaderLength ||
        Layout.Fields[Index].Offset + Layout.Fields[Index].Width > Layout.Length) {
      return false;
    }
  }
  return true;
}

// Hardware nodes: device and function of a PCI node, a PC card's function,
// a memory-mapped range, a controller number.
constexpr NumberNodeLayout PciLayout = {HARDWARE_DEVICE_PATH, HwPciSubType, 6, 2, {{5, 1}, {4, 1}}};
constexpr NumberNodeLayout PcCardLayout = {HARDWARE_DEVICE_PATH, HwPcCardSubType, 5, 1, {{4, 1}}};
constexpr NumberNodeLayout MemoryMappedLayout = {
    HARDWARE_DEVICE_PATH, HwMemoryMappedSubType, 24, 3, {{4, 4}, {8, 8}, {16, 8}}};
constexpr NumberNodeLayout CtrlLayout = {HARDWARE_DEVICE_PATH, HwControllerSubType, 8, 1, {{4, 4}}};
static_assert(FieldsFit(PciLayout) && FieldsFit(PcCardLayout) && FieldsFit(MemoryMappedLayout) &&
              FieldsFit(CtrlLayout));

// BMC node: interface type at 4, base address (64 bits, unaligned) at 5.
constexpr UINT16 BmcLength = 13;
constexpr UINTN BmcInterfaceTypeOffset = 4;
constexpr UINTN BmcBaseAddressOffset = 5;
static_assert(BmcBaseAddressOffset + 8 == BmcLength);

// ACPI node: HID at 4, UID at 8.
constexpr UINT16 AcpiLength = 12;
constexpr UINTN AcpiHidOffset = 4;
constexpr UINTN AcpiUidOffset = 8;
static_assert(AcpiUidOffset + 4 == AcpiLength);

// Expanded ACPI node: HID at 4, UID at 8, CID at 12, then the HID, UID and
// CID strings, each ended by a zero byte.
constexpr UINTN AcpiExCidOffset = 12;
constexpr UINTN AcpiExStringsOffset = 16;
constexpr UINTN AcpiExFixedLength = AcpiExStringsOffset + 3;  // the three zero bytes

// ACPI _ADR node: 32-bit entries from offset 4.
constexpr UINTN AcpiAdrEntriesOffset = 4;
constexpr UINTN AcpiAdrEntryLength = 4;
constexpr UINTN AcpiAdrMaxEntries = (MaxNodeLength - AcpiAdrEntriesOffset) / AcpiAdrEntryLength;

// Vendor nodes: vendor GUID at 4, data from 20.
constexpr UINTN VendorGuidOffset = 4;
constexpr UINTN VendorDataOffset = 20;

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
  // One byte per pair of hex digits; an odd last digit is ignored.
  const UINTN DataLength = NodeTextLength(Data) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateGrowingNode(Type, static_cast<UINT8>(ParamToUintn(SubType)), HeaderLength + DataLength);
  if (Node != nullptr) {
    ParseHexBytes(Data, 2 * DataLength, NodeBytes(Node) + HeaderLength, DataLength);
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
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateGrowingNode(Type, SubType, VendorDataOffset + DataLength);
  if (Node != nullptr) {
    StoreGuidParam(Node, VendorGuidOffset, Guid);
    ParseHexBytes(Data, 2 * DataLength, NodeBytes(Node) + VendorDataOffset, DataLength);
  }
  return Node;
}

UINT32 ParseEisaId(const CHAR16 *Text) {
  if (Text == nullptr) {
    return 0;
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
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathCreateNode(ACPI_DEVICE_PATH, AcpiSubType, AcpiLength);
  if (Node != nullptr) {
    StoreLittleEndian(Node, AcpiHidOffset, 4, PnpId << 16 | PnpEisaLetters);
    StoreNumberParam(Node, AcpiUidOffset, 4, Uid);
  }
  return Node;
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

EFI_DEVICE_PATH_PROTOCOL *PciFromText(CHAR16 *ParamText) { return BuildNumberNode(&ParamText, PciLayout); }
EFI_DEVICE_PATH_PROTOCOL *PcCardFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, PcCardLayout);
}
EFI_DEVICE_PATH_PROTOCOL *MemoryMappedFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, MemoryMappedLayout);
}
EFI_DEVICE_PATH_PROTOCOL *CtrlFromText(CHAR16 *ParamText) { return BuildNumberNode(&ParamText, CtrlLayout); }

EFI_DEVICE_PATH_PROTOCOL *BMCFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *InterfaceType = TakeParam(&Cursor);
  const CHAR16 *BaseAddress = TakeParam(&Cursor);
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathCreateNode(HARDWARE_DEVICE_PATH, HwBmcSubType, BmcLength);
  if (Node != nullptr) {
    StoreNumberParam(Node, BmcInterfaceTypeOffset, 1, InterfaceType);
    // The base address is always hexadecimal, with or without 0x.
    StoreLittleEndian(Node, BmcBaseAddressOffset, 8, ParseHexNumber(BaseAddress));
  }
  return Node;
}

// ---- ACPI nodes ------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *AcpiFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Hid = TakeParam(&Cursor);
  const CHAR16 *Uid = TakeParam(&Cursor);
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathCreateNode(ACPI_DEVICE_PATH, AcpiSubType, AcpiLength);
  if (Node != nullptr) {
    StoreLittleEndian(Node, AcpiHidOffset, 4, ParseEisaId(Hid));
    StoreNumberParam(Node, AcpiUidOffset, 4, Uid);
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *PciRootFromText(CHAR16 *ParamText) { return BuildPnpAcpiNode(ParamText, 0x0A03); }
EFI_DEVICE_PATH_PROTOCOL *PcieRootFromText(CHAR16 *ParamText) { return BuildPnpAcpiNode(ParamText, 0x0A08); }
EFI_DEVICE_PATH_PROTOCOL *FloppyFromText(CHAR16 *ParamText) { return BuildPnpAcpiNode(ParamText, 0x0604); }
EFI_DEVICE_PATH_PROTOCOL *KeyboardFromText(CHAR16 *ParamText) { return BuildPnpAcpiNode(ParamText, 0x0301); }
EFI_DEVICE_PATH_PROTOCOL *SerialFromText(CHAR16 *ParamText) { return BuildPnpAcpiNode(ParamText, 0x0501); }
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
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateGrowingNode(ACPI_DEVICE_PATH, AcpiExtendedSubType,
                                                  AcpiExFixedLength + HidLength + CidLength + UidLength);
  if (Node == nullptr) {
    return nullptr;
  }
  StoreLittleEndian(Node, AcpiHidOffset, 4, ParseEisaId(Hid));
  StoreLittleEndian(Node, AcpiExCidOffset, 4, ParseEisaId(Cid));
  StoreNumberParam(Node, AcpiUidOffset, 4, Uid);
  // HID string, UID string, CID string, each followed by the zero byte the
  // zero-filled node already holds.
  UINTN Offset = AcpiExStringsOffset;
  StoreNarrowText(Node, Offset, HidString, HidLength);
  Offset += HidLength + 1;
  StoreNarrowText(Node, Offset, UidString, UidLength);
  Offset += UidLength + 1;
  StoreNarrowText(Node, Offset, CidString, CidLength);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *AcpiExpFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  const CHAR16 *Hid = TakeParam(&Cursor);
  const CHAR16 *Cid = TakeParam(&Cursor);
  const CHAR16 *UidString = TakeParam(&Cursor);
  const UINTN UidLength = NodeTextLength(UidString);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateGrowingNode(ACPI_DEVICE_PATH, AcpiExtendedSubType, AcpiExFixedLength + UidLength);
  if (Node == nullptr) {
    return nullptr;
  }
  StoreLittleEndian(Node, AcpiHidOffset, 4, ParseEisaId(Hid));
  // A CID that is empty or begins with '0' stands for none.
  if (Cid[0] != 0 && Cid[0] != u'0') {
    StoreLittleEndian(Node, AcpiExCidOffset, 4, ParseEisaId(Cid));
  }
  // An empty HID string, the UID string, an empty CID string; the UID
  // number stays 0.
  StoreNarrowText(Node, AcpiExStringsOffset + 1, UidString, UidLength);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *AcpiAdrFromText(CHAR16 *ParamText) {
  // A node with more entries than a 16-bit length can hold is refused before
  // anything is allocated.
  if (CountLeadingParams(ParamText) > AcpiAdrMaxEntries) {
    return nullptr;
  }
  UINTN Length = AcpiAdrEntriesOffset + AcpiAdrEntryLength;
  EFI_DEVICE_PATH_PROTOCOL *Node =
      DevicePathCreateNode(ACPI_DEVICE_PATH, AcpiAdrSubType, static_cast<UINT16>(Length));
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
    StoreNumberParam(Node, AcpiAdrEntriesOffset + Entry * AcpiAdrEntryLength, AcpiAdrEntryLength,
                     Address);
  }
  return Node;
}
