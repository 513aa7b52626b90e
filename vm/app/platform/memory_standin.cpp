#include "memory_standin.h"

#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "x64/cpu_instructions.h"

namespace {
// ---- The processor's control, debug and descriptor-table registers -----------------
UINT64 ReadCr0() {
  UINT64 Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}
VOID WriteCr0(UINT64 Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value) : "memory"); }
UINT64 ReadCr3() {
  UINT64 Value;
  __asm__ __volatile__("mov %%cr3, %0" : "=r"(Value));
  return Value;
}
VOID WriteCr3(UINT64 Value) { __asm__ __volatile__("mov %0, %%cr3" : : "r"(Value) : "memory"); }
UINT64 ReadCr4() {
  UINT64 Value;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Value));
  return Value;
}
VOID InvalidatePage(UINTN Address) {
  __asm__ __volatile__("invlpg (%0)" : : "r"(Address) : "memory");
}
constexpr UINT32 EferMsr = 0xC0000080;

UINT64 ReadDr6() {
  UINT64 Value;
  __asm__ __volatile__("mov %%dr6, %0" : "=r"(Value));
  return Value;
}
UINT64 ReadDr7() {
  UINT64 Value;
  __asm__ __volatile__("mov %%dr7, %0" : "=r"(Value));
  return Value;
}
VOID WriteDr6(UINT64 Value) { __asm__ __volatile__("mov %0, %%dr6" : : "r"(Value)); }
VOID WriteDr7(UINT64 Value) { __asm__ __volatile__("mov %0, %%dr7" : : "r"(Value)); }
VOID WriteAddressDr(UINTN Slot, UINT64 Value) {
  switch (Slot) {
    case 0:
      __asm__ __volatile__("mov %0, %%dr0" : : "r"(Value));
      break;
    case 1:
      __asm__ __volatile__("mov %0, %%dr1" : : "r"(Value));
      break;
    case 2:
      __asm__ __volatile__("mov %0, %%dr2" : : "r"(Value));
      break;
    default:
      __asm__ __volatile__("mov %0, %%dr3" : : "r"(Value));
      break;
  }
}

struct __attribute__((packed)) DescriptorTableRegister {
  UINT16 Limit;
  UINT64 Base;
};
struct InterruptGate {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Ist;
  UINT8 TypeAttributes;
  UINT16 OffsetMiddle;
  UINT32 OffsetHigh;
  UINT32 Reserved;
};
static_assert(sizeof(InterruptGate) == 16);
static_assert(offsetof(InterruptGate, TypeAttributes) == 5);
static_assert(offsetof(InterruptGate, OffsetHigh) == 8);

InterruptGate *DebugGate() {
  DescriptorTableRegister Idt{};
  __asm__ __volatile__("sidt %0" : "=m"(Idt));
  return reinterpret_cast<InterruptGate *>(Idt.Base) + 1;  // vector 1: #DB
}
UINT16 CodeSelector() {
  UINT16 Value;
  __asm__ __volatile__("mov %%cs, %0" : "=r"(Value));
  return Value;
}

// Writes to paging structures and the IDT, which the firmware may keep
// read-only: supervisor write protection is off for the moment.
template <typename Write>
VOID Unprotected(Write Body) {
  const UINT64 Cr0 = ReadCr0();
  WriteCr0(Cr0 & ~(1ULL << 16));
  Body();
  WriteCr0(Cr0);
}

// ---- Page tables (4-level paging; the firmware maps memory one to one) ---------------
constexpr UINT64 Present = 1, Writable = 2, User = 4, LargePage = 0x80;
constexpr UINT64 NoExecute = 1ULL << 63;
constexpr UINT64 TableAddress = 0x000FFFFFFFFFF000ULL;
constexpr UINT64 FlagBits = 0xFFF0000000000FFFULL;  // flags and the bits above the address
constexpr UINT64 LargePat = 1ULL << 12, SmallPat = 1ULL << 7;

