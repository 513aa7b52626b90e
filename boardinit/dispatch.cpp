// The installed protocol, the step hook lists and the generic dispatcher in
// slot 0.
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

namespace {
// Step 1: display-device choice and Setup flags, then the device quirks and the
// platform notification, for every device.
constexpr DeviceHookEntry Step1Hooks[] = {
    {0xFFFF, 0xFFFF, SelectDisplayHook},
    {0xFFFF, 0xFFFF, MarkDisplayHook},
    {0xFFFF, 0xFFFF, DeviceQuirkHook},
    {0, 0, nullptr},
};

// Step 8: option ROMs. A mask admits every ID whose set bits are a subset of
// its own, so each of these entries admits more devices than the one it names:
// (0x14A4, 0x21F1) admits storage adapters of vendor 0x1000, for one. Both hooks therefore
// check their device's exact IDs and leave every other device alone.
constexpr DeviceHookEntry Step8Hooks[] = {
    {0x10EC, 0x8125, NicOptionRomHook},   // on-board network controller: ROM from flash
    {0x14A4, 0x21F1, DropOptionRomHook},  // this device boots without its ROM
    {0, 0, nullptr},
};

// The mask rule: a bit-subset test, not an equality test.
BOOLEAN IdBitsWithinMask(UINT16 Id, UINT16 Mask) { return (Id & Mask) == Id; }

// Every step 0 to 16 has an entry of the table, NULL or not; a step below 0
// has nothing to do.
constexpr BlockRule DispatchRule = WellFormedBlock(AllSteps);
}  // namespace

extern const DeviceHookEntry *const DeviceHookTable[PciInitStepCount] = {
    nullptr, Step1Hooks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Step8Hooks,
    nullptr, nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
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
