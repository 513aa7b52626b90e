#include "sweep.h"

#include "protocol/loaded_image.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/settings.h"
#include "vm/app/base/text.h"
#include "vm/app/host/host_bus.h"
#include "vm/app/host/outcome.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/interpose.h"
#include "vm/app/platform/standins.h"
#include "vm/app/report/report.h"

namespace {
constexpr UINTN SiteCapacity = 8192;
constexpr UINTN RecordCapacity = 512;  // far above the records of any QEMU topology
constexpr UINTN MessageCapacity = 16;
constexpr UINTN MessageLength = 96;
constexpr UINTN HeldCapacity = 16;

struct HeldBlockKind {
  EFI_MEMORY_TYPE Type;
  UINTN Size;
};

// What one driver did, from its start to the end of the hand-over.
struct Run {
  EFI_STATUS Started;
  BOOLEAN Installed;
  CHAR8 Messages[MessageCapacity][MessageLength];  // the driver's, in order
  UINTN MessageCount;
  RecordOutcome Records[RecordCapacity];
  UINTN RecordCount;
  UINTN Communicates;
  HeldBlockKind Held[HeldCapacity];  // the driver's blocks at the end (not the host's)
  UINTN HeldCount;
  UINTN GivenUnfreed;
};

CHAR8 *mImage;
UINTN mImageSize;
AllocationSite *mSites;
UINTN mSiteCount;
Run *mReference;
Run *mRun;
Run *mExpected;
UINTN mFailing;  // of the run under way, for its FAIL lines

// The console lines of a run: only the driver's messages are kept.
VOID KeepDriverMessage(VOID *Context, const CHAR8 *Line) {
  Run *Into = static_cast<Run *>(Context);
  constexpr CHAR8 Prefix[] = "driver 0x";
  if (!StartsWith(Line, Prefix)) {
    return;
  }
  const CHAR8 *Text = Line + sizeof(Prefix) - 1;
  while (*Text != 0 && *Text != ' ') {
    ++Text;
  }
  Text += *Text == ' ' ? 1 : 0;
  if (Into->MessageCount < MessageCapacity) {
    Format(Into->Messages[Into->MessageCount++], MessageLength, "%a", Text);
  }
}

VOID UninstallBoardProtocol() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(
          mBs->LocateHandleBuffer(ByProtocol, &BoardInitProtocolGuid, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Interface = nullptr;
    mBs->HandleProtocol(Handles[Index], &BoardInitProtocolGuid, &Interface);
    mBs->UninstallProtocolInterface(Handles[Index], &BoardInitProtocolGuid, Interface);
  }
  mBs->FreePool(Handles);
}

// One driver from LoadImage to the end of the hand-over, allocation Failing
// failing (0: none); Judge sees the run before its host records are forgotten.
VOID RunDriver(Run &Into, UINTN Failing, const SweepSteps &Steps, VOID (*Judge)(Run &)) {
  ZeroBytes(&Into, sizeof(Into));
  mFailing = Failing;
  OpenHarnessScope();
  DivertLines(KeepDriverMessage, &Into);
  QuietHarness(TRUE);
  ForgetDriverBlocks();
  ForgetHandOver();
  Steps.ResetPlatform();

  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(mBs->LoadImage(FALSE, mAppImage, nullptr, mImage, mImageSize, &Driver))) {
    AbortRun("sweep %ld: the driver image did not load", Failing);
  }
  VOID *Loaded = nullptr;
  mBs->HandleProtocol(Driver, &gEfiLoadedImageProtocolGuid, &Loaded);
  WatchLoadedDriver(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded));
  FailDriverAllocation(Failing);
  SetContext("start-up");
  Into.Started = mBs->StartImage(Driver, nullptr, nullptr);
  SetContext("after start-up");
  VOID *Protocol = nullptr;
  Into.Installed = !EFI_ERROR(mBs->LocateProtocol(&BoardInitProtocolGuid, nullptr, &Protocol));
  if (Into.Installed) {
    RunHostBus(Protocol);
    Into.RecordCount = HostOutcome(Into.Records, RecordCapacity);
  }
  Steps.HandOver();
  Into.Communicates = HandOver().Calls;
  for (UINTN Index = 0; Index < HeldBlockCount(); ++Index) {
    const DriverBlock *Held = HeldBlock(Index);
    if (!Held->Host && Into.HeldCount < HeldCapacity) {
      Into.Held[Into.HeldCount++] = {Held->Type, Held->Size};
    }
  }
  Into.GivenUnfreed = GivenCount() - GivenFreed();
  Judge(Into);

  // The host gives back the ROMs it was handed; the next driver finds no
  // protocol, no TSC table and no ready-to-lock of this one's.
  for (UINTN Index = HeldBlockCount(); Index-- > 0;) {
    if (HeldBlock(Index)->Host) {
      mBs->FreePool(HeldBlock(Index)->Address);
    }
  }
  UninstallBoardProtocol();
  mBs->InstallConfigurationTable(&TscInfoTableGuid, nullptr);
  ForgetHostBus();
  QuietHarness(FALSE);
  DivertLines(nullptr, nullptr);
  CloseHarnessScope();
}

