// Step 9: the scan of a root bridge's subtree. The first pass remembers the
// display device chosen at step 1 and copies of the records associated with
// it; the second marks every device that lies outside the board's slots and is
// none of the devices the board keeps unmarked. The slot texts are converted
// once, by the first visit that compares a device with them, and their paths
// kept for the life of the driver.
#include "boardinit/board_hooks.h"
#include "boardinit/platform_protocols.h"
#include "devicepath/device_path.h"
#include "frame/memory.h"
#include "frame/pcd.h"
#include "frame/pool.h"
#include "frame/services.h"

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

constexpr BlockRule SlotScanRule = WellFormedBlock(StepBit(PciInitStep::SlotScan));

constexpr UINTN SavedRecordSlots = 4;
constexpr UINT8 BridgeBaseClass = 6;

// Bounds of a PCI hierarchy below one root bridge: bus numbers are 8 bits, so
// a chain of bridges holds at most 256 levels of records, and 256 buses of 32
// devices of 8 functions hold at most 65,536 records. A host tree that goes
// beyond them is damaged (a bridge that lists itself or one above it among its
// children, a parent chain that loops): its walk stops there.
constexpr UINTN MaxHierarchyLevels = 256;
constexpr UINTN MaxHierarchyRecords = 256 * 32 * 8;

// Room for one slot path: a PCI root node, up to eight PCI nodes and the end
// node (the board's slots have at most four PCI nodes).
constexpr UINTN SlotPathRoom = 64;
constexpr UINTN AcpiNodeSize = 12, PciNodeSize = 6, EndNodeSize = 4;
static_assert(AcpiNodeSize + 8 * PciNodeSize + EndNodeSize <= SlotPathRoom);

MODULE_STATE UINT32 mDisplayLocation;
// Set with mDisplayLocation: a display device at bus 0, device 0, function 0
// has location 0, which alone could not tell "remembered" from "none yet".
MODULE_STATE BOOLEAN mDisplayRemembered;
MODULE_STATE UINT8 mSavedRecords[SavedRecordSlots][AssociatedRecordCopySize];
MODULE_STATE UINT64 mSavedRecordCount;

// The binary path of each slot text, made by the first visit that needs it and
// kept for the life of the driver. Size 0: not made yet.
struct SlotPath {
  UINT8 Bytes[SlotPathRoom];
  UINTN Size;
  UINT64 Digest;
};
MODULE_STATE SlotPath mSlotPaths[SlotPathCount];
MODULE_STATE UINTN mSlotPathsMade;

// A visit of the walk; DeviceMarked is the host's byte set when a device is
// marked (the block's DeviceMarked, which may be missing).
typedef VOID (*RecordVisit)(PciDeviceRecord *Record, UINT8 *DeviceMarked);

BOOLEAN WalksChildren(const PciDeviceRecord *Record) {
  return Record->RecordKind == RecordKindBridge || Record->RecordKind == RecordKindBridgeAlt;
}

// A bridge whose children are being walked, and the index of its next child.
struct WalkLevel {
  PciDeviceRecord *Bridge;
  UINTN NextChild;
};

// Every record below Root, after the records below it (post-order), siblings
// in array order; Root itself is never visited, also where a damaged tree
// lists it below itself. The walk goes at most MaxHierarchyLevels levels down
// and takes at most MaxHierarchyRecords child entries; past either bound it
// stops, and the visits made so far stand.
VOID WalkBridgeChildren(PciDeviceRecord *Root, UINT8 *DeviceMarked, RecordVisit Visit) {
  WalkLevel Levels[1 + MaxHierarchyLevels];  // the root, then one bridge per level
  UINTN Depth = 0;
  Levels[Depth++] = {Root, 0};
  for (UINTN Taken = 0; Depth != 0;) {
    WalkLevel &Top = Levels[Depth - 1];
    PciDeviceRecord *Bridge = Top.Bridge;
    if (Bridge->Children == nullptr || Top.NextChild >= Bridge->ChildCount) {
      --Depth;  // every child done: the bridge's own visit comes now
      if (Depth != 0) {
        Visit(Bridge, DeviceMarked);
      }
      continue;
    }
    PciDeviceRecord *Child = Bridge->Children[Top.NextChild++];
    if (++Taken > MaxHierarchyRecords || Depth > MaxHierarchyLevels) {
      return;  // more records, or a deeper level, than a hierarchy has
    }
    if (Child == nullptr || Child == Root) {
      continue;
    }
    if (WalksChildren(Child)) {
      Levels[Depth++] = {Child, 0};
    } else {
      Visit(Child, DeviceMarked);
    }
  }
}

// The nearest record at or above Record, following Parent, whose kind is root
// bridge, or null. A record lies at most MaxHierarchyLevels levels below its
// root bridge: a parent chain that has not reached one by then loops.
PciDeviceRecord *FindRootBridge(PciDeviceRecord *Record) {
  for (UINTN Hops = 0; Record != nullptr && Hops <= MaxHierarchyLevels; ++Hops) {
    if (Record->RecordKind == RecordKindRootBridge) {
      return Record;
    }
    Record = Record->Parent;
  }
  return nullptr;
}

