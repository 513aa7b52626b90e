// The simulated firmware pool. Every block records its memory type and size;
// frees of foreign pointers and double frees are caught; any allocation can be
// made to fail for fault-injection runs; what is left at the end of a test is
// reported as a leak. Bytes written past the end of a block are caught when
// it is freed (or released at the end of the test); under AddressSanitizer the
// bytes after a block are poisoned, so a read there is caught at once. A test
// can also have blocks end at an inaccessible page, so that a read past the end
// faults in any build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "efi_system_table.h"

namespace sim {

struct PoolBlock {
  EFI_MEMORY_TYPE Type;
  UINTN Size;
  uint64_t Serial;  // 1 for the first allocation of the test, and so on
};

class Pool {
 public:
  Pool() = default;
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  ~Pool();

  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS Free(VOID *Buffer);

  // Fault injection. Allocation number N (counting every allocation of the
  // test from 1) fails with EFI_OUT_OF_RESOURCES; 0 turns it off. A failed
  // allocation leaves a pointer to no block in *Buffer, which the caller must
  // not take for one (firmware leaves Buffer undefined on failure).
  void FailAllocationNumber(uint64_t N) { fail_at_ = N; }
  // Every allocation fails while set.
  void FailAllAllocations(bool Fail) { fail_all_ = Fail; }
  static constexpr uintptr_t kFailedAllocationPointer = 0xBAD0BAD0BAD0B000;
  // While set, every new block ends where an inaccessible page begins: a read
  // of the byte after it faults. Such blocks need not be 8-byte aligned.
  void EndBlocksAtPageEnd(bool AtPageEnd) { at_page_end_ = AtPageEnd; }
  uint64_t AllocationCount() const { return allocations_; }
  uint64_t FreeCount() const { return frees_; }
  uint64_t FailedCount() const { return failed_; }

  bool Owns(const VOID *Buffer) const { return blocks_.count(Buffer) != 0; }
  // The block that holds Address (at its start or inside it), if any.
  const PoolBlock *Find(const VOID *Address) const;
  const PoolBlock &Info(const VOID *Buffer) const;
  size_t Outstanding() const { return blocks_.size(); }
  std::vector<std::pair<const VOID *, PoolBlock>> Blocks() const;

  // Asserts that the pool holds exactly blocks of these (type, size) pairs,
  // then releases them as their owner would. Used for the blocks the driver
  // keeps for its life.
  void ExpectHeldAndRelease(std::multiset<std::pair<EFI_MEMORY_TYPE, UINTN>> Expected);
  // Frees everything, for the end of a test after the leak report.
  void ReleaseAll();

  std::string Describe() const;

 private:
  // Where a block's memory came from: malloc (with guard bytes after the
  // block) or a mapping that ends in an inaccessible page.
  struct Backing {
    void *Mapping = nullptr;  // null: malloc'd at the block's address
    size_t Length = 0;
  };
  void CheckGuard(const VOID *Buffer, const PoolBlock &Block) const;
  void Release(const VOID *Buffer, const PoolBlock &Block);

  std::map<const VOID *, PoolBlock> blocks_;
  std::map<const VOID *, Backing> backing_;
  uint64_t allocations_ = 0;
  uint64_t frees_ = 0;
  uint64_t failed_ = 0;
  uint64_t fail_at_ = 0;
  bool fail_all_ = false;
  bool at_page_end_ = false;
};

const char *MemoryTypeName(EFI_MEMORY_TYPE Type);

}  // namespace sim