VOID NoJudgement(Run &) {}

// ---- What the host tests expect ----------------------------------------------------------
BOOLEAN EndsWith(const CHAR8 *Text, const CHAR8 *End) {
  const UINTN Length = TextLength(Text);
  const UINTN EndLength = TextLength(End);
  return Length >= EndLength && TextEquals(Text + Length - EndLength, End);
}

VOID RemoveHeld(Run &Expected, EFI_MEMORY_TYPE Type, UINTN Size) {
  for (UINTN Index = 0; Index < Expected.HeldCount; ++Index) {
    if (Expected.Held[Index].Type == Type && Expected.Held[Index].Size == Size) {
      Expected.Held[Index] = Expected.Held[--Expected.HeldCount];
      return;
    }
  }
}

INTN MessageIndex(const Run &Of, const CHAR8 *Start) {
  for (UINTN Index = 0; Index < Of.MessageCount; ++Index) {
    if (StartsWith(Of.Messages[Index], Start)) {
      return static_cast<INTN>(Index);
    }
  }
  return -1;
}

VOID InsertMessage(Run &Into, UINTN At, const CHAR8 *Text) {
  if (Into.MessageCount == MessageCapacity) {
    return;
  }
  for (UINTN Index = Into.MessageCount++; Index > At; --Index) {
    CopyBytes(Into.Messages[Index], Into.Messages[Index - 1], MessageLength);
  }
  Format(Into.Messages[At], MessageLength, "%a", Text);
}

// A failed start-up allocation, told by the block it was for: what else is
// then not kept, and how the S3 library's messages and hand-over change.
struct StartUpRule {
  EFI_MEMORY_TYPE Type;
  UINTN Size;  // 0: the S3 table, of the size the run asks for
  const CHAR8 *Block;
  HeldBlockKind AlsoLost[2];
};
constexpr StartUpRule StartUpRules[] = {
    {EfiRuntimeServicesData, 24, "the S3 private record", {}},
    {EfiRuntimeServicesData, 0, "the S3 table", {}},
    {EfiBootServicesData, 24, "the TSC record", {{EfiACPIMemoryNVS, 24}}},
    {EfiACPIMemoryNVS, 24, "the TSC table", {}},
    {EfiRuntimeServicesData,
     32,
     "the 32-byte runtime buffer",
     {{EfiRuntimeServicesData, 100}, {EfiRuntimeServicesData, 8}}},
    {EfiRuntimeServicesData, 100, "the 100-byte runtime buffer", {}},
    {EfiRuntimeServicesData, 8, "the 8-byte runtime buffer", {}},
};

