#include "standins.h"

#include "interpose.h"
#include "pcd_standin.h"
#include "protocol/firmware_volume2.h"
#include "protocol/smm_communication.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/report/report.h"

namespace {
// ---- Ready-to-lock
// -------------------------------------------------------------------------------
// ---- Board protocols ---------------------------------------------------------------------------
UINT64 EFIAPI UnusedBoardMember() {
  Fail("%a: the driver called a platform-protocol member it does not use", Context());
  return EFI_UNSUPPORTED;
}

DisplaySelectInterface mDisplaySelect;
EFI_STATUS EFIAPI SelectBusStandIn(DisplaySelectInterface *This, UINT32 Bus) {
  Happened("DisplaySelect SelectBus(0x%x)", Bus);
  if (This != &mDisplaySelect) {
    Fail("SelectBus called with another This");
  }
  if ((Bus >> 16) != 0) {
    Fail("SelectBus: bits above the bus number are set (0x%x)", Bus);
  }
  return EFI_SUCCESS;
}

DeviceNotifyInterface mDeviceNotify;
EFI_STATUS EFIAPI DeviceNotifyStandIn(DeviceNotifyInterface *This, UINTN *Output) {
  Happened("DeviceNotify Notify");
  if (This != &mDeviceNotify) {
    Fail("DeviceNotify called with another This");
  }
  if (Output != nullptr) {
    *Output = 0;
  }
  return EFI_SUCCESS;
}

ScanNotifyInterface mScanNotify;
UINTN mScanNotifyCalls;
EFI_STATUS EFIAPI ScanNotifyStandIn(UINT8 *Flag) {
  ++mScanNotifyCalls;
  StartScanVisit();
  if (Flag == nullptr || *Flag != 1) {
    Fail("%a: the scan notification did not point at a byte holding 1", Context());
  }
  return EFI_SUCCESS;
}

// The board's bus map: entry i is root bridge i at its first bus (bits
// 27:20, group 0 in bits 31:28), as the host sets it from the VM's roots.
BusMapServiceInterface mBusMap;
List<UINT64> mBusMapValues;
EFI_STATUS EFIAPI GetEntryStandIn(BusMapServiceInterface *This, UINTN Index, UINT64 *Value) {
  if (This != &mBusMap) {
    Fail("GetEntry called with another This");
  }
  const BOOLEAN Found = Index < mBusMapValues.Count;
  if (Found && Value != nullptr) {
    *Value = mBusMapValues[Index];
  }
  if (Found) {
    Happened("BusMap GetEntry(%ld) -> EFI_SUCCESS, 0x%08lx: bus 0x%02lx, group %ld", Index,
             mBusMapValues[Index], (mBusMapValues[Index] >> 20) & 0xFF,
             (mBusMapValues[Index] >> 28) & 0xF);
  } else {
    Happened("BusMap GetEntry(%ld) -> EFI_NOT_FOUND", Index);
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// ---- The option-ROM volume ---------------------------------------------------------------------
constexpr UINTN RomSize = 0x400;
constexpr UINTN RomPcirOffset = 0x1C;
UINT8 mRom[RomSize];
constexpr EFI_GUID DecoySectionGuid = {
    0x3D1E94A2, 0x6B0F, 0x4C83, {0x9E, 0x2A, 0x51, 0x7C, 0x04, 0xB8, 0xD6, 0x1F}};
constexpr UINTN DecoySize = 0x40;

// A PCI expansion ROM of two 512-byte blocks holding an EFI image, its PCI
// data structure naming no device yet (vendor and device 0xFFFF).
VOID BuildRom() {
  for (UINTN Index = 0; Index < RomSize; ++Index) {
    mRom[Index] = static_cast<UINT8>(Index ^ 0x5A);
  }
  mRom[0] = 0x55;
  mRom[1] = 0xAA;
  mRom[2] = RomSize / 512;
  WriteAt<UINT16>(mRom, 0x18, RomPcirOffset);
  UINT8 *Pcir = mRom + RomPcirOffset;
  ZeroBytes(Pcir, 0x18);
  Pcir[0] = 'P';
  Pcir[1] = 'C';
  Pcir[2] = 'I';
  Pcir[3] = 'R';
  WriteAt<UINT16>(Pcir, 4, 0xFFFF);   // vendor
  WriteAt<UINT16>(Pcir, 6, 0xFFFF);   // device
  WriteAt<UINT16>(Pcir, 0x0A, 0x18);  // structure length
  Pcir[0x0C] = 3;                     // revision
  Pcir[0x0F] = 0x02;                  // class: network controller
  WriteAt<UINT16>(Pcir, 0x10, RomSize / 512);
  Pcir[0x14] = 0x03;  // EFI image
  Pcir[0x15] = 0x80;  // last image
}

EFI_STATUS EFIAPI FvGetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT64 *Attributes) {
  if (Attributes != nullptr) {
    *Attributes = 0x6;  // read enabled
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FvSetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT64 *) {
  return EFI_ACCESS_DENIED;
}
EFI_STATUS EFIAPI FvReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, VOID **,
                             UINTN *, UINT8 *, UINT32 *, UINT32 *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI FvWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, UINT32, VOID *) {
  return EFI_WRITE_PROTECTED;
}
// No file to dispatch: the firmware's dispatcher walks every new volume.
EFI_STATUS EFIAPI FvGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, UINT8 *, EFI_GUID *,
                                UINT32 *, UINTN *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI FvInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL mVolume;

// ---- Firmware volumes as the driver searches them -----------------------------------------------
// The volume handles in the order LocateHandleBuffer gives them, the option-ROM
// volume last; each read the driver makes is reported with its volume's place.
EFI_HANDLE *mVolumeHandles;
UINTN mVolumeCount;
UINTN mVolumeReads;

UINTN VolumeNumber(EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < mVolumeCount; ++Index) {
    if (mVolumeHandles[Index] == Handle) {
      return Index + 1;
    }
  }
  return 0;
}

VOID ReportSectionRead(UINTN Number, BOOLEAN OptionRomVolume, const EFI_GUID *Name,
                       EFI_SECTION_TYPE Type, UINTN Instance, EFI_STATUS Status) {
  ++mVolumeReads;
  CHAR8 File[48];
  if (Name != nullptr && GuidEquals(*Name, NicRomFileGuid)) {
    Format(File, sizeof(File), "option-ROM file");
  } else {
    Format(File, sizeof(File), "%g", Name);
  }
  Happened("firmware volume %ld of %ld (%a) ReadSection(%a, type 0x%x, instance %ld) -> %a", Number,
           mVolumeCount, OptionRomVolume ? "the option-ROM volume" : "the VM's own", File, Type,
           Instance, StatusName(Status));
}

// The file holds two freeform sub-type sections: the decoy first, then the ROM.
EFI_STATUS EFIAPI FvReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                                UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  const BOOLEAN FromDriver = InDriverImage(__builtin_return_address(0));
  const UINT8 *Payload = nullptr;
  const EFI_GUID *Subtype = nullptr;
  UINTN PayloadSize = 0;
  if (This == &mVolume && Name != nullptr && GuidEquals(*Name, NicRomFileGuid) &&
      Type == EFI_SECTION_FREEFORM_SUBTYPE_GUID && Instance < 2) {
    Subtype = Instance == 0 ? &DecoySectionGuid : &NicRomSectionGuid;
    Payload = Instance == 0 ? mRom + RomSize - DecoySize : mRom;
    PayloadSize = Instance == 0 ? DecoySize : RomSize;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Subtype != nullptr && Buffer != nullptr && BufferSize != nullptr) {
    const UINTN Size = sizeof(EFI_GUID) + PayloadSize;
    UINT8 *Data = static_cast<UINT8 *>(*Buffer);
    UINTN Room = *BufferSize;
    Status = EFI_SUCCESS;
    if (Data == nullptr) {
      if (EFI_ERROR(
              mBs->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(&Data)))) {
        Data = nullptr;
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        Room = Size;
        *Buffer = Data;
        if (FromDriver) {
          GiveToDriver(Data, "section data");
        }
      }
    }
    if (Data != nullptr) {
      UINT8 Whole[sizeof(EFI_GUID) + RomSize];
      CopyBytes(Whole, Subtype, sizeof(EFI_GUID));
      CopyBytes(Whole + sizeof(EFI_GUID), Payload, PayloadSize);
      CopyBytes(Data, Whole, MinValue(Room, Size));
      Status = Room < Size ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
      *BufferSize = Size;
    }
    if (AuthenticationStatus != nullptr) {
      *AuthenticationStatus = 0;
    }
  }
  if (FromDriver) {
    ReportSectionRead(mVolumeCount, TRUE, Name, Type, Instance, Status);
  }
  return Status;
}

