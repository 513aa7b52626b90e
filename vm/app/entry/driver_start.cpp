#include "driver_start.h"

#include "protocol/device_path.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/dxe_services.h"
#include "vm/app/platform/interpose.h"
#include "vm/app/platform/pcd_standin.h"
#include "vm/app/platform/standins.h"
#include "vm/app/report/report.h"
#include "vm/companion/boot_record.h"
#include "vm/platform_ready.h"
#include "x64/cpu_instructions.h"

namespace {
// ---- From the image file ----------------------------------------------------------------
EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Image) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface))) {
    AbortRun("no loaded-image protocol on an image handle");
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

// The device path of a file on the application's own volume.
EFI_DEVICE_PATH_PROTOCOL *FileOnOwnVolume(const CHAR8 *Name) {
  VOID *Volume = nullptr;
  if (EFI_ERROR(mBs->HandleProtocol(LoadedImageOf(mAppImage)->DeviceHandle,
                                    &gEfiDevicePathProtocolGuid, &Volume))) {
    AbortRun("the application's volume has no device path");
  }
  UINTN VolumeSize = 0;
  const UINT8 *Node = static_cast<const UINT8 *>(Volume);
  for (UINTN Count = 0;
       !(Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE); ++Count) {
    const UINT16 Length = ReadAt<UINT16>(Node, 2);
    if (Length < 4 || Count > 64) {
      AbortRun("the application's volume has a malformed device path");
    }
    VolumeSize += Length;
    Node += Length;
  }
  const UINTN NameLength = TextLength(Name);
  const UINTN FileNodeSize = 4 + 2 * (NameLength + 2);  // "\" Name NUL
  UINT8 *Path = static_cast<UINT8 *>(HarnessAllocate(VolumeSize + FileNodeSize + 4));
  CopyBytes(Path, Volume, VolumeSize);
  UINT8 *FileNode = Path + VolumeSize;
  FileNode[0] = MEDIA_DEVICE_PATH;
  FileNode[1] = MEDIA_FILEPATH_DP;
  WriteAt<UINT16>(FileNode, 2, static_cast<UINT16>(FileNodeSize));
  WriteAt<CHAR16>(FileNode, 4, u'\\');
  for (UINTN Index = 0; Index < NameLength; ++Index) {
    WriteAt<CHAR16>(FileNode, 6 + 2 * Index, static_cast<CHAR16>(Name[Index]));
  }
  UINT8 *End = FileNode + FileNodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  WriteAt<UINT16>(End, 2, 4);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

// LoadImage of the image file; NULL when the firmware refused the image as
// Secure Boot does (EFI_ACCESS_DENIED: not loaded; EFI_SECURITY_VIOLATION:
// loaded but not to be started, so unloaded here). Nothing of the image runs.
EFI_HANDLE LoadDriver(const CHAR8 *Name) {
  EFI_HANDLE Driver = nullptr;
  const EFI_STATUS Status =
      mBs->LoadImage(FALSE, mAppImage, FileOnOwnVolume(Name), nullptr, 0, &Driver);
  Say("LoadImage \\%a: %a", Name, StatusName(Status));
  if (Status == EFI_ACCESS_DENIED || Status == EFI_SECURITY_VIOLATION) {
    TextBuilder Handle{};
    if (Driver != nullptr) {
      const EFI_STATUS Unloaded = mBs->UnloadImage(Driver);
      Say("UnloadImage of the refused image: %a", StatusName(Unloaded));
      Handle.Add("; the handle it returned unloaded (%a)", StatusName(Unloaded));
    } else {
      Handle.Add(", no image handle returned");
    }
    ReportNote(ReportStartUp, "LoadImage",
               "%a: the firmware refused the image (not signed for the platform's db, or changed "
               "after signing)%a; the driver was not started",
               StatusName(Status), Handle.Text());
    ReportNote(ReportSummaryStart, "start-up",
               "LoadImage %a: the firmware refused the image, "
               "nothing of it ran",
               StatusName(Status));
    Handle.Free();
    return nullptr;
  }
  if (EFI_ERROR(Status)) {
    AbortRun("the driver image did not load");
  }
  WatchLoadedDriver(LoadedImageOf(Driver));
  return Driver;
}

// Cleared by a debugger attached to QEMU's gdb server once it has the
// driver's symbols at the printed load address.
volatile UINT32 mDebuggerWait = 1;

// Holds the run between LoadImage and StartImage, so that breakpoints can be
// set in the driver before its entry point runs.
VOID WaitForDebugger(EFI_HANDLE Driver) {
  Say("gdb: driver image at 0x%lx, application at 0x%lx, waiting at 0x%lx",
      reinterpret_cast<UINTN>(LoadedImageOf(Driver)->ImageBase),
      reinterpret_cast<UINTN>(LoadedImageOf(mAppImage)->ImageBase),
      reinterpret_cast<UINTN>(&mDebuggerWait));
  while (mDebuggerWait != 0) {
    X64Pause();
  }
  Say("gdb: released");
}

// ---- From a firmware volume --------------------------------------------------------------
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

// Hands the volume file \Name to the firmware's dispatcher. The image the
// dispatcher loads from that volume is watched from the moment the firmware
// installs its loaded-image protocol, before its entry point runs. Returns
// the image's handle, or NULL when the firmware refused the volume or started
// nothing from it; each step is reported.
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
    const EFI_STATUS Installed = mBs->InstallProtocolInterface(&Platform, &BoardPlatformReadyGuid,
                                                               EFI_NATIVE_INTERFACE, nullptr);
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
  Say("the driver's image %a",
      EFI_ERROR(mBs->HandleProtocol(mDriver, &gEfiLoadedImageProtocolGuid, &Interface))
          ? "was unloaded after its entry point"
          : "stayed loaded after its entry point");
  return mDriver;
}
}  // namespace

