// The host PCI bus driver's records as the host lays them out: the offsets
// the host tests use (testkit/host_layout.h), and the sizes this harness
// gives the records it builds.
#pragma once

#include "efi_types.h"
#include "testkit/host_layout.h"

namespace host {
using namespace ::host_layout;

constexpr UINTN PciIoSize = 0xA0;  // the embedded PCI I/O protocol
// Record kinds; the step-9 walk goes below both bridge kinds.
constexpr UINT32 KindDevice = 0, KindRootBridge = 1, KindBridge = 2, KindBridgeAlt = 3;

// Sizes of the records reached from a device record, as this harness
// allocates them.
constexpr UINTN RootInfoSize = 0x10, ExtensionSize = 0x90, PlatformSize = 0x40, ItemSize = 0x18;

// ACPI QWORD address-space descriptor for a bus range, then an end tag.
constexpr UINTN DescriptorSize = 0x30;
}  // namespace host
