// The run: the scenario the runner chose, the platform the driver finds, the
// driver's start, the host's calls and the hand-over at ready-to-boot.
#include "board_interfaces.h"
#include "harness.h"
#include "host_bus.h"
#include "interpose.h"
#include "observations.h"
#include "pcd_standin.h"
#include "protocol/device_path.h"
#include "protocol/loaded_image.h"
#include "protocol/simple_file_system.h"
#include "report.h"
#include "standins.h"
#include "x64/cpu_instructions.h"

namespace {
struct Scenario {
  const CHAR8 *Name;
  // Both PCD protocols at start-up switch the driver's assertion stops on;
  // otherwise the PI PCD protocol appears only before ready-to-boot, when the
  // close-table callback needs the communication-buffer PCD.
  BOOLEAN PiPcdAtStartUp;
  BOOLEAN HostBus;        // play the host PCI bus driver
  BOOLEAN HandOver;       // ready-to-lock, then ready-to-boot
  UINT64 TableSizeRequest;  // PCD 1638
};
constexpr Scenario Scenarios[] = {
    {"production", FALSE, FALSE, TRUE, 0},
    {"board-run", FALSE, TRUE, TRUE, 0x6000},
    {"assert-stop", TRUE, FALSE, FALSE, 0},
};

constexpr UINTN CommBufferSize = 64;  // the 40-byte message and a guard

struct Settings {
  CHAR8 Scenario[32];
  CHAR8 Image[64];
  CHAR8 Debugger[4];  // "1": wait for a debugger before the driver starts
};

EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Image) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface))) {
    AbortRun("no loaded-image protocol on an image handle");
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

// Copies the value of "Key value" lines of Text into Value.
VOID SettingOf(const CHAR8 *Text, const CHAR8 *Key, CHAR8 *Value, UINTN Size) {
  const UINTN KeyLength = TextLength(Key);
  for (const CHAR8 *Line = Text; *Line != 0;) {
    BOOLEAN Match = TRUE;
    for (UINTN Index = 0; Index < KeyLength; ++Index) {
      Match = Match && Line[Index] == Key[Index];
    }
    if (Match && Line[KeyLength] == ' ') {
      UINTN Length = 0;
      for (const CHAR8 *At = Line + KeyLength + 1;
           *At != 0 && *At != '\n' && *At != '\r' && Length + 1 < Size; ++At) {
        Value[Length++] = *At;
      }
      Value[Length] = 0;
      return;
    }
    while (*Line != 0 && *Line != '\n') {
      ++Line;
    }
    while (*Line == '\n' || *Line == '\r') {
      ++Line;
    }
  }
}

// The runner's choice, in \vm-scenario.txt on the application's own volume.
Settings ReadSettings() {
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(mAppImage);
  VOID *Interface = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(mBs->HandleProtocol(Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                    &Interface)) ||
      EFI_ERROR(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface)->OpenVolume(
          static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface), &Root)) ||
      EFI_ERROR(Root->Open(Root, &File, u"\\vm-scenario.txt", EFI_FILE_MODE_READ, 0))) {
    AbortRun("cannot open \\vm-scenario.txt on the application's volume");
  }
  CHAR8 Text[512];
  UINTN Size = sizeof(Text) - 1;
  if (EFI_ERROR(File->Read(File, &Size, Text))) {
    AbortRun("cannot read \\vm-scenario.txt");
  }
  Text[Size] = 0;
  File->Close(File);
  Root->Close(Root);
  Settings Chosen{};
  SettingOf(Text, "scenario", Chosen.Scenario, sizeof(Chosen.Scenario));
  SettingOf(Text, "image", Chosen.Image, sizeof(Chosen.Image));
  SettingOf(Text, "gdb", Chosen.Debugger, sizeof(Chosen.Debugger));
  return Chosen;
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
  for (UINTN Count = 0; !(Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE);
       ++Count) {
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

EFI_HANDLE LoadDriver(const CHAR8 *Name) {
  EFI_HANDLE Driver = nullptr;
  const EFI_STATUS Status =
      mBs->LoadImage(FALSE, mAppImage, FileOnOwnVolume(Name), nullptr, 0, &Driver);
  Say("LoadImage \\%a: %a", Name, StatusName(Status));
  if (EFI_ERROR(Status)) {
    AbortRun("the driver image did not load");
  }
  const EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Driver);
  Say("driver image: code in %a", Loaded->ImageCodeType == EfiBootServicesCode
                                      ? "EfiBootServicesCode"
                                      : "memory of another type");
  WatchDriverImage(reinterpret_cast<UINTN>(Loaded->ImageBase), Loaded->ImageSize);
  return Driver;
}

