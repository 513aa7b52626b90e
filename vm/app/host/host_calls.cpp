#include "host_calls.h"

#include "testkit/uefi_print.h"
#include "vm/app/base/console.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/platform/interpose.h"
#include "vm/app/platform/standins.h"

namespace {
VOID *mProtocol;
HostInitFunction mFunctions[BoardInitFunctions];
UINT8 *mBlock;
UINT8 mBlockBefore[host::kBlockSize];
List<OddResult> mOdd;
UINTN mCalls;
UINTN mUnsupported;

VOID Count(EFI_STATUS Status) {
  ++mCalls;
  mUnsupported += Status == EFI_UNSUPPORTED ? 1 : 0;
}

// The sink of the stand-ins' lines during a call.
VOID CollectCall(VOID *Entry, const CHAR8 *Text) {
  AddItem(static_cast<ReportEntry *>(Entry), FALSE, "%a", Text);
}

// A new option-ROM image in a record: it must be a driver block of RomSize
// bytes that the host now owns, holding the stored ROM with the device's IDs.
VOID CheckNewRom(HostDevice *Device, CHAR8 *Note, UINTN NoteSize) {
  const UINT8 *Image = ReadAt<UINT8 *>(Device->Record, host::kRomImage);
  const UINT64 Size = ReadAt<UINT64>(Device->Record, host::kRomSize);
  const DriverBlock *Block = FindDriverBlock(Image);
  if (Block == nullptr || Block->FreedAt != 0) {
    Fail("%a: RomImage is not a block the driver holds", Device->Tag);
    return;
  }
  HandBlockToHost(Image);
  if (Block->Size != Size || Size != StoredOptionRomSize()) {
    Fail("%a: the ROM block is 0x%lx bytes, RomSize 0x%lx, the stored ROM 0x%lx", Device->Tag,
         Block->Size, Size, StoredOptionRomSize());
    return;
  }
  const UINT16 Pcir = ReadAt<UINT16>(StoredOptionRom(), 0x18);
  Append(Note, NoteSize, "; the ROM names %04X:%04X", ReadAt<UINT16>(Image, Pcir + 4),
         ReadAt<UINT16>(Image, Pcir + 6));
  for (UINTN Index = 0; Index < Size; ++Index) {
    const BOOLEAN IdByte = Index >= Pcir + 4u && Index < Pcir + 8u;
    if (!IdByte && Image[Index] != StoredOptionRom()[Index]) {
      Fail("%a: the ROM differs from the stored one at 0x%lx", Device->Tag, Index);
      return;
    }
  }
  Append(Note, NoteSize, ", otherwise as stored in the volume");
  Device->RomAsStored = TRUE;
}

// Reports every change since the snapshot, as lines and in the report
// entries; returns how many fields changed.
UINTN ReportChanges(INT32 Step, HostDevice *Called, const CHAR8 *Function) {
  UINTN Changes = 0;
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    HostDevice *Device = mDevices[Index];
    for (UINTN R = 0; R < Device->RegionCount; ++R) {
      const Region &Watched = Device->Regions[R];
      if (SameBytes(Watched.Before, Watched.Base, Watched.Size)) {
        continue;
      }
      ReportEntry *Entry = EntryFor(Device, Step, Device == Called ? Function : nullptr);
      for (UINTN F = 0; F < Watched.FieldCount; ++F) {
        const Field &Changed = Watched.Fields[F];
        const UINT64 Old = FieldValue(Watched.Before, Changed);
        const UINT64 New = FieldValue(Watched.Base, Changed);
        if (Old == New) {
          continue;
        }
        CHAR8 Note[160];
        if (Changed.Offset == host::kRomImage && Watched.Base == Device->Record) {
          Format(Note, sizeof(Note), "RomImage %a", New == 0 ? "removed" : "replaced");
          if (New != 0) {
            CheckNewRom(Device, Note, sizeof(Note));
          }
        } else {
          Format(Note, sizeof(Note), "%a 0x%lx -> 0x%lx", Changed.Name, Old, New);
        }
        Say("%a step %d: %a", Device->Tag, Step, Note);
        AddItem(Entry, TRUE, "%a", Note);
        ++Changes;
        CopyBytes(Watched.Before + Changed.Offset, Watched.Base + Changed.Offset, Changed.Width);
      }
      for (UINTN Byte = 0; Byte < Watched.Size; ++Byte) {
        if (Watched.Before[Byte] != Watched.Base[Byte]) {
          Fail("%a step %d: the driver wrote the %a of %a at offset 0x%lx, outside its fields",
               Context(), Step, Watched.Name, Device->Tag, Byte);
          break;
        }
      }
    }
  }
  return Changes;
}

VOID FillBlock(UINT64 Signature, INT32 Step, HostDevice *Device, UINT8 *Marked) {
  ZeroBytes(mBlock, host::kBlockSize);
  WriteAt<UINT64>(mBlock, host::kBlockSignature, Signature);
  WriteAt<INT32>(mBlock, host::kBlockStep, Step);
  WriteAt<VOID *>(mBlock, host::kBlockRecord, Device != nullptr ? Device->Record : nullptr);
  WriteAt<VOID *>(mBlock, host::kBlockDescriptor, Device != nullptr ? Device->Descriptor : nullptr);
  WriteAt<UINT8 *>(mBlock, host::kBlockMarked, Marked);
  CopyBytes(mBlockBefore, mBlock, host::kBlockSize);
}
}  // namespace

