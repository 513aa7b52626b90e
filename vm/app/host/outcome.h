// The board run's outcome, for the allocation sweep: what the driver left in
// every record and what it answered at each step, so that one run can be
// compared with another.
#pragma once

#include "efi_types.h"

// What the driver left in one record, in values that do not depend on where
// anything lies in memory (a pointer counts as set or not).
enum OutcomeValue : UINTN {
  OutcomeRomSize,
  OutcomeRom,
  OutcomeRomAsStored,
  OutcomeAttributes0,
  OutcomeAttributes1,
  OutcomeRootBridgeAbsent,
  OutcomeSlotMark,
  OutcomeDisplayPolicyFlag,
  OutcomeExtensionFlag,
  OutcomeRangeMin,
  OutcomeRangeMax,
  OutcomeRangeLen,
  OutcomeDeviceMarked,
  OutcomeAnswer1,
  OutcomeAnswer2,
  OutcomeAnswer8,
  OutcomeAnswer9,
  OutcomeAnswer13,
  OutcomeAnswer14,
  OutcomeValueCount
};
extern const CHAR8 *const OutcomeValueNames[OutcomeValueCount];
constexpr UINT64 OutcomeNoCall = ~0ULL;  // an answer of a step the record was not called at

struct RecordOutcome {
  CHAR8 Tag[24];
  UINT64 Value[OutcomeValueCount];
  UINT64 Original[OutcomeValueCount];  // before the host's first call
};
// The outcome of every record of the last board run; returns their number.
UINTN HostOutcome(RecordOutcome *Out, UINTN Capacity);
// The tag of the record the step-9 scan below the root bridge RootTag visits
// Visit-th (1-based: post-order, children in the host's order), or NULL.
const CHAR8 *ScanVisitTag(const CHAR8 *RootTag, UINTN Visit);
