// The ways the harness has the driver started ("load" in the scenario): it
// loads the image file itself with LoadImage and StartImage; or it hands a
// firmware volume that holds the driver's firmware file to the firmware's own
// DXE services (ProcessFirmwareVolume, then Dispatch), so that the firmware's
// dispatcher checks the volume and the file, finds the PE32 section, loads
// the image and calls its entry point; or the DXE core dispatched the driver
// from the firmware's flash at boot, and the harness goes on from the board
// platform companion's record. Each way notes in the report how the driver
// started.
#pragma once

#include "protocol/loaded_image.h"

// LoadImage and StartImage of the image file \Image, the harness between the
// driver and the firmware from before the entry point runs (with "gdb on",
// after a wait for gdb between the two); FALSE when the firmware refused to
// load it.
BOOLEAN StartFromFile(const CHAR8 *Image);

// The volume file \Volume handed to the firmware's dispatcher, the harness
// between the driver and the firmware; FALSE when the firmware started
// nothing from it.
BOOLEAN StartFromVolume(const CHAR8 *Volume);

// The driver dispatched from the firmware's flash at boot: the harness goes
// on from the board platform companion's record of the boot (the driver's
// pool, the board's tokens, the hand-over the SMM side saw) and takes over
// the companion's debug-print and PCD answers. CommBuffer is the
// communication buffer the companion offered.
VOID GoOnFromBoot(const UINT8 **CommBuffer, UINTN *CommBufferSize);
