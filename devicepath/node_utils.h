// What the node utilities share with the rest of the device-path library and
// its tests beside the public header: the subtype limits of the validity rule
// and the enlargement of a node under construction. Internal to the
// device-path library.
#pragma once

#include "devicepath/device_path.h"

// Highest accepted subtype per node type 1 to 5 (index 0 unused).
extern const UINT8 MaxSubTypeByType[6];

// A new zero-filled block of NewSize bytes holding the first bytes of
// OldBuffer, which is freed; null (OldBuffer kept) when the pool is exhausted.
VOID *PoolReallocate(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
