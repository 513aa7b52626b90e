// Interfaces of the platform that the board hooks call: its protocols, the
// "Setup" variable and the dynamic PCD that carries the chosen display device.
// Only the members the hooks call carry a prototype; the slots before them
// keep the offsets.
#pragma once

#include "efi_types.h"
#include "module_interfaces.h"

// ---- Bus-number map of the root bridges --------------------------------------------------
MODULE_GUID(BusMapServiceProtocolGuid);

struct BusMapServiceProtocol;

// Value: bus number in bits 27:20, group identifier in bits 31:28.
typedef EFI_STATUS(EFIAPI *BusMapGetEntry)(BusMapServiceProtocol *This, UINTN Index, UINT64 *Value);

struct BusMapServiceProtocol {
  VOID *Reserved00;
  UINT64 EntryCount;        // 0x08
  BusMapGetEntry GetEntry;  // 0x10
};
static_assert(offsetof(BusMapServiceProtocol, EntryCount) == 0x08);
static_assert(offsetof(BusMapServiceProtocol, GetEntry) == 0x10);

constexpr UINT64 BusMapEntryBusShift = 20;    // bits 27:20
constexpr UINT64 BusMapEntryGroupShift = 28;  // bits 31:28

// ---- Display-device choice ---------------------------------------------------------------
MODULE_GUID(DisplaySelectProtocolGuid);

struct DisplaySelectProtocol;

// Bus: the bus number in bits 15:0, zeros above.
typedef EFI_STATUS(EFIAPI *DisplaySelectBus)(DisplaySelectProtocol *This, UINT32 Bus);

struct DisplaySelectProtocol {
  VOID *Reserved00[6];
  DisplaySelectBus SelectBus;  // 0x30
};
static_assert(offsetof(DisplaySelectProtocol, SelectBus) == 0x30);

// ---- Per-device notification at step 1 ---------------------------------------------------
MODULE_GUID(DeviceNotifyProtocolGuid);

struct DeviceNotifyProtocol;

// Output: a pointer-sized variable of the caller that the platform may fill.
typedef EFI_STATUS(EFIAPI *DeviceNotify)(DeviceNotifyProtocol *This, UINTN *Output);

struct DeviceNotifyProtocol {
  VOID *Reserved00;
  DeviceNotify Notify;  // 0x08
};
static_assert(offsetof(DeviceNotifyProtocol, Notify) == 0x08);

// ---- Notification of the step-9 slot scan ------------------------------------------------
MODULE_GUID(ScanNotifyProtocolGuid);

// Called without an interface pointer: its one argument points at a byte
// holding 1.
typedef EFI_STATUS(EFIAPI *ScanNotify)(UINT8 *RecordVisited);

struct ScanNotifyProtocol {
  VOID *Reserved00;
  ScanNotify Notify;  // 0x08
};
static_assert(offsetof(ScanNotifyProtocol, Notify) == 0x08);

// ---- The platform's "Setup" variable -------------------------------------------------------
MODULE_GUID(SetupVariableGuid);
inline constexpr CHAR16 SetupVariableName[] = u"Setup";

// The display hooks read the variable into a buffer of this size.
constexpr UINTN SetupVariableReadSize = 529;
// The two choices that together switch the display policy on.
constexpr UINTN SetupDisplayChoiceAOffset = 477;
constexpr UINT8 SetupDisplayChoiceAValue = 1;
constexpr UINTN SetupDisplayChoiceBOffset = 486;
constexpr UINT8 SetupDisplayChoiceBValue = 2;
static_assert(SetupDisplayChoiceBOffset < SetupVariableReadSize);

// ---- Dynamic PCDs -------------------------------------------------------------------------
// PciLocation of the display device chosen at step 1, bit 0 set to bit 0 of its
// PlatformFlags; read back by the step-9 slot scan.
MODULE_PCD(PcdDisplayLocation);
