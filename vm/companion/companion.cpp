// The board platform companion: a DXE driver of the QEMU harness, test-only,
// that the DXE core dispatches from the VM firmware's flash before the driver.
// It stands in for what the board's own firmware provides at that point of
// the boot, with the test application's stand-ins (vm/app/platform/, and the
// console and memory of vm/app/base/), whose code it links:
//   - the board's PCD tokens: the VM firmware's two PCD protocols are wrapped
//     (their interfaces reinstalled) so that the board's tokens are answered
//     from the harness's token store and every other call reaches the
//     firmware's own PCD database unchanged;
//   - the debug-print protocol, its messages on the serial console;
//   - SMM communication: the firmware's own through a view that notes the
//     message, or, on a firmware without it, the harness's SMM stand-in;
//   - the PI PCD protocol hidden from the driver until the end of DXE, as in
//     the application's board runs: with both PCD protocols at start-up the
//     driver's assertion stops are on, and the emulator's MMIO configuration
//     base register (MSR 0xC0010058 bit 0 clear) would stop it at start-up.
// It watches the driver's pool calls and the boot's moments (the driver's
// load, end of DXE, the firmware's ready-to-lock and ready-to-boot) and
// publishes them in a BootRecord under its own protocol, which the test-only
// driver's dependency section waits for. The test application, which the
// boot manager starts after ready-to-boot, goes on from that record.
//
// Never put this image in a board's firmware.
#include "boot_record.h"

#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"