// What the driver gets for one of the VM's own volumes: ReadSection passed on
// to the firmware's instance and reported; the other members are not the
// driver's business.
struct VolumeView {
  EFI_FIRMWARE_VOLUME2_PROTOCOL View;  // the driver's This
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Real;
  UINTN Number;
};
List<VolumeView *> mViews;

UINT64 EFIAPI UnusedVolumeMember() {
  Fail("%a: the driver called a firmware-volume member other than ReadSection", Context());
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ViewReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                  EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                                  UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  VolumeView *Seen = nullptr;
  for (UINTN Index = 0; Index < mViews.Count; ++Index) {
    Seen = &mViews[Index]->View == This ? mViews[Index] : Seen;
  }
  if (Seen == nullptr) {
    Fail("%a: ReadSection called with another This", Context());
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN Allocates = Buffer != nullptr && *Buffer == nullptr;
  const EFI_STATUS Status = Seen->Real->ReadSection(Seen->Real, Name, Type, Instance, Buffer,
                                                    BufferSize, AuthenticationStatus);
  if (!EFI_ERROR(Status) && Allocates && *Buffer != nullptr) {
    GiveToDriver(*Buffer, "section data");
  }
  ReportSectionRead(Seen->Number, FALSE, Name, Type, Instance, Status);
  return Status;
}

VOID *ViewOfVolume(EFI_HANDLE Handle, VOID *Interface) {
  if (Interface == &mVolume) {
    return Interface;  // the option-ROM volume reports its reads itself
  }
  for (UINTN Index = 0; Index < mViews.Count; ++Index) {
    if (mViews[Index]->Real == Interface) {
      return &mViews[Index]->View;
    }
  }
  // Views never move: the driver keeps the interface it was given.
  VolumeView &Made = *static_cast<VolumeView *>(HarnessAllocateLasting(sizeof(VolumeView)));
  mViews.Add(&Made);
  auto *Real = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  VOID *const Unused = reinterpret_cast<VOID *>(UnusedVolumeMember);
  Made.View = {Unused, Unused, Unused,        ViewReadSection,
               Unused, Unused, Real->KeySize, Real->ParentHandle,
               Unused, Unused};
  Made.Real = Real;
  Made.Number = VolumeNumber(Handle);
  return &Made.View;
}
}  // namespace

