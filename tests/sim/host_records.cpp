#include "sim/host_records.h"

namespace sim {

// A zero size still gets one byte of storage, but size_ stays 0, so Put and Get refuse even offset
// 0.
Bytes::Bytes(size_t Size, uint8_t Fill) : data_(new uint8_t[Size == 0 ? 1 : Size]), size_(Size) {
  std::memset(data_.get(), Fill, Size);
}

HostRecord &HostRecord::Kind(uint32_t RecordKind) {
  bytes_.Put<uint32_t>(layout::kRecordKind, RecordKind);
  return *this;
}

HostRecord &HostRecord::At(uint8_t Bus, uint8_t Device, uint8_t Function) {
  bytes_.Put<uint8_t>(layout::kBus, Bus);
  bytes_.Put<uint8_t>(layout::kDevice, Device);
  bytes_.Put<uint8_t>(layout::kFunction, Function);
  return *this;
}

HostRecord &HostRecord::Ids(uint16_t VendorId, uint16_t DeviceId) {
  bytes_.Put<uint16_t>(layout::kVendorId, VendorId);
  bytes_.Put<uint16_t>(layout::kDeviceId, DeviceId);
  return *this;
}

HostRecord &HostRecord::Class(uint8_t BaseClass, uint8_t SubClass) {
  bytes_.Put<uint8_t>(layout::kBaseClass, BaseClass);
  bytes_.Put<uint8_t>(layout::kSubClass, SubClass);
  return *this;
}

HostRecord &HostRecord::Attributes(uint64_t Attributes0, uint64_t Attributes1) {
  bytes_.Put<uint64_t>(layout::kAttributes0, Attributes0);
  bytes_.Put<uint64_t>(layout::kAttributes1, Attributes1);
  return *this;
}

HostRecord &HostRecord::Rom(const void *Image, uint64_t Size) {
  // Only the address is stored, unlike the copy that Path makes, so the caller keeps the image
  // alive.
  PutPointer(layout::kRomImage, Image);
  bytes_.Put<uint64_t>(layout::kRomSize, Size);
  return *this;
}

HostRecord &HostRecord::Path(std::vector<uint8_t> DevicePath) {
  // Assigning a new block frees the one from an earlier call, so addresses taken from the old
  // block are no longer valid. The same holds for RootBridge, Platform and Extension.
  path_ = std::make_unique<Bytes>(DevicePath.size());
  std::memcpy(path_->data(), DevicePath.data(), DevicePath.size());
  PutPointer(layout::kDevicePath, path_->data());
  return *this;
}

HostRecord &HostRecord::RootBridge(uint8_t RootBridgeTag, uint32_t GroupId) {
  root_bridge_info_ = std::make_unique<Bytes>(layout::kRootBridgeInfoSize);
  root_bridge_info_->Put<uint32_t>(layout::kGroupId, GroupId);
  root_bridge_info_->Put<uint8_t>(layout::kRootBridgeTag, RootBridgeTag);
  PutPointer(layout::kRootBridgeInfo, root_bridge_info_->data());
  return *this;
}

HostRecord &HostRecord::Platform(uint8_t PlatformFlags) {
  // Bytes fills with 0 by default, so everything in the block except the flags reads as 0.
  platform_info_ = std::make_unique<Bytes>(layout::kPlatformInfoSize);
  platform_info_->Put<uint8_t>(layout::kPlatformFlags, PlatformFlags);
  PutPointer(layout::kPlatformInfo, platform_info_->data());
  return *this;
}

HostRecord &HostRecord::Extension(uint8_t ExtensionFlag) {
  device_extension_ = std::make_unique<Bytes>(layout::kDeviceExtensionSize);
  device_extension_->Put<uint8_t>(layout::kExtensionFlag, ExtensionFlag);
  PutPointer(layout::kDeviceExtension, device_extension_->data());
  return *this;
}

// Builds two levels: one block per item, and an array of their addresses that the record points
// to. Flags {1, 0} give a count of 2 and two item blocks, the first ready and the second not. An
// earlier list is freed first.
HostRecord &HostRecord::Items(const std::vector<uint8_t> &ReadyFlags) {
  items_.clear();
  item_pointers_.clear();
  for (uint8_t Ready : ReadyFlags) {
    items_.push_back(std::make_unique<Bytes>(layout::kItemSize));
    items_.back()->Put<uint8_t>(layout::kItemReady, Ready);
    item_pointers_.push_back(items_.back()->data());
  }
  bytes_.Put<uint64_t>(layout::kItemCount, item_pointers_.size());
  // Taken after the loop, because push_back may move the array while it grows. An empty list is
  // stored as count 0 with a null pointer.
  PutPointer(layout::kItems, item_pointers_.empty() ? nullptr : item_pointers_.data());
  return *this;
}

// Replaces any earlier list. The entries must not be null and stay owned by the caller. Present is
// stored as given, not derived from the list, so it can disagree with the count.
HostRecord &HostRecord::Associated(const std::vector<HostRecord *> &Records, uint64_t Present,
                                   uint64_t Aux) {
  associated_.clear();
  for (HostRecord *Record : Records) {
    associated_.push_back(Record->bytes().data());
  }
  bytes_.Put<uint64_t>(layout::kAssociatedPresent, Present);
  bytes_.Put<uint64_t>(layout::kAssociatedAux, Aux);
  bytes_.Put<uint64_t>(layout::kAssociatedCount, associated_.size());
  PutPointer(layout::kAssociatedRecords, associated_.empty() ? nullptr : associated_.data());
  return *this;
}

HostRecord &HostRecord::AddChild(HostRecord &Child) {
  ListChild(Child);
  Child.Parent(this);
  return *this;
}

HostRecord &HostRecord::ListChild(HostRecord &Child) {
  children_.push_back(Child.bytes().data());
  bytes_.Put<uint64_t>(layout::kChildCount, children_.size());
  // Stored again on each append, since growing the vector may move its storage and leave the
  // previous address stale.
  PutPointer(layout::kChildren, children_.data());
  return *this;
}

HostRecord &HostRecord::Parent(HostRecord *Above) {
  PutPointer(layout::kParent, Above != nullptr ? Above->bytes().data() : nullptr);
  return *this;
}

HostBlock::HostBlock(int32_t Step, HostRecord *Record) : bytes_(layout::kBlockSize) {
  Signature(layout::kPciInitSignature);
  // The parameters hide the setters of the same names, hence this->. The descriptor and marked
  // pointers stay null until set, as the block starts zeroed.
  this->Step(Step);
  this->Record(Record);
}

HostBlock &HostBlock::Signature(uint64_t Value) {
  bytes_.Put<uint64_t>(layout::kBlockSignature, Value);
  return *this;
}

HostBlock &HostBlock::Step(int32_t Value) {
  bytes_.Put<int32_t>(layout::kBlockStep, Value);
  return *this;
}

HostBlock &HostBlock::Record(HostRecord *Record) {
  bytes_.Put<void *>(layout::kBlockRecord, Record != nullptr ? Record->bytes().data() : nullptr);
  return *this;
}

HostBlock &HostBlock::Descriptor(Bytes *Descriptor) {
  bytes_.Put<void *>(layout::kBlockDescriptor,
                     Descriptor != nullptr ? Descriptor->data() : nullptr);
  return *this;
}

HostBlock &HostBlock::Marked(uint8_t *Marked) {
  bytes_.Put<void *>(layout::kBlockMarked, Marked);
  return *this;
}

HostDescriptor::HostDescriptor() : bytes_(layout::kDescriptorSize) {
  // The ACPI tag byte, then a 16-bit length that counts the bytes after this 3-byte header: 0x2B
  // is 43, so 46 in all. The length sits at an odd offset, which Put handles by copying bytes.
  bytes_.Put<uint8_t>(0, 0x8A);
  bytes_.Put<uint16_t>(1, 0x2B);
}

}  // namespace sim
