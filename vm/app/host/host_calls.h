// The host's calls of the init functions: the parameter block naming the step
// and the record, the lines the stand-ins print during the call, and every
// field of the host's records the driver changed.
#pragma once

#include "host_records.h"
#include "vm/app/base/list.h"

// Slots of the init functions.
enum InitSlot : UINTN {
  SlotDispatch = 0,
  SlotBusRangeService = 1,
  SlotBusRangeRegisters = 2,
  SlotSubtreeScan = 3,
  SlotNull = 4,
  SlotFixedDevice = 5,
  SlotMmioBit = 6,
};

VOID UseProtocol(VOID *Protocol);
// The calls made so far are forgotten, with the protocol.
VOID ForgetHostCalls();
// One call of the host with a well-formed block. Marked is the byte the
// step-9 scan may set.
EFI_STATUS HostCall(UINTN Slot, INT32 Step, HostDevice *Device, UINT8 *Marked = nullptr);
// A call with a block the function must refuse or pass over: the result, with
// a FAIL line when the driver changed anything.
EFI_STATUS OddCall(UINTN Slot, const CHAR8 *What, UINTN FunctionNumber, UINT64 Signature,
                   INT32 Step, HostDevice *Device);

// Every call the function had to refuse or pass over, in order.
struct OddResult {
  UINTN Slot;
  const CHAR8 *What;
  EFI_STATUS Status;
};
const List<OddResult> &OddResults();
// All calls of the init functions, and those answered EFI_UNSUPPORTED.
UINTN CallCount();
UINTN UnsupportedCount();

// The entry of a device's call at Step by Function (NULL: what another call
// did to it), made when missing.
ReportEntry *EntryFor(HostDevice *Device, INT32 Step, const CHAR8 *Function);
// The entry of the host's own call at Step (by Function, when given), or NULL.
const ReportEntry *FindEntry(const HostDevice *Device, INT32 Step, const CHAR8 *Function = nullptr);
VOID AddItem(ReportEntry *Entry, BOOLEAN Change, const CHAR8 *Format, ...);
UINT64 FieldValue(const UINT8 *Base, const Field &Entry);
// Takes a copy of every watched region, for the next comparison.
VOID Snapshot();