VOID HideReadyToLock() { DecideForDriver(&gEfiDxeSmmReadyToLockProtocolGuid, nullptr); }

namespace {
EFI_HANDLE mReadyToLock;
}  // namespace

VOID InstallReadyToLock() {
  PassToFirmware(&gEfiDxeSmmReadyToLockProtocolGuid);
  mReadyToLock = NewHandleWith(&gEfiDxeSmmReadyToLockProtocolGuid, nullptr);
}

VOID RemoveReadyToLock() {
  if (mReadyToLock != nullptr) {
    mBs->UninstallProtocolInterface(mReadyToLock, &gEfiDxeSmmReadyToLockProtocolGuid, nullptr);
    mReadyToLock = nullptr;
  }
  HideReadyToLock();
}

VOID InstallBoardProtocols() {
  for (VOID *&Slot : mDisplaySelect.Unused) {
    Slot = reinterpret_cast<VOID *>(UnusedBoardMember);
  }
  mDisplaySelect.SelectBus = SelectBusStandIn;
  mDeviceNotify.Unused = reinterpret_cast<VOID *>(UnusedBoardMember);
  mDeviceNotify.Notify = DeviceNotifyStandIn;
  mScanNotify.Unused = reinterpret_cast<VOID *>(UnusedBoardMember);
  mScanNotify.Notify = ScanNotifyStandIn;
  mBusMap.Unused = reinterpret_cast<VOID *>(UnusedBoardMember);
  mBusMap.GetEntry = GetEntryStandIn;
  // The scenario may leave any of them out ("absent NAME").
  const struct {
    const CHAR8 *Name;
    const EFI_GUID *Guid;
    VOID *Interface;
  } Protocols[] = {{"display-select", &DisplaySelectGuid, &mDisplaySelect},
                   {"device-notify", &DeviceNotifyGuid, &mDeviceNotify},
                   {"scan-notify", &ScanNotifyGuid, &mScanNotify},
                   {"bus-map", &BusMapServiceGuid, &mBusMap}};
  for (const auto &Protocol : Protocols) {
    if (!SettingHasWord("absent", Protocol.Name)) {
      NewHandleWith(Protocol.Guid, Protocol.Interface);
    }
  }
}

