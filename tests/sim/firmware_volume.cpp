#include "sim/firmware_volume.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sim {

FirmwareVolume::Section FirmwareVolume::Freeform(const EFI_GUID &Subtype,
                                                 const std::vector<uint8_t> &Payload) {
  std::vector<uint8_t> Data(sizeof(EFI_GUID));
  std::memcpy(Data.data(), &Subtype, sizeof(EFI_GUID));
  // The payload follows the GUID directly, so a 3-byte payload gives a 19-byte section.
  Data.insert(Data.end(), Payload.begin(), Payload.end());
  return Section{EFI_SECTION_FREEFORM_SUBTYPE_GUID, std::move(Data)};
}

FirmwareVolume::Section FirmwareVolume::Of(EFI_SECTION_TYPE Type, std::vector<uint8_t> Data) {
  return Section{Type, std::move(Data)};
}

FirmwareVolume::FirmwareVolume() {
  interface_.Protocol.ReadSection = ReadSectionThunk;
  interface_.Owner = this;
}

FirmwareVolume &FirmwareVolume::AddFile(const EFI_GUID &Name, std::vector<Section> Sections) {
  files_.push_back({Name, std::move(Sections)});
  return *this;
}

EFI_HANDLE FirmwareVolume::Install(Firmware &Fw) {
  return Fw.InstallProtocol(gEfiFirmwareVolume2ProtocolGuid, &interface_.Protocol);
}

EFI_STATUS EFIAPI FirmwareVolume::ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                   const EFI_GUID *NameGuid,
                                                   EFI_SECTION_TYPE SectionType,
                                                   UINTN SectionInstance, VOID **Buffer,
                                                   UINTN *BufferSize,
                                                   UINT32 *AuthenticationStatus) {
  // Valid because Protocol is the first member of Layout, so both share one address. Owner, set in
  // the constructor, then leads back to the object.
  const Layout *Self = reinterpret_cast<const Layout *>(This);
  return Self->Owner->ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                                  AuthenticationStatus);
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                       UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                       UINT32 *AuthenticationStatus) {
  const std::string Name = NameGuid != nullptr ? GuidText(*NameGuid) : "null";
  auto Answer = [&](EFI_STATUS Status) {
    reads_.push_back({Name, SectionType, SectionInstance, Status});
    return Status;
  };
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    ADD_FAILURE() << "ReadSection without a file name, buffer, size or authentication status";
    return Answer(EFI_INVALID_PARAMETER);
  }
  // A search counts instances up from 0: one that reaches kReadLimit never
  // stops by itself.
  if (SectionInstance == kReadLimit) {
    ADD_FAILURE() << "ReadSection asked for instance " << kReadLimit
                  << " of one section: the caller reads the volume for ever";
  }
  if (SectionInstance >= kReadLimit) {
    return Answer(EFI_NOT_FOUND);
  }
  if (fail_every_read_) {
    return Answer(*fail_every_read_);
  }
  if (endless_) {
    *AuthenticationStatus = 0;
    if (!endless_->Deliver) {
      *BufferSize = endless_->Data.size();
      return Answer(EFI_SUCCESS);
    }
    return Answer(Deliver(Section{SectionType, endless_->Data}, Buffer, BufferSize));
  }
  for (const File &Candidate : files_) {
    if (!GuidEquals(Candidate.Name, *NameGuid)) {
      continue;
    }
    UINTN Seen = 0;
    for (const Section &Found : Candidate.Sections) {
      if (Found.Type == SectionType && Seen++ == SectionInstance) {
        *AuthenticationStatus = 0;
        return Answer(Deliver(Found, Buffer, BufferSize));
      }
    }
    break;
  }
  if (left_behind_) {
    *Buffer = left_behind_->first;
    *BufferSize = left_behind_->second;
  }
  return Answer(EFI_NOT_FOUND);
}

EFI_STATUS FirmwareVolume::Deliver(const Section &Found, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer != nullptr) {
    ADD_FAILURE() << "ReadSection into the caller's own buffer is not simulated";
    return EFI_INVALID_PARAMETER;
  }
  VOID *Block = nullptr;
  const EFI_STATUS Status =
      Firmware::Current().pool.Allocate(EfiBootServicesData, Found.Data.size(), &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Found.Data.empty()) {
    std::memcpy(Block, Found.Data.data(), Found.Data.size());
  }
  *Buffer = Block;
  if (Found.ReportsSize) {
    *BufferSize = Found.Data.size();
  }
  return Found.Answer;
}

}  // namespace sim