// Cleared by a debugger attached to QEMU's gdb server once it has the
// driver's symbols at the printed load address.
volatile UINT32 mDebuggerWait = 1;

// Holds the run between LoadImage and StartImage, so that breakpoints can be
// set in the driver before its entry point runs.
VOID WaitForDebugger(EFI_HANDLE Driver) {
  Say("gdb: driver image at 0x%lx, waiting at 0x%lx",
      reinterpret_cast<UINTN>(LoadedImageOf(Driver)->ImageBase),
      reinterpret_cast<UINTN>(&mDebuggerWait));
  while (mDebuggerWait != 0) {
    X64Pause();
  }
  Say("gdb: released");
}

// The board's "Setup" variable, written through the firmware's own variable
// service: the display policy applies (byte 477 is 1, byte 486 is 2).
VOID SetSetupVariable() {
  UINT8 *Data = static_cast<UINT8 *>(HarnessAllocate(SetupVariableSize));
  Data[477] = 1;
  Data[486] = 2;
  const EFI_STATUS Status =
      mRt->SetVariable(u"Setup", &SetupVariableGuid,
                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                       SetupVariableSize, Data);
  UINT8 *Back = static_cast<UINT8 *>(HarnessAllocate(SetupVariableSize));
  UINTN Size = SetupVariableSize;
  const EFI_STATUS Read = mRt->GetVariable(u"Setup", &SetupVariableGuid, nullptr, &Size, Back);
  Say("Setup variable: SetVariable %a, read back %a, %ld bytes, byte 477 = %d, byte 486 = %d",
      StatusName(Status), StatusName(Read), Size, Back[477], Back[486]);
  ReportNote(ReportStartUp, "Setup variable",
             "set through the firmware's SetVariable (%a): %ld bytes, byte 477 = %d, byte 486 = %d",
             StatusName(Status), Size, Back[477], Back[486]);
}

VOID EFIAPI NothingToDo(EFI_EVENT, VOID *) {}

// Signals the ready-to-boot event group as the boot manager does.
VOID SignalReadyToBoot() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(mBs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NothingToDo, nullptr,
                                   &gEfiEventReadyToBootGuid, &Event))) {
    AbortRun("cannot join the ready-to-boot group");
  }
  mBs->SignalEvent(Event);
  mBs->CloseEvent(Event);
}

// What the emulated processor tells the driver: the processor gate reads
// CPUID 0x80000001, the S3 start-up the MMIO configuration base register.
VOID ShowProcessor() {
  UINT32 Registers[4];
  X64Cpuid(0x80000001, Registers);
  Say("processor: CPUID 0x80000001 EAX 0x%08x, package type %d (EBX bits 31:28)", Registers[0],
      Registers[1] >> 28);
  const UINT64 MmioCfgBase = X64ReadMsr(0xC0010058);
  Say("processor: MSR 0xC0010058 (MMIO configuration base) 0x%lx, bit 0 %a", MmioCfgBase,
      (MmioCfgBase & 1) != 0 ? "set" : "clear");
  ReportNote(ReportStartUp, "processor",
             "CPUID 0x80000001 EAX 0x%08x, package type %d; MSR 0xC0010058 bit 0 %a", Registers[0],
             Registers[1] >> 28, (MmioCfgBase & 1) != 0 ? "set" : "clear");
}

VOID DefineBoardPcds(const Scenario &Run, const UINT8 *CommBuffer) {
  DefinePcd(nullptr, PcdConfigWordA, 0x0A0B0C0D);
  DefinePcd(nullptr, PcdConfigWordB, 0x01020304);
  DefinePcd(nullptr, PcdDisplayLocation, 0);
  DefinePcd(nullptr, PcdS3PrivateData, 0);
  DefinePcd(nullptr, PcdS3Table, 0);
  DefinePcd(nullptr, PcdS3TableSize, Run.TableSizeRequest);
  DefinePcd(&S3CommBufferTokenSpace, PcdS3CommBuffer, reinterpret_cast<UINTN>(CommBuffer));
}