// Every entry changed, with its value before, to undo in reverse order; and
// the pages the harness added.
struct Patch {
  UINT64 *Entry;
  UINT64 Original;
};
List<Patch> mPatches;
List<UINT64> mTablePages;
List<UINTN> mStandInAddresses;
BOOLEAN mDebugGateSaved;
InterruptGate mFirmwareDebugGate;
WatchHandler mHandlers[4];
UINTN mWatched[4];
UINT64 mDr7;

VOID SetEntry(UINT64 *Entry, UINT64 Value) {
  mPatches.Add({Entry, *Entry});
  Unprotected([&] { *Entry = Value; });
}

UINT64 *NewTablePage() {
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (EFI_ERROR(mBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page))) {
    AbortRun("no page for a page table");
  }
  mTablePages.Add(Page);
  ZeroBytes(reinterpret_cast<VOID *>(Page), 4096);
  return reinterpret_cast<UINT64 *>(Page);
}

// Replaces a large-page entry (1 GiB or 2 MiB, ChildSize the size each
// entry of the new table maps) by a table of 512 entries mapping the same
// memory the same way.
VOID Split(UINT64 *Entry, UINT64 ChildSize) {
  const UINT64 Old = *Entry;
  const UINT64 Base = Old & TableAddress & ~(ChildSize * 512 - 1);
  const UINT64 Pat = (Old & LargePat) != 0;
  UINT64 *Table = NewTablePage();
  for (UINT64 Index = 0; Index < 512; ++Index) {
    UINT64 Flags = Old & FlagBits & ~LargePat;
    if (ChildSize == 4096) {
      Flags = (Flags & ~LargePage) | (Pat ? SmallPat : 0);
    } else {
      Flags |= Pat ? LargePat : 0;
    }
    Table[Index] = (Base + Index * ChildSize) | Flags;
  }
  SetEntry(Entry,
           reinterpret_cast<UINT64>(Table) | Present | Writable | (Old & (User | NoExecute)));
}

// The last-level entry of the 4 KiB page at Address, splitting large pages.
UINT64 *PageEntry(UINTN Address) {
  if ((X64ReadMsr(EferMsr) & (1ULL << 10)) == 0 || (ReadCr4() & (1ULL << 12)) != 0) {
    AbortRun("memory stand-ins need 4-level paging in long mode");
  }
  UINT64 *Table = reinterpret_cast<UINT64 *>(ReadCr3() & TableAddress);
  constexpr UINTN Shifts[] = {39, 30, 21};
  for (UINTN Level = 0; Level < 3; ++Level) {
    UINT64 *Entry = &Table[(Address >> Shifts[Level]) & 511];
    if ((*Entry & Present) == 0) {
      AbortRun("address 0x%lx is not mapped", Address);
    }
    if (Level > 0 && (*Entry & LargePage) != 0) {
      Split(Entry, 1ULL << (Shifts[Level] - 9));
    }
    Table = reinterpret_cast<UINT64 *>(*Entry & TableAddress);
  }
  return &Table[(Address >> 12) & 511];
}

VOID FlushTranslations() {
  WriteCr3(ReadCr3());
  for (UINTN Index = 0; Index < mStandInAddresses.Count; ++Index) {
    InvalidatePage(mStandInAddresses.Items[Index]);
  }
}

// ---- The debug exception --------------------------------------------------------------------
extern "C" __attribute__((used)) VOID StandInDebugTrap() {
  const UINT64 Dr6 = ReadDr6();
  const UINT64 Dr7 = ReadDr7();
  WriteDr7(0);  // the handlers' own accesses are not the driver's
  for (UINTN Slot = 0; Slot < 4; ++Slot) {
    if ((Dr6 & (1ULL << Slot)) != 0 && mHandlers[Slot] != nullptr) {
      mHandlers[Slot](mWatched[Slot], static_cast<UINT32>(Dr6 & 0xF));
    }
  }
  WriteDr6(0xFFFF0FF0);
  WriteDr7(Dr7);
}

