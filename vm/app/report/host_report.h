// The host's part of the report, when the harness played the host PCI bus
// driver: its lines of the summary (host_summary.cpp) and its details
// (host_details.cpp), in the terms of host_report.cpp.
#pragma once

#include "report.h"
#include "vm/app/host/host_records.h"

// The host's lines of the report's summary, and its details ("report: " lines).
VOID PrintHostSummary();
VOID PrintHostDetails();

// ---- The terms both use -----------------------------------------------------------------------
// What an item means, after the item as the stand-ins or the change report
// wrote it.
VOID AddDecodedItem(TextBuilder &Text, const CHAR8 *Item);
const CHAR8 *PlatformFlagsText(const HostDevice *Device);
// Whether the drop hook's entry admits the record's IDs.
BOOLEAN DropMasksAdmit(const HostDevice *Device);
BOOLEAN IsRomless(const HostDevice *Device);
// Whether a bus-range answer is the range the VM decodes.
BOOLEAN SameAsVm(const HostDevice *Root, const BusRangeAnswer &Answer);
