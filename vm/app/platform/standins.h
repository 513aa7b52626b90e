// vm/app/platform/: the platform as the driver finds it in the VM, stood in
// for by the harness: the boot-services wrappers that decide what the driver
// finds and watch its pool (interpose.h), the two PCD protocols
// (pcd_standin.h), the debug output and SMM communication
// (platform_standins.cpp, which the board platform companion links too), the
// board's protocols, ready-to-lock and the option-ROM volume (standins.cpp),
// and the registers QEMU lacks: pages of the harness under the processor's
// debug registers (memory_standin.h) for the bus-range triple and the
// chipset register (chipset_standins.h).
//
// The platform pieces the harness provides to the driver in the VM.
#pragma once

#include "protocol/smm_communication.h"

// A new handle with Interface installed under Guid; the run ends if that fails.
EFI_HANDLE NewHandleWith(const EFI_GUID *Guid, VOID *Interface);

// The debug-print protocol: each message becomes a line "driver 0x<level>: ...".
VOID InstallDebugOutput();
// Its print function, for a protocol of another image that hands its calls on.
EFI_STATUS EFIAPI DebugPrintStandIn(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);

// ---- SMM communication and ready-to-lock ---------------------------------------------------
// What reached the SMM handler during Communicate, read while the call ran.
struct HandOverSeen {
  UINTN Calls;
  UINTN Serial;         // of the first call
  BOOLEAN BufferIsPcd;  // CommBuffer was the buffer PCD 0x27001 names
  UINTN SizeGiven;      // *CommSize on entry
  UINT8 Message[40];
  BOOLEAN RecordRead;  // the record named by the message was the driver's
  UINT8 Record[24];
  BOOLEAN TableRead;  // the record's table was the driver's block
  UINT8 TableHeader[48];
  UINT16 Terminator;   // at NextFreeOffset
  UINT32 EndMarker;    // at TableSize
  BOOLEAN ToFirmware;  // handed on to the firmware's own SMM communication
  EFI_STATUS Answer;   // what Communicate answered the first call
  UINTN SizeAfter;     // *CommSize when it returned
};
// Offers the SMM-communication stand-in to the driver, with the
// communication buffer (its first 40 bytes are the message's room, the rest a
// guard) that PCD 0x27001 will name.
VOID InstallSmmCommunication(UINT8 *CommBuffer);
const HandOverSeen &HandOver();
// For a firmware that has SMM communication of its own: the driver reaches it
// through a view that notes the message as the stand-in does, then hands the
// call on and notes the answer.
VOID OfferFirmwareSmmCommunication(EFI_SMM_COMMUNICATION_PROTOCOL *Firmware, UINT8 *CommBuffer);
// Goes on from what another image's stand-in saw (the companion's, at boot).
VOID AdoptHandOver(const HandOverSeen &Seen);

// Ready-to-lock stays hidden from the driver until the harness installs it.
VOID HideReadyToLock();
VOID InstallReadyToLock();
// Uninstalls it again and hides it (the allocation sweep starts driver after driver).
VOID RemoveReadyToLock();
// What the SMM stand-in saw is forgotten.
VOID ForgetHandOver();

// ---- The board's platform protocols ------------------------------------------------------------
VOID InstallBoardProtocols();
// The bus map's entries, in order (bus in bits 27:20, group in 31:28).
VOID AddBusMapEntry(UINT64 Value);
UINT64 BusMapEntry(UINTN Index);
UINTN BusMapEntries();
// Calls of the scan notification since the last ask.
UINTN TakeScanNotifyCount();
// The bus map empty again, no calls counted (a new board run in the same boot).
VOID ForgetBoardProtocolCalls();

// ---- The option-ROM volume
// ------------------------------------------------------------------------ A firmware volume
// installed after the VM's own ones, carrying the option-ROM file: a first freeform section under
// another sub-type GUID, then the ROM. From then on the driver reaches the VM's own volumes through
// views that report each ReadSection it makes there.
VOID InstallOptionRomVolume();
// The ROM image as stored in the volume (without its sub-type GUID).
const UINT8 *StoredOptionRom();
UINTN StoredOptionRomSize();
// ReadSection calls the driver made, on any volume.
UINTN VolumeReads();
