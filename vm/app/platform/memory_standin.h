// Stand-ins for memory-mapped registers the VM does not have. A page of the
// harness's own memory is mapped, through the processor's page tables, at the
// register's address, and the processor's debug registers watch up to four
// aligned words of it: after each access the driver makes there, the watch's
// handler runs (the #DB trap comes after the access), sees the page as the
// access left it and may change it before the driver reads on. Everything is
// put back by RestoreMemoryStandIns. From the first stand-in page until then
// the console is held (HoldConsole): the firmware's console output never runs
// while a page of the harness lies over the register's address.
#pragma once

#include "efi_types.h"

// Maps the 4 KiB page at Address (page-aligned) to a zeroed page of the
// harness and returns that page. The run ends when the paging set-up is not
// the 4-level one this knows.
UINT8 *StandInPage(UINTN Address);

// An access the processor reported at the watched Word, with the page as the
// access left it, so that the handler may answer. Triggered holds a bit for
// each watch that this one access met (bit n: watch n).
typedef VOID (*WatchHandler)(UINTN Word, UINT32 Triggered);

enum WatchKind { WatchWrites = 1, WatchReadsAndWrites = 3 };
// Watches the 4-byte aligned word at Address (in a stand-in page) with the
// debug register Slot (0 to 3); Handler runs after each access.
VOID WatchWord(UINTN Slot, UINTN Address, WatchKind Kind, WatchHandler Handler);
VOID StopWatching();

// Unmaps every stand-in page, restores the firmware's page tables and its
// debug-exception handler.
VOID RestoreMemoryStandIns();
