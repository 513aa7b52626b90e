#include "interpose.h"

#include "protocol/device_path.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/dxe_services.h"

namespace {
EFI_BOOT_SERVICES mOriginal;  // the firmware's members, for the calls passed on
BOOLEAN mInstalled;
// What the driver's pool calls did, the driver image's place and the event
// count: all a later image needs to go on where this one stopped.
DriverPoolRecord mPool;

// Views of a protocol that the driver gets in place of the firmware's instance.
struct ProxyRule {
  const EFI_GUID *Guid;
  ProxyMaker Make;
};
constexpr UINTN ProxyCapacity = 4;
ProxyRule mProxies[ProxyCapacity];
UINTN mProxyCount;

constexpr UINTN DecisionCapacity = 16;
struct Decision {
  EFI_GUID Guid;
  VOID *Interface;
};
Decision mDecisions[DecisionCapacity];
UINTN mDecisionCount;

// The allocation to fail, and the sites.
UINTN mAttempts;
UINTN mFailAt;
BOOLEAN mFailed;
AllocationSite mFailedSite;
AllocationSite *mSites;
UINTN mSiteCapacity;
UINTN mSiteCount;
// The step-9 visit under way: its context, its number in the call, the serial
// at its start, the blocks it holds, the slot text being converted.
CHAR8 mVisitContext[40];
UINTN mVisit;
UINTN mVisitSerial;
UINTN mVisitHeld;
UINTN mVisitText;

// The context is copied only when the site is kept: the sweep's runs make
// thousands of allocations each.
AllocationSite SiteOfNextAllocation(EFI_MEMORY_TYPE Type, UINTN Size, BOOLEAN Kept) {
  AllocationSite Site;
  Site.Context[0] = 0;
  if (Kept) {
    Format(Site.Context, sizeof(Site.Context), "%a", Context());
  }
  Site.Visit = 0;
  Site.Text = 0;
  Site.Type = Type;
  Site.Size = Size;
  if (mVisit != 0 && TextEquals(mVisitContext, Context())) {
    if (mVisitHeld == 0) {
      ++mVisitText;
    }
    Site.Visit = mVisit;
    Site.Text = mVisitText;
  }
  return Site;
}

VOID UpdateCrc() {
  mBs->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  mOriginal.CalculateCrc32(mBs, mBs->Hdr.HeaderSize, &Crc);
  mBs->Hdr.CRC32 = Crc;
}

Decision *FindDecision(const EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < mDecisionCount; ++Index) {
    if (GuidEquals(mDecisions[Index].Guid, *Guid)) {
      return &mDecisions[Index];
    }
  }
  return nullptr;
}

VOID RecordAllocation(VOID *Address, UINTN Size, EFI_MEMORY_TYPE Type) {
  ++mPool.Allocations;
  mPool.Held.Add({static_cast<UINT8 *>(Address), Size, Type, NextSerial(), 0, FALSE});
  mVisitHeld += mVisit != 0 ? 1 : 0;
}

VOID RecordFree(VOID *Address) {
  // The newest blocks go first, mostly: search from the end.
  for (UINTN Index = mPool.Held.Count; Index-- > 0;) {
    if (mPool.Held[Index].Address == Address) {
      ++mPool.Frees;
      DriverBlock Block = mPool.Held[Index];
      if (mVisit != 0 && Block.AllocatedAt > mVisitSerial && mVisitHeld != 0) {
        --mVisitHeld;
      }
      Block.FreedAt = NextSerial();
      mPool.Freed[mPool.FreedNext] = Block;
      mPool.FreedNext = (mPool.FreedNext + 1) % DriverPoolRecord::FreedCapacity;
      for (UINTN Move = Index; Move + 1 < mPool.Held.Count; ++Move) {
        mPool.Held[Move] = mPool.Held[Move + 1];
      }
      --mPool.Held.Count;
      return;
    }
  }
  for (UINTN Index = 0; Index < mPool.Given.Count; ++Index) {
    if (mPool.Given[Index].Address == Address && !mPool.Given[Index].Freed) {
      mPool.Given[Index].Freed = TRUE;
      return;
    }
  }
}

