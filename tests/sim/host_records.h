// Builders for the host PCI bus driver's records. Every field is placed at its
// byte offset from testkit/host_layout.h, written independently of the driver's
// structure, so that a wrong offset on either side shows up. Each
// record and each record it reaches is an exact-size heap block, so that a
// read beyond its end is caught by the address sanitizer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "boardinit/board_hooks.h"
#include "testkit/host_layout.h"

namespace sim {
namespace layout = ::host_layout;

// An exact-size heap buffer with typed access at byte offsets.
class Bytes {
 public:
  explicit Bytes(size_t Size, uint8_t Fill = 0);
  uint8_t *data() { return data_.get(); }
  const uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }

  template <typename T>
  void Put(size_t Offset, T Value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (Offset + sizeof(T) > size_) {
      ADD_FAILURE() << "write at 0x" << std::hex << Offset << " beyond a 0x" << size_ << " block";
      return;
    }
    std::memcpy(data_.get() + Offset, &Value, sizeof(T));
  }
  template <typename T>
  T Get(size_t Offset) const {
    T Value{};
    if (Offset + sizeof(T) > size_) {
      ADD_FAILURE() << "read at 0x" << std::hex << Offset << " beyond a 0x" << size_ << " block";
      return Value;
    }
    std::memcpy(&Value, data_.get() + Offset, sizeof(T));
    return Value;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

// One record of the host, with the records it reaches.
class HostRecord {
 public:
  explicit HostRecord(size_t Size = layout::kRecordSize) : bytes_(Size) {}
  HostRecord(const HostRecord &) = delete;
  HostRecord &operator=(const HostRecord &) = delete;

  PciDeviceRecord *get() { return reinterpret_cast<PciDeviceRecord *>(bytes_.data()); }
  Bytes &bytes() { return bytes_; }
  const Bytes &bytes() const { return bytes_; }

  HostRecord &Kind(uint32_t RecordKind);
  HostRecord &At(uint8_t Bus, uint8_t Device, uint8_t Function);
  HostRecord &Ids(uint16_t VendorId, uint16_t DeviceId);
  HostRecord &Class(uint8_t BaseClass, uint8_t SubClass);
  HostRecord &Attributes(uint64_t Attributes0, uint64_t Attributes1);
  HostRecord &Rom(const void *Image, uint64_t Size);
  // A copy of the device-path bytes, owned by the record.
  HostRecord &Path(std::vector<uint8_t> DevicePath);
  HostRecord &RootBridge(uint8_t RootBridgeTag, uint32_t GroupId = 0);
  HostRecord &Platform(uint8_t PlatformFlags);
  HostRecord &Extension(uint8_t ExtensionFlag);
  HostRecord &Items(const std::vector<uint8_t> &ReadyFlags);
  HostRecord &Associated(const std::vector<HostRecord *> &Records, uint64_t Present = 1,
                         uint64_t Aux = 0);
  // Appends Child to this record's children and makes this its parent.
  HostRecord &AddChild(HostRecord &Child);
  // The two links of AddChild one at a time, for damaged trees: Child
  // appended to the children with its parent left as it is (a record may be
  // listed twice, below itself or below a record under it), and the parent
  // set alone (null: none; the record itself or one below it: a loop).
  HostRecord &ListChild(HostRecord &Child);
  HostRecord &Parent(HostRecord *Above);

  uint8_t RootBridgeAbsent() const { return bytes_.Get<uint8_t>(layout::kRootBridgeAbsent); }
  uint8_t SlotMark() const { return bytes_.Get<uint8_t>(layout::kSlotMark); }
  uint8_t DisplayPolicyFlag() const { return bytes_.Get<uint8_t>(layout::kDisplayPolicyFlag); }
  uint64_t RomSize() const { return bytes_.Get<uint64_t>(layout::kRomSize); }
  void *RomImage() const { return bytes_.Get<void *>(layout::kRomImage); }
  uint64_t Attributes0() const { return bytes_.Get<uint64_t>(layout::kAttributes0); }
  uint64_t Attributes1() const { return bytes_.Get<uint64_t>(layout::kAttributes1); }
  Bytes *RootBridgeInfo() { return root_bridge_info_.get(); }
  Bytes *PlatformInfo() { return platform_info_.get(); }
  Bytes *DeviceExtension() { return device_extension_.get(); }

 private:
  void PutPointer(size_t Offset, const void *Pointer) { bytes_.Put<const void *>(Offset, Pointer); }

  Bytes bytes_;
  std::unique_ptr<Bytes> path_;
  std::unique_ptr<Bytes> root_bridge_info_;
  std::unique_ptr<Bytes> platform_info_;
  std::unique_ptr<Bytes> device_extension_;
  std::vector<std::unique_ptr<Bytes>> items_;
  std::vector<void *> item_pointers_;
  std::vector<void *> associated_;
  std::vector<void *> children_;
};

// The parameter block of one call.
class HostBlock {
 public:
  explicit HostBlock(int32_t Step, HostRecord *Record = nullptr);
  PciInitParameterBlock *get() { return reinterpret_cast<PciInitParameterBlock *>(bytes_.data()); }
  HostBlock &Signature(uint64_t Value);
  HostBlock &Step(int32_t Value);
  HostBlock &Record(HostRecord *Record);
  HostBlock &Descriptor(Bytes *Descriptor);
  HostBlock &Marked(uint8_t *Marked);

 private:
  Bytes bytes_;
};

// An ACPI QWORD address-space descriptor as the host hands it over.
class HostDescriptor {
 public:
  HostDescriptor();
  Bytes &bytes() { return bytes_; }
  uint64_t Min() const { return bytes_.Get<uint64_t>(layout::kDescriptorMin); }
  uint64_t Max() const { return bytes_.Get<uint64_t>(layout::kDescriptorMax); }
  uint64_t Len() const { return bytes_.Get<uint64_t>(layout::kDescriptorLen); }

 private:
  Bytes bytes_;
};

}  // namespace sim
