// Step-8 hooks: the on-board network controller takes its option ROM from a
// firmware-volume file, patched to its own IDs; the other listed device boots
// without one.
#include "boardinit/board_pci_init.h"
#include "frame/frame.h"
#include "protocol/firmware_volume2.h"

namespace {
// The firmware file that holds the network controller's option ROM, and the
// sub-type of its freeform section that carries the image.
constexpr EFI_GUID NicRomFileGuid = {
    0x601F27E3, 0xBE16, 0x4B1A, {0xA6, 0x9C, 0x9C, 0x76, 0x0C, 0xFC, 0xE8, 0xD2}};
constexpr EFI_GUID NicRomSectionGuid = {
    0xD63CB75B, 0x56DB, 0x4832, {0xAA, 0xD3, 0xE0, 0x2B, 0x73, 0x08, 0xC9, 0xFB}};

constexpr UINT16 NicVendorId = 0x10EC;
constexpr UINT16 NicDeviceId = 0x8125;

// The device that boots without an option ROM. The masks of its hook list
// entry also admit IDs of other vendors' storage adapters (0x1000:0x0050, for
// one), whose ROMs the board must keep to boot from them.
constexpr UINT16 RomlessVendorId = 0x14A4;
constexpr UINT16 RomlessDeviceId = 0x21F1;

// A firmware file carries one or two sections of a type; no platform build
// puts more than a few hundred of one type in a file. A volume that keeps
// answering beyond this many instances is broken: the search moves on to the
// next volume.
constexpr UINTN MaxSectionInstances = 256;

// PCI option-ROM image: the offset of the PCI data structure at 0x18; in that
// structure the vendor ID at +4 and the device ID at +6.
constexpr UINTN RomPcirOffsetField = 0x18;
constexpr UINTN PcirVendorId = 4;
constexpr UINTN PcirDeviceId = 6;

constexpr UINT64 EmbeddedRomAttribute = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;

// The image's fields may sit at any byte offset: little-endian byte access.
UINT16 ReadUint16(const UINT8 *At) { return static_cast<UINT16>(At[0] | (At[1] << 8)); }
VOID WriteUint16(UINT8 *At, UINT16 Value) {
  At[0] = static_cast<UINT8>(Value);
  At[1] = static_cast<UINT8>(Value >> 8);
}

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
  const UINTN Pcir = ReadUint16(Image + RomPcirOffsetField);
  if (Pcir + PcirDeviceId + sizeof(UINT16) > Size || IdsOverlapPointer(Pcir)) {
    return FALSE;
  }
  *Offset = Pcir;
  return TRUE;
}

BOOLEAN StartsWithGuid(const VOID *Data, UINTN Size, const EFI_GUID *Guid) {
  return Data != nullptr && Size >= sizeof(EFI_GUID) &&
         CompareBuffer(Data, Guid, sizeof(EFI_GUID)) == 0;
}

// One section instance, in a block that the volume allocates. A success that
// delivers no block is no section: it is answered as EFI_NOT_FOUND.
EFI_STATUS ReadSectionData(const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, const EFI_GUID *FileGuid,
                           EFI_SECTION_TYPE SectionType, UINTN Instance, VOID **Data,
                           UINTN *DataSize) {
  *Data = nullptr;
  *DataSize = 0;
  UINT32 AuthenticationStatus = 0;  // not used
  const EFI_STATUS Status = Volume->ReadSection(Volume, FileGuid, SectionType, Instance, Data,
                                                DataSize, &AuthenticationStatus);
  if (!EFI_ERROR(Status) && *Data == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Status;
}
}  // namespace

