#include "pcd_standin.h"

#include "vm/app/base/console.h"
#include "vm/app/base/text.h"
#include "vm/app/interfaces/board_interfaces.h"

namespace {
PcdStore mStore;

PcdToken *FindToken(const EFI_GUID *Space, UINTN Number) {
  for (UINTN Index = 0; Index < mStore.Count; ++Index) {
    PcdToken &Entry = mStore.Tokens[Index];
    const BOOLEAN SameSpace =
        Space == nullptr ? !Entry.HasSpace : (Entry.HasSpace && GuidEquals(Entry.Space, *Space));
    if (SameSpace && Entry.Number == Number) {
      return &Entry;
    }
  }
  return nullptr;
}

// "1636" or "7788ADF0-...:0x27001"
VOID TokenName(CHAR8 *Text, UINTN Size, const EFI_GUID *Space, UINTN Number) {
  if (Space == nullptr) {
    Format(Text, Size, "%ld", Number);
  } else {
    Format(Text, Size, "%g:0x%lx", Space, Number);
  }
}

UINT64 Get(const CHAR8 *Member, const EFI_GUID *Space, UINTN Number) {
  UINT64 Value = 0;
  if (!AnswerPcdGet(Member, Space, Number, &Value)) {
    CHAR8 Name[64];
    TokenName(Name, sizeof(Name), Space, Number);
    Fail("%a: the driver read PCD %a, which the board does not define", Context(), Name);
  }
  return Value;
}

EFI_STATUS Set(const CHAR8 *Member, const EFI_GUID *Space, UINTN Number, UINT64 Value) {
  if (!AnswerPcdSet(Member, Space, Number, Value)) {
    CHAR8 Name[64];
    TokenName(Name, sizeof(Name), Space, Number);
    Fail("%a: the driver wrote PCD %a, which the board does not define", Context(), Name);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Members the driver has no business calling.
UINT64 EFIAPI UnusedMember() {
  Fail("%a: the driver called a PCD member it does not use", Context());
  return 0;
}

UINT32 EFIAPI Get32(UINTN Number) { return static_cast<UINT32>(Get("Get32", nullptr, Number)); }
UINT64 EFIAPI Get64(UINTN Number) { return Get("Get64", nullptr, Number); }
UINT32 EFIAPI Get32Ex(const EFI_GUID *Space, UINTN Number) {
  return static_cast<UINT32>(Get("Get32Ex", Space, Number));
}
UINT64 EFIAPI Get64Ex(const EFI_GUID *Space, UINTN Number) { return Get("Get64Ex", Space, Number); }
EFI_STATUS EFIAPI Set32(UINTN Number, UINT32 Value) { return Set("Set32", nullptr, Number, Value); }
EFI_STATUS EFIAPI Set64(UINTN Number, UINT64 Value) { return Set("Set64", nullptr, Number, Value); }
EFI_STATUS EFIAPI Set32Ex(const EFI_GUID *Space, UINTN Number, UINT32 Value) {
  return Set("Set32Ex", Space, Number, Value);
}
EFI_STATUS EFIAPI Set64Ex(const EFI_GUID *Space, UINTN Number, UINT64 Value) {
  return Set("Set64Ex", Space, Number, Value);
}

UINT32 EFIAPI PiGet32(const EFI_GUID *Space, UINTN Number) {
  return static_cast<UINT32>(Get("pi Get32", Space, Number));
}
UINT64 EFIAPI PiGet64(const EFI_GUID *Space, UINTN Number) {
  return Get("pi Get64", Space, Number);
}
EFI_STATUS EFIAPI PiSet32(const EFI_GUID *Space, UINTN Number, UINT32 Value) {
  return Set("pi Set32", Space, Number, Value);
}
EFI_STATUS EFIAPI PiSet64(const EFI_GUID *Space, UINTN Number, UINT64 Value) {
  return Set("pi Set64", Space, Number, Value);
}

template <typename Table>
VOID FillUnused(Table *Protocol) {
  VOID **Slots = reinterpret_cast<VOID **>(Protocol);
  for (UINTN Index = 0; Index < sizeof(Table) / sizeof(VOID *); ++Index) {
    Slots[Index] = reinterpret_cast<VOID *>(UnusedMember);
  }
}

PCD_PROTOCOL mPcd;
EFI_PCD_PROTOCOL mPiPcd;
BOOLEAN mBuilt;

VOID Build() {
  if (mBuilt) {
    return;
  }
  FillUnused(&mPcd);
  mPcd.Get32 = Get32;
  mPcd.Get64 = Get64;
  mPcd.Get32Ex = Get32Ex;
  mPcd.Get64Ex = Get64Ex;
  mPcd.Set32 = Set32;
  mPcd.Set64 = Set64;
  mPcd.Set32Ex = Set32Ex;
  mPcd.Set64Ex = Set64Ex;
  FillUnused(&mPiPcd);
  mPiPcd.Get32 = PiGet32;
  mPiPcd.Get64 = PiGet64;
  mPiPcd.Set32 = PiSet32;
  mPiPcd.Set64 = PiSet64;
  mBuilt = TRUE;
}
}  // namespace

BOOLEAN EFIAPI AnswerPcdGet(const CHAR8 *Member, const EFI_GUID *Space, UINTN Number,
                            UINT64 *Value) {
  const PcdToken *Entry = FindToken(Space, Number);
  if (Entry == nullptr) {
    return FALSE;
  }
  CHAR8 Name[64];
  TokenName(Name, sizeof(Name), Space, Number);
  Happened("pcd %a(%a) = 0x%lx", Member, Name, Entry->Value);
  *Value = Entry->Value;
  return TRUE;
}

BOOLEAN EFIAPI AnswerPcdSet(const CHAR8 *Member, const EFI_GUID *Space, UINTN Number,
                            UINT64 Value) {
  PcdToken *Entry = FindToken(Space, Number);
  if (Entry == nullptr) {
    return FALSE;
  }
  CHAR8 Name[64];
  TokenName(Name, sizeof(Name), Space, Number);
  Entry->Value = Value;
  ++Entry->Writes;
  Happened("pcd %a(%a, 0x%lx)", Member, Name, Value);
  return TRUE;
}

VOID DefinePcd(const EFI_GUID *TokenSpace, UINTN Number, UINT64 Value) {
  PcdToken *Entry = FindToken(TokenSpace, Number);
  if (Entry == nullptr) {
    if (mStore.Count == PcdStore::Capacity) {
      AbortRun("too many PCD tokens");
    }
    Entry = &mStore.Tokens[mStore.Count++];
    *Entry = {};
    Entry->HasSpace = TokenSpace != nullptr;
    if (TokenSpace != nullptr) {
      Entry->Space = *TokenSpace;
    }
    Entry->Number = Number;
  }
  Entry->Value = Value;
  Entry->Writes = 0;
}

VOID DefineBoardPcdDefaults(const VOID *CommBuffer) {
  DefinePcd(nullptr, PcdConfigWordA, 0x0A0B0C0D);
  DefinePcd(nullptr, PcdConfigWordB, 0x01020304);
  DefinePcd(nullptr, PcdDisplayLocation, 0);
  DefinePcd(nullptr, PcdS3PrivateData, 0);
  DefinePcd(nullptr, PcdS3Table, 0);
  DefinePcd(nullptr, PcdS3TableSize, 0);
  DefinePcd(&S3CommBufferTokenSpace, PcdS3CommBuffer, reinterpret_cast<UINTN>(CommBuffer));
}

const PcdStore *BoardPcds() { return &mStore; }

VOID AdoptBoardPcds(const PcdStore &Store) { mStore = Store; }

BOOLEAN ReadPcd(const EFI_GUID *TokenSpace, UINTN Number, UINT64 *Value) {
  const PcdToken *Entry = FindToken(TokenSpace, Number);
  if (Entry == nullptr) {
    return FALSE;
  }
  *Value = Entry->Value;
  return TRUE;
}

UINTN PcdWrites(const EFI_GUID *TokenSpace, UINTN Number) {
  const PcdToken *Entry = FindToken(TokenSpace, Number);
  return Entry != nullptr ? Entry->Writes : 0;
}

PCD_PROTOCOL *PcdStandIn() {
  Build();
  return &mPcd;
}

EFI_PCD_PROTOCOL *PiPcdStandIn() {
  Build();
  return &mPiPcd;
}
