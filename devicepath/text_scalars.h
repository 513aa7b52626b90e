// Reading the scalars of the device-path text form from UCS-2 text: numbers,
// keywords, network addresses, GUIDs and byte strings. Nothing here keeps state
// or allocates.
#pragma once

#include "efi_types.h"

// The number parsers refuse texts of more characters than this.
constexpr UINTN MaxTextLength = 1000000;

// A[i] - B[i] at the first index where A[i] is 0 or differs from B[i].
INTN CompareText(const CHAR16 *A, const CHAR16 *B);
// Value of a hex digit; callers pass hex digits only.
UINTN HexDigitValue(CHAR16 Character);
// The characters of Text before its NUL, counted up to MaxCount; 0 for NULL.
UINTN BoundedTextLength(const CHAR16 *Text, UINTN MaxCount);
// The characters of Text before its NUL, however many.
inline UINTN TextLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

UINT64 ParseHexNumber(const CHAR16 *Text);
EFI_STATUS ParseHexNumberEx(const CHAR16 *Text, const CHAR16 **EndPosition, UINT64 *Value);
EFI_STATUS ParseDecimalNumberEx(const CHAR16 *Text, const CHAR16 **EndPosition, UINT64 *Value);

EFI_STATUS ParseIpv6Address(const CHAR16 *Text, UINT8 Address[16]);
EFI_STATUS ParseIpv4Address(const CHAR16 *Text, UINT8 Address[4]);
EFI_STATUS ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid);
EFI_STATUS ParseHexBytes(const CHAR16 *Text, UINTN Length, UINT8 *Buffer, UINTN BufferSize);
