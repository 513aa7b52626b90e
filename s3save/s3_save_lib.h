// The S3 save-table library. Every driver that carries it shares one private
// record and one table in runtime memory, found through dynamic PCDs: the first
// instance creates them, later ones attach and count themselves. The instance
// that owns the library events notes SMM ready-to-lock and, at ready-to-boot,
// checks and terminates the table and hands the record to the SMM handler.
#pragma once

#include "efi_types.h"

// Start-up step: creates the shared record or attaches to it, takes the
// library events when no live instance owns them, counts this instance and
// creates the table or attaches to it; answers EFI_SUCCESS,
// EFI_OUT_OF_RESOURCES or EFI_UNSUPPORTED.
EFI_STATUS TarqS3SaveLibConstructor();
// Shutdown step: closes the events this instance owns, then gives up its
// count; answers EFI_SUCCESS.
EFI_STATUS TarqS3SaveLibDestructor();
