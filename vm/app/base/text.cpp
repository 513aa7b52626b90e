// Text: UEFI-style formatting into buffers, comparing and copying, and the
// names of the firmware's values.
#include "text.h"

#include "memory.h"
#include "testkit/uefi_print.h"

const CHAR8 *StatusName(EFI_STATUS Status) { return UefiStatusName(Status); }

const CHAR8 *StatusText(EFI_STATUS Status) {
  const CHAR8 *Text = UefiStatusText(Status);
  return Text != nullptr ? Text : "unknown status";
}

const CHAR8 *MemoryTypeName(UINT32 Type) {
  static const CHAR8 *const Names[] = {"EfiReservedMemoryType",
                                       "EfiLoaderCode",
                                       "EfiLoaderData",
                                       "EfiBootServicesCode",
                                       "EfiBootServicesData",
                                       "EfiRuntimeServicesCode",
                                       "EfiRuntimeServicesData",
                                       "EfiConventionalMemory",
                                       "EfiUnusableMemory",
                                       "EfiACPIReclaimMemory",
                                       "EfiACPIMemoryNVS",
                                       "EfiMemoryMappedIO",
                                       "EfiMemoryMappedIOPortSpace",
                                       "EfiPalCode",
                                       "EfiPersistentMemory"};
  return Type < sizeof(Names) / sizeof(Names[0]) ? Names[Type] : "another memory type";
}

UINTN Format(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Length = UefiFormatV(Buffer, Size, Format, Marker);
  VA_END(Marker);
  return Length;
}

VOID Append(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  const UINTN Used = TextLength(Buffer);
  if (Used + 1 >= Size) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Buffer + Used, Size - Used, Format, Marker);
  VA_END(Marker);
}

BOOLEAN TextEquals(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}

BOOLEAN StartsWith(const CHAR8 *Text, const CHAR8 *Prefix) {
  for (; *Prefix != 0; ++Text, ++Prefix) {
    if (*Text != *Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN TextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

CHAR8 *CopyText(const CHAR8 *Text) {
  const UINTN Size = TextLength(Text) + 1;
  CHAR8 *Copy = static_cast<CHAR8 *>(HarnessAllocate(Size));
  CopyBytes(Copy, Text, Size);
  return Copy;
}
