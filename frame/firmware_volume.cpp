// The generic firmware-volume reader: the first section of a file, of a type
// (and, for a freeform section, of a sub-type), found in any volume.
#include "frame/firmware_volume.h"

#include "frame/memory.h"
#include "frame/pool.h"
#include "protocol/firmware_volume2.h"

namespace {
// A firmware file carries one or two sections of a type; no platform build
// puts more than a few hundred of one type in a file. A volume that keeps
// answering beyond this many instances is broken: the search moves on to the
// next volume.
constexpr UINTN MaxSectionInstances = 256;

// (Data is never NULL from ReadSectionData, which answers a success without
// a block as EFI_NOT_FOUND.)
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
  // (A failure is answered as an error whichever of the two it is.)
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
  EFI_HANDLE *HandleBuffer = nullptr;
  if (EFI_ERROR(mBootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid,
                                                  nullptr, &HandleCount, &HandleBuffer)) ||
      HandleBuffer == nullptr) {
    return EFI_NOT_FOUND;
  }
  const PoolBlock<EFI_HANDLE> Handles(HandleBuffer);
  const EFI_SECTION_TYPE SectionType =
      SubtypeGuid != nullptr ? EFI_SECTION_FREEFORM_SUBTYPE_GUID : EFI_SECTION_RAW;

  for (UINTN HandleIndex = 0; HandleIndex < HandleCount; ++HandleIndex) {
    VOID *Found = nullptr;
    if (EFI_ERROR(mBootServices->HandleProtocol(Handles.Get()[HandleIndex],
                                                &gEfiFirmwareVolume2ProtocolGuid, &Found)) ||
        Found == nullptr) {
      continue;
    }
    const EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume =
        static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Found);

    for (UINTN Instance = 0; Instance < MaxSectionInstances; ++Instance) {
      VOID *SectionData = nullptr;
      UINTN DataSize = 0;
      EFI_STATUS Status =
          ReadSectionData(Volume, FileGuid, SectionType, Instance, &SectionData, &DataSize);
      if (EFI_ERROR(Status) && SubtypeGuid == nullptr) {
        Status =
            ReadSectionData(Volume, FileGuid, EFI_SECTION_PE32, Instance, &SectionData, &DataSize);
      }
      if (EFI_ERROR(Status)) {
        break;  // the next volume
      }
      PoolBlock<UINT8> Section(SectionData);

      if (SubtypeGuid == nullptr) {
        *Buffer = Section.Release();
        *Size = DataSize;
        return Status;
      }
      // A section of no bytes ends the volume's instances as an error does.
      if (DataSize == 0) {
        break;
      }
      // Data shorter than a sub-type GUID cannot be this section.
      if (!StartsWithGuid(Section.Get(), DataSize, SubtypeGuid)) {
        continue;
      }
      const UINTN PayloadSize = DataSize - sizeof(EFI_GUID);
      VOID *Payload = AllocateBootPool(PayloadSize);
      if (Payload == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      CopyBuffer(Payload, Section.Get() + sizeof(EFI_GUID), PayloadSize);
      *Buffer = Payload;
      *Size = PayloadSize;
      return Status;
    }
  }
  return EFI_NOT_FOUND;
}
