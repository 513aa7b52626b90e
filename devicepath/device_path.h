// The device-path library: binary device-path utilities and the conversion of
// the UEFI text form of a device path into a binary path. The paths it hands
// out are pool blocks, released with FreePool.
#pragma once

#include "efi_system_table.h"
#include "protocol/device_path.h"

// ---- Binary node utilities ----------------------------------------------------------
// The end-of-entire-path node 7F FF 04 00: the empty path, and the terminator of
// every path the library builds.
extern const EFI_DEVICE_PATH_PROTOCOL EndEntireNode;

// Walks Path to its end node, checking every node; answers TRUE when it is a
// valid path, FALSE for a null or damaged one.
BOOLEAN DevicePathIsValid(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Measures Path; answers its size in bytes with the end node, 0 for a null or
// not valid path.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Builds a new path of Path without its end node, Node and an end node (Path
// may be null, the empty path); answers it, or null on refusal or exhausted
// pool.
EFI_DEVICE_PATH_PROTOCOL *DevicePathAppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);
// Allocates a zero-filled node of Length bytes with its header set to Type and
// SubType; answers it, or null for Length below 4 or exhausted pool.
EFI_DEVICE_PATH_PROTOCOL *DevicePathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length);
// Compares the paths A and B; answers 0 when they are equal, any other value
// when not (or when they cannot be compared).
INTN DevicePathCompare(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);

// ---- Text conversion ------------------------------------------------------------------
// Converts the NUL-terminated text device path Text; answers its binary form
// as a new pool block that the caller frees, or null for a null or empty text
// or exhausted pool.
EFI_DEVICE_PATH_PROTOCOL *DevicePathParseText(const CHAR16 *Text);
