// The installed protocol, the table of the steps' hook lists and the generic
// dispatcher in slot 0.
#include "boardinit/board_hooks.h"
#include "frame/module_state.h"

MODULE_STATE BoardPciInitProtocol mBoardPciInitProtocol = {
    0,
    BoardPciInitFunctionCount,
    {
        DeviceHookDispatch,               // 0: runs the hook list of the step
        RootBridgeBusRangeFromService,    // 1: steps 13, 14 from the bus-map service
        RootBridgeBusRangeFromRegisters,  // 2: steps 13, 14 from the bus-range registers
        BridgeSubtreeScan,                // 3: step 9, marks devices outside the slots
        NullBoardInit,                    // 4: no step
        FixedDeviceStep2Init,             // 5: step 2, bus 0 device 20 function 0
        MmioBitStep2Init,                 // 6: step 2, chipset register bit
    },
};

extern BoardPciInitProtocol *const BoardPciInitInterface = &mBoardPciInitProtocol;

namespace {
// The mask test: a device is admitted when its ID's set bits all lie within
// the mask, (ID AND mask) equal to the ID. It is not an equality test: 0xFFFF
// admits every ID, and a mask admits more IDs than the one it is written as
// ((0x10EC, 0x8125) admits 0x1000:0x0125, for one), so a hook meant for one
// device checks its exact IDs itself.
BOOLEAN IdBitsWithinMask(UINT16 Id, UINT16 Mask) { return (Id & Mask) == Id; }

// Every step 0 to 16 has an entry of the table, NULL or not; a step below 0
// has nothing to do.
constexpr BlockRule DispatchRule = WellFormedBlock(AllSteps);
}  // namespace

// The hook list of each step, from the policy source that acts at it.
extern const DeviceHookEntry *const DeviceHookTable[PciInitStepCount] = {
    nullptr,             // 0
    DisplayChoiceHooks,  // 1: display_hooks.cpp
    nullptr,             // 2
    nullptr,             // 3
    nullptr,             // 4
    nullptr,             // 5
    nullptr,             // 6
    nullptr,             // 7
    OptionRomHooks,      // 8: option_rom.cpp
    nullptr,             // 9
    nullptr,             // 10
    nullptr,             // 11
    nullptr,             // 12
    nullptr,             // 13
    nullptr,             // 14
    nullptr,             // 15
    nullptr,             // 16
};

EFI_STATUS RunDeviceHooks(const DeviceHookEntry *const Table[PciInitStepCount],
                          UINTN *FunctionNumber, PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckInitBlock(Block, DispatchRule);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  const DeviceHookEntry *List = Table[Block->InitStep];
  if (List == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr) {
    return EFI_UNSUPPORTED;
  }

  EFI_STATUS Result = EFI_UNSUPPORTED;
  for (const DeviceHookEntry *Entry = List; Entry->Hook != nullptr; ++Entry) {
    if (!IdBitsWithinMask(Record->VendorId, Entry->VendorMask) ||
        !IdBitsWithinMask(Record->DeviceId, Entry->DeviceMask)) {
      continue;
    }
    const EFI_STATUS Status = Entry->Hook(&mBoardPciInitProtocol, FunctionNumber, Block);
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
      return Status;
    }
    if (Status == EFI_SUCCESS) {
      Result = EFI_SUCCESS;
    }
  }
  return Result;
}

EFI_STATUS EFIAPI DeviceHookDispatch(BoardPciInitProtocol *This, UINTN *FunctionNumber,
                                     PciInitParameterBlock *Block) {
  if (This == nullptr || FunctionNumber == nullptr || *FunctionNumber != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return RunDeviceHooks(DeviceHookTable, FunctionNumber, Block);
}
