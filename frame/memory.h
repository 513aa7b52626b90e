// The driver's memory primitives, and little-endian values at any byte
// address (firmware images, shared tables and buffers place them without
// alignment). The unaligned accesses go through __builtin_memcpy, which the
// compiler turns into plain moves, so they are free of undefined behaviour.
#pragma once

#include "efi_types.h"

// Zeroes Length bytes at Buffer; answers Buffer.
VOID *ZeroBuffer(VOID *Buffer, UINTN Length);
// Copies Length bytes from Source to Destination, the two overlapping or not;
// answers Destination.
VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length);
// Compares Length bytes at A and B; answers the difference of the first pair
// of bytes that differ (unsigned), 0 when all are equal.
INTN CompareBuffer(const VOID *A, const VOID *B, UINTN Length);

// Both the image's processor and the host's store values least significant
// byte first, so a plain move is a little-endian access.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// Reads a Value at any byte address At; answers it.
template <typename Value>
Value ReadUnaligned(const VOID *At) {
  Value Read;
  __builtin_memcpy(&Read, At, sizeof(Read));
  return Read;
}

// Writes Written at any byte address At.
template <typename Value>
VOID WriteUnaligned(VOID *At, Value Written) {
  __builtin_memcpy(At, &Written, sizeof(Written));
}

// Reads 16 bits at any byte address At; answers them.
inline UINT16 ReadUnaligned16(const VOID *At) { return ReadUnaligned<UINT16>(At); }
// Reads 32 bits at any byte address At; answers them.
inline UINT32 ReadUnaligned32(const VOID *At) { return ReadUnaligned<UINT32>(At); }
// Reads 64 bits at any byte address At; answers them.
inline UINT64 ReadUnaligned64(const VOID *At) { return ReadUnaligned<UINT64>(At); }
// Writes the 16 bits of Value at any byte address At.
inline VOID WriteUnaligned16(VOID *At, UINT16 Value) { WriteUnaligned(At, Value); }
// Writes the 32 bits of Value at any byte address At.
inline VOID WriteUnaligned32(VOID *At, UINT32 Value) { WriteUnaligned(At, Value); }
// Writes the 64 bits of Value at any byte address At.
inline VOID WriteUnaligned64(VOID *At, UINT64 Value) { WriteUnaligned(At, Value); }
