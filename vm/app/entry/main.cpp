// vm/app/entry/: the test application's entry point, VmHostMain (this file:
// the run's order), and the ways it has the driver started (driver_start.h).
//
// The QEMU test application. It loads the driver image from its own volume
// with the firmware's LoadImage and StartImage, stands in for the platform
// pieces the driver expects (debug output, the PCD protocols, SMM
// communication, the board's protocols, a firmware volume with the option-ROM
// file), plays the host PCI bus driver over the VM's real PCI devices, and
// reports every observation as one line on the serial console. The runner
// (vm/run_vm.py) judges a run from those lines and the exit code. Its rooms,
// each opened by a comment atop its main header: base/ (console.h),
// interfaces/ (board_interfaces.h), platform/ (standins.h), host/
// (host_bus.h), report/ (report.h), sweep/ (sweep.h) and entry/ (this file).
//
// The run: the scenario the runner chose, the platform the driver finds, the
// driver's start, the host's calls and the hand-over at ready-to-boot.
#include "driver_start.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/host/host_bus.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/interpose.h"
#include "vm/app/platform/pcd_standin.h"
#include "vm/app/platform/standins.h"
#include "vm/app/report/host_report.h"
#include "vm/app/report/observations.h"
#include "vm/app/report/report.h"
#include "vm/app/sweep/sweep.h"
#include "x64/cpu_instructions.h"

namespace {
constexpr UINTN CommBufferSize = 64;  // the 40-byte message and a guard

// The variables that say whether the firmware enforces Secure Boot.
constexpr EFI_GUID GlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// "SecureBoot" 1 and "SetupMode" 0: the firmware checks the signature of
// every image it loads from a file or an option ROM against its db.
VOID ShowSecureBoot() {
  UINT8 SecureBoot = 0;
  UINT8 SetupMode = 0;
  UINTN Size = sizeof(SecureBoot);
  const EFI_STATUS Found =
      mRt->GetVariable(u"SecureBoot", &GlobalVariableGuid, nullptr, &Size, &SecureBoot);
  Size = sizeof(SetupMode);
  mRt->GetVariable(u"SetupMode", &GlobalVariableGuid, nullptr, &Size, &SetupMode);
  const BOOLEAN On = !EFI_ERROR(Found) && SecureBoot == 1 && SetupMode == 0;
  if (EFI_ERROR(Found)) {
    Say("Secure Boot: off (no SecureBoot variable: %a)", StatusName(Found));
  } else {
    Say("Secure Boot: %a (SecureBoot %d, SetupMode %d)", On ? "on" : "off", SecureBoot, SetupMode);
  }
  ReportAppend(ReportSummaryStart, "Secure Boot %a", On ? "on" : "off");
}

// After a refused LoadImage: what the driver's start-up would have left (its
// protocol, its TSC table, its S3 record behind PCD 1636, pool blocks) is not
// there, and its debug output stayed silent.
[[noreturn]] VOID EndRefusedRun() {
  SetContext("end");
  ObserveBoardProtocol("nothing of the image ran");
  ObserveTscTable();
  ObserveS3State("after start-up", nullptr);
  ObserveDriverPool();
  PrintReport(nullptr, nullptr);
  RestoreBootServices();
  EndRun();
}

// The board's "Setup" variable, written through the firmware's own variable
// service with the two bytes the display policy tests (it applies when byte
// 477 is 1 and byte 486 is 2); every other byte is 0.
VOID SetSetupVariable(const CHAR8 *Bytes) {
  UINT8 *Data = static_cast<UINT8 *>(HarnessAllocate(SetupVariableSize));
  Data[477] = static_cast<UINT8>(NumberWord("setup", Bytes, 0));
  Data[486] = static_cast<UINT8>(NumberWord("setup", Bytes, 1));
  const EFI_STATUS Status = mRt->SetVariable(
      u"Setup", &SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      SetupVariableSize, Data);
  UINT8 *Back = static_cast<UINT8 *>(HarnessAllocate(SetupVariableSize));
  UINTN Size = SetupVariableSize;
  const EFI_STATUS Read = mRt->GetVariable(u"Setup", &SetupVariableGuid, nullptr, &Size, Back);
  Say("Setup variable: SetVariable %a, read back %a, %ld bytes, byte 477 = %d, byte 486 = %d",
      StatusName(Status), StatusName(Read), Size, Back[477], Back[486]);
  const BOOLEAN Applies = Back[477] == 1 && Back[486] == 2;
  ReportNote(ReportStartUp, "Setup",
             "the variable set through the firmware's SetVariable (%a): %ld bytes, byte 477 = %d, "
             "byte 486 = %d: the display policy %a (it needs 1 and 2)",
             StatusName(Status), Size, Back[477], Back[486],
             Applies ? "applies" : "does not apply");
  ReportAppend(ReportSummaryStart, "the Setup variable turns the display policy %a",
               Applies ? "on" : "off");
}

// The stand-ins a scenario may leave out with "absent".
VOID CheckAbsentNames() {
  constexpr const CHAR8 *Names[] = {"debug-print", "display-select", "device-notify",
                                    "scan-notify", "bus-map",        "option-rom-volume"};
  CHAR8 Word[48];
  for (UINTN Line = 0; Line < SettingCount("absent"); ++Line) {
    for (UINTN Index = 0; WordOf(SettingAt("absent", Line), Index, Word, sizeof(Word)); ++Index) {
      BOOLEAN Known = FALSE;
      for (const CHAR8 *Name : Names) {
        Known = Known || TextEquals(Name, Word);
      }
      if (!Known) {
        AbortRun("absent: no stand-in is called \"%a\"", Word);
      }
    }
  }
}

VOID EFIAPI NothingToDo(EFI_EVENT, VOID *) {}

// With defer-notify on, a step that signals the driver's notify functions runs
// at TPL_CALLBACK, so that they run when the TPL is restored rather than
// inside the firmware call that signals them.
BOOLEAN mDeferNotify;
VOID Notifying(VOID (*Step)()) {
  if (!mDeferNotify) {
    Step();
    return;
  }
  const EFI_TPL Old = mBs->RaiseTPL(TPL_CALLBACK);
  Step();
  mBs->RestoreTPL(Old);
}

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
             "CPUID 0x80000001 EAX 0x%08x (the board's family 1Ah signature is 0x00b00f00), "
             "package type %d (EBX bits 31:28; the board's is 7, which only the shipped image "
             "asks for); MSR 0xC0010058 0x%lx, bit 0 %a (the MMIO configuration base %a: with "
             "the driver's stops on, its S3 start-up stops on a clear bit)",
             Registers[0], Registers[1] >> 28, MmioCfgBase,
             (MmioCfgBase & 1) != 0 ? "set" : "clear",
             (MmioCfgBase & 1) != 0 ? "enabled" : "not enabled");
  ReportNote(ReportSummaryStart, "platform", "processor 0x%08x, package type %d%a", Registers[0],
             Registers[1] >> 28,
             (Registers[1] >> 28) == 7 ? " (the board's)" : " (not the board's 7)");
}

