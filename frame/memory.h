// The driver's memory primitives, and little-endian values at any byte
// address (firmware images, shared tables and buffers place them without
// alignment). The unaligned accesses go through __builtin_memcpy, which the
// compiler turns into plain moves, so they are free of undefined behaviour.
#pragma once

#include "efi_types.h"

VOID *ZeroBuffer(VOID *Buffer, UINTN Length);
// Correct for overlapping buffers.
VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length);
// The difference of the first pair of bytes that differ (unsigned), 0 when
// all Length bytes are equal.
INTN CompareBuffer(const VOID *A, const VOID *B, UINTN Length);

// Both the image's processor and the host's store values least significant
// byte first, so a plain move is a little-endian access.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

template <typename Value> Value ReadUnaligned(const VOID *At) {
  Value Read;
  __builtin_memcpy(&Read, At, sizeof(Read));
  return Read;
}

template <typename Value> VOID WriteUnaligned(VOID *At, Value Written) {
  __builtin_memcpy(At, &Written, sizeof(Written));
}

inline UINT16 ReadUnaligned16(const VOID *At) { return ReadUnaligned<UINT16>(At); }
inline UINT32 ReadUnaligned32(const VOID *At) { return ReadUnaligned<UINT32>(At); }
inline UINT64 ReadUnaligned64(const VOID *At) { return ReadUnaligned<UINT64>(At); }
inline VOID WriteUnaligned16(VOID *At, UINT16 Value) { WriteUnaligned(At, Value); }
inline VOID WriteUnaligned32(VOID *At, UINT32 Value) { WriteUnaligned(At, Value); }
inline VOID WriteUnaligned64(VOID *At, UINT64 Value) { WriteUnaligned(At, Value); }
