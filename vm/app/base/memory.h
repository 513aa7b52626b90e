// The harness's own memory: byte helpers, unaligned values, and blocks of the
// firmware's pool, freed one by one or together when a scope closes.
#pragma once

#include "efi_types.h"

VOID ZeroBytes(VOID *Buffer, UINTN Length);
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length);
template <typename T>
T ReadAt(const VOID *Base, UINTN Offset) {
  T Value;
  __builtin_memcpy(&Value, static_cast<const UINT8 *>(Base) + Offset, sizeof(T));
  return Value;
}
template <typename T>
VOID WriteAt(VOID *Base, UINTN Offset, T Value) {
  __builtin_memcpy(static_cast<UINT8 *>(Base) + Offset, &Value, sizeof(T));
}

// A zeroed EfiBootServicesData block from the firmware; the run ends when the
// pool is exhausted.
VOID *HarnessAllocate(UINTN Size);
// Blocks HarnessAllocate gives between the two are freed by the second (the
// allocation sweep's rounds), unless HarnessFree frees them first.
VOID OpenHarnessScope();
VOID CloseHarnessScope();
// The same block, outside any scope: for what outlives a sweep round (the
// arrays of every List, views the harness keeps for a firmware interface).
VOID *HarnessAllocateLasting(UINTN Size);
// Frees a block of either kind (NULL: nothing).
VOID HarnessFree(VOID *Buffer);
