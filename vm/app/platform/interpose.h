// The harness stands between the driver and the firmware's boot services: it
// wraps LocateProtocol, HandleProtocol, AllocatePool, FreePool and
// LocateHandleBuffer in the boot-services table (its CRC updated), so that it
// decides which platform protocols the driver finds, can watch the driver's
// use of some of the firmware's own protocols, and sees every pool block the
// driver takes and gives back. Calls are told apart by their return address: only calls made
// from inside the driver image are answered by the harness.
#pragma once

#include "protocol/loaded_image.h"
#include "vm/app/base/list.h"

VOID InterposeBootServices();
VOID RestoreBootServices();

// The loaded driver image whose calls the harness answers.
VOID WatchDriverImage(UINTN ImageBase, UINTN ImageSize);
BOOLEAN InDriverImage(const VOID *Address);
// "driver image: code in ..." for the image the driver runs from, and its
// address range for the interposed boot services.
VOID WatchLoadedDriver(const EFI_LOADED_IMAGE_PROTOCOL *Loaded);
// The firmware file an image was loaded from: the last node of its file
// path, a firmware-file node; FALSE for a path that ends otherwise.
BOOLEAN FirmwareFileOf(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_GUID *Name);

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
// Everything the harness knows of the driver's pool: the driver image's
// place, the blocks it holds (in allocation order), a ring of the most
// recently freed, the counts, the blocks it was given to free, and the event
// count. A driver dispatched from flash at boot was watched by the board
// platform companion (vm/companion/), whose record the application adopts.
struct DriverPoolRecord {
  static constexpr UINTN FreedCapacity = 64;
  struct Given {
    const VOID *Address;
    const CHAR8 *Label;
    BOOLEAN Freed;
  };
  UINTN DriverBase;
  UINTN DriverEnd;
  UINTN Serial;
  List<DriverBlock> Held;
  DriverBlock Freed[FreedCapacity];
  UINTN FreedNext;
  UINTN Allocations;
  UINTN Frees;
  List<Given> Given;
};
const DriverPoolRecord *DriverPool();
// Goes on from another image's record: the same driver, blocks and counts.
VOID AdoptDriverPool(const DriverPoolRecord &Record);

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

// ---- One failing allocation, and where each allocation was made ---------------------------
// Where the driver asked for a pool block: the harness's context at the time
// ("start-up", "root0 step 9", ...), and within a step-9 scan the visit (the
// scan notification's count in that call) and the slot text being converted
// (each conversion starts when the visit holds no block of its own).
struct AllocationSite {
  CHAR8 Context[40];
  EFI_MEMORY_TYPE Type;
  UINTN Size;
  UINTN Visit;  // 0 outside a scan
  UINTN Text;
};
// The Number-th allocation the driver asks for from now on fails with
// EFI_OUT_OF_RESOURCES (0: none does).
VOID FailDriverAllocation(UINTN Number);
// The site of the allocation that was failed, or NULL.
const AllocationSite *FailedAllocation();
// Every allocation the driver asks for from now on is logged in Sites (up to
// Capacity; NULL stops the log); returns the number logged so far.
VOID LogAllocationSites(AllocationSite *Sites, UINTN Capacity);
UINTN LoggedAllocationSites();
// The scan notification: a new visit of the step-9 scan begins.
VOID StartScanVisit();
// A new driver instance: the held, freed and given blocks and the counts start again.
VOID ForgetDriverBlocks();
