// The harness as the host PCI bus driver: records built from the VM's real
// PCI devices (IDs, class codes and location through the firmware's PCI I/O
// protocol, device paths from the firmware's device-path protocol), a few
// synthetic records for situations QEMU cannot make, and the host's calls of
// the init functions, step by step, with every change the driver made.
#pragma once

#include "efi_types.h"

// Builds the records and runs the steps against the installed protocol.
VOID RunHostBus(VOID *Protocol);
// The host's lines of the report's summary, and its details ("report: " lines).
VOID PrintHostSummary();
VOID PrintHostDetails();
// Pool allocations and frees the driver made during the step-9 scans.
UINTN ScanAllocations();
UINTN ScanFrees();

// ---- The board run's outcome, for the allocation sweep ----------------------------------
// What the driver left in one record, in values that do not depend on where
// anything lies in memory (a pointer counts as set or not).
enum OutcomeValue : UINTN {
  OutcomeRomSize, OutcomeRom, OutcomeRomAsStored, OutcomeAttributes0, OutcomeAttributes1,
  OutcomeRootBridgeAbsent, OutcomeSlotMark, OutcomeDisplayPolicyFlag, OutcomeExtensionFlag,
  OutcomeRangeMin, OutcomeRangeMax, OutcomeRangeLen, OutcomeDeviceMarked,
  OutcomeAnswer1, OutcomeAnswer2, OutcomeAnswer8, OutcomeAnswer9, OutcomeAnswer13, OutcomeAnswer14,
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
// The records of the last board run and everything the host counted are
// forgotten (their blocks are the harness scope's), for the next driver.
VOID ForgetHostBus();
