// Base types, calling convention and status codes of UEFI, written from the
// published layouts. Included by every driver source and by the host tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(char16_t) == 2, "CHAR16 is a UCS-2 code unit");
static_assert(sizeof(void *) == 8, "x86-64 only");

// Firmware calls use the Microsoft x64 convention. On the image target that is
// the native one; on the Linux host every firmware-facing function carries the
// attribute so that host fakes receive arguments exactly as firmware would.
#if defined(_WIN64)
#define EFIAPI
typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Last) __builtin_va_start(Marker, Last)
#define VA_END(Marker) __builtin_va_end(Marker)
#else
#define EFIAPI __attribute__((ms_abi))
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Last) __builtin_ms_va_start(Marker, Last)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
#endif
#define VA_ARG(Marker, Type) __builtin_va_arg(Marker, Type)

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(offsetof(EFI_GUID, Data4) == 8);

// ---- Status codes -------------------------------------------------------
constexpr UINTN EFI_ERROR_BIT = 0x8000000000000000ULL;
// Sets the error bit on Code; answers the error status of that number.
constexpr EFI_STATUS EfiErrorCode(UINTN Code) { return EFI_ERROR_BIT | Code; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);

constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

// Tests the top bit of Status; answers whether it is an error (warnings are
// not).
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// ---- Small helpers the freestanding build has no library for ------------
// Compares A and B; answers the smaller.
template <typename T>
constexpr T MinValue(T A, T B) {
  return A < B ? A : B;
}
// Rotates Value left by Count bits, modulo 64; answers the result.
constexpr UINT64 RotateLeft64(UINT64 Value, unsigned Count) {
  Count &= 63;
  return Count == 0 ? Value : (Value << Count) | (Value >> (64 - Count));
}

// Compares all 16 bytes of the GUIDs A and B; answers whether they are equal.
constexpr bool GuidEquals(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (int Index = 0; Index < 8; ++Index) {
    if (A.Data4[Index] != B.Data4[Index]) {
      return false;
    }
  }
  return true;
}
