// The two ways the harness has the driver started: it loads the image file
// itself with LoadImage and StartImage, or it hands a firmware volume that
// holds the driver's firmware file to the firmware's own DXE services
// (ProcessFirmwareVolume, then Dispatch), so that the firmware's dispatcher
// checks the volume and the file, finds the PE32 section, loads the image and
// calls its entry point.
#pragma once

#include "protocol/loaded_image.h"

// Hands the volume file \Name to the firmware's dispatcher. The image the
// dispatcher loads from that volume is watched from the moment the firmware
// installs its loaded-image protocol, before its entry point runs. Returns
// the image's handle, or NULL when the firmware refused the volume or started
// nothing from it; each step is reported.
EFI_HANDLE DispatchFromVolume(const CHAR8 *Name);
