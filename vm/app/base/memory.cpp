// The harness's own memory: byte helpers and the blocks it takes from the
// firmware's pool, with the scope the allocation sweep frees each round.
#include "memory.h"

#include "console.h"
#include "firmware.h"

namespace {
// The harness's blocks of the open scope, freed when it closes.
VOID **mScope;
UINTN mScopeCount;
UINTN mScopeCapacity;
BOOLEAN mScopeOpen;
}  // namespace

VOID ZeroBytes(VOID *Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}
// Eight bytes at a time: the host's records are compared before and after
// every call, thousands of times in an allocation sweep.
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  UINTN At = 0;
  for (; At + 8 <= Length; At += 8) {
    UINT64 L;
    UINT64 R;
    __builtin_memcpy(&L, Left + At, 8);
    __builtin_memcpy(&R, Right + At, 8);
    if (L != R) {
      return FALSE;
    }
  }
  for (; At < Length; ++At) {
    if (Left[At] != Right[At]) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID *HarnessAllocateLasting(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, Size, &Buffer)) || Buffer == nullptr) {
    AbortRun("the harness ran out of pool (%d bytes)", Size);
  }
  ZeroBytes(Buffer, Size);
  return Buffer;
}

VOID *HarnessAllocate(UINTN Size) {
  VOID *Buffer = HarnessAllocateLasting(Size);
  if (mScopeOpen) {
    if (mScopeCount == mScopeCapacity) {
      const UINTN Larger = mScopeCapacity < 1024 ? 1024 : 2 * mScopeCapacity;
      VOID **Moved = static_cast<VOID **>(HarnessAllocateLasting(Larger * sizeof(VOID *)));
      CopyBytes(Moved, mScope, mScopeCount * sizeof(VOID *));
      if (mScope != nullptr) {
        mBs->FreePool(mScope);
      }
      mScope = Moved;
      mScopeCapacity = Larger;
    }
    mScope[mScopeCount++] = Buffer;
  }
  return Buffer;
}

VOID HarnessFree(VOID *Buffer) {
  if (Buffer == nullptr) {
    return;
  }
  // A block of the open scope leaves it; the newest go first, mostly.
  for (UINTN Index = mScopeCount; Index-- > 0;) {
    if (mScope[Index] == Buffer) {
      mScope[Index] = mScope[--mScopeCount];
      break;
    }
  }
  mBs->FreePool(Buffer);
}

VOID OpenHarnessScope() { mScopeOpen = TRUE; }

VOID CloseHarnessScope() {
  for (UINTN Index = 0; Index < mScopeCount; ++Index) {
    mBs->FreePool(mScope[Index]);
  }
  mScopeCount = 0;
  mScopeOpen = FALSE;
}