namespace {
BootRecord mRecord;
UINT8 *mCommBuffer;
constexpr UINTN CommBufferSize = 64;  // the 40-byte message and a guard of 0xA5

inline constexpr EFI_GUID EndOfDxeGroupGuid = {
    0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};

VOID Note(BootMoment Moment) {
  if (mRecord.Moments[Moment] == 0) {
    mRecord.Moments[Moment] = NextSerial();
  }
}

BOOLEAN IsDriverFile(const EFI_GUID &File) {
  return GuidEquals(File, ShippedDriverFileGuid) || GuidEquals(File, TestOnlyDriverFileGuid);
}

// ---- The firmware's PCD protocols, wrapped --------------------------------------------------
PCD_PROTOCOL *mFirmwarePcd;
PCD_PROTOCOL mPcd;
EFI_PCD_PROTOCOL *mFirmwarePiPcd;
EFI_PCD_PROTOCOL mPiPcd;

// A board token's value through whoever answers now (the companion, later the
// application); FALSE for every other token.
BOOLEAN BoardGet(const CHAR8 *Member, const EFI_GUID *Space, UINTN Token, UINT64 *Value) {
  if (mRecord.PcdGet(Member, Space, Token, Value)) {
    return TRUE;
  }
  ++mRecord.FirmwarePcdCalls;
  return FALSE;
}

BOOLEAN BoardSet(const CHAR8 *Member, const EFI_GUID *Space, UINTN Token, UINT64 Value) {
  if (mRecord.PcdSet(Member, Space, Token, Value)) {
    return TRUE;
  }
  ++mRecord.FirmwarePcdCalls;
  return FALSE;
}

UINT32 EFIAPI WrapGet32(UINTN Token) {
  UINT64 Value = 0;
  return BoardGet("Get32", nullptr, Token, &Value) ? static_cast<UINT32>(Value)
                                                   : mFirmwarePcd->Get32(Token);
}
UINT64 EFIAPI WrapGet64(UINTN Token) {
  UINT64 Value = 0;
  return BoardGet("Get64", nullptr, Token, &Value) ? Value : mFirmwarePcd->Get64(Token);
}
UINT32 EFIAPI WrapGet32Ex(const EFI_GUID *Space, UINTN Token) {
  UINT64 Value = 0;
  return BoardGet("Get32Ex", Space, Token, &Value) ? static_cast<UINT32>(Value)
                                                   : mFirmwarePcd->Get32Ex(Space, Token);
}
UINT64 EFIAPI WrapGet64Ex(const EFI_GUID *Space, UINTN Token) {
  UINT64 Value = 0;
  return BoardGet("Get64Ex", Space, Token, &Value) ? Value : mFirmwarePcd->Get64Ex(Space, Token);
}
EFI_STATUS EFIAPI WrapSet32(UINTN Token, UINT32 Value) {
  return BoardSet("Set32", nullptr, Token, Value) ? EFI_SUCCESS : mFirmwarePcd->Set32(Token, Value);
}
EFI_STATUS EFIAPI WrapSet64(UINTN Token, UINT64 Value) {
  return BoardSet("Set64", nullptr, Token, Value) ? EFI_SUCCESS : mFirmwarePcd->Set64(Token, Value);
}
EFI_STATUS EFIAPI WrapSet32Ex(const EFI_GUID *Space, UINTN Token, UINT32 Value) {
  return BoardSet("Set32Ex", Space, Token, Value) ? EFI_SUCCESS
                                                  : mFirmwarePcd->Set32Ex(Space, Token, Value);
}
EFI_STATUS EFIAPI WrapSet64Ex(const EFI_GUID *Space, UINTN Token, UINT64 Value) {
  return BoardSet("Set64Ex", Space, Token, Value) ? EFI_SUCCESS
                                                  : mFirmwarePcd->Set64Ex(Space, Token, Value);
}

UINT32 EFIAPI WrapPiGet32(const EFI_GUID *Space, UINTN Token) {
  UINT64 Value = 0;
  return BoardGet("pi Get32", Space, Token, &Value) ? static_cast<UINT32>(Value)
                                                    : mFirmwarePiPcd->Get32(Space, Token);
}
UINT64 EFIAPI WrapPiGet64(const EFI_GUID *Space, UINTN Token) {
  UINT64 Value = 0;
  return BoardGet("pi Get64", Space, Token, &Value) ? Value : mFirmwarePiPcd->Get64(Space, Token);
}
EFI_STATUS EFIAPI WrapPiSet32(const EFI_GUID *Space, UINTN Token, UINT32 Value) {
  return BoardSet("pi Set32", Space, Token, Value) ? EFI_SUCCESS
                                                   : mFirmwarePiPcd->Set32(Space, Token, Value);
}
EFI_STATUS EFIAPI WrapPiSet64(const EFI_GUID *Space, UINTN Token, UINT64 Value) {
  return BoardSet("pi Set64", Space, Token, Value) ? EFI_SUCCESS
                                                   : mFirmwarePiPcd->Set64(Space, Token, Value);
}

// The firmware's instance of Guid replaced on its handle by Wrapped, a copy
// of it with the members the board's tokens are read and written through
// handed to the wrappers above. Returns the firmware's instance, or NULL.
VOID *Rewrap(const EFI_GUID &Guid, VOID *Wrapped, UINTN Size, VOID (*Fill)(VOID *Wrapped)) {
  EFI_HANDLE Handle = nullptr;
  UINTN HandleSize = sizeof(Handle);
  VOID *Firmware = nullptr;
  if (EFI_ERROR(mBs->LocateHandle(ByProtocol, &Guid, nullptr, &HandleSize, &Handle)) ||
      EFI_ERROR(mBs->HandleProtocol(Handle, &Guid, &Firmware)) || Firmware == nullptr) {
    Fail("the firmware has no %g protocol to wrap", &Guid);
    return nullptr;
  }
  CopyBytes(Wrapped, Firmware, Size);
  Fill(Wrapped);
  const EFI_STATUS Status = mBs->ReinstallProtocolInterface(Handle, &Guid, Firmware, Wrapped);
  Say("PCD protocol %g: the firmware's interface wrapped (ReinstallProtocolInterface %a)", &Guid,
      StatusName(Status));
  return EFI_ERROR(Status) ? nullptr : Firmware;
}

VOID FillPcd(VOID *Wrapped) {
  auto *Pcd = static_cast<PCD_PROTOCOL *>(Wrapped);
  Pcd->Get32 = WrapGet32;
  Pcd->Get64 = WrapGet64;
  Pcd->Get32Ex = WrapGet32Ex;
  Pcd->Get64Ex = WrapGet64Ex;
  Pcd->Set32 = WrapSet32;
  Pcd->Set64 = WrapSet64;
  Pcd->Set32Ex = WrapSet32Ex;
  Pcd->Set64Ex = WrapSet64Ex;
}

VOID FillPiPcd(VOID *Wrapped) {
  auto *Pcd = static_cast<EFI_PCD_PROTOCOL *>(Wrapped);
  Pcd->Get32 = WrapPiGet32;
  Pcd->Get64 = WrapPiGet64;
  Pcd->Set32 = WrapPiSet32;
  Pcd->Set64 = WrapPiSet64;
}

VOID WrapFirmwarePcd() {
  mFirmwarePcd =
      static_cast<PCD_PROTOCOL *>(Rewrap(gPcdProtocolGuid, &mPcd, sizeof(mPcd), FillPcd));
  mFirmwarePiPcd = static_cast<EFI_PCD_PROTOCOL *>(
      Rewrap(gEfiPcdProtocolGuid, &mPiPcd, sizeof(mPiPcd), FillPiPcd));
  mRecord.PcdWrapped = mFirmwarePcd != nullptr && mFirmwarePiPcd != nullptr;
}

// ---- Debug output, through whoever answers now -----------------------------------------------
EFI_STATUS EFIAPI PrintThroughRecord(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  return mRecord.Print(ErrorLevel, Format, Marker);
}
DebugPrintInterface mDebugPrint = {PrintThroughRecord};

// ---- The boot's moments --------------------------------------------------------------------
// After the driver's start-up: the PI PCD protocol offered, SMM communication
// decided (the firmware's own when it has one).
BOOLEAN mStartUpOver;
VOID EndStartUp() {
  if (mStartUpOver) {
    return;
  }
  mStartUpOver = TRUE;
  PassToFirmware(&gEfiPcdProtocolGuid);
  VOID *Smm = nullptr;
  mRecord.FirmwareSmm =
      !EFI_ERROR(mBs->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, nullptr, &Smm)) &&
      Smm != nullptr;
  if (mRecord.FirmwareSmm) {
    OfferFirmwareSmmCommunication(static_cast<EFI_SMM_COMMUNICATION_PROTOCOL *>(Smm), mCommBuffer);
  } else {
    InstallSmmCommunication(mCommBuffer);
  }
  Say("after the driver's start-up: the PI PCD protocol offered to the driver; SMM "
      "communication: %a",
      mRecord.FirmwareSmm ? "the firmware's own, through a view that notes "
                            "the message"
                          : "the harness's stand-in (the firmware has none)");
}

