// The harness's own reading of the board's step-9 rules, written from the
// board's description and kept apart from the driver: which display device a
// scan remembers, the copies of its associated records that are kept (four at
// most), and for every record below the root bridge whether it ends up marked
// and why. The host checks the driver's marks against it.
#pragma once

#include "host_records.h"

// Reads the scan of Root as the driver should make it: fills ExpectMark and
// Reason of every record below Root. Call it just before the driver's scan.
VOID PredictScan(HostDevice *Root);
// The record the scan below Root visits Visit-th in its marking pass (1-based:
// after the records below it, children in the host's order), or NULL.
HostDevice *ScanVisit(const HostDevice *Root, UINTN Visit);
// A new driver instance remembers nothing yet.
VOID ForgetScanModel();

// The display device the scans remember (NULL: none yet), and how many of its
// associated records are kept as copies.
const HostDevice *RememberedDisplay();
UINTN KeptAssociates();
// 1-based place of Device among the remembered display device's associated
// records, or 0.
UINTN AssociateNumber(const HostDevice *Device);
