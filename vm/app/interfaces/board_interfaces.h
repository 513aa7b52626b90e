// vm/app/interfaces/: the interfaces the test application meets, in its own
// words: the driver's and the board's (this header), the firmware's DXE
// services table (dxe_services.h) and its PCI root-bridge I/O protocol
// (root_bridge_io.h), each laid out and checked here. Of the driver's tree
// the application includes only the UEFI and PI definitions of include/ and
// the processor's instructions (x64/cpu_instructions.h).
//
// The interfaces between the driver and the rest of the board's firmware, as
// the platform and the host PCI bus driver see them. Written here from their
// published layouts, apart from the driver's own headers, so that the harness
// checks the driver against the interface rather than against itself.
#pragma once

#include "efi_types.h"

// ---- Installed by the driver ---------------------------------------------------------
inline constexpr EFI_GUID BoardInitProtocolGuid = {
    0xEC63428D, 0x66CA, 0x4BF9, {0x82, 0xAE, 0x84, 0x0F, 0x6D, 0x5C, 0x23, 0x05}};
// {Reserved, FunctionCount, seven init functions}
constexpr UINTN BoardInitFunctions = 7;
// Every init function: (This, FunctionNumber, Block).
typedef EFI_STATUS(EFIAPI *HostInitFunction)(VOID *This, UINTN *FunctionNumber, VOID *Block);
inline constexpr const CHAR8 *InitFunctionNames[BoardInitFunctions] = {
    "DeviceHookDispatch",
    "RootBridgeBusRangeFromService",
    "RootBridgeBusRangeFromRegisters",
    "BridgeSubtreeScan",
    "NullBoardInit",
    "FixedDeviceStep2Init",
    "MmioBitStep2Init"};

inline constexpr EFI_GUID TscInfoTableGuid = {
    0x614FACF7, 0x1AC6, 0x4B15, {0xA8, 0x8C, 0x2C, 0x1A, 0x70, 0xD7, 0x77, 0xEC}};
constexpr UINTN TscInfoTableSize = 24;

// ---- The S3 hand-over ----------------------------------------------------------------------
constexpr UINTN PcdS3PrivateData = 1636;
constexpr UINTN PcdS3Table = 1637;
constexpr UINTN PcdS3TableSize = 1638;
constexpr UINTN PcdS3CommBuffer = 0x27001;
inline constexpr EFI_GUID S3CommBufferTokenSpace = {
    0x7788ADF0, 0x9788, 0x4A3F, {0x83, 0xFA, 0xCB, 0x51, 0x2E, 0x7C, 0xF8, 0xDD}};
inline constexpr EFI_GUID S3TableSmmHandlerGuid = {
    0x5C4061F0, 0xD051, 0x4F43, {0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0}};
constexpr UINTN S3MessageSize = 40;
constexpr UINTN S3PrivateDataSize =
    24;  // LockNotified 0, TableClosed 1, TableHeader 8, RefCount 16
constexpr UINTN S3TableHeaderSize = 48;  // Signature 0, Version 4, TableSize 32, NextFreeOffset 40
constexpr UINT32 S3TableSignature = 0x54335354;  // "TS3T"
constexpr UINT32 S3TableEndMarker = 0x01558844;

// ---- Other PCDs of the board -----------------------------------------------------------------
constexpr UINTN PcdConfigWordA = 1420;
constexpr UINTN PcdConfigWordB = 1419;
constexpr UINTN PcdDisplayLocation = 1610;

// ---- The platform's debug output ----------------------------------------------------------------
inline constexpr EFI_GUID DebugPrintGuid = {
    0x669ED5B1, 0x49A3, 0x4C59, {0x9D, 0x2D, 0x04, 0x32, 0xAD, 0x6C, 0xDB, 0x61}};
// Its first member takes the error level, an ASCII format in UEFI print style
// and the argument list.
struct DebugPrintInterface {
  EFI_STATUS(EFIAPI *Print)(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);  // 0x00
};
static_assert(offsetof(DebugPrintInterface, Print) == 0);

// ---- Platform protocols the board hooks call ------------------------------------------------
inline constexpr EFI_GUID DisplaySelectGuid = {
    0xAF96F126, 0x64B6, 0x43DC, {0x9E, 0x6D, 0x76, 0x3F, 0xF1, 0x9B, 0xF3, 0x96}};