EFI_STATUS ReadFvSection(VOID **Buffer, UINTN *Size, const EFI_GUID *FileGuid,
                         const EFI_GUID *SubtypeGuid) {
  if (Buffer == nullptr || Size == nullptr || FileGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(mBootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid,
                                                  nullptr, &HandleCount, &Handles)) ||
      Handles == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_SECTION_TYPE SectionType =
      SubtypeGuid != nullptr ? EFI_SECTION_FREEFORM_SUBTYPE_GUID : EFI_SECTION_RAW;

  for (UINTN HandleIndex = 0; HandleIndex < HandleCount; ++HandleIndex) {
    VOID *Found = nullptr;
    if (EFI_ERROR(mBootServices->HandleProtocol(Handles[HandleIndex],
                                                &gEfiFirmwareVolume2ProtocolGuid, &Found)) ||
        Found == nullptr) {
      continue;
    }
    const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume =
        static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Found);

    for (UINTN Instance = 0; Instance < MaxSectionInstances; ++Instance) {
      VOID *Data = nullptr;
      UINTN DataSize = 0;
      EFI_STATUS Status =
          ReadSectionData(Volume, FileGuid, SectionType, Instance, &Data, &DataSize);
      if (EFI_ERROR(Status) && SubtypeGuid == nullptr) {
        Status = ReadSectionData(Volume, FileGuid, EFI_SECTION_PE32, Instance, &Data, &DataSize);
      }
      if (EFI_ERROR(Status)) {
        break;  // the next volume
      }

      if (SubtypeGuid == nullptr) {
        FreePool(Handles);
        *Buffer = Data;
        *Size = DataSize;
        return Status;
      }

      // A section of no bytes ends the volume's instances as an error does.
      if (DataSize == 0) {
        FreePool(Data);
        break;
      }
      // Data shorter than a sub-type GUID cannot be this section.
      if (!StartsWithGuid(Data, DataSize, SubtypeGuid)) {
        FreePool(Data);
        continue;
      }
      const UINTN PayloadSize = DataSize - sizeof(EFI_GUID);
      VOID *Payload = AllocateBootPool(PayloadSize);
      if (Payload == nullptr) {
        FreePool(Data);
        FreePool(Handles);
        return EFI_OUT_OF_RESOURCES;
      }
      CopyBuffer(Payload, static_cast<const UINT8 *>(Data) + sizeof(EFI_GUID), PayloadSize);
      FreePool(Data);
      FreePool(Handles);
      *Buffer = Payload;
      *Size = PayloadSize;
      return Status;
    }
  }

  FreePool(Handles);
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NicOptionRomHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  if (Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PciDeviceRecord *Record = Block->DeviceRecord;
  if (Record == nullptr || !ItemsReady(Record)) {
    return EFI_UNSUPPORTED;
  }
  if (Record->VendorId != NicVendorId || Record->DeviceId != NicDeviceId) {
    return EFI_UNSUPPORTED;
  }

  VOID *Image = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = ReadFvSection(&Image, &Size, &NicRomFileGuid, &NicRomSectionGuid);
  if (EFI_ERROR(Status) || Image == nullptr) {
    return Status;
  }

  // An image whose PCI data structure lies outside it, or whose ID fields would
  // overwrite its own pointer to that structure, cannot be patched: the host
  // keeps the ROM it found.
  UINT8 *Bytes = static_cast<UINT8 *>(Image);
  UINTN Pcir = 0;
  if (!FindPciDataStructure(Bytes, Size, &Pcir)) {
    FreePool(Image);
    return EFI_UNSUPPORTED;
  }
  WriteUint16(Bytes + Pcir + PcirDeviceId, Record->DeviceId);
  WriteUint16(Bytes + Pcir + PcirVendorId, Record->VendorId);

  // From here on the image belongs to the host.
  Record->PciIo.RomSize = Size;
  Record->Attributes0 |= EmbeddedRomAttribute;
  Record->Attributes1 |= EmbeddedRomAttribute;
  Record->PciIo.RomImage = Image;
  return Status;
}

EFI_STATUS EFIAPI DropOptionRomHook(BoardPciInitProtocol *, UINTN *, PciInitParameterBlock *Block) {
  if (Block == nullptr) {
    return EFI_INVALID_PARAMETER;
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