// The board's PCDs with their values before the driver starts, then the
// scenario's own values ("pcd TOKEN VALUE").
VOID DefineBoardPcds(const UINT8 *CommBuffer) {
  DefineBoardPcdDefaults(CommBuffer);
  for (UINTN Index = 0; Index < SettingCount("pcd"); ++Index) {
    const CHAR8 *Line = SettingAt("pcd", Index);
    DefinePcd(nullptr, NumberWord("pcd", Line, 0), NumberWord("pcd", Line, 1));
  }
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

// ---- The allocation sweep: the platform again for each driver, a quiet hand-over -------
UINT8 *mCommBuffer;
BOOLEAN mPcdAtStartUp;
BOOLEAN mPiPcdAtStartUp;

// The PCD protocols the driver finds at start-up, as the scenario chose them.
VOID OfferPcdProtocolsAtStartUp() {
  DecideForDriver(&gPcdProtocolGuid, mPcdAtStartUp ? PcdStandIn() : nullptr);
  DecideForDriver(&gEfiPcdProtocolGuid, mPiPcdAtStartUp ? PiPcdStandIn() : nullptr);
}

VOID ResetPlatformForDriver() {
  DefineBoardPcds(mCommBuffer);
  OfferPcdProtocolsAtStartUp();
  RemoveReadyToLock();
}

VOID QuietHandOver() {
  DecideForDriver(&gEfiPcdProtocolGuid, PiPcdStandIn());
  Notifying(InstallReadyToLock);
  Notifying(SignalReadyToBoot);
  Notifying(SignalReadyToBoot);
}

// "fail-allocations FIRST LAST": LAST may be "end".
VOID SweepAllocations(const CHAR8 *Image, const CHAR8 *Range) {
  CHAR8 Last[24];
  const UINT64 First = NumberWord("fail-allocations", Range, 0);
  if (!WordOf(Range, 1, Last, sizeof(Last))) {
    AbortRun("fail-allocations takes the first and the last allocation");
  }
  const UINT64 LastNumber = TextEquals(Last, "end") ? 0 : NumberWord("fail-allocations", Range, 1);
  if (First == 0 || (LastNumber != 0 && LastNumber < First)) {
    AbortRun("fail-allocations \"%a\": allocations count from 1", Range);
  }
  InterposeBootServices();
  const SweepSteps Steps = {ResetPlatformForDriver, QuietHandOver};
  RunAllocationSweep(Image, First, LastNumber, Steps);
  SetContext("end");
  PrintReport(nullptr, nullptr);
  RestoreBootServices();
  EndRun();
}

VOID HandOverAtReadyToBoot(const UINT8 *CommBuffer) {
  SetContext("before ready-to-boot");
  DecideForDriver(&gEfiPcdProtocolGuid, PiPcdStandIn());
  Say("PI PCD protocol: now offered to the driver");

  if (mDeferNotify) {
    Say("notify functions deferred: ready-to-lock is installed and ready-to-boot signalled at "
        "TPL_CALLBACK, so that the driver's notify functions run at RestoreTPL");
    ReportNote(
        ReportHandOver, "notifications",
        "deferred to RestoreTPL: this firmware does not return from InstallProtocolInterface "
        "or a group's SignalEvent when a notify function closes its own event inside them");
  }
  SetContext("ready-to-lock");
  Say("installing the SMM ready-to-lock protocol");
  Notifying(InstallReadyToLock);
  ObserveS3State("after ready-to-lock", "ready-to-lock");

  SetContext("ready-to-boot");
  Say("signalling ready-to-boot");
  Notifying(SignalReadyToBoot);
  ObserveHandOver(CommBuffer, CommBufferSize);
  ObserveS3State("after ready-to-boot", nullptr);

  SetContext("second ready-to-boot");
  Notifying(SignalReadyToBoot);
  Say("second ready-to-boot: %ld Communicate calls in all", HandOver().Calls);
  ReportNote(ReportHandOver, "again",
             "a second ready-to-boot: %ld Communicate call in all (the "
             "close-table event runs once)",
             HandOver().Calls);
}

// What the scenario asks of the run.
struct RunChoices {
  const CHAR8 *Image;
  const CHAR8 *Load;  // NULL: a file
  BOOLEAN Flash;      // the DXE core dispatched the driver from flash at boot
  BOOLEAN HostBus;
  BOOLEAN HandOver;
};

RunChoices ReadRunChoices() {
  ReadSettings();
  RunChoices Choices{};
  Choices.Image = SettingText("image");
  Choices.HostBus = SettingSwitch("host-bus", FALSE);
  Choices.HandOver = SettingSwitch("hand-over", TRUE);
  mDeferNotify = SettingSwitch("defer-notify", FALSE);
  // Which PCD protocols the driver finds at start-up: both switch its
  // assertion stops on. The PI one is offered before ready-to-boot in any
  // case, when the close-table callback needs the communication-buffer PCD.
  const CHAR8 *PcdProtocols = SettingText("pcd-protocols");
  mPcdAtStartUp = PcdProtocols == nullptr || HasWord(PcdProtocols, "pcd");
  mPiPcdAtStartUp = PcdProtocols != nullptr && HasWord(PcdProtocols, "pi");
  Choices.Load = SettingText("load");
  Choices.Flash = Choices.Load != nullptr && TextEquals(Choices.Load, "flash");
  return Choices;
}

// The platform as the driver finds it at start-up: the debug output, the
// PCDs with the communication buffer (returned), SMM communication, the PCD
// protocols the scenario chose; ready-to-lock hidden.
UINT8 *OfferPlatformAtStartUp() {
  if (!SettingHasWord("absent", "debug-print")) {
    InstallDebugOutput();
  }
  UINT8 *CommBuffer = NewCommBuffer();
  mCommBuffer = CommBuffer;
  DefineBoardPcds(CommBuffer);
  InstallSmmCommunication(CommBuffer);
  HideReadyToLock();
  OfferPcdProtocolsAtStartUp();
  Say("PCD protocol: %a; PI PCD protocol: %a", mPcdAtStartUp ? "offered" : "hidden",
      mPiPcdAtStartUp ? "offered" : "hidden");
  // The driver's messages name the protocols by their GUIDs' names: the PCD
  // protocol is its gPcdProtocolGuid, the PI one its gEfiPcdProtocolGuid.
  const CHAR8 *Stops = mPcdAtStartUp && mPiPcdAtStartUp ? "on" : "off";
  ReportNote(ReportStartUp, "PCD protocols",
             "the PCD protocol (11B34006-..., the driver's gPcdProtocolGuid) %a, the PI PCD "
             "protocol (13A3F0F6-..., its gEfiPcdProtocolGuid) %a at start-up, so the driver's "
             "assertion stops are %a; the PI one is offered before ready-to-boot in any case",
             mPcdAtStartUp ? "offered" : "hidden", mPiPcdAtStartUp ? "offered" : "hidden", Stops);
  ReportAppend(ReportSummaryStart, "assertion stops %a (%a)", Stops,
               mPcdAtStartUp && mPiPcdAtStartUp ? "both PCD protocols at start-up"
               : mPcdAtStartUp                  ? "the PI PCD protocol hidden at start-up"
               : mPiPcdAtStartUp                ? "the PCD protocol hidden at start-up"
                                                : "both PCD protocols hidden at start-up");
  return CommBuffer;
}

// The board's Setup variable, and for the host's calls its protocols and
// the option-ROM volume.
VOID OfferBoardPlatform(BOOLEAN HostBus) {
  if (const CHAR8 *Setup = SettingText("setup")) {
    SetSetupVariable(Setup);
  } else {
    ReportNote(ReportStartUp, "Setup", "no variable written: the display policy does not apply");
    ReportAppend(ReportSummaryStart, "no Setup variable: display policy off");
  }
  if (HostBus) {
    InstallBoardProtocols();
    if (!SettingHasWord("absent", "option-rom-volume")) {
      InstallOptionRomVolume();
    }
  }
}

// The driver started the scenario's way; a run in which nothing of it
// started ends here.
VOID StartDriver(const RunChoices &Choices) {
  const CHAR8 *Load = Choices.Load;
  if (Choices.Flash) {
    InterposeBootServices();
  } else if (Load != nullptr && TextEquals(Load, "volume")) {
    if (!StartFromVolume(Choices.Image)) {
      SetContext("end");
      ObserveDriverPool();
      PrintReport(nullptr, nullptr);
      RestoreBootServices();
      EndRun();
    }
  } else if (Load == nullptr || TextEquals(Load, "file")) {
    if (!StartFromFile(Choices.Image)) {
      EndRefusedRun();
    }
  } else {
    AbortRun("load takes file, volume or flash, not \"%a\"", Load);
  }
}

// What the start-up left: the protocol (returned, or NULL), the TSC table,
// the S3 record and table; for a driver dispatched at boot, the hand-over the
// firmware's boot code made before this application ran.
VOID *ObserveStartUp(BOOLEAN Flash, const UINT8 *CommBufferAtBoot, UINTN CommBufferAtBootSize) {
  VOID *Protocol = ObserveBoardProtocol();
  ObserveTscTable();
  if (Flash) {
    // The firmware's boot code handed the table over before this application
    // ran: what the SMM side saw, and the record and table now.
    ObserveHandOver(CommBufferAtBoot, CommBufferAtBootSize);
    ObserveS3State("after ready-to-boot", nullptr);
  } else {
    ObserveS3State("after start-up", nullptr);
  }
  return Protocol;
}
}  // namespace

