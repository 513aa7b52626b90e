// The DXE services table a DXE-phase firmware publishes in the configuration
// table; the harness calls only its dispatcher services. The memory and I/O
// space services are kept as untyped slots so that every offset stays right.
#pragma once

#include "efi_system_table.h"

inline constexpr EFI_GUID DxeServicesTableGuid = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ULL;  // "DXE_SERV"

struct DXE_SERVICES_TABLE {
  EFI_TABLE_HEADER Hdr;
  VOID *MemoryAndIoSpace[13];  // the global coherency domain services
  EFI_STATUS(EFIAPI *Dispatch)();
  VOID *Schedule;
  VOID *Trust;
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)(const VOID *FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE *FirmwareVolumeHandle);
  VOID *SetMemorySpaceCapabilities;
};
static_assert(offsetof(DXE_SERVICES_TABLE, MemoryAndIoSpace) == 24);
static_assert(offsetof(DXE_SERVICES_TABLE, Dispatch) == 128);
static_assert(offsetof(DXE_SERVICES_TABLE, ProcessFirmwareVolume) == 152);
static_assert(sizeof(DXE_SERVICES_TABLE) == 168);

// The device-path node of a file in a firmware volume (media type, sub-type 6).
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