// LoadImage and StartImage of the image file, the harness between the driver
// and the firmware from before the entry point runs; FALSE when the firmware
// refused to load it.
BOOLEAN StartFromFile(const CHAR8 *Image) {
  const EFI_HANDLE Driver = LoadDriver(Image);
  if (Driver == nullptr) {
    return FALSE;
  }
  if (SettingSwitch("gdb", FALSE)) {
    WaitForDebugger(Driver);
  }
  InterposeBootServices();
  Say("starting the driver");
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  const EFI_STATUS Started = mBs->StartImage(Driver, &ExitDataSize, &ExitData);
  SetContext("after start-up");
  Say("StartImage: %a", StatusName(Started));
  ReportNote(ReportStartUp, "StartImage", "%a", StatusName(Started));
  ReportNote(ReportSummaryStart, "start-up", "StartImage %a", StatusName(Started));
  return TRUE;
}

// The volume file handed to the firmware's dispatcher; FALSE when the
// firmware started nothing from it.
BOOLEAN StartFromVolume(const CHAR8 *Volume) {
  InterposeBootServices();
  const EFI_HANDLE Driver = DispatchFromVolume(Volume);
  SetContext("after start-up");
  ReportNote(ReportStartUp, "dispatched", "%a",
             Driver != nullptr ? "the firmware's DXE dispatcher started the driver from the volume"
                               : "the firmware's DXE dispatcher started nothing from the volume");
  ReportNote(ReportSummaryStart, "start-up", "%a",
             Driver != nullptr ? "dispatched by the firmware's DXE dispatcher"
                               : "the firmware's DXE dispatcher started nothing from the volume");
  return Driver != nullptr;
}

namespace {
// The companion's record, its pool, tokens and hand-over adopted, its
// wrappers released and its stand-ins' answers handed to the harness's own.
BootRecord *AdoptBootRecord() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->LocateProtocol(&BoardCompanionProtocolGuid, nullptr, &Interface))) {
    AbortRun("no board platform companion protocol: the firmware image holds no companion");
  }
  auto *Record = static_cast<BootRecord *>(Interface);
  if (Record->Signature != BootRecordSignature || Record->Size != sizeof(BootRecord)) {
    AbortRun("the companion's boot record has another layout (size %ld)", Record->Size);
  }
  AdoptDriverPool(*Record->Pool);
  AdoptBoardPcds(*Record->Pcds);
  AdoptHandOver(*Record->HandOver);
  Record->Release();
  Record->Print = DebugPrintStandIn;
  Record->PcdGet = AnswerPcdGet;
  Record->PcdSet = AnswerPcdSet;
  return Record;
}

