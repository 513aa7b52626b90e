#include "scan_model.h"

#include "protocol/pci_io.h"
#include "testkit/uefi_print.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/platform/pcd_standin.h"

namespace {
constexpr UINTN CopySlots = 4;

BOOLEAN mRemembered;
UINT32 mRememberedLocation;
const HostDevice *mDisplay;
const HostDevice *mKept[CopySlots];
UINTN mKeptCount;

BOOLEAN Walked(const HostDevice *Device) {
  return Device->Kind == host::KindBridge || Device->Kind == host::KindBridgeAlt;
}

// Every record below Device, after the records below it, siblings in order.
template <typename Visit>
VOID PostOrder(const HostDevice *Device, Visit Seen) {
  for (UINTN Index = 0; Index < Device->ChildDevices.Count; ++Index) {
    HostDevice *Child = Device->ChildDevices[Index];
    if (Walked(Child)) {
      PostOrder(Child, Seen);
    }
    Seen(Child);
  }
}

const HostDevice *AssociatedAt(const HostDevice *Display, UINT64 Index) {
  VOID *const *Records = ReadAt<VOID **>(Display->Record, host::kAssociatedRecords);
  const UINT8 *Wanted = static_cast<const UINT8 *>(Records[Index]);
  for (UINTN Other = 0; Other < mDevices.Count; ++Other) {
    if (mDevices[Other]->Record == Wanted) {
      return mDevices[Other];
    }
  }
  return nullptr;
}

// The first pass: the display device PCD 1610 names (bit 0 aside), or with
// PCD 1610 at 0 the first display device met; copies of up to four of its
// associated records, in their order.
VOID Remember(HostDevice *Device) {
  if (mRemembered || !IsDisplay(Device)) {
    return;
  }
  UINT64 Chosen = 0;
  ReadPcd(nullptr, PcdDisplayLocation, &Chosen);
  Chosen &= 0xFFFFFFFF;
  if (Chosen != 0 && (Chosen & ~1ULL) != PciLocationOf(Device)) {
    return;
  }
  mRemembered = TRUE;
  mRememberedLocation = PciLocationOf(Device);
  mDisplay = Device;
  const UINT64 Present = ReadAt<UINT64>(Device->Record, host::kAssociatedPresent);
  const UINT64 Count = ReadAt<UINT64>(Device->Record, host::kAssociatedCount);
  if (Present == 0) {
    return;
  }
  if (Count == 0) {
    if (ReadAt<UINT64>(Device->Record, host::kAssociatedAux) != 0) {
      mKeptCount = 0;
    }
    return;
  }
  mKeptCount = 0;
  for (UINT64 Index = 0; Index < Count && mKeptCount < CopySlots; ++Index) {
    mKept[mKeptCount++] = AssociatedAt(Device, Index);
  }
}

BOOLEAN SameAsCopy(const HostDevice *Device, const HostDevice *Copy) {
  return Copy != nullptr && Copy->VendorId == Device->VendorId &&
         Copy->DeviceId == Device->DeviceId && Copy->Bus == Device->Bus &&
         Copy->Device == Device->Device && Copy->Function == Device->Function;
}

VOID Because(HostDevice *Device, const CHAR8 *Format, ...) {
  CHAR8 Text[80];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Text, sizeof(Text), Format, Marker);
  VA_END(Marker);
  Append(Device->Reason, sizeof(Device->Reason), "%a%a", Device->Reason[0] != 0 ? "; " : "", Text);
}

// The second pass, rule by rule; a later rule overrides an earlier one, and
// the reason names what decided.
VOID Judge(HostDevice *Device, HostDevice *Root) {
  Device->ScannedBy = Root;
  Device->Reason[0] = 0;
  const UINTN Slot = BoardSlotOf(Device);
  const UINTN Associate = AssociateNumber(Device);
  BOOLEAN Kept = FALSE;
  for (UINTN Index = 0; Index < mKeptCount; ++Index) {
    Kept = Kept || SameAsCopy(Device, mKept[Index]);
  }
  BOOLEAN Mark = Device->Bus != 0 && Device->BaseClass != 6;
  Mark = Mark && (ReadAt<UINT64>(Device->Record, host::kAttributes1) &
                  EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) == 0;
  if (IsDisplay(Device)) {
    Mark = PciLocationOf(Device) != mRememberedLocation;
  }
  Mark = Mark && !Kept && Slot == 0;
  Device->ExpectMark = Mark;

  if (Slot != 0) {
    Because(Device, "board slot %ld", Slot);
  }
  if (Kept) {
    Because(Device, "associate %ld of the remembered display device, a kept copy", Associate);
  } else if (Associate != 0) {
    Because(Device, "associate %ld of the remembered display device, beyond the %ld kept copies",
            Associate, mKeptCount);
  }
  if (IsDisplay(Device)) {
    Because(Device, PciLocationOf(Device) == mRememberedLocation
                        ? "the remembered display device"
                        : "a display device, not the remembered one");
  } else {
    if (Device->Bus == 0) {
      Because(Device, "on bus 0");
    }
    if (Device->BaseClass == 6) {
      Because(Device, "a bridge");
    }
    if ((ReadAt<UINT64>(Device->Record, host::kAttributes1) &
         EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE) != 0) {
      Because(Device, "embedded");
    }
  }
  if (Slot == 0 && Mark) {
    Because(Device, "in no board slot");
  }
}
}  // namespace

VOID PredictScan(HostDevice *Root) {
  PostOrder(Root, [](HostDevice *Device) { Remember(Device); });
  PostOrder(Root, [Root](HostDevice *Device) { Judge(Device, Root); });
}

HostDevice *ScanVisit(const HostDevice *Root, UINTN Visit) {
  HostDevice *Found = nullptr;
  UINTN Count = 0;
  if (Root != nullptr) {
    PostOrder(Root, [&](HostDevice *Device) { Found = ++Count == Visit ? Device : Found; });
  }
  return Found;
}

VOID ForgetScanModel() {
  mRemembered = FALSE;
  mRememberedLocation = 0;
  mDisplay = nullptr;
  mKeptCount = 0;
}

const HostDevice *RememberedDisplay() { return mDisplay; }
UINTN KeptAssociates() { return mKeptCount; }

UINTN AssociateNumber(const HostDevice *Device) {
  if (mDisplay == nullptr || !ReadAt<UINT64>(mDisplay->Record, host::kAssociatedPresent)) {
    return 0;
  }
  const UINT64 Count = ReadAt<UINT64>(mDisplay->Record, host::kAssociatedCount);
  for (UINT64 Index = 0; Index < Count; ++Index) {
    if (AssociatedAt(mDisplay, Index) == Device) {
      return Index + 1;
    }
  }
  return 0;
}
