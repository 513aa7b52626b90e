// Fixed board policies without hook lists: a function that acts at no step,
// the step-2 check of one fixed device, and the step-2 change of one chipset
// register bit.
#include "boardinit/board_pci_init.h"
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

// How the two step-2 functions answer each step.
enum class StepAnswer : UINT8 { Malformed, NothingToDo, Act };
constexpr StepAnswer Step2Answers[PciInitStepCount] = {
    StepAnswer::Malformed,    // 0
    StepAnswer::NothingToDo,  // 1
    StepAnswer::Act,          // 2
    StepAnswer::NothingToDo,  // 3
    StepAnswer::NothingToDo,  // 4
    StepAnswer::NothingToDo,  // 5
    StepAnswer::NothingToDo,  // 6
    StepAnswer::NothingToDo,  // 7
    StepAnswer::NothingToDo,  // 8
    StepAnswer::NothingToDo,  // 9
    StepAnswer::NothingToDo,  // 10
    StepAnswer::NothingToDo,  // 11
    StepAnswer::NothingToDo,  // 12
    StepAnswer::NothingToDo,  // 13
    StepAnswer::NothingToDo,  // 14
    StepAnswer::Malformed,    // 15
    StepAnswer::Malformed,    // 16
};

// A missing block, a wrong signature and steps outside 1 to 14 are malformed.
StepAnswer Step2AnswerFor(const PciInitParameterBlock *Block) {
  if (Block == nullptr || !InitBlockIsWellFormed(Block) || Block->InitStep < 0) {
    return StepAnswer::Malformed;
  }
  return Step2Answers[Block->InitStep];
}

EFI_STATUS StatusOf(StepAnswer Answer) {
  return Answer == StepAnswer::Malformed ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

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
  if (Block == nullptr || !InitBlockIsWellFormed(Block)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FixedDeviceStep2Init(BoardPciInitProtocol *, UINTN *,
                                       PciInitParameterBlock *Block) {
  const StepAnswer Answer = Step2AnswerFor(Block);
  if (Answer != StepAnswer::Act) {
    return StatusOf(Answer);
  }
  const PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr || !IsFixedDevice(Record)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmioBitStep2Init(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  const StepAnswer Answer = Step2AnswerFor(Block);
  if (Answer != StepAnswer::Act) {
    return StatusOf(Answer);
  }
  HwMmioAnd32(Step2MmioRegister, Step2MmioKeepMask);
  return EFI_SUCCESS;
}
