// Step-8 hooks: the on-board network controller takes its option ROM from a
// firmware-volume file, patched to its own IDs; the other listed device boots
// without one.
#include "boardinit/board_hooks.h"
#include "frame/firmware_volume.h"
#include "frame/memory.h"
#include "frame/pool.h"
#include "module_interfaces.h"

namespace {
// The firmware file that holds the network controller's option ROM, and the
// sub-type of its freeform section that carries the image.
MODULE_GUID(NicRomFileGuid);
MODULE_GUID(NicRomSectionGuid);

constexpr UINT16 NicVendorId = 0x10EC;
constexpr UINT16 NicDeviceId = 0x8125;

// The device that boots without an option ROM.
constexpr UINT16 RomlessVendorId = 0x14A4;
constexpr UINT16 RomlessDeviceId = 0x21F1;

// PCI option-ROM image: the offset of the PCI data structure at 0x18; in that
// structure the vendor ID at +4 and the device ID at +6.
constexpr UINTN RomPcirOffsetField = 0x18;
constexpr UINTN PcirVendorId = 4;
constexpr UINTN PcirDeviceId = 6;

constexpr UINT64 EmbeddedRomAttribute = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;

// Neither hook checks the signature or the step, which the dispatcher has
// checked.
constexpr BlockRule RomHookRule = HostsBlock(AnyStepNumber);

// Every item of the record must be ready; a missing item list or item is not.
BOOLEAN ItemsReady(const PciDeviceRecord *Record) {
  if (Record->ItemCount != 0 && Record->Items == nullptr) {
    return FALSE;
  }
  for (UINT64 Index = 0; Index < Record->ItemCount; ++Index) {
    const ItemRecord *Item = Record->Items[Index];
    if (Item == nullptr || Item->ItemReady == 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// Whether the ID fields of a PCI data structure at Pcir (bytes Pcir + 4 to
// Pcir + 7) would overwrite the image's own pointer to it (bytes 0x18, 0x19).
BOOLEAN IdsOverlapPointer(UINTN Pcir) {
  return Pcir + PcirVendorId < RomPcirOffsetField + sizeof(UINT16) &&
         RomPcirOffsetField < Pcir + PcirDeviceId + sizeof(UINT16);
}

// The offset of the image's PCI data structure when the structure's ID fields
// lie inside the image, clear of the pointer that names them.
BOOLEAN FindPciDataStructure(const UINT8 *Image, UINTN Size, UINTN *Offset) {
  if (Size < RomPcirOffsetField + sizeof(UINT16)) {
    return FALSE;
  }
  const UINTN Pcir = ReadUnaligned16(Image + RomPcirOffsetField);
  if (Pcir + PcirDeviceId + sizeof(UINT16) > Size || IdsOverlapPointer(Pcir)) {
    return FALSE;
  }
  *Offset = Pcir;
  return TRUE;
}
}  // namespace

EFI_STATUS EFIAPI NicOptionRomHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckInitBlock(Block, RomHookRule);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr || !ItemsReady(Record)) {
    return EFI_UNSUPPORTED;
  }
  if (Record->VendorId != NicVendorId || Record->DeviceId != NicDeviceId) {
    return EFI_UNSUPPORTED;
  }

  VOID *Read = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = ReadFvSection(&Read, &Size, &NicRomFileGuid, &NicRomSectionGuid);
  // ReadFvSection hands over a block with every success and none with an
  // error: either test alone would do.
  if (EFI_ERROR(Status) || Read == nullptr) {
    return Status;
  }
  PoolBlock<UINT8> Image(Read);

  // An image whose PCI data structure lies outside it, or whose ID fields would
  // overwrite its own pointer to that structure, cannot be patched: the host
  // keeps the ROM it found.
  UINTN Pcir = 0;
  if (!FindPciDataStructure(Image.Get(), Size, &Pcir)) {
    return EFI_UNSUPPORTED;
  }
  WriteUnaligned16(Image.Get() + Pcir + PcirDeviceId, Record->DeviceId);
  WriteUnaligned16(Image.Get() + Pcir + PcirVendorId, Record->VendorId);

  // From here on the image belongs to the host.
  Record->PciIo.RomSize = Size;
  Record->Attributes0 |= EmbeddedRomAttribute;
  Record->Attributes1 |= EmbeddedRomAttribute;
  Record->PciIo.RomImage = Image.Release();
  return Status;
}

EFI_STATUS EFIAPI DropOptionRomHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  const EFI_STATUS Check = CheckInitBlock(Block, RomHookRule);
  if (Check != EFI_SUCCESS) {
    return Check;
  }
  PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr || Record->VendorId != RomlessVendorId ||
      Record->DeviceId != RomlessDeviceId) {
    return EFI_UNSUPPORTED;
  }
  Record->PciIo.RomImage = nullptr;
  Record->PciIo.RomSize = 0;
  return EFI_SUCCESS;
}

// Step 8's hook list. Each entry's masks are its device's IDs, which admit
// other devices too: those of the second entry admit other vendors' storage
// adapters (0x1000:0x0050, for one), whose ROMs the board must keep to boot
// from them. Both hooks therefore check the exact IDs and leave every other
// device alone.
extern const DeviceHookEntry OptionRomHooks[] = {
    {NicVendorId, NicDeviceId, NicOptionRomHook},  // on-board network controller: ROM from flash
    {RomlessVendorId, RomlessDeviceId, DropOptionRomHook},  // this device boots without its ROM
    {0, 0, nullptr},
};
