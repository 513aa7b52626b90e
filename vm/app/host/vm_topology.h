// The host's records of the VM's real PCI hierarchy: one root-bridge record
// for every PCI root bridge the firmware reports (with the bus range it
// decodes, from its ACPI resource descriptors), one record per PCI function
// (IDs, class codes and location through the firmware's PCI I/O protocol,
// device paths from its device-path protocol) below the bridge whose
// secondary bus it is on; and, when the scenario asks, synthetic records for
// what QEMU cannot make.
#pragma once

#include "host_records.h"
#include "vm/app/base/list.h"

struct SyntheticSet {
  HostDevice *Nic;          // the on-board controller 10EC:8125, items ready
  HostDevice *NicNotReady;  // the same with an item not ready
  HostDevice *DropRom;      // 14A4:21F1 with an option ROM
  HostDevice *Quirk;        // 8086:24FB
  HostDevice *UnknownRoot;  // a root bridge neither the bus map nor the registers know
};

// The VM's root bridges, in order of segment and first bus.
extern List<HostDevice *> mRoots;

VOID AddVmTopology();
// The root bridges are forgotten with the records (ForgetRecords).
VOID ForgetVmTopology();
SyntheticSet AddSyntheticDevices();
// The scenario's answers of the board's platform tables: PlatformFlags
// ("platform-flags TAG VALUE", default bit 0 on display controllers of bus 0)
// and the embedded-device attribute ("embedded TAG...").
VOID ApplyPlatformTables();
// The configuration word at register Offset of Bus:Device.Function, through
// the root bridge that decodes Bus (0xFFFFFFFF when none does).
UINT32 VmConfigWord(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset);
