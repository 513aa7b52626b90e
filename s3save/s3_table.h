// The S3 library's table: made or attached to at start-up, checked before it
// is closed, and at ready-to-boot closed and handed to the SMM handler.
// Internal to the library.
#pragma once

#include "s3save/s3_shared.h"

// Makes the table that Record names, publishes it in PcdS3LibTableAddress
// and the record; EFI_OUT_OF_RESOURCES (nothing published) without memory.
EFI_STATUS CreateS3Table(TarqS3LibPrivateData *Record);
// Takes the table at Table, made by another instance, as this instance's.
VOID AttachS3Table(UINT64 Table);

// 0 when the table behind the private record is sound, TarqS3TableUnsound
// otherwise, and for a table already handed to SMM.
UINT32 TarqS3LibTableCheck();
// TarqS3LibTableCheck on the table at TableAddress, read from the record once
// by the caller. On 0, *NextFreeOffset is the checked offset for the terminator.
UINT32 CheckS3TableAt(UINT64 TableAddress, UINT64 *NextFreeOffset);

// The ready-to-boot work: checks and terminates the table, hands the record
// to the SMM handler and frees the table. Does nothing for a table that is
// missing, damaged or handed over already.
VOID HandOverS3Table();
