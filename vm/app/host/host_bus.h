// vm/app/host/: the harness as the host PCI bus driver. The host's record
// layout (host_layout.h) and records (host_records.h), built from the VM's
// topology (vm_topology.h); the host's calls of the init functions and what
// they changed (host_calls.h); its order of work (this header), steps 13 and
// 14 (bus_ranges.h) and its own model of the step-9 scan (scan_model.h); the
// outcome the allocation sweep compares (outcome.h).
//
// The harness as the host PCI bus driver: records built from the VM's real
// PCI devices (IDs, class codes and location through the firmware's PCI I/O
// protocol, device paths from the firmware's device-path protocol), a few
// synthetic records for situations QEMU cannot make, and the host's calls of
// the init functions, step by step, with every change the driver made.
#pragma once

#include "efi_types.h"

// Builds the records and runs the steps against the installed protocol.
VOID RunHostBus(VOID *Protocol);
// Pool allocations and frees the driver made during the step-9 scans.
UINTN ScanAllocations();
UINTN ScanFrees();
// The records of the last board run and everything the host counted are
// forgotten (their blocks are the harness scope's), for the next driver.
VOID ForgetHostBus();
