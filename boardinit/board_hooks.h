// What the board's policy sources share: the init functions and hooks, the
// hook lists of the generic dispatcher, the one check every function makes of
// the host's block, and the board's slots. Internal to the board policies.
#pragma once

#include "boardinit/init_protocol.h"
#include "boardinit/host_pci_records.h"

// ---- How a function answers the host's block --------------------------------------
// A set of step numbers: one bit for each step 0 to 16, one for every number
// from 17 up and one for every number below 0.
constexpr UINT32 StepsFrom17 = 1u << 17;
constexpr UINT32 StepsBelow0 = 1u << 18;
constexpr UINT32 AllSteps = StepsFrom17 - 1;  // steps 0 to 16
constexpr UINT32 AnyStepNumber = AllSteps | StepsFrom17 | StepsBelow0;

constexpr UINT32 StepBit(INT32 Step) {
  if (Step < 0) {
    return StepsBelow0;
  }
  return Step < PciInitStepCount ? 1u << Step : StepsFrom17;
}
// Step 17 has the same bit either way the test above puts it.
static_assert(StepsFrom17 == 1u << PciInitStepCount);
constexpr UINT32 StepBit(PciInitStep Step) { return StepBit(static_cast<INT32>(Step)); }

struct BlockRule {
  // TRUE: the block must carry "$PCIINIT" and a step below 17. FALSE: it is
  // taken as the host's as it stands.
  BOOLEAN MustBeWellFormed;
  UINT32 Malformed;  // further steps answered EFI_INVALID_PARAMETER
  UINT32 ActsAt;     // steps the function acts at; EFI_UNSUPPORTED at the rest
};

// The functions the host calls directly: a well-formed block, and any steps
// they refuse besides.
constexpr BlockRule WellFormedBlock(UINT32 ActsAt, UINT32 Malformed = 0) {
  return {TRUE, Malformed, ActsAt};
}
// The functions that take the block as the host's: the root-bridge functions,
// and the hooks, whose block the dispatcher has checked.
constexpr BlockRule HostsBlock(UINT32 ActsAt) { return {FALSE, 0, ActsAt}; }

// The first question of every init function and hook: EFI_INVALID_PARAMETER
// for a missing block, one that is not well-formed (where the rule asks) or a
// malformed step; EFI_UNSUPPORTED at a step the function does not act at;
// EFI_SUCCESS to act.
inline EFI_STATUS CheckInitBlock(const PciInitParameterBlock *Block, const BlockRule &Rule) {
  if (Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const INT32 Step = Block->InitStep;
  if (Rule.MustBeWellFormed && (Block->Signature != PciInitSignature || Step >= PciInitStepCount)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Bit = StepBit(Step);
  if ((Rule.Malformed & Bit) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return (Rule.ActsAt & Bit) != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// ---- Hook lists -------------------------------------------------------------------------
// One entry of a step's hook list: the hook runs for the devices its masks
// admit (the mask test of RunDeviceHooks).
struct DeviceHookEntry {
  UINT16 VendorMask;
  UINT16 DeviceMask;
  BoardPciInitFunction Hook;  // NULL ends the list
};

// The hook list of each step that has hooks, declared by the policy source
// that acts at the step, under its hooks; DeviceHookTable takes them in step
// order.
extern const DeviceHookEntry DisplayChoiceHooks[];  // step 1, display_hooks.cpp
extern const DeviceHookEntry OptionRomHooks[];      // step 8, option_rom.cpp

// One list pointer per step, 0 to 16; NULL or an empty list: no hooks.
extern const DeviceHookEntry *const DeviceHookTable[PciInitStepCount];

// Runs the hooks of the block's step from Table. DeviceHookDispatch calls it
// with DeviceHookTable.
EFI_STATUS RunDeviceHooks(const DeviceHookEntry *const Table[PciInitStepCount],
                          UINTN *FunctionNumber, PciInitParameterBlock *Block);

// ---- Init functions (slots 0 to 6) --------------------------------------------------------
EFI_STATUS EFIAPI DeviceHookDispatch(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                     PciInitParameterBlock *Block);
EFI_STATUS EFIAPI RootBridgeBusRangeFromService(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                                PciInitParameterBlock *Block);
EFI_STATUS EFIAPI RootBridgeBusRangeFromRegisters(BoardPciInitProtocol *This, UINTN *FunctionNumber,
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
// Named here for the tests that call a hook by itself; the dispatcher reaches
// every hook through its step's list. Step 1: display-device policy.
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
// scan converts once and compares with the records it visits.
constexpr UINTN SlotPathCount = 12;
extern const CHAR16 *const SlotPathTexts[SlotPathCount];
