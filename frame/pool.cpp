// The pool allocation routines: one AllocatePool each, NULL on any error.
#include "frame/pool.h"

#include "frame/memory.h"

namespace {
// Nothing here resets it, so a caller detects refusals during its own work by comparing readings
// taken before and after.
MODULE_STATE UINTN mRefusedAllocations;
}  // namespace

VOID *AllocatePoolOfType(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBootServices->AllocatePool(PoolType, Size, &Buffer))) {
    Buffer = nullptr;
  }
  // Catches an error status and a success without a block alike, so each NULL returned adds one to
  // the count.
  if (Buffer == nullptr) {
    ++mRefusedAllocations;
  }
  return Buffer;
}

UINTN RefusedPoolAllocations() { return mRefusedAllocations; }

VOID *AllocateBootPool(UINTN Size) { return AllocatePoolOfType(EfiBootServicesData, Size); }

// (The tests of a size of 0 below only skip calls that would change nothing.)
VOID *AllocateZeroedPool(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  VOID *Buffer = AllocatePoolOfType(PoolType, Size);
  if (Buffer != nullptr && Size != 0) {
    ZeroBuffer(Buffer, Size);
  }
  return Buffer;
}

VOID *AllocateCopyBootPool(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePoolOfType(EfiBootServicesData, Size);
  // (A new block is never its source; a copy onto itself would change nothing.)
  if (Buffer != nullptr && Size != 0 && Buffer != Source) {
    CopyBuffer(Buffer, Source, Size);
  }
  return Buffer;
}
