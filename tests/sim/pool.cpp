/*
 * Backs the simulated pool with malloc and keeps a map from each live block's address to its type,
 * size and serial number. Allocate adds an entry and Free removes it, so a pointer without an
 * entry is a double or foreign free. The lookups and the leak text read the same map.
 */
#include "sim/pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sim {

namespace {
// New blocks hold a pattern, not zeros, so that a missing zero fill shows.
constexpr unsigned char kFreshPattern = 0xAF;
}  // namespace

Pool::~Pool() { ReleaseAll(); }

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // Refused before the counter moves, so an invalid request takes no allocation number.
  if (Buffer == nullptr || Type >= EfiMaxMemoryType || Type == EfiConventionalMemory ||
      Type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  ++allocations_;
  // The counter is already at least 1 here, which is why a fail_at_ of 0 matches nothing. A failed
  // request uses up its number, so the next one gets past a single chosen failure.
  if (fail_all_ || allocations_ == fail_at_) {
    ++failed_;
    return EFI_OUT_OF_RESOURCES;
  }
  // Absurd sizes fail here without asking the host: exactly 4 GiB still goes to malloc, one byte
  // more does not.
  if (Size > (UINTN{1} << 32)) {
    ++failed_;
    return EFI_OUT_OF_RESOURCES;
  }
  // A zero-byte request still yields a distinct block, as firmware pools do.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Block, kFreshPattern, Size);
  blocks_[Block] = PoolBlock{Type, Size, allocations_};
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::Free(VOID *Buffer) {
  auto It = blocks_.find(Buffer);
  if (It == blocks_.end()) {
    ADD_FAILURE() << "FreePool of " << Buffer
                  << ", which is not a live pool block (double free or foreign pointer)";
    return EFI_INVALID_PARAMETER;
  }
  // Scribble over the block before giving it back so that a use after free
  // reads garbage even where the sanitizer is not running.
  std::memset(const_cast<VOID *>(It->first), 0xDF, It->second.Size);
  std::free(const_cast<VOID *>(It->first));
  blocks_.erase(It);
  ++frees_;
  return EFI_SUCCESS;
}

const PoolBlock *Pool::Find(const VOID *Address) const {
  // upper_bound gives the first block that starts after Address, so the one before it is the only
  // candidate.
  auto It = blocks_.upper_bound(Address);
  if (It == blocks_.begin()) {
    return nullptr;
  }
  --It;
  const auto *Start = static_cast<const unsigned char *>(It->first);
  const auto *At = static_cast<const unsigned char *>(Address);
  // A 16-byte block at 0x1000 holds 0x100F but not 0x1010. The comparison with Start lets a
  // zero-size block be found at its own address.
  if (At == Start || At < Start + It->second.Size) {
    return &It->second;
  }
  return nullptr;
}

const PoolBlock &Pool::Info(const VOID *Buffer) const {
  auto It = blocks_.find(Buffer);
  if (It == blocks_.end()) {
    // Static, so that the reference returned after a failure stays valid.
    static const PoolBlock kNone{EfiReservedMemoryType, 0, 0};
    ADD_FAILURE() << Buffer << " is not a live pool block";
    return kNone;
  }
  return It->second;
}

std::vector<std::pair<const VOID *, PoolBlock>> Pool::Blocks() const {
  return {blocks_.begin(), blocks_.end()};
}

void Pool::ExpectHeldAndRelease(std::multiset<std::pair<EFI_MEMORY_TYPE, UINTN>> Expected) {
  std::multiset<std::pair<EFI_MEMORY_TYPE, UINTN>> Held;
  for (const auto &[Buffer, Block] : blocks_) {
    Held.insert({Block.Type, Block.Size});
  }
  // Multisets ignore order but count duplicates. The expectation is not fatal, so the blocks are
  // released even on a mismatch.
  EXPECT_EQ(Held, Expected) << Describe();
  ReleaseAll();
}

// Leaves frees_ alone, so FreeCount covers only blocks given back through Free.
void Pool::ReleaseAll() {
  for (auto &[Buffer, Block] : blocks_) {
    std::free(const_cast<VOID *>(Buffer));
  }
  blocks_.clear();
}

std::string Pool::Describe() const {
  std::ostringstream Out;
  Out << blocks_.size() << " pool block(s) held:";
  for (const auto &[Buffer, Block] : blocks_) {
    Out << "\n  #" << Block.Serial << " " << MemoryTypeName(Block.Type) << " " << Block.Size
        << " bytes at " << Buffer;
  }
  return Out.str();
}

const char *MemoryTypeName(EFI_MEMORY_TYPE Type) {
  switch (Type) {
    case EfiBootServicesData: return "EfiBootServicesData";
    case EfiRuntimeServicesData: return "EfiRuntimeServicesData";
    case EfiACPIMemoryNVS: return "EfiACPIMemoryNVS";
    case EfiLoaderData: return "EfiLoaderData";
    default: return "other";
  }
}

}  // namespace sim