VOID AddBusMapEntry(UINT64 Value) {
  mBusMapValues.Add(Value);
  mBusMap.EntryCount = mBusMapValues.Count;
}

UINT64 BusMapEntry(UINTN Index) { return mBusMapValues[Index]; }
UINTN BusMapEntries() { return mBusMapValues.Count; }

UINTN TakeScanNotifyCount() {
  const UINTN Calls = mScanNotifyCalls;
  mScanNotifyCalls = 0;
  return Calls;
}

VOID ForgetBoardProtocolCalls() {
  mBusMapValues.Count = 0;
  mBusMap.EntryCount = 0;
  mScanNotifyCalls = 0;
  mVolumeReads = 0;
}

VOID InstallOptionRomVolume() {
  BuildRom();
  mVolume.GetVolumeAttributes = reinterpret_cast<VOID *>(FvGetVolumeAttributes);
  mVolume.SetVolumeAttributes = reinterpret_cast<VOID *>(FvSetVolumeAttributes);
  mVolume.ReadFile = reinterpret_cast<VOID *>(FvReadFile);
  mVolume.ReadSection = FvReadSection;
  mVolume.WriteFile = reinterpret_cast<VOID *>(FvWriteFile);
  mVolume.GetNextFile = reinterpret_cast<VOID *>(FvGetNextFile);
  mVolume.KeySize = 8;
  mVolume.ParentHandle = nullptr;
  mVolume.GetInfo = reinterpret_cast<VOID *>(FvInfo);
  mVolume.SetInfo = reinterpret_cast<VOID *>(FvInfo);
  const EFI_HANDLE Own = NewHandleWith(&gEfiFirmwareVolume2ProtocolGuid, &mVolume);
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr,
                                        &mVolumeCount, &mVolumeHandles))) {
    AbortRun("no firmware volumes after installing the option-ROM volume");
  }
  Say("option-ROM volume: firmware volume %ld of %ld, after the VM's own", VolumeNumber(Own),
      mVolumeCount);
  ReportNote(ReportStartUp, "ROM volume",
             "the harness's firmware volume with the option-ROM file, volume %ld of %ld (after "
             "the VM's own)",
             VolumeNumber(Own), mVolumeCount);
  if (VolumeNumber(Own) != mVolumeCount) {
    Fail("the option-ROM volume is not the last firmware volume");
  }
  ProxyForDriver(&gEfiFirmwareVolume2ProtocolGuid, ViewOfVolume);
}

const UINT8 *StoredOptionRom() { return mRom; }
UINTN StoredOptionRomSize() { return RomSize; }
UINTN VolumeReads() { return mVolumeReads; }
