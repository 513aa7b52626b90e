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

BOOLEAN DevicePathIsValid(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Size in bytes including the end node; 0 for a null or not valid path.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// A new path: Path without its end node, Node, and an end node. Path may be
// null (the empty path). Null on refusal or exhausted pool.
EFI_DEVICE_PATH_PROTOCOL *DevicePathAppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);
// A zero-filled node with its header set; null for Length below 4.
EFI_DEVICE_PATH_PROTOCOL *DevicePathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length);
// 0 when equal; any other value when not (or when they cannot be compared).
INTN DevicePathCompare(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);

// ---- Text conversion ------------------------------------------------------------------
// The binary form of a NUL-terminated text device path, as a new pool block
// that the caller frees; null for a null or empty text or exhausted pool.
EFI_DEVICE_PATH_PROTOCOL *DevicePathParseText(const CHAR16 *Text);