// #DB: the processor pushed SS, RSP, RFLAGS, CS and RIP on a 16-byte aligned
// stack; the seven volatile registers and the shadow space keep it aligned
// for the call.
extern "C" __attribute__((naked, used)) VOID StandInDebugEntry() {
  __asm__ __volatile__(
      "push %rax\n push %rcx\n push %rdx\n push %r8\n push %r9\n push %r10\n push %r11\n"
      "sub $32, %rsp\n"
      "call StandInDebugTrap\n"
      "add $32, %rsp\n"
      "pop %r11\n pop %r10\n pop %r9\n pop %r8\n pop %rdx\n pop %rcx\n pop %rax\n"
      "iretq\n");
}

VOID TakeDebugException() {
  if (mDebugGateSaved) {
    return;
  }
  InterruptGate *Gate = DebugGate();
  mFirmwareDebugGate = *Gate;
  mDebugGateSaved = TRUE;
  const UINT64 Entry = reinterpret_cast<UINT64>(&StandInDebugEntry);
  InterruptGate Ours{};
  Ours.OffsetLow = static_cast<UINT16>(Entry);
  Ours.Selector = CodeSelector();
  Ours.TypeAttributes = 0x8E;  // present, ring 0, 64-bit interrupt gate
  Ours.OffsetMiddle = static_cast<UINT16>(Entry >> 16);
  Ours.OffsetHigh = static_cast<UINT32>(Entry >> 32);
  Unprotected([&] { *Gate = Ours; });
}
}  // namespace

UINT8 *StandInPage(UINTN Address) {
  if ((Address & 0xFFF) != 0) {
    AbortRun("a stand-in page must be page-aligned (0x%lx)", Address);
  }
  HoldConsole(TRUE);
  UINT64 *Entry = PageEntry(Address);
  UINT64 *Page = NewTablePage();
  SetEntry(Entry,
           reinterpret_cast<UINT64>(Page) | Present | Writable | (*Entry & (User | NoExecute)));
  mStandInAddresses.Add(Address);
  FlushTranslations();
  return reinterpret_cast<UINT8 *>(Page);
}

VOID WatchWord(UINTN Slot, UINTN Address, WatchKind Kind, WatchHandler Handler) {
  if (Slot > 3 || (Address & 3) != 0) {
    AbortRun("a watch needs slot 0 to 3 and an aligned word");
  }
  TakeDebugException();
  mHandlers[Slot] = Handler;
  mWatched[Slot] = Address;
  WriteAddressDr(Slot, Address);
  // Local enable, and the access kind with a length of four bytes.
  mDr7 |= (1ULL << (2 * Slot)) | (static_cast<UINT64>(Kind | 0xC) << (16 + 4 * Slot));
  mDr7 |= 1ULL << 8;  // exact breakpoints
  WriteDr6(0xFFFF0FF0);
  WriteDr7(mDr7);
}

VOID StopWatching() {
  mDr7 = 0;
  WriteDr7(0);
  for (WatchHandler &Handler : mHandlers) {
    Handler = nullptr;
  }
}

VOID RestoreMemoryStandIns() {
  StopWatching();
  while (mPatches.Count > 0) {
    const Patch Undo = mPatches.Items[--mPatches.Count];
    Unprotected([&] { *Undo.Entry = Undo.Original; });
  }
  FlushTranslations();
  mStandInAddresses.Count = 0;
  for (UINTN Index = 0; Index < mTablePages.Count; ++Index) {
    mBs->FreePages(mTablePages.Items[Index], 1);
  }
  mTablePages.Count = 0;
  if (mDebugGateSaved) {
    Unprotected([&] { *DebugGate() = mFirmwareDebugGate; });
    mDebugGateSaved = FALSE;
  }
  HoldConsole(FALSE);
}