struct DisplaySelectInterface {
  VOID *Unused[6];
  EFI_STATUS(EFIAPI *SelectBus)(DisplaySelectInterface *This, UINT32 Bus);  // 0x30
};
static_assert(offsetof(DisplaySelectInterface, SelectBus) == 0x30);

inline constexpr EFI_GUID DeviceNotifyGuid = {
    0x72F8E409, 0x0D2A, 0x4B91, {0x88, 0x6F, 0xBA, 0x13, 0x44, 0x9F, 0xD7, 0x78}};
struct DeviceNotifyInterface {
  VOID *Unused;
  EFI_STATUS(EFIAPI *Notify)(DeviceNotifyInterface *This, UINTN *Output);  // 0x08
};
static_assert(offsetof(DeviceNotifyInterface, Notify) == 0x08);

inline constexpr EFI_GUID ScanNotifyGuid = {
    0x0DE50221, 0xFAAA, 0x45BA, {0x90, 0xB9, 0x7B, 0xCC, 0x26, 0xEC, 0x60, 0xCF}};
struct ScanNotifyInterface {
  VOID *Unused;
  EFI_STATUS(EFIAPI *Notify)(UINT8 *Flag);  // 0x08, called without an interface pointer
};
static_assert(offsetof(ScanNotifyInterface, Notify) == 0x08);

inline constexpr EFI_GUID BusMapServiceGuid = {
    0x125CCFCE, 0x34AF, 0x422C, {0xB3, 0xB3, 0x71, 0x23, 0xA3, 0x1E, 0xC8, 0x61}};
struct BusMapServiceInterface {
  VOID *Unused;
  UINT64 EntryCount;                                                                       // 0x08
  EFI_STATUS(EFIAPI *GetEntry)(BusMapServiceInterface *This, UINTN Index, UINT64 *Value);  // 0x10
};
static_assert(offsetof(BusMapServiceInterface, EntryCount) == 0x08);
static_assert(offsetof(BusMapServiceInterface, GetEntry) == 0x10);

// The "Setup" variable: byte 477 at 1 and byte 486 at 2 make the display policy apply.
inline constexpr EFI_GUID SetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr UINTN SetupVariableSize = 529;

// ---- The board's per-device rules, as the board states them ------------------------------------
// Step 8: the on-board network controller takes its option ROM from flash;
// the other device boots without one. Each step-8 hook-list entry has its
// device's IDs as its masks, and a mask admits every ID whose set bits all lie
// within it, so a hook acts on its exact IDs alone.
constexpr UINT16 NicVendorId = 0x10EC;
constexpr UINT16 NicDeviceId = 0x8125;
constexpr UINT16 RomlessVendorId = 0x14A4;
constexpr UINT16 RomlessDeviceId = 0x21F1;
constexpr BOOLEAN MaskAdmits(UINT16 Mask, UINT16 Id) { return (Id & Mask) == Id; }
// Step 1: an Intel device whose host extension flag the board clears.
constexpr UINT16 QuirkVendorId = 0x8086;
constexpr UINT16 QuirkDeviceId = 0x24FB;

// The firmware file holding the on-board network controller's option ROM.
inline constexpr EFI_GUID NicRomFileGuid = {
    0x601F27E3, 0xBE16, 0x4B1A, {0xA6, 0x9C, 0x9C, 0x76, 0x0C, 0xFC, 0xE8, 0xD2}};
inline constexpr EFI_GUID NicRomSectionGuid = {
    0xD63CB75B, 0x56DB, 0x4832, {0xAA, 0xD3, 0xE0, 0x2B, 0x73, 0x08, 0xC9, 0xFB}};

// The board's twelve slots, as UEFI text device paths.
inline constexpr const CHAR8 *BoardSlotTexts[] = {
    "PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    "PciRoot(0x2)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    "PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x0)",
    "PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x1)",
    "PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)",
    "PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xB,0x0)/Pci(0x0,0x0)",
    "PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xC,0x0)/Pci(0x0,0x0)",
    "PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xD,0x0)/Pci(0x0,0x0)",
    "PciRoot(0x5)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    "PciRoot(0x7)/Pci(0x7,0x1)/Pci(0x0,0x0)",
    "PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x0)",
    "PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x1)",
};