VOID *mLoadedRegistration;
VOID EFIAPI ImageLoaded(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    VOID *Interface = nullptr;
    if (EFI_ERROR(
            mBs->LocateHandle(ByRegisterNotify, nullptr, mLoadedRegistration, &Size, &Handle))) {
      return;
    }
    EFI_GUID File{};
    if (mRecord.Moments[MomentDriverLoaded] != 0 ||
        EFI_ERROR(mBs->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface)) ||
        !FirmwareFileOf(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->FilePath, &File) ||
        !IsDriverFile(File)) {
      continue;
    }
    Note(MomentDriverLoaded);
    mRecord.DriverFile = File;
    Say("the DXE core loaded firmware file %g from flash", &File);
    WatchLoadedDriver(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface));
    SetContext("start-up");
  }
}

VOID EFIAPI ProtocolInstalled(EFI_EVENT Event, VOID *) {
  Note(MomentProtocolInstalled);
  mBs->CloseEvent(Event);
}

VOID EFIAPI EndOfDxe(EFI_EVENT Event, VOID *) {
  Note(MomentEndOfDxe);
  SetContext("end of DXE");
  EndStartUp();
  mBs->CloseEvent(Event);
}

VOID EFIAPI ReadyToLock(EFI_EVENT, VOID *) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->LocateProtocol(&gEfiDxeSmmReadyToLockProtocolGuid, nullptr, &Interface))) {
    return;  // the registration's first signal
  }
  Note(MomentReadyToLock);
  SetContext("ready-to-lock");
  EndStartUp();
}

VOID EFIAPI ReadyToBoot(EFI_EVENT, VOID *) {
  ++mRecord.ReadyToBootSignals;
  Note(MomentReadyToBoot);
  SetContext("ready-to-boot");
  EndStartUp();
}

