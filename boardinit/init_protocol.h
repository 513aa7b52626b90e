// The layout of the board-policy protocol that the host PCI bus driver calls
// at numbered steps of its enumeration, the parameter block of each call and
// the driver's instance of the protocol. Internal to the board policies and
// their tests; the rest of the driver sees board_pci_init.h.
#pragma once

#include "acpi.h"
#include "boardinit/board_pci_init.h"

// "$PCIINIT" read as a little-endian UINT64.
constexpr UINT64 PciInitSignature = 0x54494E4949435024ULL;

// The host numbers its steps 0 to 16; 17 and above are malformed. The steps
// at which the board acts:
enum class PciInitStep : INT32 {
  DisplayChoice = 1,        // display device, Setup flags, device quirks
  FixedPolicy = 2,          // the fixed device and the chipset register bit
  OptionRom = 8,            // option ROMs
  SlotScan = 9,             // marks on devices outside the board slots
  RootBridgePresence = 13,  // whether a root bridge is present
  RootBridgeBusRange = 14,  // a root bridge's bus-number range
};
constexpr INT32 PciInitStepCount = 17;

// The host's record of the device concerned (host_pci_records.h).
struct PciDeviceRecord;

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

// The signature of every init function and every hook.
typedef EFI_STATUS(EFIAPI *BoardPciInitFunction)(BoardPciInitProtocol *This, UINTN *FunctionNumber,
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

// The driver's one instance of the protocol, static for the life of the driver.
extern BoardPciInitProtocol mBoardPciInitProtocol;
