// The board-policy protocol that the host PCI bus driver calls at numbered
// steps of its enumeration, the parameter block of each call and the hook
// lists of the generic dispatcher.
#pragma once

#include "acpi.h"
#include "boardinit/host_pci_records.h"
#include "efi_types.h"

inline constexpr EFI_GUID BoardPciInitProtocolGuid = {
    0xEC63428D, 0x66CA, 0x4BF9, {0x82, 0xAE, 0x84, 0x0F, 0x6D, 0x5C, 0x23, 0x05}};

// "$PCIINIT" read as a little-endian UINT64.
constexpr UINT64 PciInitSignature = 0x54494E4949435024ULL;

// Steps are numbered 0 to 16; 17 and above are malformed.
constexpr INT32 PciInitStepCount = 17;

// Owned by the host; read, never written, by the driver.
struct PciInitParameterBlock {
  UINT64 Signature;                                       // 0x00
  INT32 InitStep;                                         // 0x08
  UINT32 Reserved0C;                                      // 0x0C
  PciDeviceRecord *DeviceRecord;                          // 0x10
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *BusRangeDescriptor;  // 0x18: steps 13 and 14
  UINT64 Reserved20;                                      // 0x20
  UINT8 *DeviceMarked;                                    // 0x28: step 9
};
static_assert(offsetof(PciInitParameterBlock, Signature) == 0x00);
static_assert(offsetof(PciInitParameterBlock, InitStep) == 0x08);
static_assert(offsetof(PciInitParameterBlock, DeviceRecord) == 0x10);
static_assert(offsetof(PciInitParameterBlock, BusRangeDescriptor) == 0x18);
static_assert(offsetof(PciInitParameterBlock, DeviceMarked) == 0x28);
static_assert(sizeof(PciInitParameterBlock) == 0x30);

struct BoardPciInitProtocol;

// The signature of every init function and every hook.
typedef EFI_STATUS(EFIAPI *BoardPciInitFunction)(BoardPciInitProtocol *This,
                                                 UINTN *FunctionNumber,
                                                 PciInitParameterBlock *Block);

constexpr UINTN BoardPciInitFunctionCount = 7;

struct BoardPciInitProtocol {
  UINT64 Reserved;       // 0
  UINT64 FunctionCount;  // 7
  BoardPciInitFunction InitFunction[BoardPciInitFunctionCount];
};
static_assert(offsetof(BoardPciInitProtocol, Reserved) == 0);
static_assert(offsetof(BoardPciInitProtocol, FunctionCount) == 8);
static_assert(offsetof(BoardPciInitProtocol, InitFunction) == 16);
static_assert(sizeof(BoardPciInitProtocol) == 16 + 7 * 8);

// The static interface installed on mInitProtocolHandle.
extern BoardPciInitProtocol mBoardPciInitProtocol;

// ---- Hook lists ----------------------------------------------------------------------
// A device is admitted when its IDs have no set bit outside the masks.
struct DeviceHookEntry {
  UINT16 VendorMask;
  UINT16 DeviceMask;
  BoardPciInitFunction Hook;  // NULL ends the list
};

// One list pointer per step, 0 to 16; NULL or an empty list: no hooks.
extern const DeviceHookEntry *const DeviceHookTable[PciInitStepCount];

// Runs the hooks of the block's step from Table. DeviceHookDispatch calls it
// with DeviceHookTable.
EFI_STATUS RunDeviceHooks(const DeviceHookEntry *const Table[PciInitStepCount],
                          UINTN *FunctionNumber, PciInitParameterBlock *Block);

// The block checks shared by the init functions: a valid signature and a step
// below 17 (compared as a signed number).
inline BOOLEAN InitBlockIsWellFormed(const PciInitParameterBlock *Block) {
  return Block->Signature == PciInitSignature && Block->InitStep < PciInitStepCount;
}

// ---- Init functions (slots 0 to 6) --------------------------------------------------------
EFI_STATUS EFIAPI DeviceHookDispatch(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                     PciInitParameterBlock *Block);
EFI_STATUS EFIAPI RootBridgeBusRangeFromService(BoardPciInitProtocol *This,
                                                UINTN *FunctionNumber,
                                                PciInitParameterBlock *Block);
EFI_STATUS EFIAPI RootBridgeBusRangeFromRegisters(BoardPciInitProtocol *This,
                                                  UINTN *FunctionNumber,
                                                  PciInitParameterBlock *Block);
EFI_STATUS EFIAPI BridgeSubtreeScan(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                    PciInitParameterBlock *Block);
EFI_STATUS EFIAPI NullBoardInit(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                PciInitParameterBlock *Block);
EFI_STATUS EFIAPI FixedDeviceStep2Init(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                       PciInitParameterBlock *Block);
EFI_STATUS EFIAPI MmioBitStep2Init(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                   PciInitParameterBlock *Block);

// ---- Hooks ----------------------------------------------------------------------------------
// Step 1: display-device policy.
EFI_STATUS EFIAPI SelectDisplayHook(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                    PciInitParameterBlock *Block);
EFI_STATUS EFIAPI MarkDisplayHook(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                  PciInitParameterBlock *Block);
EFI_STATUS EFIAPI DeviceQuirkHook(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                  PciInitParameterBlock *Block);
// Step 8: option ROMs.
EFI_STATUS EFIAPI NicOptionRomHook(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                   PciInitParameterBlock *Block);
EFI_STATUS EFIAPI DropOptionRomHook(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                    PciInitParameterBlock *Block);

// ---- Step 9 ----------------------------------------------------------------------------------
// The board's twelve add-in slots as UEFI text device paths, which the step-9
// scan converts and compares at every record it visits.
constexpr UINTN SlotPathCount = 12;
extern const CHAR16 *const SlotPathTexts[SlotPathCount];

// ---- Routines of the policies ---------------------------------------------------------------
// Searches every firmware volume for a section of the file FileGuid: a freeform
// section whose sub-type is SubtypeGuid when given (Buffer then receives the
// payload after the sub-type GUID), else a raw section, then a PE32 section.
// On success *Buffer is a boot-services pool block of *Size bytes that the
// caller owns; on failure neither is written.
EFI_STATUS ReadFvSection(VOID **Buffer, UINTN *Size, const EFI_GUID *FileGuid,
                         const EFI_GUID *SubtypeGuid);
