// The top of the driver: the image entry point and the order in which the
// driver's parts start up and shut down. Nothing else includes this part.
#pragma once

#include "efi_system_table.h"

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Runs every start-up step once, in the fixed order of the driver.
VOID StartupSequence(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Undoes what the start-up steps left behind; runs only when the driver fails
// to install its protocol.
EFI_STATUS ShutdownSequence();

// The handle BoardPciInitProtocol is installed on.
extern EFI_HANDLE mInitProtocolHandle;

// Three runtime blocks of 32, 100 and 8 bytes that the start-up keeps for the
// life of the driver.
constexpr UINTN RuntimeBuffer32Size = 32;
constexpr UINTN RuntimeBuffer100Size = 100;
constexpr UINTN RuntimeBuffer8Size = 8;
