// Step-1 hooks: the display device chosen by the platform's Setup choices, the
// Setup flag on display devices, two Intel device adjustments and the
// platform's per-device notification.
#include "boardinit/board_hooks.h"
#include "boardinit/platform_protocols.h"
#include "frame/pcd.h"
#include "frame/services.h"

// 1 once a display device has been chosen.
MODULE_STATE UINT8 mDisplaySelected;
// 1 once a display device whose PlatformFlags bit 0 is clear has been chosen.
MODULE_STATE UINT8 mPreferredSelected;

namespace {
constexpr BlockRule DisplayStepRule = WellFormedBlock(StepBit(PciInitStep::DisplayChoice));

// PlatformFlags bit 0 set: a fallback display device, which a later one with
// the bit clear replaces.
constexpr UINT8 PlatformFlagFallbackDisplay = 0x01;

// Devices whose host extension flag is cleared at step 1 (vendor in the low
// half, device in the high half).
constexpr UINT32 ExtensionFlagQuirkDevices[] = {
    0x25268086,  // Intel 0x2526
    0x24FB8086,  // Intel 0x24FB
};

// The Setup choices apply when the variable is there, fits the buffer and
// reaches both bytes tested. A missing, oversized or short variable leaves the
// display policy off.
BOOLEAN SetupApplies() {
  UINT8 Setup[SetupVariableReadSize];
  UINTN DataSize = SetupVariableReadSize;
  const EFI_STATUS Status = mRuntimeServices->GetVariable(SetupVariableName, &SetupVariableGuid,
                                                          nullptr, &DataSize, Setup);
  if (EFI_ERROR(Status) || DataSize <= SetupDisplayChoiceBOffset ||
      DataSize > SetupVariableReadSize) {
    return FALSE;
  }
  return Setup[SetupDisplayChoiceAOffset] == SetupDisplayChoiceAValue &&
         Setup[SetupDisplayChoiceBOffset] == SetupDisplayChoiceBValue;
}

// Sets the Setup flag of a display device when the Setup choices apply;
// answers whether it did.
BOOLEAN FlagSetupDisplayDevice(PciDeviceRecord *Record) {
  if (!IsDisplayDevice(Record) || !SetupApplies()) {
    return FALSE;
  }
  Record->DisplayPolicyFlag = 1;
  return TRUE;
}

// The block checks of the step-1 hooks. Answers the record to act on, or NULL
// with the hook's answer in *Status.
PciDeviceRecord *DisplayStepRecord(const PciInitParameterBlock *Block, EFI_STATUS *Status) {
  *Status = CheckInitBlock(Block, DisplayStepRule);
  if (*Status != EFI_SUCCESS) {
    return nullptr;
  }
  *Status = EFI_UNSUPPORTED;  // the answer for a block without a record
  return Block->DeviceRecord;
}

// Tells the platform the chosen display device's bus and records the device in
// PcdDisplayLocation. The record carries PlatformInfo.
EFI_STATUS SelectDisplayDevice(const PciDeviceRecord *Record) {
  DisplaySelectProtocol *DisplaySelect = nullptr;
  const EFI_STATUS Located = LocateProtocolInterface(DisplaySelectProtocolGuid, &DisplaySelect);
  if (EFI_ERROR(Located)) {
    return Located;
  }
  const EFI_STATUS Selected = DisplaySelect->SelectBus(DisplaySelect, Record->Bus);

  const UINT32 Location =
      PciLocation(Record) | (Record->PlatformInfo->PlatformFlags & PlatformFlagFallbackDisplay);
  PcdSet32(PcdDisplayLocation, Location);
  return Selected;
}

BOOLEAN NeedsExtensionFlagCleared(const PciDeviceRecord *Record) {
  for (UINT32 Ids : ExtensionFlagQuirkDevices) {
    if (VendorDeviceWord(Record) == Ids) {
      return TRUE;
    }
  }
  return FALSE;
}
}  // namespace

EFI_STATUS EFIAPI SelectDisplayHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  EFI_STATUS Status;
  PciDeviceRecord *Record = DisplayStepRecord(Block, &Status);
  if (Record == nullptr) {
    return Status;
  }
  // A device without the platform's description cannot be weighed: not chosen.
  if (!IsDisplayDevice(Record) || Record->PlatformInfo == nullptr || !SetupApplies()) {
    return EFI_UNSUPPORTED;
  }

  EFI_STATUS Result = EFI_UNSUPPORTED;
  const BOOLEAN Fallback = (Record->PlatformInfo->PlatformFlags & PlatformFlagFallbackDisplay) != 0;
  if (!Fallback && mPreferredSelected == 0) {
    mDisplaySelected = 1;
    mPreferredSelected = 1;
    Result = SelectDisplayDevice(Record);
  }
  if (mDisplaySelected != 1) {
    mDisplaySelected = 1;
    Result = SelectDisplayDevice(Record);
  }
  return Result;
}

EFI_STATUS EFIAPI MarkDisplayHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  EFI_STATUS Status;
  PciDeviceRecord *Record = DisplayStepRecord(Block, &Status);
  if (Record == nullptr) {
    return Status;
  }
  return FlagSetupDisplayDevice(Record) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DeviceQuirkHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  EFI_STATUS Status;
  PciDeviceRecord *Record = DisplayStepRecord(Block, &Status);
  if (Record == nullptr) {
    return Status;
  }
  FlagSetupDisplayDevice(Record);  // does not change the answer
  if (NeedsExtensionFlagCleared(Record) && Record->DeviceExtension != nullptr) {
    Record->DeviceExtension->ExtensionFlag = 0;
  }

  DeviceNotifyProtocol *Notify = nullptr;
  const EFI_STATUS Located = LocateProtocolInterface(DeviceNotifyProtocolGuid, &Notify);
  if (EFI_ERROR(Located)) {
    return Located;
  }
  UINTN NotifyOutput = 0;  // not read
  Notify->Notify(Notify, &NotifyOutput);
  return Located;
}

// Step 1's hook list, for every device: the display-device choice and the
// Setup flag, then the device quirks and the platform notification.
extern const DeviceHookEntry DisplayChoiceHooks[] = {
    {0xFFFF, 0xFFFF, SelectDisplayHook},
    {0xFFFF, 0xFFFF, MarkDisplayHook},
    {0xFFFF, 0xFFFF, DeviceQuirkHook},
    {0, 0, nullptr},
};
