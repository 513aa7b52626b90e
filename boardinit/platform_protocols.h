// Interfaces of the platform that the board hooks call: its protocols, the
// "Setup" variable and the dynamic PCD that carries the chosen display device.
// Only the members the hooks call carry a prototype; the slots before them
// keep the offsets.
#pragma once

#include "efi_types.h"

// ---- Bus-number map of the root bridges --------------------------------------------------
inline constexpr EFI_GUID BusMapServiceProtocolGuid = {
    0x125CCFCE, 0x34AF, 0x422C, {0xB3, 0xB3, 0x71, 0x23, 0xA3, 0x1E, 0xC8, 0x61}};

struct BusMapServiceProtocol;

// Value: bus number in bits 27:20, group identifier in bits 31:28.
typedef EFI_STATUS(EFIAPI *BusMapGetEntry)(BusMapServiceProtocol *This, UINTN Index,
                                           UINT64 *Value);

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
inline constexpr EFI_GUID DisplaySelectProtocolGuid = {
    0xAF96F126, 0x64B6, 0x43DC, {0x9E, 0x6D, 0x76, 0x3F, 0xF1, 0x9B, 0xF3, 0x96}};

struct DisplaySelectProtocol;

// Bus: the bus number in bits 15:0, zeros above.
typedef EFI_STATUS(EFIAPI *DisplaySelectBus)(DisplaySelectProtocol *This, UINT32 Bus);

struct DisplaySelectProtocol {
  VOID *Reserved00[6];
  DisplaySelectBus SelectBus;  // 0x30
};
static_assert(offsetof(DisplaySelectProtocol, SelectBus) == 0x30);

// ---- Per-device notification at step 1 ---------------------------------------------------
inline constexpr EFI_GUID DeviceNotifyProtocolGuid = {
    0x72F8E409, 0x0D2A, 0x4B91, {0x88, 0x6F, 0xBA, 0x13, 0x44, 0x9F, 0xD7, 0x78}};

struct DeviceNotifyProtocol;

// Output: a pointer-sized variable of the caller that the platform may fill.
typedef EFI_STATUS(EFIAPI *DeviceNotify)(DeviceNotifyProtocol *This, UINTN *Output);

struct DeviceNotifyProtocol {
  VOID *Reserved00;
  DeviceNotify Notify;  // 0x08
};
static_assert(offsetof(DeviceNotifyProtocol, Notify) == 0x08);

// ---- Notification of the step-9 slot scan ------------------------------------------------
inline constexpr EFI_GUID ScanNotifyProtocolGuid = {
    0x0DE50221, 0xFAAA, 0x45BA, {0x90, 0xB9, 0x7B, 0xCC, 0x26, 0xEC, 0x60, 0xCF}};

// Called without an interface pointer: its one argument points at a byte
// holding 1.
typedef EFI_STATUS(EFIAPI *ScanNotify)(UINT8 *Value);

struct ScanNotifyProtocol {
  VOID *Reserved00;
  ScanNotify Notify;  // 0x08
};
static_assert(offsetof(ScanNotifyProtocol, Notify) == 0x08);

// ---- The platform's "Setup" variable -------------------------------------------------------
inline constexpr EFI_GUID SetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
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
constexpr UINTN PcdDisplayLocation = 1610;