EFI_STATUS EFIAPI WrapLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                     VOID **Interface) {
  if (InDriverImage(__builtin_return_address(0)) && Protocol != nullptr && Interface != nullptr) {
    if (const Decision *Found = FindDecision(Protocol)) {
      *Interface = Found->Interface;
      return Found->Interface != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  return mOriginal.LocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI WrapHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     VOID **Interface) {
  const BOOLEAN FromDriver = InDriverImage(__builtin_return_address(0));
  const EFI_STATUS Status = mOriginal.HandleProtocol(Handle, Protocol, Interface);
  if (FromDriver && !EFI_ERROR(Status) && Protocol != nullptr && Interface != nullptr &&
      *Interface != nullptr) {
    for (UINTN Index = 0; Index < mProxyCount; ++Index) {
      if (GuidEquals(*mProxies[Index].Guid, *Protocol)) {
        *Interface = mProxies[Index].Make(Handle, *Interface);
      }
    }
  }
  return Status;
}

EFI_STATUS EFIAPI WrapAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  const BOOLEAN FromDriver = InDriverImage(__builtin_return_address(0));
  if (FromDriver) {
    const BOOLEAN Logged = mSites != nullptr && mSiteCount < mSiteCapacity;
    const BOOLEAN Failing = ++mAttempts == mFailAt;
    const AllocationSite Site = SiteOfNextAllocation(PoolType, Size, Logged || Failing);
    if (Logged) {
      mSites[mSiteCount++] = Site;
    }
    if (Failing) {
      mFailed = TRUE;
      mFailedSite = Site;
      return EFI_OUT_OF_RESOURCES;
    }
  }
  const EFI_STATUS Status = mOriginal.AllocatePool(PoolType, Size, Buffer);
  if (FromDriver && !EFI_ERROR(Status) && Buffer != nullptr) {
    RecordAllocation(*Buffer, Size, PoolType);
  }
  return Status;
}

// Matched by address, not by caller: the driver may reach FreePool through a
// tail call from a routine the firmware called.
EFI_STATUS EFIAPI WrapFreePool(VOID *Buffer) {
  const EFI_STATUS Status = mOriginal.FreePool(Buffer);
  if (!EFI_ERROR(Status)) {
    RecordFree(Buffer);
  }
  return Status;
}

// A handle buffer the firmware allocates for the driver is the driver's to free.
EFI_STATUS EFIAPI WrapLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                         const EFI_GUID *Protocol, VOID *SearchKey,
                                         UINTN *NoHandles, EFI_HANDLE **Buffer) {
  const BOOLEAN FromDriver = InDriverImage(__builtin_return_address(0));
  const EFI_STATUS Status =
      mOriginal.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  if (FromDriver && !EFI_ERROR(Status) && Buffer != nullptr && *Buffer != nullptr) {
    GiveToDriver(*Buffer, "handle buffer");
  }
  return Status;
}
}  // namespace

VOID InterposeBootServices() {
  if (mInstalled) {
    return;
  }
  mOriginal = *mBs;
  mBs->LocateProtocol = WrapLocateProtocol;
  mBs->HandleProtocol = WrapHandleProtocol;
  mBs->AllocatePool = WrapAllocatePool;
  mBs->FreePool = WrapFreePool;
  mBs->LocateHandleBuffer = WrapLocateHandleBuffer;
  UpdateCrc();
  mInstalled = TRUE;
}

VOID RestoreBootServices() {
  if (!mInstalled) {
    return;
  }
  mBs->LocateProtocol = mOriginal.LocateProtocol;
  mBs->HandleProtocol = mOriginal.HandleProtocol;
  mBs->AllocatePool = mOriginal.AllocatePool;
  mBs->FreePool = mOriginal.FreePool;
  mBs->LocateHandleBuffer = mOriginal.LocateHandleBuffer;
  UpdateCrc();
  mInstalled = FALSE;
}

VOID WatchDriverImage(UINTN ImageBase, UINTN ImageSize) {
  mPool.DriverBase = ImageBase;
  mPool.DriverEnd = ImageBase + ImageSize;
}

BOOLEAN InDriverImage(const VOID *Address) {
  const UINTN At = reinterpret_cast<UINTN>(Address);
  return At >= mPool.DriverBase && At < mPool.DriverEnd;
}

VOID DecideForDriver(const EFI_GUID *Guid, VOID *Interface) {
  if (Decision *Found = FindDecision(Guid)) {
    Found->Interface = Interface;
    return;
  }
  if (mDecisionCount == DecisionCapacity) {
    AbortRun("too many protocol decisions");
  }
  mDecisions[mDecisionCount++] = {*Guid, Interface};
}

VOID ProxyForDriver(const EFI_GUID *Guid, ProxyMaker Make) {
  if (mProxyCount == ProxyCapacity) {
    AbortRun("too many protocol proxies");
  }
  mProxies[mProxyCount++] = {Guid, Make};
}

VOID PassToFirmware(const EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < mDecisionCount; ++Index) {
    if (GuidEquals(mDecisions[Index].Guid, *Guid)) {
      mDecisions[Index] = mDecisions[--mDecisionCount];
      return;
    }
  }
}

UINTN NextSerial() { return ++mPool.Serial; }

