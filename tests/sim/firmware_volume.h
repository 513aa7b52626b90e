// A firmware volume behind EFI_FIRMWARE_VOLUME2_PROTOCOL: named files, each a
// list of sections. ReadSection behaves as the PI specification says: it finds
// the Instance-th section of the type asked for in the file and allocates its
// data from the pool for the caller to free (the caller passes an empty buffer
// pointer; reads into a buffer of the caller's are not simulated).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/firmware_volume2.h"
#include "sim/firmware.h"

namespace sim {

class FirmwareVolume {
 public:
  struct Section {
    EFI_SECTION_TYPE Type;
    std::vector<uint8_t> Data;        // what ReadSection delivers, as it is
    EFI_STATUS Answer = EFI_SUCCESS;  // the status of a read that finds it (a warning, say)
    bool ReportsSize = true;  // false: the read hands over the block, the size left as it was
  };
  // A freeform sub-type section: the data begins with the 16-byte sub-type GUID.
  static Section Freeform(const EFI_GUID &Subtype, const std::vector<uint8_t> &Payload);
  // A section delivered byte for byte as given (raw, PE32, or a malformed one).
  static Section Of(EFI_SECTION_TYPE Type, std::vector<uint8_t> Data);

  FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  FirmwareVolume &AddFile(const EFI_GUID &Name, std::vector<Section> Sections);
  // Installs the protocol on a new handle of Fw.
  EFI_HANDLE Install(Firmware &Fw);
  // From now on every ReadSection answers Status and delivers nothing.
  void FailEveryRead(EFI_STATUS Status) { fail_every_read_ = Status; }
  // From now on every ReadSection answers EFI_SUCCESS, whatever file, type and
  // instance it is asked for, as a broken volume may: each time with a new
  // pool block holding Data or, when Deliver is false, with no block at all
  // (the buffer pointer left empty, the size set to Data's size).
  void SucceedEveryRead(std::vector<uint8_t> Data, bool Deliver = true) {
    endless_ = Endless{std::move(Data), Deliver};
  }

  // From now on a read that finds no section answers EFI_NOT_FOUND with
  // Pointer and Size left in the caller's outputs, as a volume may that fills
  // them before it has looked: a caller must not take them for a section, nor
  // hand the pointer back in as a buffer of its own.
  void LeaveBehindWhenNotFound(VOID *Pointer, UINTN Size) { left_behind_ = {Pointer, Size}; }

  // A caller that asks for instance kReadLimit of a section is taken to read
  // the volume for ever: the read is reported as a test failure and answered
  // EFI_NOT_FOUND, which ends any instance loop that stops at an error.
  static constexpr size_t kReadLimit = 4096;

  struct Read {
    std::string File;
    EFI_SECTION_TYPE Type;
    UINTN Instance;
    EFI_STATUS Status;
  };
  const std::vector<Read> &Reads() const { return reads_; }

 private:
  struct File {
    EFI_GUID Name;
    std::vector<Section> Sections;
  };
  struct Layout {
    EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
    FirmwareVolume *Owner;
  };

  static EFI_STATUS EFIAPI ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                            const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                                            UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                            UINT32 *AuthenticationStatus);
  EFI_STATUS ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
                         UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                         UINT32 *AuthenticationStatus);
  EFI_STATUS Deliver(const Section &Found, VOID **Buffer, UINTN *BufferSize);

  Layout interface_{};
  std::vector<File> files_;
  std::optional<EFI_STATUS> fail_every_read_;
  struct Endless {
    std::vector<uint8_t> Data;
    bool Deliver;
  };
  std::optional<Endless> endless_;
  std::optional<std::pair<VOID *, UINTN>> left_behind_;
  std::vector<Read> reads_;
};

}  // namespace sim
