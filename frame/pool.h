// Pool memory: every block the driver takes from the firmware's pool comes
// from these routines and goes back through FreePool, which accepts NULL.
// PoolBlock holds a block for a routine that frees it on several paths.
#pragma once

#include "efi_system_table.h"
#include "frame/services.h"

// Allocates Size bytes of PoolType, not zeroed; answers the block, or NULL.
VOID *AllocatePoolOfType(EFI_MEMORY_TYPE PoolType, UINTN Size);
// Allocates Size bytes of EfiBootServicesData, not zeroed; answers the block,
// or NULL.
VOID *AllocateBootPool(UINTN Size);
// Allocates Size bytes of PoolType and zeroes them; answers the block, or NULL.
VOID *AllocateZeroedPool(EFI_MEMORY_TYPE PoolType, UINTN Size);
// Allocates Size bytes of EfiBootServicesData holding a copy of Source;
// answers the block, or NULL.
VOID *AllocateCopyBootPool(UINTN Size, const VOID *Source);

// Releases Buffer, a block that came from one of the routines above (or from
// firmware); NULL is no block and is left alone.
inline VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) {
    mBootServices->FreePool(Buffer);
  }
}

// Answers how many allocations of the routines above the pool has refused
// since the driver was loaded: a routine that carries on past a refusal
// (skipping what it could not build) can be told apart by it.
UINTN RefusedPoolAllocations();

// Owns one pool block and frees it when it goes out of scope, unless
// Release() has handed the block on first. It cannot be copied, so a block has
// one holder at a time.
template <typename Type>
class PoolBlock {
 public:
  // Takes Block (NULL: none) to hold.
  explicit PoolBlock(VOID *Block = nullptr) : Owned(static_cast<Type *>(Block)) {}
  // Frees the block held.
  ~PoolBlock() { FreePool(Owned); }
  PoolBlock(const PoolBlock &) = delete;
  PoolBlock &operator=(const PoolBlock &) = delete;

  // Answers the block held, which stays held.
  Type *Get() const { return Owned; }
  // Hands the block on; answers it, now the caller's to free.
  Type *Release() {
    Type *Taken = Owned;
    Owned = nullptr;
    return Taken;
  }
  // Frees the block held and holds Block instead.
  VOID Reset(VOID *Block) {
    FreePool(Owned);
    Owned = static_cast<Type *>(Block);
  }

 private:
  Type *Owned;
};