VOID UseProtocol(VOID *Protocol) {
  mProtocol = Protocol;
  CopyBytes(mFunctions, static_cast<UINT8 *>(Protocol) + 16, sizeof(mFunctions));
  mBlock = static_cast<UINT8 *>(HarnessAllocate(host::kBlockSize));
}

VOID ForgetHostCalls() {
  mProtocol = nullptr;
  mBlock = nullptr;
  mOdd.Count = 0;
  mCalls = 0;
  mUnsupported = 0;
}

ReportEntry *EntryFor(HostDevice *Device, INT32 Step, const CHAR8 *Function) {
  for (UINTN Index = 0; Index < Device->Entries.Count; ++Index) {
    ReportEntry &Entry = Device->Entries[Index];
    if (Entry.Step == Step && Entry.Function == Function) {
      return &Entry;
    }
  }
  ReportEntry Fresh{};
  Fresh.Step = Step;
  Fresh.Function = Function;
  Fresh.Status = EFI_SUCCESS;
  return &Device->Entries.Add(Fresh);
}

const List<OddResult> &OddResults() { return mOdd; }
UINTN CallCount() { return mCalls; }
UINTN UnsupportedCount() { return mUnsupported; }

const ReportEntry *FindEntry(const HostDevice *Device, INT32 Step, const CHAR8 *Function) {
  for (UINTN Index = 0; Index < Device->Entries.Count; ++Index) {
    const ReportEntry &Entry = Device->Entries[Index];
    if (Entry.Step == Step && Entry.Function != nullptr &&
        (Function == nullptr || TextEquals(Entry.Function, Function))) {
      return &Device->Entries[Index];
    }
  }
  return nullptr;
}

VOID AddItem(ReportEntry *Entry, BOOLEAN Change, const CHAR8 *Format, ...) {
  CHAR8 Text[400];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Text, sizeof(Text), Format, Marker);
  VA_END(Marker);
  Entry->Items.Add({Change, CopyText(Text)});
}

VOID Snapshot() {
  for (UINTN Index = 0; Index < mDevices.Count; ++Index) {
    HostDevice *Device = mDevices[Index];
    for (UINTN Region = 0; Region < Device->RegionCount; ++Region) {
      CopyBytes(Device->Regions[Region].Before, Device->Regions[Region].Base,
                Device->Regions[Region].Size);
    }
  }
}

UINT64 FieldValue(const UINT8 *Base, const Field &Entry) {
  UINT64 Value = 0;
  CopyBytes(&Value, Base + Entry.Offset, Entry.Width);
  return Value;
}

EFI_STATUS HostCall(UINTN Slot, INT32 Step, HostDevice *Device, UINT8 *Marked) {
  FillBlock(host::kPciInitSignature, Step, Device, Marked);
  UINTN FunctionNumber = Slot;  // the host passes the slot it calls
  SetContext("%a step %d", Device->Tag, Step);
  Snapshot();
  ReportEntry *Entry = EntryFor(Device, Step, InitFunctionNames[Slot]);
  CollectHappenings(CollectCall, Entry);
  const EFI_STATUS Status = mFunctions[Slot](mProtocol, &FunctionNumber, mBlock);
  CollectHappenings(nullptr, nullptr);
  Say("%a step %d %a: %a", Device->Tag, Step, InitFunctionNames[Slot], StatusName(Status));
  Count(Status);
  // The entry may have moved while the call added entries for other records.
  EntryFor(Device, Step, InitFunctionNames[Slot])->Status = Status;
  ReportChanges(Step, Device, InitFunctionNames[Slot]);
  if (!SameBytes(mBlockBefore, mBlock, host::kBlockSize) || FunctionNumber != Slot) {
    Fail("%a step %d: the driver wrote the host's parameter block", Device->Tag, Step);
  }
  return Status;
}

EFI_STATUS OddCall(UINTN Slot, const CHAR8 *What, UINTN FunctionNumber, UINT64 Signature,
                   INT32 Step, HostDevice *Device) {
  FillBlock(Signature, Step, Device, nullptr);
  SetContext("%a, %a", InitFunctionNames[Slot], What);
  Snapshot();
  const EFI_STATUS Status = mFunctions[Slot](mProtocol, &FunctionNumber, mBlock);
  Say("%a, %a: %a", InitFunctionNames[Slot], What, StatusName(Status));
  Count(Status);
  mOdd.Add({Slot, CopyText(What), Status});
  if (ReportChanges(Step, nullptr, nullptr) != 0) {
    Fail("%a, %a: the driver changed the host's records", InitFunctionNames[Slot], What);
  }
  if (!SameBytes(mBlockBefore, mBlock, host::kBlockSize)) {
    Fail("%a, %a: the driver wrote the host's parameter block", InitFunctionNames[Slot], What);
  }
  return Status;
}
