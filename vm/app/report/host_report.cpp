// The host's part of the report, its terms: the values of the host's records
// decoded where the summary and the details print them, and the board's rules
// the two state.
#include "host_report.h"

#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"

namespace {
// PCD 1610: the chosen display device's location, bit 0 its PlatformFlags bit 0.
VOID AddDisplayLocation(TextBuilder &Text, UINT64 Value) {
  if (Value == 0) {
    Text.Add("0 (no display device chosen)");
    return;
  }
  CHAR8 Where[16];
  DescribeLocation(Value, Where, sizeof(Where));
  Text.Add("0x%08lx (%a; bit 0, its PlatformFlags bit 0, %a)", Value, Where,
           (Value & 1) != 0 ? "set" : "clear");
}

struct AttributeName {
  UINT64 Bit;
  const CHAR8 *Name;
};
constexpr AttributeName AttributeNames[] = {
    {0x0001, "ISA_MOTHERBOARD_IO"},
    {0x0002, "ISA_IO"},
    {0x0004, "VGA_PALETTE_IO"},
    {0x0008, "VGA_MEMORY"},
    {0x0010, "VGA_IO"},
    {0x0020, "IDE_PRIMARY_IO"},
    {0x0040, "IDE_SECONDARY_IO"},
    {0x0080, "MEMORY_WRITE_COMBINE"},
    {0x0100, "IO"},
    {0x0200, "MEMORY"},
    {0x0400, "BUS_MASTER"},
    {0x0800, "MEMORY_CACHED"},
    {0x1000, "MEMORY_DISABLE"},
    {0x2000, "EMBEDDED_DEVICE"},
    {0x4000, "EMBEDDED_ROM"},
    {0x8000, "DUAL_ADDRESS_CYCLE"},
};

VOID AddAttributeChange(TextBuilder &Text, UINT64 Old, UINT64 New) {
  for (const AttributeName &Entry : AttributeNames) {
    if ((Old & Entry.Bit) != (New & Entry.Bit)) {
      Text.Add(" (%a %a)", Entry.Name, (New & Entry.Bit) != 0 ? "set" : "cleared");
    }
  }
}
}  // namespace

VOID AddDecodedItem(TextBuilder &Text, const CHAR8 *Item) {
  Text.Add("%a", Item);
  UINT64 Value = 0;
  if (StartsWith(Item, "pcd Set32(1610, ")) {
    LeadingNumber(Item + 16, &Value);
    Text.Add(" = ");
    AddDisplayLocation(Text, Value);
  } else if (StartsWith(Item, "pcd Get32(1610) = ")) {
    LeadingNumber(Item + 18, &Value);
    Text.Add(": ");
    AddDisplayLocation(Text, Value);
  } else if (StartsWith(Item, "Attributes0 ") || StartsWith(Item, "Attributes1 ")) {
    const CHAR8 *After = LeadingNumber(Item + 12, &Value);
    if (After != nullptr && StartsWith(After, " -> ")) {
      UINT64 New = 0;
      LeadingNumber(After + 4, &New);
      AddAttributeChange(Text, Value, New);
    }
  } else if (StartsWith(Item, "RootBridgeAbsent 0xff -> ")) {
    LeadingNumber(Item + 25, &Value);
    Text.Add(Value == 0 ? " (present)" : " (absent)");
  } else if (StartsWith(Item, "SlotMark 0x0 -> 0x1")) {
    Text.Add(" (marked)");
  } else if (StartsWith(Item, "ExtensionFlag 0x1 -> 0x0")) {
    Text.Add(" (the host's flag in the device extension)");
  } else if (StartsWith(Item, "RootBridgeTag ")) {
    Text.Add(" (step 14 leaves the first bus there)");
  } else if (StartsWith(Item, "DisplaySelect SelectBus(")) {
    Text.Add(" (the platform told the chosen device's bus)");
  }
}

const CHAR8 *PlatformFlagsText(const HostDevice *Device) {
  return (PlatformInfo(Device)[host::kPlatformFlags] & 1) != 0
             ? "PlatformFlags bit 0 set (the board's on-board display: not preferred)"
             : "PlatformFlags bit 0 clear (preferred)";
}

BOOLEAN DropMasksAdmit(const HostDevice *Device) {
  return MaskAdmits(RomlessVendorId, Device->VendorId) &&
         MaskAdmits(RomlessDeviceId, Device->DeviceId);
}

BOOLEAN IsRomless(const HostDevice *Device) {
  return Device->VendorId == RomlessVendorId && Device->DeviceId == RomlessDeviceId;
}

BOOLEAN SameAsVm(const HostDevice *Root, const BusRangeAnswer &Answer) {
  return Answer.Range == EFI_SUCCESS && Root->VmRange && Answer.Min == Root->VmMin &&
         Answer.Max == Root->VmMax;
}