const DriverPoolRecord *DriverPool() { return &mPool; }

VOID AdoptDriverPool(const DriverPoolRecord &Record) { mPool = Record; }

const DriverBlock *FindDriverBlock(const VOID *Address) {
  for (UINTN Index = 0; Index < mPool.Held.Count; ++Index) {
    if (mPool.Held[Index].Address == Address) {
      return &mPool.Held[Index];
    }
  }
  // The most recent free of that address wins.
  const DriverBlock *Found = nullptr;
  for (const DriverBlock &Block : mPool.Freed) {
    if (Block.Address == Address && Block.FreedAt != 0 &&
        (Found == nullptr || Block.FreedAt > Found->FreedAt)) {
      Found = &Block;
    }
  }
  return Found;
}

UINTN HeldBlockCount() { return mPool.Held.Count; }
const DriverBlock *HeldBlock(UINTN Index) {
  return Index < mPool.Held.Count ? &mPool.Held[Index] : nullptr;
}

VOID HandBlockToHost(const VOID *Address) {
  for (UINTN Index = 0; Index < mPool.Held.Count; ++Index) {
    if (mPool.Held[Index].Address == Address) {
      mPool.Held[Index].Host = TRUE;
    }
  }
}

UINTN DriverAllocations() { return mPool.Allocations; }
UINTN DriverFrees() { return mPool.Frees; }

VOID GiveToDriver(const VOID *Address, const CHAR8 *Label) {
  mPool.Given.Add({Address, Label, FALSE});
}

UINTN GivenCount() { return mPool.Given.Count; }

UINTN GivenFreed() {
  UINTN Freed = 0;
  for (UINTN Index = 0; Index < mPool.Given.Count; ++Index) {
    Freed += mPool.Given[Index].Freed ? 1 : 0;
  }
  return Freed;
}

VOID ListUnfreedGiven(CHAR8 *Buffer, UINTN Size) {
  Buffer[0] = 0;
  for (UINTN Index = 0; Index < mPool.Given.Count; ++Index) {
    if (!mPool.Given[Index].Freed) {
      Append(Buffer, Size, "%a%a", Buffer[0] != 0 ? ", " : "", mPool.Given[Index].Label);
    }
  }
}

VOID FailDriverAllocation(UINTN Number) {
  mFailAt = Number == 0 ? 0 : mAttempts + Number;
  mFailed = FALSE;
}

const AllocationSite *FailedAllocation() { return mFailed ? &mFailedSite : nullptr; }

VOID LogAllocationSites(AllocationSite *Sites, UINTN Capacity) {
  mSites = Sites;
  mSiteCapacity = Capacity;
  mSiteCount = 0;
}

UINTN LoggedAllocationSites() { return mSiteCount; }

VOID StartScanVisit() {
  if (!TextEquals(mVisitContext, Context())) {
    Format(mVisitContext, sizeof(mVisitContext), "%a", Context());
    mVisit = 0;
  }
  ++mVisit;
  mVisitSerial = NextSerial();
  mVisitHeld = 0;
  mVisitText = 0;
}

VOID ForgetDriverBlocks() {
  mPool.Held.Count = 0;
  ZeroBytes(mPool.Freed, sizeof(mPool.Freed));
  mPool.FreedNext = 0;
  mPool.Allocations = 0;
  mPool.Frees = 0;
  mPool.Given.Count = 0;
  mAttempts = 0;
  mFailAt = 0;
  mFailed = FALSE;
  mVisitContext[0] = 0;
  mVisit = 0;
}

BOOLEAN FirmwareFileOf(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_GUID *Name) {
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
  const UINT8 *Last = nullptr;
  for (UINTN Count = 0; Node != nullptr && Count < 32 && Node[0] != END_DEVICE_PATH_TYPE; ++Count) {
    const UINT16 Length = ReadAt<UINT16>(Node, 2);
    if (Length < 4) {
      return FALSE;
    }
    Last = Node;
    Node += Length;
  }
  if (Last == nullptr || Last[0] != MEDIA_DEVICE_PATH || Last[1] != MEDIA_PIWG_FW_FILE_DP ||
      ReadAt<UINT16>(Last, 2) != 4 + sizeof(EFI_GUID)) {
    return FALSE;
  }
  CopyBytes(Name, Last + 4, sizeof(EFI_GUID));
  return TRUE;
}

VOID WatchLoadedDriver(const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  Say("driver image: code in %a", Loaded->ImageCodeType == EfiBootServicesCode
                                      ? "EfiBootServicesCode"
                                      : "memory of another type");
  WatchDriverImage(reinterpret_cast<UINTN>(Loaded->ImageBase), Loaded->ImageSize);
}