extern "C" EFI_STATUS EFIAPI VmHostMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepFirmware(ImageHandle, SystemTable);
  mBs->SetWatchdogTimer(0, 0, 0, nullptr);
  Say("harness started");
  Say("firmware: %s, revision 0x%x", mSt->FirmwareVendor, mSt->FirmwareRevision);

  const RunChoices Choices = ReadRunChoices();
  Say("scenario %a, driver image %a", ScenarioName(), Choices.Image);
  CheckAbsentNames();
  ShowProcessor();
  ShowSecureBoot();

  // The platform as the driver finds it; a driver dispatched from flash
  // found the companion's at boot.
  UINT8 *CommBuffer = nullptr;
  const UINT8 *CommBufferAtBoot = nullptr;
  UINTN CommBufferAtBootSize = 0;
  SetContext("start-up");
  if (Choices.Flash) {
    GoOnFromBoot(&CommBufferAtBoot, &CommBufferAtBootSize);
  } else {
    CommBuffer = OfferPlatformAtStartUp();
  }
  OfferBoardPlatform(Choices.HostBus);

  if (const CHAR8 *Range = SettingText("fail-allocations")) {
    SweepAllocations(Choices.Image, Range);
  }
  StartDriver(Choices);
  VOID *Protocol = ObserveStartUp(Choices.Flash, CommBufferAtBoot, CommBufferAtBootSize);
  if (Choices.HostBus) {
    if (Protocol == nullptr) {
      AbortRun("no BoardPciInitProtocol to call");
    }
    RunHostBus(Protocol);
  }
  if (Choices.HandOver && !Choices.Flash) {
    HandOverAtReadyToBoot(CommBuffer);
  }
  SetContext("end");
  ObserveDriverPool();
  PrintReport(Choices.HostBus ? PrintHostSummary : nullptr,
              Choices.HostBus ? PrintHostDetails : nullptr);
  RestoreBootServices();
  EndRun();
}
