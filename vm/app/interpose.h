// The harness stands between the driver and the firmware's boot services: it
// wraps LocateProtocol, HandleProtocol, AllocatePool, FreePool and
// LocateHandleBuffer in the boot-services table (its CRC updated), so that it
// decides which platform protocols the driver finds, can watch the driver's
// use of some of the firmware's own protocols, and sees every pool block the
// driver takes and gives back. Calls are told apart by their return address: only calls made
// from inside the driver image are answered by the harness.
#pragma once

#include "harness.h"

VOID InterposeBootServices();
VOID RestoreBootServices();

// The loaded driver image whose calls the harness answers.
VOID WatchDriverImage(UINTN ImageBase, UINTN ImageSize);
BOOLEAN InDriverImage(const VOID *Address);

// What LocateProtocol gives the driver for Guid from now on: Interface, or
// EFI_NOT_FOUND when Interface is NULL. The firmware's own answer is hidden.
VOID DecideForDriver(const EFI_GUID *Guid, VOID *Interface);
// From now on the driver finds what the firmware has for Guid.
VOID PassToFirmware(const EFI_GUID *Guid);

// From now on HandleProtocol gives the driver Make(Handle, Interface) in place
// of the instance of Guid the firmware found on Handle: a view of the harness
// that passes the driver's calls on to that instance.
typedef VOID *(*ProxyMaker)(EFI_HANDLE Handle, VOID *Interface);
VOID ProxyForDriver(const EFI_GUID *Guid, ProxyMaker Make);

// A running count of events (pool calls, stand-in calls), to order them.
UINTN NextSerial();

// ---- The driver's pool blocks --------------------------------------------------------
struct DriverBlock {
  UINT8 *Address;
  UINTN Size;
  EFI_MEMORY_TYPE Type;
  UINTN AllocatedAt;  // serial
  UINTN FreedAt;      // serial; 0 while the driver holds it
  BOOLEAN Host;       // handed to the host (an option-ROM image)
};
// The block at Address (held, or among the recently freed), or NULL.
const DriverBlock *FindDriverBlock(const VOID *Address);
// The blocks the driver still holds, in allocation order.
UINTN HeldBlockCount();
const DriverBlock *HeldBlock(UINTN Index);
// A held block the host now owns (it stays out of the driver's tally).
VOID HandBlockToHost(const VOID *Address);
UINTN DriverAllocations();
UINTN DriverFrees();

// ---- Blocks given to the driver that it must free -----------------------------------------
// Label names the giver in the report ("section data", "handle buffer").
VOID GiveToDriver(const VOID *Address, const CHAR8 *Label);
// Counts of given blocks, and of those the driver has freed.
UINTN GivenCount();
UINTN GivenFreed();
// The label of every given block the driver has not freed ("" when all are).
VOID ListUnfreedGiven(CHAR8 *Buffer, UINTN Size);
