#include "driver_start.h"

#include "protocol/device_path.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/dxe_services.h"
#include "vm/app/platform/interpose.h"
#include "vm/platform_ready.h"

namespace {
EFI_HANDLE mVolume;  // made by ProcessFirmwareVolume
VOID *mRegistration;
EFI_HANDLE mDriver;

DXE_SERVICES_TABLE *FindDxeServices() {
  for (UINTN Index = 0; Index < mSt->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE &Entry = mSt->ConfigurationTable[Index];
    if (GuidEquals(Entry.VendorGuid, DxeServicesTableGuid)) {
      return static_cast<DXE_SERVICES_TABLE *>(Entry.VendorTable);
    }
  }
  return nullptr;
}

// Runs as each image's loaded-image protocol is installed, which the loader
// does before the image's entry point is called.
VOID EFIAPI ImageLoaded(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(mBs->LocateHandle(ByRegisterNotify, nullptr, mRegistration, &Size, &Handle))) {
      return;
    }
    VOID *Interface = nullptr;
    if (mDriver != nullptr ||
        EFI_ERROR(mBs->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface)) ||
        static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle != mVolume) {
      continue;
    }
    const auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    mDriver = Handle;
    EFI_GUID File{};
    if (FirmwareFileOf(Loaded->FilePath, &File)) {
      Say("the dispatcher loaded firmware file %g from the volume", &File);
    } else {
      Fail("the dispatcher loaded an image from the volume whose path names no firmware file");
    }
    WatchLoadedDriver(Loaded);
  }
}
}  // namespace

EFI_HANDLE DispatchFromVolume(const CHAR8 *Name) {
  DXE_SERVICES_TABLE *Dxe = FindDxeServices();
  if (Dxe == nullptr || Dxe->Hdr.Signature != DXE_SERVICES_SIGNATURE) {
    Say("DXE services table: not in the configuration table");
    return nullptr;
  }
  Say("DXE services table: in the configuration table, revision 0x%x", Dxe->Hdr.Revision);

  // The volume as flash would hold it: whole pages, so that the firmware finds
  // it at any alignment the header asks for.
  UINTN Size = 0;
  const CHAR8 *File = ReadOwnFile(Name, &Size);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (EFI_ERROR(mBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, (Size + 0xFFF) / 0x1000,
                                   &Pages))) {
    AbortRun("no pages for the firmware volume");
  }
  VOID *Volume = reinterpret_cast<VOID *>(Pages);
  CopyBytes(Volume, File, Size);

  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(mBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ImageLoaded, nullptr, &Event)) ||
      EFI_ERROR(mBs->RegisterProtocolNotify(&gEfiLoadedImageProtocolGuid, Event, &mRegistration))) {
    AbortRun("cannot watch for loaded images");
  }
  const EFI_STATUS Processed = Dxe->ProcessFirmwareVolume(Volume, Size, &mVolume);
  Say("ProcessFirmwareVolume \\%a (%ld bytes): %a", Name, Size, StatusName(Processed));
  if (!EFI_ERROR(Processed)) {
    Say("starting the driver");
    const EFI_STATUS Dispatched = Dxe->Dispatch();
    Say("Dispatch: %a", StatusName(Dispatched));
  }
  // The test-only driver also waits for the harness's platform protocol: the
  // dispatcher must leave it alone until that is installed, then start it.
  if (!EFI_ERROR(Processed) && mDriver == nullptr) {
    Say("the dispatcher started nothing: the driver's dependency is not met");
    EFI_HANDLE Platform = nullptr;
    const EFI_STATUS Installed = mBs->InstallProtocolInterface(
        &Platform, &BoardPlatformReadyGuid, EFI_NATIVE_INTERFACE, nullptr);
    Say("installed the harness's platform protocol %g: %a", &BoardPlatformReadyGuid,
        StatusName(Installed));
    const EFI_STATUS Dispatched = Dxe->Dispatch();
    Say("Dispatch: %a", StatusName(Dispatched));
  }
  mBs->CloseEvent(Event);
  if (mDriver == nullptr) {
    Say("the dispatcher started no image from the volume");
    return nullptr;
  }
  VOID *Interface = nullptr;
  Say("the driver's image %a", EFI_ERROR(mBs->HandleProtocol(mDriver, &gEfiLoadedImageProtocolGuid,
                                                             &Interface))
                                   ? "was unloaded after its entry point"
                                   : "stayed loaded after its entry point");
  return mDriver;
}