// Sets Expected for a failed start-up allocation; NULL when no rule fits.
const CHAR8 *ExpectStartUp(const AllocationSite &Site, Run &Expected) {
  const StartUpRule *Rule = nullptr;
  for (const StartUpRule &Candidate : StartUpRules) {
    const BOOLEAN Table =
        Candidate.Size == 0 && Site.Type == EfiRuntimeServicesData && Site.Size > 0x4000;
    if (Candidate.Type == Site.Type && (Candidate.Size == Site.Size || Table)) {
      Rule = &Candidate;
      break;
    }
  }
  if (Rule == nullptr) {
    return nullptr;
  }
  RemoveHeld(Expected, Site.Type, Site.Size);
  for (const HeldBlockKind &Lost : Rule->AlsoLost) {
    if (Lost.Size != 0) {
      RemoveHeld(Expected, Lost.Type, Lost.Size);
    }
  }
  if (Rule == &StartUpRules[0]) {
    // No record: the library stops there, makes no events and hands nothing over.
    const INTN At = MessageIndex(Expected, "TarqS3LibPrivateData allocation");
    Expected.MessageCount = At < 0 ? 0 : static_cast<UINTN>(At) + 1;
    InsertMessage(Expected, Expected.MessageCount, "TarqS3LibPrivateData allocate fail");
    Expected.Communicates = 0;
  } else if (Rule == &StartUpRules[1]) {
    // No table: the close-table callback finds nothing to close.
    const INTN Size = MessageIndex(Expected, "TarqS3LibTableHeader buffer size");
    InsertMessage(Expected, static_cast<UINTN>(Size + 1), "TarqS3LibTableHeader allocate fail");
    InsertMessage(Expected, Expected.MessageCount, "mTarqS3LibPrivateData is NULL");
    Expected.Communicates = 0;
  }
  return Rule->Block;
}

RecordOutcome *RecordOf(Run &Of, const CHAR8 *Tag) {
  for (UINTN Index = 0; Index < Of.RecordCount; ++Index) {
    if (TextEquals(Of.Records[Index].Tag, Tag)) {
      return &Of.Records[Index];
    }
  }
  return nullptr;
}

// The option ROM copied for the host at step 8: the call answers
// EFI_OUT_OF_RESOURCES and leaves the record as it was.
const CHAR8 *ExpectStep8(Run &Expected, const CHAR8 *Tag) {
  RecordOutcome *Record = RecordOf(Expected, Tag);
  if (Record == nullptr) {
    return nullptr;
  }
  Record->Value[OutcomeAnswer8] = EFI_OUT_OF_RESOURCES;
  constexpr UINTN RomFields[] = {OutcomeRomSize, OutcomeRom, OutcomeRomAsStored, OutcomeAttributes0,
                                 OutcomeAttributes1};
  for (const UINTN Field : RomFields) {
    Record->Value[Field] = Record->Original[Field];
  }
  return "the option ROM for the host";
}

// An allocation of the slot paths, made at the first step-9 visit that
// compares a record with the board's slots: while a slot path is missing no
// record is marked, so that visit leaves its record unmarked (the harness
// scans each root bridge once: no later call marks it), and the visits after
// it make the paths again and decide as in the run without a failure.
const CHAR8 *ExpectStep9(const AllocationSite &Site, Run &Expected, CHAR8 *RootTag,
                         BOOLEAN *Unmarks) {
  const CHAR8 *Visited = ScanVisitTag(RootTag, Site.Visit);
  RecordOutcome *Record = Visited != nullptr ? RecordOf(Expected, Visited) : nullptr;
  RecordOutcome *Root = RecordOf(Expected, RootTag);
  if (Record == nullptr || Root == nullptr) {
    return nullptr;
  }
  *Unmarks = Record->Value[OutcomeSlotMark] != 0;
  Record->Value[OutcomeSlotMark] = 0;
  UINT64 AnyMarked = 0;
  for (UINTN Visit = 1; const CHAR8 *Tag = ScanVisitTag(RootTag, Visit); ++Visit) {
    if (const RecordOutcome *Below = RecordOf(Expected, Tag)) {
      AnyMarked |= Below->Value[OutcomeSlotMark];
    }
  }
  Root->Value[OutcomeDeviceMarked] = AnyMarked != 0 ? 1 : 0;
  return "making the slot paths";
}

UINTN mStartUpRuns, mStep8Runs, mStep9Runs, mStep9Unmarked, mJudged, mPassed;

