// What the board platform companion (companion.cpp) and the test application
// share when the driver is dispatched from flash at boot. The companion
// installs its protocol (GUID below) with a BootRecord as the interface once
// its stand-ins are in place; the test-only driver's dependency section names
// that protocol, so the DXE core starts that driver only after the companion.
// The application, started by the boot manager after ready-to-boot, finds the
// record, goes on from what the companion saw and takes over the stand-ins the
// driver keeps using. Both images are built from the same headers; Size
// checks that they agree on the layout.
#pragma once

#include "vm/app/platform/interpose.h"
#include "vm/app/platform/pcd_standin.h"
#include "vm/app/platform/standins.h"
#include "vm/platform_ready.h"

// The companion's protocol is the harness's "platform in place" protocol,
// which the test-only driver's dependency section names.
inline constexpr EFI_GUID BoardCompanionProtocolGuid = BoardPlatformReadyGuid;
constexpr UINT64 BootRecordSignature = 0x4452434F54424452;  // "RDBTOCRD"

// The driver's two firmware files: the shipped image's and the test-only one's.
inline constexpr EFI_GUID ShippedDriverFileGuid = {
    0x139FBC84, 0xDC03, 0x41A0, {0x9B, 0x87, 0xC2, 0x14, 0xAF, 0xA6, 0x82, 0x5C}};
inline constexpr EFI_GUID TestOnlyDriverFileGuid = {
    0x806A340A, 0x66AC, 0x474C, {0x92, 0x5E, 0x71, 0xAC, 0xB3, 0x9F, 0x4D, 0x34}};

// The moments of the boot the companion saw, in the order of the harness's
// event count (NextSerial); 0 for one that did not come.
enum BootMoment {
  MomentCompanionStarted,
  MomentDriverLoaded,       // the DXE core installed the driver image's loaded-image protocol
  MomentProtocolInstalled,  // the driver installed BoardPciInitProtocol
  MomentEndOfDxe,           // the platform signalled the end-of-DXE group
  MomentReadyToLock,        // the platform installed the SMM ready-to-lock protocol
  MomentReadyToBoot,        // the boot manager signalled ready-to-boot (the first time)
  MomentCount
};

typedef EFI_STATUS(EFIAPI *BootPrintFunction)(UINTN ErrorLevel, const CHAR8 *Format,
                                              VA_LIST Marker);
typedef BOOLEAN(EFIAPI *BootPcdGetFunction)(const CHAR8 *Member, const EFI_GUID *TokenSpace,
                                            UINTN Token, UINT64 *Value);
typedef BOOLEAN(EFIAPI *BootPcdSetFunction)(const CHAR8 *Member, const EFI_GUID *TokenSpace,
                                            UINTN Token, UINT64 Value);

struct BootRecord {
  UINT64 Signature;
  UINT64 Size;  // sizeof(BootRecord)
  // Who answers the driver's debug prints and its reads and writes of the
  // board's PCDs: the companion's stand-ins until the application puts its
  // own here. The driver keeps the interfaces it found at start-up, so its
  // later calls still reach the companion, which hands them on through these.
  BootPrintFunction Print;
  BootPcdGetFunction PcdGet;
  BootPcdSetFunction PcdSet;
  // Takes the companion's boot-services wrappers out again, so that the
  // application's own go directly over the firmware's.
  VOID(EFIAPI *Release)();
  // What the companion saw: the driver's pool, the board's tokens, the
  // hand-over, the moments of the boot.
  const DriverPoolRecord *Pool;
  const PcdStore *Pcds;
  const HandOverSeen *HandOver;
  const UINT8 *CommBuffer;  // PCD 0x27001 names it
  UINT64 CommBufferSize;
  UINT64 Moments[MomentCount];
  UINT64 ReadyToBootSignals;      // how often the boot manager signalled ready-to-boot
  UINT64 FirmwarePcdCalls;        // calls for other tokens, handed to the firmware's PCD database
  EFI_GUID DriverFile;            // the firmware file the driver was loaded from
  BOOLEAN DriverBeforeCompanion;  // a driver image was there before the companion started
  BOOLEAN FirmwareSmm;            // the firmware has SMM communication of its own
  BOOLEAN PcdWrapped;             // both PCD protocols were wrapped at the companion's start
};
