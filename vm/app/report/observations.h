// What the harness reads back from the firmware and the driver's shared
// structures after each phase: as lines for the runner to judge, and as notes
// for the readable report.
#pragma once

#include "efi_types.h"

// The installed BoardPciInitProtocol and its layout, or NULL; the summary
// gives WhyAbsent as the reason when there is none.
VOID *ObserveBoardProtocol(const CHAR8 *WhyAbsent =
                               "the processor gate refused the processor; what the start-up set up "
                               "stays");
// The TSC table in the configuration table and the memory map.
VOID ObserveTscTable();
// The S3 record and table behind their PCDs; after start-up they go into the
// report's start-up, later under Label (NULL: the label above) in its hand-over.
VOID ObserveS3State(const CHAR8 *When, const CHAR8 *Label);
// The message that reached the SMM handler, and the table's return to the pool.
VOID ObserveHandOver(const UINT8 *CommBuffer, UINTN CommBufferSize);
// The pool blocks the driver still holds and those it was given to free.
VOID ObserveDriverPool();
