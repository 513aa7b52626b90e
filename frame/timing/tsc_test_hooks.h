// What the tests of the TSC service reach beside its public header: the
// driver's copy of the record and the routine that fills a record. Internal
// to frame/timing/ and its tests.
#pragma once

#include "frame/timing/tsc.h"

// This driver's copy of the record; all zero until TscInfoConstructor fills it.
extern TscInfoTable mTscInfo;

// Fills Info from CPUID and the P-state MSRs.
VOID RefreshTscInfo(TscInfoTable *Info);
