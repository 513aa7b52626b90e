// The driver's memory primitives. They move 8 bytes at a time where they can,
// as unaligned words, so that buffers at any address are handled alike.
#include "frame/memory.h"

VOID *ZeroBuffer(VOID *Buffer, UINTN Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Words = Length / 8;
  for (; Words != 0; --Words, Bytes += 8) {
    WriteUnaligned64(Bytes, 0);
  }
  for (UINTN Rest = Length % 8; Rest != 0; --Rest) {
    *Bytes++ = 0;
  }
  return Buffer;
}

VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0) {
    return Destination;
  }
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  const UINTN ToAddress = reinterpret_cast<UINTN>(To);
  const UINTN FromAddress = reinterpret_cast<UINTN>(From);

  // Either direction gives the same bytes where the blocks do not overlap or
  // coincide; forward is the faster one.
  if (FromAddress >= ToAddress || FromAddress + Length - 1 < ToAddress) {
    // Forward: the source does not run into the destination ahead of the copy.
    for (UINTN Words = Length / 8; Words != 0; --Words, To += 8, From += 8) {
      WriteUnaligned64(To, ReadUnaligned64(From));
    }
    for (UINTN Rest = Length % 8; Rest != 0; --Rest) {
      *To++ = *From++;
    }
    return Destination;
  }

  // Backward, one byte at a time: the source starts below the destination and
  // overlaps it.
  for (UINTN Index = Length; Index != 0; --Index) {
    To[Index - 1] = From[Index - 1];
  }
  return Destination;
}

INTN CompareBuffer(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  if (Length == 0) {
    return 0;  // nothing compared; no caller passes 0
  }
  UINTN Index = 0;
  while (Index + 1 < Length && Left[Index] == Right[Index]) {
    ++Index;
  }
  return static_cast<INTN>(Left[Index]) - static_cast<INTN>(Right[Index]);
}