VOID SaveAssociatedRecords(const PciDeviceRecord *Record) {
  if (Record->AssociatedPresent == 0) {
    return;
  }
  if (Record->AssociatedCount == 0) {
    // The copies are taken once per load, by the first display device
    // remembered, so the count is still 0 here: clearing it changes nothing.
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

VOID RecordDisplayDevice(PciDeviceRecord *Record, UINT8 *) {
  if (mDisplayRemembered || !IsDisplayDevice(Record)) {
    return;
  }
  // PCD 1610 holds 0 when no device was chosen at step 1: the first display
  // device met is remembered then.
  const UINT32 Chosen = PcdGet32(PcdDisplayLocation);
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
  UINT8 RecordVisited = 1;
  static_cast<ScanNotifyProtocol *>(Interface)->Notify(&RecordVisited);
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

// Whether the record is to be marked unless it sits in a board slot: the
// tests of the visit that come before the slot test, in their order.
BOOLEAN IsMarkCandidate(const PciDeviceRecord *Record) {
  BOOLEAN Candidate = Record->Bus != 0 && Record->BaseClass != BridgeBaseClass;
  if ((Record->Attributes1 & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) != 0) {
    Candidate = FALSE;
  }
  // A display device is decided by whether it is the remembered one alone.
  if (IsDisplayDevice(Record)) {
    Candidate = PciLocation(Record) != mDisplayLocation;
  }
  if (MatchesSavedRecord(Record)) {
    Candidate = FALSE;
  }
  return Candidate;
}

// A digest of the Size bytes of a path, eight at a time: one read of a path
// tells which kept slot paths can equal it. It only spares byte compares:
// any digest that gives equal paths equal values gives the same answers.
UINT64 PathDigest(const VOID *Path, UINTN Size) {
  constexpr UINT64 Multiplier = 0x100000001B3;  // the 64-bit FNV prime
  const UINT8 *Bytes = static_cast<const UINT8 *>(Path);
  UINT64 Digest = Size;
  for (; Size >= sizeof(UINT64); Size -= sizeof(UINT64), Bytes += sizeof(UINT64)) {
    Digest = (Digest ^ ReadUnaligned64(Bytes)) * Multiplier;
  }
  for (; Size != 0; --Size) {
    Digest = (Digest ^ *Bytes++) * Multiplier;
  }
  return Digest;
}

// Converts every slot text whose path is not made yet and keeps the result.
// A conversion during which the pool refused an allocation may have lost a
// node: its path is not kept, and the text is converted again by the next
// visit that needs it. Nor is a path that outgrows its room (a slot text of
// more than eight PCI nodes needs a larger SlotPathRoom; the twelve have at
// most four). The texts are valid, so only a refusal leaves no path. TRUE
// when all twelve paths are made; the loop's test of the count only saves
// looking at made paths again.
BOOLEAN MakeSlotPaths() {
  for (UINTN Slot = 0; Slot < SlotPathCount && mSlotPathsMade != SlotPathCount; ++Slot) {
    SlotPath &Kept = mSlotPaths[Slot];
    if (Kept.Size != 0) {
      continue;
    }
    const UINTN RefusedBefore = RefusedPoolAllocations();
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(SlotPathTexts[Slot]);
    const UINTN Size = DevicePathSize(Path);
    if (RefusedPoolAllocations() == RefusedBefore && Size != 0 && Size <= SlotPathRoom) {
      CopyBuffer(Kept.Bytes, Path, Size);
      Kept.Size = Size;
      Kept.Digest = PathDigest(Path, Size);
      ++mSlotPathsMade;
    }
    FreePool(Path);
  }
  return mSlotPathsMade == SlotPathCount;
}

// Whether Path equals a kept slot path as DevicePathCompare compares them: a
// valid path of the same size and the same bytes. (Two valid paths whose
// bytes agree over the shorter one's size are the same size, since each ends
// at its first end node: the size test only spares the compare.)
BOOLEAN EqualsKeptSlotPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = DevicePathSize(Path);  // 0: no path, or not a valid one
  // An early answer: every kept path has a size from 4 to SlotPathRoom, so
  // the loop would answer the same.
  if (Size == 0 || Size > SlotPathRoom) {
    return FALSE;
  }
  const UINT64 Digest = PathDigest(Path, Size);
  for (const SlotPath &Kept : mSlotPaths) {
    if (Kept.Size == Size && Kept.Digest == Digest && CompareBuffer(Kept.Bytes, Path, Size) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE when Path lies in none of the board's slots. While a slot path cannot
// be made (the pool ran short), a device outside the others might sit in that
// slot: it is not counted as outside, since a mark is never taken back.
BOOLEAN OutsideBoardSlots(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return MakeSlotPaths() && !EqualsKeptSlotPath(Path);
}

VOID MarkSlotDevice(PciDeviceRecord *Record, UINT8 *DeviceMarked) {
  NotifyScan();
  // A board slot can only keep a candidate unmarked, so only candidates are
  // compared with the slot paths.
  if (!IsMarkCandidate(Record) || !OutsideBoardSlots(Record->DevicePath)) {
    return;
  }
  Record->SlotMark = 1;
  if (DeviceMarked != nullptr) {
    *DeviceMarked = 1;
  }
}
}  // namespace

EFI_STATUS EFIAPI BridgeSubtreeScan(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckInitBlock(Block, SlotScanRule);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr) {
    return EFI_UNSUPPORTED;
  }
  PciDeviceRecord *Root = FindRootBridge(Record);
  if (Root == nullptr) {
    return EFI_UNSUPPORTED;  // no root bridge above: nothing to walk
  }
  WalkBridgeChildren(Root, Block->DeviceMarked, RecordDisplayDevice);
  WalkBridgeChildren(Root, Block->DeviceMarked, MarkSlotDevice);
  return EFI_UNSUPPORTED;
}