// The companion's notify functions run at TPL_NOTIFY, before the driver's own
// (at TPL_CALLBACK) for the same protocol or group, so that the moment is
// noted and named before the driver acts on it.
VOID Watch(const EFI_GUID &Protocol, EFI_EVENT_NOTIFY Notify, VOID **Registration) {
  EFI_EVENT Event = nullptr;
  VOID *Unused = nullptr;
  if (EFI_ERROR(mBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, nullptr, &Event)) ||
      EFI_ERROR(mBs->RegisterProtocolNotify(&Protocol, Event,
                                            Registration != nullptr ? Registration : &Unused))) {
    Fail("cannot watch for %g", &Protocol);
  }
}

VOID JoinGroup(const EFI_GUID &Group, EFI_EVENT_NOTIFY Notify) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(
          mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, nullptr, &Group, &Event))) {
    Fail("cannot join the event group %g", &Group);
  }
}

// A driver image loaded before the companion started would have met the
// firmware's PCD database without the board's tokens.
BOOLEAN DriverAlreadyLoaded() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  BOOLEAN Found = FALSE;
  if (EFI_ERROR(mBs->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count,
                                        &Handles))) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Interface = nullptr;
    EFI_GUID File{};
    Found = Found ||
            (!EFI_ERROR(
                 mBs->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid, &Interface)) &&
             FirmwareFileOf(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->FilePath, &File) &&
             IsDriverFile(File));
  }
  mBs->FreePool(Handles);
  return Found;
}

VOID EFIAPI Release() { RestoreBootServices(); }
}  // namespace

extern "C" EFI_STATUS EFIAPI CompanionEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepFirmware(ImageHandle, SystemTable);
  WriteSerialPortDirectly();
  SetContext("boot");
  Say("board platform companion (test-only): started by the DXE core");
  Note(MomentCompanionStarted);
  mRecord.Signature = BootRecordSignature;
  mRecord.Size = sizeof(mRecord);
  mRecord.Print = DebugPrintStandIn;
  mRecord.PcdGet = AnswerPcdGet;
  mRecord.PcdSet = AnswerPcdSet;
  mRecord.Release = Release;
  mRecord.DriverBeforeCompanion = DriverAlreadyLoaded();
  if (mRecord.DriverBeforeCompanion) {
    Fail("the DXE core started the driver before the board platform companion");
  }

  // The platform's communication buffer, which PI PCD 0x27001 names.
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBs->AllocatePool(EfiRuntimeServicesData, CommBufferSize, &Buffer))) {
    Fail("no pool for the communication buffer");
    return EFI_OUT_OF_RESOURCES;
  }
  __builtin_memset(Buffer, 0xA5, CommBufferSize);
  mCommBuffer = static_cast<UINT8 *>(Buffer);
  mRecord.CommBuffer = mCommBuffer;
  mRecord.CommBufferSize = CommBufferSize;
  DefineBoardPcdDefaults(mCommBuffer);
  WrapFirmwarePcd();
  NewHandleWith(&DebugPrintGuid, &mDebugPrint);

  // The driver's calls from the moment its image is loaded.
  DecideForDriver(&gEfiPcdProtocolGuid, nullptr);
  InterposeBootServices();
  Watch(gEfiLoadedImageProtocolGuid, ImageLoaded, &mLoadedRegistration);
  Watch(BoardInitProtocolGuid, ProtocolInstalled, nullptr);
  Watch(gEfiDxeSmmReadyToLockProtocolGuid, ReadyToLock, nullptr);
  JoinGroup(EndOfDxeGroupGuid, EndOfDxe);
  JoinGroup(gEfiEventReadyToBootGuid, ReadyToBoot);

  mRecord.Pool = DriverPool();
  mRecord.Pcds = BoardPcds();
  mRecord.HandOver = &HandOver();
  NewHandleWith(&BoardCompanionProtocolGuid, &mRecord);
  Say("board platform companion (test-only): the board's PCD tokens, debug output and SMM "
      "communication in place, protocol %g installed",
      &BoardCompanionProtocolGuid);
  return EFI_SUCCESS;
}