// The communication buffer the platform provides, its guard bytes 0xA5.
UINT8 *NewCommBuffer() {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBs->AllocatePool(EfiRuntimeServicesData, CommBufferSize, &Buffer))) {
    AbortRun("no pool for the communication buffer");
  }
  __builtin_memset(Buffer, 0xA5, CommBufferSize);
  return static_cast<UINT8 *>(Buffer);
}

VOID HandOverAtReadyToBoot(const UINT8 *CommBuffer) {
  SetContext("before ready-to-boot");
  DecideForDriver(&gEfiPcdProtocolGuid, PiPcdStandIn());
  Say("PI PCD protocol: now offered to the driver");

  SetContext("ready-to-lock");
  Say("installing the SMM ready-to-lock protocol");
  InstallReadyToLock();
  ObserveS3State("after ready-to-lock", "ready-to-lock");

  SetContext("ready-to-boot");
  Say("signalling ready-to-boot");
  SignalReadyToBoot();
  ObserveHandOver(CommBuffer, CommBufferSize);
  ObserveS3State("after ready-to-boot", nullptr);

  SetContext("second ready-to-boot");
  SignalReadyToBoot();
  Say("second ready-to-boot: %ld Communicate calls in all", HandOver().Calls);
  ReportNote(ReportHandOver, "2nd ready-to-boot", "%ld Communicate call in all", HandOver().Calls);
}
}  // namespace

extern "C" EFI_STATUS EFIAPI VmHostMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;
  mAppImage = ImageHandle;
  mBs->SetWatchdogTimer(0, 0, 0, nullptr);
  Say("harness started");

  const Settings Chosen = ReadSettings();
  const Scenario *Run = nullptr;
  for (const Scenario &Candidate : Scenarios) {
    if (TextEquals(Candidate.Name, Chosen.Scenario)) {
      Run = &Candidate;
    }
  }
  if (Run == nullptr) {
    AbortRun("unknown scenario \"%a\"", Chosen.Scenario);
  }
  Say("scenario %a, driver image %a", Run->Name, Chosen.Image);
  ShowProcessor();

  // The platform as the driver finds it.
  SetContext("start-up");
  InstallDebugOutput();
  UINT8 *CommBuffer = NewCommBuffer();
  DefineBoardPcds(*Run, CommBuffer);
  InstallSmmCommunication(CommBuffer);
  HideReadyToLock();
  DecideForDriver(&gPcdProtocolGuid, PcdStandIn());
  DecideForDriver(&gEfiPcdProtocolGuid, Run->PiPcdAtStartUp ? PiPcdStandIn() : nullptr);
  Say("PCD protocol: offered; PI PCD protocol: %a", Run->PiPcdAtStartUp ? "offered" : "hidden");
  ReportNote(ReportStartUp, "PCD protocols", "%a",
             Run->PiPcdAtStartUp
                 ? "both offered at start-up, so the driver's assertion stops are on"
                 : "the PCD protocol offered, the PI one hidden until ready-to-boot, so the "
                   "driver's assertion stops stay off (with them on, the emulator's MSR 0xC0010058 "
                   "stops the driver at start-up: the assert-stop scenario)");
  if (Run->HostBus) {
    SetSetupVariable();
    InstallBoardProtocols();
    InstallOptionRomVolume();
  }

  const EFI_HANDLE Driver = LoadDriver(Chosen.Image);
  if (Chosen.Debugger[0] == '1') {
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

  VOID *Protocol = ObserveBoardProtocol();
  ObserveTscTable();
  ObserveS3State("after start-up", nullptr);
  if (Run->HostBus) {
    if (Protocol == nullptr) {
      AbortRun("no BoardPciInitProtocol to call");
    }
    RunHostBus(Protocol);
  }
  if (Run->HandOver) {
    HandOverAtReadyToBoot(CommBuffer);
  }
  SetContext("end");
  ObserveDriverPool();
  PrintReport(Run->HostBus ? PrintHostReport : nullptr);
  RestoreBootServices();
  EndRun();
}
