// Step 9: the scan of a root bridge's subtree. The first pass remembers the
// display device chosen at step 1 and copies of the records associated with
// it; the second marks every device that lies outside the board's slots and is
// none of the devices the board keeps unmarked.
#include "boardinit/board_pci_init.h"
#include "boardinit/platform_protocols.h"
#include "devicepath/device_path.h"
#include "frame/frame.h"

extern const CHAR16 *const SlotPathTexts[SlotPathCount] = {
    u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x2)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x0)",
    u"PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x1)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xB,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xC,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xD,0x0)/Pci(0x0,0x0)",
    u"PciRoot(0x5)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x7)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    u"PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x0)",
    u"PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x1)",
};

namespace {

constexpr UINTN SavedRecordSlots = 4;
constexpr UINT8 BridgeBaseClass = 6;

MODULE_STATE UINT32 mDisplayLocation;
// Set with mDisplayLocation: a display device at bus 0, device 0, function 0
// has location 0, which alone could not tell "remembered" from "none yet".
MODULE_STATE BOOLEAN mDisplayRemembered;
MODULE_STATE UINT8 mSavedRecords[SavedRecordSlots][AssociatedRecordCopySize];
MODULE_STATE UINT64 mSavedRecordCount;

typedef VOID (*RecordVisit)(PciDeviceRecord *Record, UINT8 *Context);

BOOLEAN WalksChildren(const PciDeviceRecord *Record) {
  return Record->RecordKind == RecordKindBridge || Record->RecordKind == RecordKindBridgeAlt;
}

// Every record below Record, after the records below it (post-order),
// siblings in array order; Record itself is not visited.
VOID WalkBridgeChildren(PciDeviceRecord *Record, UINT8 *Context, RecordVisit Visit) {
  if (Record->Children == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Record->ChildCount; ++Index) {
    PciDeviceRecord *Child = Record->Children[Index];
    if (Child == nullptr) {
      continue;
    }
    if (WalksChildren(Child)) {
      WalkBridgeChildren(Child, Context, Visit);
    }
    Visit(Child, Context);
  }
}

// The nearest record at or above Record whose kind is root bridge, or null.
PciDeviceRecord *FindRootBridge(PciDeviceRecord *Record) {
  while (Record != nullptr && Record->RecordKind != RecordKindRootBridge) {
    Record = Record->Parent;
  }
  return Record;
}

UINT32 ChosenDisplayLocation() {
  PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd != nullptr ? Pcd->Get32(PcdDisplayLocation) : 0;
}

VOID SaveAssociatedRecords(const PciDeviceRecord *Record) {
  if (Record->AssociatedPresent == 0) {
    return;
  }
  if (Record->AssociatedCount == 0) {
    if (Record->AssociatedAux != 0) {
      mSavedRecordCount = 0;
    }
    return;
  }
  // Room for four copies: beyond that the first four are kept and counted.
  UINT64 Saved = 0;
  const UINT64 Count = MinValue<UINT64>(Record->AssociatedCount, SavedRecordSlots);
  for (UINT64 Index = 0; Record->AssociatedRecords != nullptr && Index < Count; ++Index) {
    const PciDeviceRecord *Associated = Record->AssociatedRecords[Index];
    if (Associated != nullptr) {
      mBootServices->CopyMem(mSavedRecords[Saved++], Associated, AssociatedRecordCopySize);
    }
  }
  mSavedRecordCount = Saved;
}

VOID RecordDisplayDevice(PciDeviceRecord *Record, UINT8 *Context) {
  (VOID) Context;
  if (mDisplayRemembered || !IsDisplayDevice(Record)) {
    return;
  }
  // PCD 1610 holds 0 when no device was chosen at step 1: the first display
  // device met is remembered then.
  const UINT32 Chosen = ChosenDisplayLocation();
  if (Chosen != 0 && (Chosen & ~UINT32{1}) != PciLocation(Record)) {
    return;
  }
  mDisplayLocation = PciLocation(Record);
  mDisplayRemembered = TRUE;
  SaveAssociatedRecords(Record);
}

VOID NotifyScan() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(LocateProtocolInterface(&ScanNotifyProtocolGuid, &Interface))) {
    return;
  }
  UINT8 One = 1;
  static_cast<ScanNotifyProtocol *>(Interface)->Notify(&One);
}

BOOLEAN MatchesSavedRecord(const PciDeviceRecord *Record) {
  for (UINT64 Index = 0; Index < mSavedRecordCount; ++Index) {
    const PciDeviceRecord *Copy = reinterpret_cast<const PciDeviceRecord *>(mSavedRecords[Index]);
    if (Copy->DeviceId == Record->DeviceId && Copy->VendorId == Record->VendorId &&
        Copy->Bus == Record->Bus && Copy->Device == Record->Device &&
        Copy->Function == Record->Function) {
      return TRUE;
    }
  }
  return FALSE;
}

// Every slot text is converted and compared at every visit.
BOOLEAN InBoardSlot(const PciDeviceRecord *Record) {
  BOOLEAN InSlot = FALSE;
  for (const CHAR16 *Text : SlotPathTexts) {
    EFI_DEVICE_PATH_PROTOCOL *SlotPath = DevicePathParseText(Text);
    if (DevicePathCompare(Record->DevicePath, SlotPath) == 0) {
      InSlot = TRUE;
    }
    if (SlotPath != nullptr) {
      FreePool(SlotPath);
    }
  }
  return InSlot;
}

VOID MarkSlotDevice(PciDeviceRecord *Record, UINT8 *Context) {
  NotifyScan();

  EFI_STATUS Result =
      (Record->Bus == 0 || Record->BaseClass == BridgeBaseClass) ? EFI_UNSUPPORTED : EFI_SUCCESS;
  if ((Record->Attributes1 & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) != 0) {
    Result = EFI_UNSUPPORTED;
  }
  // A display device is decided by whether it is the remembered one alone.
  if (IsDisplayDevice(Record)) {
    Result = PciLocation(Record) == mDisplayLocation ? EFI_UNSUPPORTED : EFI_SUCCESS;
  }
  if (MatchesSavedRecord(Record)) {
    Result = EFI_UNSUPPORTED;
  }
  if (InBoardSlot(Record)) {
    Result = EFI_UNSUPPORTED;
  }

  if (Result == EFI_SUCCESS) {
    Record->SlotMark = 1;
    if (Context != nullptr) {
      *Context = 1;
    }
  }
}
}  // namespace

EFI_STATUS EFIAPI BridgeSubtreeScan(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                    PciInitParameterBlock *Block) {
  (VOID) This;
  (VOID) FunctionNumber;
  if (Block == nullptr || !InitBlockIsWellFormed(Block)) {
    return EFI_INVALID_PARAMETER;
  }
  PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr || Block->InitStep != 9) {
    return EFI_UNSUPPORTED;
  }
  PciDeviceRecord *Root =
      Record->RecordKind == RecordKindRootBridge ? Record : FindRootBridge(Record->Parent);
  if (Root == nullptr) {
    return EFI_UNSUPPORTED;  // no root bridge above: nothing to walk
  }
  WalkBridgeChildren(Root, Block->DeviceMarked, RecordDisplayDevice);
  WalkBridgeChildren(Root, Block->DeviceMarked, MarkSlotDevice);
  return EFI_UNSUPPORTED;
}
