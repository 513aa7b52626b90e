// The host PCI bus driver's records as the harness builds and watches them:
// one HostDevice per record, with the regions of host memory the driver may
// reach from it and what the driver answered at each step.
#pragma once

#include "host_layout.h"
#include "protocol/device_path.h"
#include "vm/app/base/list.h"
#include "vm/app/interfaces/board_interfaces.h"

// A field of a host record that the driver may write.
struct Field {
  UINTN Offset;
  UINTN Width;
  const CHAR8 *Name;
};

// A block of host memory the driver can reach, with its copy from before a
// call. A byte that changes outside the listed fields breaks the interface.
struct Region {
  const CHAR8 *Name;
  UINT8 *Base;
  UINT8 *Before;
  UINTN Size;
  const Field *Fields;
  UINTN FieldCount;
};
constexpr UINTN RegionCapacity = 6;  // a record and the host records it points to

// One thing the driver did during a call of the host: a call it made to the
// platform or the firmware, or a change to a field of the host's records.
struct ReportItem {
  BOOLEAN Change;
  CHAR8 *Text;
};

// What the driver answered one call, and what it did meanwhile. Function is
// NULL for what a call made for another record did here (the step-9 scan).
struct ReportEntry {
  INT32 Step;
  const CHAR8 *Function;
  EFI_STATUS Status;
  List<ReportItem> Items;
};

// A root bridge's answers from one of the two bus-range functions.
struct BusRangeAnswer {
  BOOLEAN Called;
  UINT8 TagGiven;       // RootBridgeTag before step 13
  EFI_STATUS Presence;  // step 13
  UINT8 Absent;         // RootBridgeAbsent after step 13 (0xFF: not written)
  EFI_STATUS Range;     // step 14
  BOOLEAN Written;      // step 14 wrote the descriptor
  UINT64 Min, Max, Length;
  UINT8 TagAfter;
  UINT32 GroupId;
};
enum BusRangeFunction { FromService, FromRegisters, BusRangeFunctionCount };

struct HostDevice {
  CHAR8 Tag[24];
  BOOLEAN Synthetic;
  const CHAR8 *Note;  // why a synthetic record is there
  UINT8 Bus, Device, Function;
  UINT16 VendorId, DeviceId;
  UINT8 BaseClass, SubClass;
  UINT32 Kind;
  UINT8 SecondaryBus;
  UINT8 *Record;
  HostDevice *Parent;
  HostDevice *Root;  // the root bridge above (a root bridge: itself)
  List<VOID *> Children;
  List<HostDevice *> ChildDevices;
  // Root bridges: the descriptor step 14 fills, the VM's bus range, the answers.
  UINT8 *Descriptor;
  BOOLEAN HasUid;
  UINT32 Uid;
  BOOLEAN VmRange;
  UINT64 VmMin, VmMax;
  UINTN RootIndex;
  BusRangeAnswer Answers[BusRangeFunctionCount];
  BusRangeAnswer Expected[BusRangeFunctionCount];  // by the board's rules, from the stand-ins
  UINT8 Marked;  // a root bridge: the DeviceMarked byte after its scan
  // Step 9: the root whose scan covered the record, and the harness's own
  // reading of the rules.
  HostDevice *ScannedBy;
  BOOLEAN ExpectMark;
  CHAR8 Reason[120];
  BOOLEAN RomAsStored;  // a new option ROM is the stored one with the device's IDs
  // The records as the host built them, before the first call.
  UINT8 *Original;
  UINT8 OriginalExtensionFlag;
  Region Regions[RegionCapacity];
  UINTN RegionCount;
  List<ReportEntry> Entries;
};

// Every record, in the order the host built them.
extern List<HostDevice *> mDevices;

// ---- Building ------------------------------------------------------------------------
// A record with the host's companion records: one ready item, a device
// extension whose flag is 1, platform information with no flags.
HostDevice *NewDevice(const CHAR8 *Tag, BOOLEAN Synthetic);
VOID SetIdentity(HostDevice *Device, UINT8 Bus, UINT8 Dev, UINT8 Fn, UINT16 VendorId,
                 UINT16 DeviceId, UINT8 BaseClass, UINT8 SubClass, UINT32 Kind);
// A root bridge record: its platform description carries Tag, the bus-range
// descriptor waits for step 14, and "present" is unknown (0xFF) until step 13.
HostDevice *NewRootBridge(const CHAR8 *Name, UINT8 Tag, BOOLEAN Synthetic);
VOID AddChild(HostDevice *Parent, HostDevice *Child);
VOID SetDevicePath(HostDevice *Device, const VOID *Path);
// A blank bus-range descriptor as the host hands it to step 14.
VOID ResetDescriptor(HostDevice *Root);
UINT8 *RootInfo(const HostDevice *Root);
UINT8 *PlatformInfo(const HostDevice *Device);
UINT8 *Extension(const HostDevice *Device);

// ---- Reading ---------------------------------------------------------------------------
BOOLEAN IsRoot(const HostDevice *Device);
BOOLEAN IsDisplay(const HostDevice *Device);
UINT32 PciLocationOf(const HostDevice *Device);
const CHAR8 *ClassNameOf(const HostDevice *Device);
const EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(const HostDevice *Device);
// The harness's own short rendering of a device path (PciRoot and Pci nodes
// by name, others by type), for the report and for recognising the slots;
// nodes that do not fit Size end it as "/...".
VOID RenderPath(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR8 *Text, UINTN Size);
// The board slot (1 to 12) whose text the record's device path reads as, or 0.
UINTN BoardSlotOf(const HostDevice *Device);
// "bus 0x01, device 0x00, function 0" of a PciLocation value.
VOID DescribeLocation(UINT64 Location, CHAR8 *Text, UINTN Size);
HostDevice *FindByTag(const CHAR8 *Tag);

// Every record is forgotten (the allocation sweep's next round builds them
// again); the records' own blocks belong to the round's harness scope.
VOID ForgetRecords();
