// Fixed board policies without hook lists: a function that acts at no step,
// the step-2 check of one fixed device, and the step-2 change of one chipset
// register bit.
#include "boardinit/board_hooks.h"
#include "frame/hardware.h"
#include "protocol/pci_io.h"

namespace {
// The devices FixedDeviceStep2Init accepts at step 2; only bus, device and
// function are compared.
constexpr EFI_PCI_ROOT_BRIDGE_IO_PCI_ADDRESS FixedDeviceList[] = {
    {0, 0, 20, 0, 0},  // bus 0, device 20, function 0
};

// The chipset register whose bit 3 is cleared at step 2. It is not aligned to
// 4 bytes and is accessed as one 32-bit unit.
constexpr UINTN Step2MmioRegister = 0xFED81E72;
constexpr UINT32 Step2MmioKeepMask = 0xFFFFFFF7;

// The two step-2 functions act at step 2 and refuse steps 0, 15 and 16 and
// the steps below 0 as malformed.
constexpr BlockRule Step2Rule = WellFormedBlock(
    StepBit(PciInitStep::FixedPolicy), StepsBelow0 | StepBit(0) | StepBit(15) | StepBit(16));

// NullBoardInit acts at no step.
constexpr BlockRule NoStepRule = WellFormedBlock(0);

BOOLEAN IsFixedDevice(const PciDeviceRecord *Record) {
  for (const EFI_PCI_ROOT_BRIDGE_IO_PCI_ADDRESS &Address : FixedDeviceList) {
    if (Record->Bus == Address.Bus && Record->Device == Address.Device &&
        Record->Function == Address.Function) {
      return TRUE;
    }
  }
  return FALSE;
}
}  // namespace

EFI_STATUS EFIAPI NullBoardInit(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  return CheckInitBlock(Block, NoStepRule);
}

EFI_STATUS EFIAPI FixedDeviceStep2Init(BoardPciInitProtocol *, UINTN *,
                                       PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckInitBlock(Block, Step2Rule);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  const PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr || !IsFixedDevice(Record)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmioBitStep2Init(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckInitBlock(Block, Step2Rule);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  HwMmioAnd32(Step2MmioRegister, Step2MmioKeepMask);
  return EFI_SUCCESS;
}
