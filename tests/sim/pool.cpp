#include "sim/pool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_POOL_ASAN 1
#endif
#endif
#ifdef SIM_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sim {

namespace {
// New blocks hold a pattern, not zeros, so that a missing zero fill shows.
constexpr unsigned char kFreshPattern = 0xAF;
// The bytes after every malloc'd block, checked when the block goes back.
constexpr size_t kGuardSize = 32;
constexpr unsigned char kGuardPattern = 0xB7;

void PoisonGuard(const void *Guard) {
#ifdef SIM_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(Guard, kGuardSize);
#else
  (void)Guard;
#endif
}
void UnpoisonGuard(const void *Guard) {
#ifdef SIM_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(Guard, kGuardSize);
#else
  (void)Guard;
#endif
}
}  // namespace

Pool::~Pool() { ReleaseAll(); }

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || Type >= EfiMaxMemoryType || Type == EfiConventionalMemory ||
      Type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  ++allocations_;
  if (fail_all_ || allocations_ == fail_at_ || Size > (UINTN{1} << 32)) {
    ++failed_;
    *Buffer = reinterpret_cast<VOID *>(kFailedAllocationPointer);
    return EFI_OUT_OF_RESOURCES;
  }
  unsigned char *Block = nullptr;
  Backing Memory;
  if (at_page_end_) {
    // The block, then a page that faults on any access.
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t Pages = (Size + Page - 1) / Page + 1;
    void *Mapping =
        mmap(nullptr, Pages * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapping == MAP_FAILED) {
      return EFI_OUT_OF_RESOURCES;
    }
    unsigned char *Fence = static_cast<unsigned char *>(Mapping) + (Pages - 1) * Page;
    mprotect(Fence, Page, PROT_NONE);
    Memory = {Mapping, Pages * Page};
    // A zero-byte request still yields a distinct block, as firmware pools do.
    Block = Fence - (Size == 0 ? 1 : Size);
  } else {
    Block = static_cast<unsigned char *>(std::malloc(Size + kGuardSize));
    if (Block == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memset(Block + Size, kGuardPattern, kGuardSize);
    PoisonGuard(Block + Size);
  }
  std::memset(Block, kFreshPattern, Size);
  blocks_[Block] = PoolBlock{Type, Size, allocations_};
  backing_[Block] = Memory;
  *Buffer = Block;
  return EFI_SUCCESS;
}

void Pool::CheckGuard(const VOID *Buffer, const PoolBlock &Block) const {
  auto It = backing_.find(Buffer);
  if (It == backing_.end() || It->second.Mapping != nullptr) {
    return;
  }
  const auto *Guard = static_cast<const unsigned char *>(Buffer) + Block.Size;
  UnpoisonGuard(Guard);
  for (size_t Index = 0; Index < kGuardSize; ++Index) {
    if (Guard[Index] != kGuardPattern) {
      ADD_FAILURE() << "pool block #" << Block.Serial << " (" << Block.Size << " bytes at "
                    << Buffer << ") was written past its end, at byte " << Block.Size + Index;
      break;
    }
  }
}

// Gives the block's memory back, after checking the bytes behind it.
void Pool::Release(const VOID *Buffer, const PoolBlock &Block) {
  CheckGuard(Buffer, Block);
  auto It = backing_.find(Buffer);
  if (It != backing_.end() && It->second.Mapping != nullptr) {
    munmap(It->second.Mapping, It->second.Length);
  } else {
    std::free(const_cast<VOID *>(Buffer));
  }
  if (It != backing_.end()) {
    backing_.erase(It);
  }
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
  Release(It->first, It->second);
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

void Pool::ReleaseAll() {
  for (auto &[Buffer, Block] : blocks_) {
    Release(Buffer, Block);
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
    case EfiBootServicesData:
      return "EfiBootServicesData";
    case EfiRuntimeServicesData:
      return "EfiRuntimeServicesData";
    case EfiACPIMemoryNVS:
      return "EfiACPIMemoryNVS";
    case EfiLoaderData:
      return "EfiLoaderData";
    default:
      return "other";
  }
}

}  // namespace sim
