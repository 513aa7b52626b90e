// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL as UEFI firmware lays it out: the
// harness reads each root bridge's resources (its bus range among them) and
// configuration words through it.
#pragma once

#include "efi_types.h"
#include "protocol/pci_io.h"

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// Address: bus in bits 31:24, device 23:16, function 15:8, register 7:0.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT32 Width, UINT64 Address, UINTN Count, VOID *Buffer);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  VOID *GetAttributes;
  VOID *SetAttributes;
  // The root bridge's current resources as ACPI descriptors, ended by an end tag.
  EFI_STATUS(EFIAPI *Configuration)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources);
  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 0x38);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 0x88);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 0x90);

constexpr UINT32 EfiPciRootBridgeIoWidthUint32 = 2;

constexpr UINT64 RootBridgePciAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  return (static_cast<UINT64>(Bus) << 24) | (static_cast<UINT64>(Device) << 16) |
         (static_cast<UINT64>(Function) << 8) | Register;
}