// The boot as the companion saw it: the dispatch order, and the firmware's
// moments after the driver's start-up.
VOID SayBoot(const BootRecord &Record) {
  const UINT64 *At = Record.Moments;
  const BOOLEAN Loaded =
      At[MomentDriverLoaded] > At[MomentCompanionStarted] && !Record.DriverBeforeCompanion;
  Say("boot: the DXE core dispatched the board platform companion%a",
      Loaded ? ", then the driver" : "");
  if (!Loaded) {
    AbortRun("the DXE core did not dispatch the driver after the companion");
  }
  Say("boot: the driver's firmware file %g", &Record.DriverFile);
  Say("boot: PCD protocols wrapped by the companion: %a; %ld calls for other tokens passed to the "
      "firmware's PCD database",
      Record.PcdWrapped ? "both" : "NOT both", Record.FirmwarePcdCalls);
  if (At[MomentProtocolInstalled] != 0) {
    Say("boot: BoardPciInitProtocol installed during the driver's start-up");
  }
  const struct {
    BootMoment Moment;
    const CHAR8 *What;
  } Moments[] = {{MomentEndOfDxe, "signalled the end of DXE"},
                 {MomentReadyToLock, "installed the SMM ready-to-lock protocol"},
                 {MomentReadyToBoot, "signalled ready-to-boot"}};
  UINT64 Before = At[MomentDriverLoaded];
  for (const auto &Each : Moments) {
    const BOOLEAN InOrder = At[Each.Moment] > Before;
    Say("boot: the firmware %a%a", Each.What,
        At[Each.Moment] == 0 ? ": NOT seen"
        : InOrder            ? ", after the driver's start-up"
                             : ", out of order");
    Before = At[Each.Moment] != 0 ? At[Each.Moment] : Before;
  }
  Say("boot: the boot manager signalled ready-to-boot %ld time%a before it started this "
      "application",
      Record.ReadyToBootSignals, Record.ReadyToBootSignals == 1 ? "" : "s");
  Say("boot: SMM communication at the hand-over: %a",
      Record.FirmwareSmm ? "the firmware's own" : "the harness's stand-in (the firmware has none)");
}
}  // namespace

// The driver dispatched from the firmware's flash at boot: the board platform
// companion's record of the boot, which the harness goes on from. The
// companion's stand-ins hand the driver's later debug prints and PCD calls to
// the harness's own from now on, and its boot-services wrappers make way for
// the harness's.
VOID GoOnFromBoot(const UINT8 **CommBuffer, UINTN *CommBufferSize) {
  const BootRecord *Record = AdoptBootRecord();
  *CommBuffer = Record->CommBuffer;
  *CommBufferSize = Record->CommBufferSize;
  SayBoot(*Record);
  SetContext("after boot");
  ReportNote(ReportStartUp, "dispatched",
             "at boot by the VM firmware's DXE core from its flash (firmware file %g), after the "
             "board platform companion, which wraps the firmware's PCD protocols (%ld calls for "
             "other tokens passed on) and stands in for the board's debug output and SMM",
             &Record->DriverFile, Record->FirmwarePcdCalls);
  ReportNote(ReportSummaryStart, "start-up", "dispatched at boot by the DXE core from flash");
  ReportNote(ReportHandOver, "at boot",
             "the firmware's own boot code %a ready-to-lock and "
             "signalled ready-to-boot (%ld time%a) before the boot manager started the harness",
             Record->Moments[MomentReadyToLock] != 0 ? "installed" : "did NOT install",
             Record->ReadyToBootSignals, Record->ReadyToBootSignals == 1 ? "" : "s");
}