BOOLEAN SameHeld(const Run &A, const Run &B) {
  if (A.HeldCount != B.HeldCount) {
    return FALSE;
  }
  BOOLEAN Used[HeldCapacity] = {};
  for (UINTN Index = 0; Index < A.HeldCount; ++Index) {
    BOOLEAN Found = FALSE;
    for (UINTN Other = 0; Other < B.HeldCount && !Found; ++Other) {
      if (!Used[Other] && A.Held[Index].Type == B.Held[Other].Type &&
          A.Held[Index].Size == B.Held[Other].Size) {
        Used[Other] = Found = TRUE;
      }
    }
    if (!Found) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID ListHeld(const Run &Of, CHAR8 *Text, UINTN Size) {
  Text[0] = 0;
  for (UINTN Index = 0; Index < Of.HeldCount; ++Index) {
    Append(Text, Size, "%a%ld", Index != 0 ? ", " : "", Of.Held[Index].Size);
  }
}

// Compares the run with what was expected of it; one FAIL line per difference.
BOOLEAN Compare(const Run &Seen, const Run &Expected, const CHAR8 *What) {
  const UINTN Before = FailureCount();
  const auto Differs = [&](const CHAR8 *Format, auto... Values) {
    CHAR8 Text[200];
    ::Format(Text, sizeof(Text), Format, Values...);
    Fail("sweep %ld (%a): %a", mFailing, What, Text);
  };
  if (Seen.Started != Expected.Started || Seen.Installed != Expected.Installed) {
    Differs("StartImage %a, protocol %a", StatusName(Seen.Started),
            Seen.Installed ? "installed" : "not installed");
  }
  if (Seen.MessageCount != Expected.MessageCount) {
    Differs("%ld driver messages, expected %ld", Seen.MessageCount, Expected.MessageCount);
  }
  for (UINTN Index = 0; Index < Seen.MessageCount && Index < Expected.MessageCount; ++Index) {
    if (!TextEquals(Seen.Messages[Index], Expected.Messages[Index])) {
      Differs("driver message %ld \"%a\", expected \"%a\"", Index + 1, Seen.Messages[Index],
              Expected.Messages[Index]);
    }
  }
  if (Seen.RecordCount != Expected.RecordCount) {
    Differs("%ld host records, expected %ld", Seen.RecordCount, Expected.RecordCount);
  }
  for (UINTN Index = 0; Index < Seen.RecordCount && Index < Expected.RecordCount; ++Index) {
    for (UINTN Value = 0; Value < OutcomeValueCount; ++Value) {
      if (Seen.Records[Index].Value[Value] != Expected.Records[Index].Value[Value]) {
        Differs("%a: %a 0x%lx, expected 0x%lx", Seen.Records[Index].Tag, OutcomeValueNames[Value],
                Seen.Records[Index].Value[Value], Expected.Records[Index].Value[Value]);
      }
    }
  }
  if (Seen.Communicates != Expected.Communicates) {
    Differs("%ld Communicate calls, expected %ld", Seen.Communicates, Expected.Communicates);
  }
  if (!SameHeld(Seen, Expected)) {
    CHAR8 Held[120];
    CHAR8 Wanted[120];
    ListHeld(Seen, Held, sizeof(Held));
    ListHeld(Expected, Wanted, sizeof(Wanted));
    Differs("the driver keeps blocks of %a bytes, expected %a", Held, Wanted);
  }
  if (Seen.GivenUnfreed != 0) {
    Differs("%ld blocks given to the driver were not freed", Seen.GivenUnfreed);
  }
  return FailureCount() == Before;
}

VOID JudgeFailedRun(Run &Seen) {
  ++mJudged;
  const AllocationSite *Failed = FailedAllocation();
  const AllocationSite &Site = mSites[mFailing - 1];
  if (Failed == nullptr || !TextEquals(Failed->Context, Site.Context) ||
      Failed->Size != Site.Size || Failed->Type != Site.Type) {
    Fail("sweep %ld: allocation %ld is not the one the run without a failure made (%a, %ld bytes)",
         mFailing, mFailing, Site.Context, Site.Size);
    return;
  }
  Run &Copy = *mExpected;
  CopyBytes(&Copy, mReference, sizeof(Run));
  CHAR8 Tag[40];
  Format(Tag, sizeof(Tag), "%a", Site.Context);
  const CHAR8 *What = nullptr;
  BOOLEAN Unmarks = FALSE;
  if (TextEquals(Site.Context, "start-up")) {
    What = ExpectStartUp(Site, Copy);
    ++mStartUpRuns;
  } else if (EndsWith(Tag, " step 8")) {
    Tag[TextLength(Tag) - 7] = 0;
    What = ExpectStep8(Copy, Tag);
    ++mStep8Runs;
  } else if (EndsWith(Tag, " step 9")) {
    Tag[TextLength(Tag) - 7] = 0;
    What = ExpectStep9(Site, Copy, Tag, &Unmarks);
    ++mStep9Runs;
    mStep9Unmarked += Unmarks ? 1 : 0;
  }
  if (What == nullptr) {
    Fail("sweep %ld: no rule for an allocation of %ld bytes at %a", mFailing, Site.Size,
         Site.Context);
    return;
  }
  mPassed += Compare(Seen, Copy, What) ? 1 : 0;
}
}  // namespace

VOID RunAllocationSweep(const CHAR8 *Image, UINTN First, UINTN Last, const SweepSteps &Steps) {
  mImage = ReadOwnFile(Image, &mImageSize);
  mSites = static_cast<AllocationSite *>(HarnessAllocate(SiteCapacity * sizeof(AllocationSite)));
  mReference = static_cast<Run *>(HarnessAllocate(sizeof(Run)));
  mRun = static_cast<Run *>(HarnessAllocate(sizeof(Run)));
  mExpected = static_cast<Run *>(HarnessAllocate(sizeof(Run)));

  LogAllocationSites(mSites, SiteCapacity);
  RunDriver(*mReference, 0, Steps, NoJudgement);
  mSiteCount = LoggedAllocationSites();
  LogAllocationSites(nullptr, 0);
  if (mSiteCount == SiteCapacity) {
    AbortRun("the driver made more than %d allocations", SiteCapacity);
  }
  UINTN StartUp = 0;
  for (UINTN Index = 0; Index < mSiteCount; ++Index) {
    StartUp += TextEquals(mSites[Index].Context, "start-up") ? 1 : 0;
  }
  Say("sweep: the run without a failure: StartImage %a, %ld driver allocations, %ld of them at "
      "start-up, %ld Communicate call",
      StatusName(mReference->Started), mSiteCount, StartUp, mReference->Communicates);
  for (UINTN Index = 0; Index < mReference->HeldCount; ++Index) {
    Say("sweep: the run without a failure: the driver keeps %a %ld bytes",
        MemoryTypeName(mReference->Held[Index].Type), mReference->Held[Index].Size);
  }

  const UINTN End = Last == 0 || Last > mSiteCount ? mSiteCount : Last;
  for (UINTN Failing = First; Failing <= End; ++Failing) {
    RunDriver(*mRun, Failing, Steps, JudgeFailedRun);
  }
  Say("sweep: allocations %ld to %ld of %ld failed in turn, each alone: %ld of %ld runs ended as "
      "expected",
      First, End, mSiteCount, mPassed, mJudged);
  Say("sweep: %ld at start-up, %ld at step 8, %ld at step 9 (%ld of them leaving unmarked the "
      "record the run without a failure marks)",
      mStartUpRuns, mStep8Runs, mStep9Runs, mStep9Unmarked);
  if (Last == 0 || Last >= mSiteCount) {
    Say("sweep: this run reached the last allocation");
  }
  ReportNote(ReportSummaryStart, "start-up",
             "StartImage %a without a failure: %ld driver "
             "allocations (%ld at start-up), %ld Communicate call",
             StatusName(mReference->Started), mSiteCount, StartUp, mReference->Communicates);
  ReportNote(ReportSummaryEnd, "sweep",
             "allocations %ld to %ld failed in turn, each alone, one "
             "driver after another in this boot: %ld of %ld runs ended as expected (%ld at "
             "start-up, %ld at step 8, %ld at step 9)",
             First, End, mPassed, mJudged, mStartUpRuns, mStep8Runs, mStep9Runs);
  ReportNote(ReportSummaryEnd, "judged",
             "each run's answers and record fields against the run "
             "without a failure, changed only for the lost block; the blocks the driver keeps; "
             "the blocks given to it freed; the host's own rule checks (a step-9 visit that "
             "could not make the slot paths leaves its record unmarked)");
  ReportNote(ReportHandOver, "each run",
             "ready-to-lock, then ready-to-boot twice; its "
             "Communicate calls compared with the run without a failure");
}
