// vm/app/sweep/: the allocation sweep, a run of its own.
//
// The allocation sweep: one driver after another in the same boot, each
// started afresh and run through the board run and the hand-over, each with
// one of its pool allocations failing. A run without a failure first counts
// the allocations and notes where each is made; then allocation N fails in the
// N-th run, for every N the scenario names, and each run must end as the host
// tests expect for that allocation: the same answers and record fields as the
// run without a failure except for what the failed block was for, no hang,
// and only the driver's life-long blocks still allocated.
#pragma once

#include "efi_types.h"

struct SweepSteps {
  VOID (*ResetPlatform)();  // the PCDs and protocols as before the first driver
  VOID (*HandOver)();       // ready-to-lock, then ready-to-boot twice
};

// Runs allocations First to Last (0: to the last one) of the image file \Image.
VOID RunAllocationSweep(const CHAR8 *Image, UINTN First, UINTN Last, const SweepSteps &Steps);
