// ACPI resource descriptors used to hand bus-number ranges to the host.
#pragma once

#include "efi_types.h"

// The descriptor is an unaligned byte image that can be laid directly over a resource template;
// the two constants mark a QWORD descriptor and its bus-number variant.
constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 2;

// QWORD address-space descriptor, packed as in the ACPI resource template.
struct __attribute__((packed)) EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;
  // Packing puts this length at offset 1, straight after the tag byte. In ACPI large descriptors
  // it excludes the tag and itself, so the 46-byte structure is described by 43 (0x2B).
  UINT16 Len;
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, Len) == 0x01);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, ResType) == 0x03);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrSpaceGranularity) == 0x06);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMin) == 0x0E);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMax) == 0x16);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrTranslationOffset) == 0x1E);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrLen) == 0x26);
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 0x2E);
