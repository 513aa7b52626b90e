#include "observations.h"

#include "report.h"
#include "vm/app/base/console.h"
#include "vm/app/base/firmware.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"
#include "vm/app/host/host_bus.h"
#include "vm/app/interfaces/board_interfaces.h"
#include "vm/app/platform/interpose.h"
#include "vm/app/platform/pcd_standin.h"
#include "vm/app/platform/standins.h"
#include "x64/cpu_instructions.h"

namespace {
// The memory-map type of the pages holding Address, or NULL.
const CHAR8 *MemoryMapTypeAt(const VOID *Address) {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  mBs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  Size += 8 * DescriptorSize;  // room for the blocks this allocation adds
  UINT8 *Map = static_cast<UINT8 *>(HarnessAllocate(Size));
  const CHAR8 *Found = nullptr;
  if (!EFI_ERROR(mBs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key,
                                   &DescriptorSize, &Version)) &&
      DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    const UINT64 At = reinterpret_cast<UINTN>(Address);
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      const EFI_MEMORY_DESCRIPTOR *Entry = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map + Offset);
      if (At >= Entry->PhysicalStart && At < Entry->PhysicalStart + Entry->NumberOfPages * 4096) {
        Found = MemoryTypeName(Entry->Type);
      }
    }
  }
  HarnessFree(Map);
  return Found;
}

// A block the driver allocated and still holds, of at least Size bytes.
const DriverBlock *HeldDriverBlock(UINT64 Address, UINTN Size) {
  const DriverBlock *Block = FindDriverBlock(reinterpret_cast<VOID *>(Address));
  if (Address == 0 || Block == nullptr || Block->FreedAt != 0 || Block->Size < Size) {
    return nullptr;
  }
  return Block;
}

BOOLEAN AllZero(const UINT8 *Bytes, UINTN Length) {
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// The table's header fields, from a copy of its first bytes: as a line, and
// in Summary (when given) for the report.
VOID DescribeTableHeader(const CHAR8 *What, const UINT8 *Header, CHAR8 *Summary = nullptr,
                         UINTN SummarySize = 0) {
  const UINT32 Signature = ReadAt<UINT32>(Header, 0);
  CHAR8 Text[5] = {static_cast<CHAR8>(Signature), static_cast<CHAR8>(Signature >> 8),
                   static_cast<CHAR8>(Signature >> 16), static_cast<CHAR8>(Signature >> 24), 0};
  for (CHAR8 &Character : Text) {
    if (Character != 0 && (Character < 0x20 || Character > 0x7E)) {
      Character = '?';
    }
  }
  Say("%a: signature \"%a\", version %d, TableSize 0x%lx, NextFreeOffset %ld, reserved bytes %a",
      What, Text, ReadAt<UINT32>(Header, 4), ReadAt<UINT64>(Header, 32), ReadAt<UINT64>(Header, 40),
      AllZero(Header + 8, 24) ? "zero" : "not zero");
  if (Summary != nullptr) {
    const UINT64 NextFree = ReadAt<UINT64>(Header, 40);
    Append(
        Summary, SummarySize, "\"%a\" version %d, TableSize 0x%lx, NextFreeOffset %ld%a", Text,
        ReadAt<UINT32>(Header, 4), ReadAt<UINT64>(Header, 32), NextFree,
        NextFree == S3TableHeaderSize ? " (no entries: they begin after the 48-byte header)" : "");
  }
}
}  // namespace

VOID *ObserveBoardProtocol(const CHAR8 *WhyAbsent) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(
          mBs->LocateHandleBuffer(ByProtocol, &BoardInitProtocolGuid, nullptr, &Count, &Handles))) {
    Say("BoardPciInitProtocol: not installed");
    ReportNote(ReportStartUp, "protocol", "BoardPciInitProtocol not installed");
    ReportAppend(ReportSummaryStart, "BoardPciInitProtocol not installed (%a)", WhyAbsent);
    return nullptr;
  }
  mBs->FreePool(Handles);
  VOID *Interface = nullptr;
  mBs->LocateProtocol(&BoardInitProtocolGuid, nullptr, &Interface);
  Say("BoardPciInitProtocol: installed on %ld handle", Count);
  if (Interface == nullptr) {
    Fail("BoardPciInitProtocol installed without an interface");
    return nullptr;
  }
  UINTN Inside = 0;
  for (UINTN Slot = 0; Slot < BoardInitFunctions; ++Slot) {
    Inside += InDriverImage(ReadAt<VOID *>(Interface, 16 + 8 * Slot)) ? 1 : 0;
  }
  Say("BoardPciInitProtocol: Reserved %ld, FunctionCount %ld, %ld init functions inside the driver "
      "image",
      ReadAt<UINT64>(Interface, 0), ReadAt<UINT64>(Interface, 8), Inside);
  ReportNote(ReportStartUp, "protocol",
             "BoardPciInitProtocol installed on %ld handle: Reserved %ld, FunctionCount %ld, %ld "
             "init functions inside the driver image",
             Count, ReadAt<UINT64>(Interface, 0), ReadAt<UINT64>(Interface, 8), Inside);
  ReportAppend(ReportSummaryStart, "the protocol installed (%ld functions)",
               ReadAt<UINT64>(Interface, 8));
  if (Inside != BoardInitFunctions) {
    AbortRun("init functions outside the driver image");
  }
  return Interface;
}

VOID ObserveTscTable() {
  const VOID *Table = nullptr;
  UINTN Entries = 0;
  for (UINTN Index = 0; Index < mSt->NumberOfTableEntries; ++Index) {
    if (GuidEquals(mSt->ConfigurationTable[Index].VendorGuid, TscInfoTableGuid)) {
      Table = Entries++ == 0 ? mSt->ConfigurationTable[Index].VendorTable : Table;
    }
  }
  if (Table == nullptr) {
    Say("tsc table: not in the configuration table");
    ReportNote(ReportStartUp, "TSC table", "not in the configuration table");
    return;
  }
  Say("tsc table: in the configuration table, %ld entry", Entries);
  const CHAR8 *MapType = MemoryMapTypeAt(Table);
  Say("tsc table: memory map type %a", MapType != nullptr ? MapType : "(not in the map)");
  const DriverBlock *Block = HeldDriverBlock(reinterpret_cast<UINTN>(Table), TscInfoTableSize);
  if (Block == nullptr) {
    Say("tsc table: not a block the driver holds");
    ReportNote(ReportStartUp, "TSC table",
               "%ld entry in the configuration table, not a block the "
               "driver holds",
               Entries);
    return;
  }
  Say("tsc table: the driver's %a block of %ld bytes", MemoryTypeName(Block->Type), Block->Size);
  ReportAppend(ReportSummaryStart, "TSC table in %a", MemoryTypeName(Block->Type));
  ReportNote(ReportStartUp, "TSC table",
             "%ld entry in the configuration table: the driver's %ld-byte %a block; the "
             "firmware's memory map gives its pages as %a",
             Entries, Block->Size, MemoryTypeName(Block->Type),
             MapType != nullptr ? MapType : "(no type: not in the map)");
  // The registers the table was computed from, as the harness reads them: the
  // current P-state number, and the definition of P-state 0 when the TSC is
  // invariant (CPUID 0x80000007 EDX bit 8), else of the current P-state.
  UINT32 Registers[4];
  X64Cpuid(0x80000007, Registers);
  const UINT32 Flags = ReadAt<UINT32>(Table, 20);
  const UINT32 Index = static_cast<UINT32>(X64ReadMsr(0xC0010063) & 7);
  const UINT32 DefinitionMsr = 0xC0010064 + ((Registers[3] & 0x100) != 0 ? 0 : Index);
  const UINT64 Definition = X64ReadMsr(DefinitionMsr);
  const BOOLEAN IndexAgrees = ReadAt<UINT32>(Table, 16) == Index;
  const BOOLEAN DefinitionAgrees = ReadAt<UINT64>(Table, 8) == Definition;
  const BOOLEAN FlagsAgree = Flags == Registers[3];
  Say("tsc table: TscFrequency %ld Hz", ReadAt<UINT64>(Table, 0));
  Say("tsc table: PStateIndex %d, %a MSR 0xC0010063 bits 2:0", ReadAt<UINT32>(Table, 16),
      IndexAgrees ? "as" : "unlike");
  Say("tsc table: PStateDefinition 0x%lx, %a MSR 0x%x", ReadAt<UINT64>(Table, 8),
      DefinitionAgrees ? "as" : "unlike", DefinitionMsr);
  Say("tsc table: PowerFeatureFlags 0x%x, %a CPUID 0x80000007 EDX", Flags,
      FlagsAgree ? "as" : "unlike");
  ReportNote(ReportStartUp, nullptr,
             "TscFrequency %ld Hz, PStateIndex %d, PStateDefinition 0x%lx, PowerFeatureFlags "
             "0x%x: %a",
             ReadAt<UINT64>(Table, 0), ReadAt<UINT32>(Table, 16), ReadAt<UINT64>(Table, 8), Flags,
             IndexAgrees && DefinitionAgrees && FlagsAgree
                 ? "as the registers read (the emulator's P-state registers read 0)"
                 : "UNLIKE the registers as the harness reads them");
}

namespace {
// One look at the S3 record and table: when it is taken, where its notes go
// in the report, and the record's fields as the notes give them.
struct S3Look {
  const CHAR8 *When;
  const CHAR8 *Label;
  BOOLEAN StartUp;
  ReportSection Section;
  CHAR8 Fields[160];
};

// The record behind PCD 1636; FALSE when there is none to go on from. Its
// table's address goes to TableHeader.
BOOLEAN ObserveS3Record(S3Look &Look, UINT64 *TableHeader) {
  const CHAR8 *When = Look.When;
  UINT64 RecordAddress = 0;
  UINT64 TableAddress = 0;
  ReadPcd(nullptr, PcdS3PrivateData, &RecordAddress);
  ReadPcd(nullptr, PcdS3Table, &TableAddress);
  if (RecordAddress == 0) {
    Say("s3 %a: no record (PCD 1636 is 0)", When);
    ReportNote(Look.Section, Look.StartUp ? "S3 record" : Look.Label, "none (PCD 1636 is 0)");
    return FALSE;
  }
  const DriverBlock *Record = HeldDriverBlock(RecordAddress, S3PrivateDataSize);
  if (Record == nullptr) {
    Fail("s3 %a: PCD 1636 names no block the driver holds", When);
    return FALSE;
  }
  *TableHeader = ReadAt<UINT64>(Record->Address, 8);
  Say("s3 %a: record in the driver's %a block of %ld bytes", When, MemoryTypeName(Record->Type),
      Record->Size);
  const BOOLEAN ReservedZero = AllZero(Record->Address + 2, 6) && AllZero(Record->Address + 20, 4);
  Say("s3 %a: LockNotified %d, TableClosed %d, RefCount %d, TableHeader %a PCD 1637, reserved "
      "bytes %a",
      When, Record->Address[0], Record->Address[1], ReadAt<UINT32>(Record->Address, 16),
      *TableHeader == TableAddress ? "equals" : "differs from", ReservedZero ? "zero" : "not zero");
  // RefCount counts the record's creation and each started instance of the library.
  const UINT32 RefCount = ReadAt<UINT32>(Record->Address, 16);
  Format(Look.Fields, sizeof(Look.Fields), "LockNotified %d, TableClosed %d, RefCount %d%a",
         Record->Address[0], Record->Address[1], RefCount,
         RefCount == 2 ? " (1 for the record, 1 for the one started driver)" : "");
  if (Look.StartUp) {
    ReportNote(Look.Section, "S3 record", "the driver's %ld-byte %a block that PCD 1636 names: %a",
               Record->Size, MemoryTypeName(Record->Type), Look.Fields);
  }
  return TRUE;
}

// The table the record names: gone, back in the pool, or open with its
// header and end marker.
VOID ObserveS3Table(const S3Look &Look, UINT64 TableHeader) {
  const CHAR8 *When = Look.When;
  const BOOLEAN StartUp = Look.StartUp;
  const ReportSection Section = Look.Section;
  const CHAR8 *Label = Look.Label;
  const CHAR8 *Fields = Look.Fields;
  const DriverBlock *Table = FindDriverBlock(reinterpret_cast<VOID *>(TableHeader));
  if (TableHeader == 0 || Table == nullptr) {
    Say("s3 %a: no table", When);
    ReportNote(Section, StartUp ? "S3 table" : Label, "%a%a%ano table",
               StartUp ? "" : "the record: ", StartUp ? "" : Fields, StartUp ? "" : "; ");
    return;
  }
  if (Table->FreedAt != 0) {
    Say("s3 %a: the table went back to the pool", When);
    ReportNote(Section, StartUp ? "S3 table" : Label, "%a%a%aits table is back in the pool",
               StartUp ? "" : "the record: ", StartUp ? "" : Fields, StartUp ? "" : "; ");
    return;
  }
  Say("s3 %a: table in the driver's %a block of 0x%lx bytes", When, MemoryTypeName(Table->Type),
      Table->Size);
  if (Table->Size < S3TableHeaderSize) {
    Fail("s3 %a: the table block is smaller than its header", When);
    return;
  }
  CHAR8 What[48];
  Format(What, sizeof(What), "s3 %a", When);
  CHAR8 Summary[320];
  Format(Summary, sizeof(Summary),
         "the driver's 0x%lx-byte %a block that PCD 1637 names: ", Table->Size,
         MemoryTypeName(Table->Type));
  DescribeTableHeader(What, Table->Address, Summary, sizeof(Summary));
  const UINT64 TableSize = ReadAt<UINT64>(Table->Address, 32);
  if (TableSize >= S3TableHeaderSize && TableSize <= Table->Size - 4) {
    const UINT32 EndMarker = ReadAt<UINT32>(Table->Address, TableSize);
    Say("s3 %a: end marker 0x%x at TableSize, entries %a", When, EndMarker,
        AllZero(Table->Address + S3TableHeaderSize, TableSize - S3TableHeaderSize)
            ? "all zero"
            : "not all zero");
    Append(Summary, sizeof(Summary), ", end marker 0x%08x", EndMarker);
  } else {
    Fail("s3 %a: TableSize 0x%lx does not fit the 0x%lx-byte block", When, TableSize, Table->Size);
  }
  if (StartUp) {
    UINT64 Requested = 0;
    ReadPcd(nullptr, PcdS3TableSize, &Requested);
    Append(Summary, sizeof(Summary),
           "; TableSize as PCD 1638 asked (0x%lx; under 0x4000 gives "
           "0x4000)",
           Requested);
    ReportNote(Section, "S3 table", "%a", Summary);
    ReportAppend(ReportSummaryStart, "S3 record and 0x%lx-byte table",
                 ReadAt<UINT64>(Table->Address, 32));
  } else {
    ReportNote(Section, Label, "the record: %a; its table is still open", Fields);
  }
}
}  // namespace

VOID ObserveS3State(const CHAR8 *When, const CHAR8 *Label) {
  // The start-up's state belongs to the report's start-up, later states to the hand-over.
  S3Look Look{};
  Look.When = When;
  Look.Label = Label;
  Look.StartUp = TextEquals(When, "after start-up");
  Look.Section = Look.StartUp ? ReportStartUp : ReportHandOver;
  UINT64 TableHeader = 0;
  if (ObserveS3Record(Look, &TableHeader)) {
    ObserveS3Table(Look, TableHeader);
  }
}

namespace {
// The message that reached the SMM handler; TRUE when it named the S3 table
// handler and the driver's record.
BOOLEAN ObserveMessage(const HandOverSeen &Seen) {
  UINT64 RecordAddress = 0;
  ReadPcd(nullptr, PcdS3PrivateData, &RecordAddress);
  const EFI_GUID Header = ReadAt<EFI_GUID>(Seen.Message, 0);
  const BOOLEAN Handler = GuidEquals(Header, S3TableSmmHandlerGuid);
  Say("s3 message: HeaderGuid %g%a", &Header, Handler ? " (the S3 table handler)" : "");
  const BOOLEAN RecordNamed = ReadAt<UINT64>(Seen.Message, 32) == RecordAddress;
  Say("s3 message: MessageLength %ld, command %d, reserved %d, record address %a PCD 1636",
      ReadAt<UINT64>(Seen.Message, 16), ReadAt<UINT32>(Seen.Message, 24),
      ReadAt<UINT32>(Seen.Message, 28), RecordNamed ? "equals" : "differs from");
  ReportNote(ReportHandOver, "the message", "HeaderGuid %g%a", &Header,
             Handler ? " (the S3 table handler)" : "");
  ReportNote(ReportHandOver, nullptr,
             "MessageLength %ld (the payload after the 24-byte header), "
             "command %d (1: take the closed table), reserved %d, record address %a PCD 1636",
             ReadAt<UINT64>(Seen.Message, 16), ReadAt<UINT32>(Seen.Message, 24),
             ReadAt<UINT32>(Seen.Message, 28), RecordNamed ? "equals" : "differs from");
  return Handler && RecordNamed;
}

// The record and the table as the SMM stand-in read them while Communicate ran.
VOID ObserveDuringCommunicate(const HandOverSeen &Seen) {
  if (Seen.RecordRead) {
    Say("s3 during Communicate: LockNotified %d, TableClosed %d", Seen.Record[0], Seen.Record[1]);
    ReportNote(ReportHandOver, "during it", "the record: LockNotified %d, TableClosed %d",
               Seen.Record[0], Seen.Record[1]);
  }
  if (Seen.TableRead) {
    CHAR8 Summary[320] = "the table: ";
    DescribeTableHeader("s3 during Communicate", Seen.TableHeader, Summary, sizeof(Summary));
    Say("s3 during Communicate: terminator 0x%x at NextFreeOffset, end marker 0x%x",
        Seen.Terminator, Seen.EndMarker);
    ReportNote(ReportHandOver, Seen.RecordRead ? nullptr : "during it",
               "%a, terminator 0x%04x at NextFreeOffset, end marker 0x%08x", Summary,
               Seen.Terminator, Seen.EndMarker);
  }
}

// What the driver wrote of the communication buffer, and whether the table
// went back to the pool after Communicate (the answer).
BOOLEAN ObserveAfterCommunicate(const HandOverSeen &Seen, const UINT8 *CommBuffer,
                                UINTN CommBufferSize) {
  UINTN Untouched = 0;
  for (UINTN Index = S3MessageSize; Index < CommBufferSize; ++Index) {
    Untouched += CommBuffer[Index] == 0xA5 ? 1 : 0;
  }
  const CHAR8 *Written =
      Untouched == CommBufferSize - S3MessageSize ? "only the 40 message bytes" : "beyond 40 bytes";
  Say("s3 hand-over: the driver wrote %a of the communication buffer", Written);
  ReportNote(ReportHandOver, "afterwards", "the driver had written %a of the communication buffer",
             Written);
  BOOLEAN FreedAfter = FALSE;
  if (Seen.RecordRead) {
    const DriverBlock *Table =
        FindDriverBlock(reinterpret_cast<VOID *>(ReadAt<UINT64>(Seen.Record, 8)));
    FreedAfter = Table != nullptr && Table->FreedAt > Seen.Serial;
    Say("s3 hand-over: the table %a",
        FreedAfter ? "went back to the pool after Communicate" : "was not freed after Communicate");
    ReportNote(
        ReportHandOver, nullptr, "the table %a",
        FreedAfter ? "went back to the pool after Communicate" : "was not freed after Communicate");
  }
  return FreedAfter;
}
}  // namespace

VOID ObserveHandOver(const UINT8 *CommBuffer, UINTN CommBufferSize) {
  const HandOverSeen &Seen = HandOver();
  if (Seen.Calls == 0) {
    Say("s3 hand-over: no Communicate call");
    ReportNote(ReportHandOver, "ready-to-boot", "no Communicate call");
    return;
  }
  Say("s3 hand-over: %ld Communicate call, CommSize %ld, %a", Seen.Calls, Seen.SizeGiven,
      Seen.BufferIsPcd ? "in the buffer PCD 0x27001 names" : "in another buffer");
  ReportNote(
      ReportHandOver, "ready-to-boot", "%ld Communicate call to %a, CommSize %ld, %a", Seen.Calls,
      Seen.ToFirmware ? "the firmware's own SMM communication" : "the SMM stand-in", Seen.SizeGiven,
      Seen.BufferIsPcd ? "in the buffer PCD 0x27001 names" : "in another buffer");
  if (Seen.ToFirmware) {
    // No SMM handler of the board is registered in the VM firmware: what it
    // answers for a handler it does not have is what this shows.
    Say("s3 hand-over: the firmware's SMM Communicate answered %a, CommSize %ld afterwards",
        StatusName(Seen.Answer), Seen.SizeAfter);
    ReportNote(ReportHandOver, "answer",
               "the firmware's Communicate answered %a (%a), CommSize %ld "
               "afterwards: it has no handler for 5C4061F0-... registered",
               StatusName(Seen.Answer), StatusText(Seen.Answer), Seen.SizeAfter);
  }
  if (!Seen.BufferIsPcd) {
    return;
  }
  const BOOLEAN Named = ObserveMessage(Seen);
  ObserveDuringCommunicate(Seen);
  const BOOLEAN FreedAfter = ObserveAfterCommunicate(Seen, CommBuffer, CommBufferSize);
  ReportNote(ReportSummaryEnd, "hand-over",
             "at ready-to-boot %ld SMM Communicate (%ld bytes%a); "
             "the table %a",
             Seen.Calls, Seen.SizeGiven, Named ? ", naming the S3 record" : "",
             FreedAfter ? "closed and freed" : "NOT freed after it");
}

namespace {
// What a block the driver keeps is for: the S3 record and the TSC table by
// their addresses; NULL for the start-up's three runtime buffers, told by
// their type and sizes.
const CHAR8 *KeptBlockName(const DriverBlock *Block) {
  UINT64 Record = 0;
  ReadPcd(nullptr, PcdS3PrivateData, &Record);
  if (reinterpret_cast<UINTN>(Block->Address) == Record) {
    return "the S3 record (PCD 1636)";
  }
  for (UINTN Index = 0; Index < mSt->NumberOfTableEntries; ++Index) {
    if (GuidEquals(mSt->ConfigurationTable[Index].VendorGuid, TscInfoTableGuid) &&
        mSt->ConfigurationTable[Index].VendorTable == Block->Address) {
      return "the TSC table";
    }
  }
  if (Block->Type == EfiRuntimeServicesData &&
      (Block->Size == 32 || Block->Size == 100 || Block->Size == 8)) {
    return nullptr;  // one of the start-up's three runtime buffers
  }
  return "a block of no known purpose";
}
}  // namespace

VOID ObserveDriverPool() {
  Say("driver pool: %ld allocations, %ld frees", DriverAllocations(), DriverFrees());
  TextBuilder Held{};
  TextBuilder Buffers{};
  UINTN Kept = 0;
  UINTN Host = 0;
  for (UINTN Index = 0; Index < HeldBlockCount(); ++Index) {
    const DriverBlock *Block = HeldBlock(Index);
    if (Block->Host) {
      ++Host;
      continue;
    }
    ++Kept;
    Say("driver holds: %a %ld bytes", MemoryTypeName(Block->Type), Block->Size);
    const CHAR8 *Name = KeptBlockName(Block);
    if (Name == nullptr) {
      Buffers.AddListed("%ld", Block->Size);
    } else {
      Held.AddListed("%a (%ld bytes of %a)", Name, Block->Size, MemoryTypeName(Block->Type));
    }
  }
  if (!Buffers.Empty()) {
    Held.AddListed(
        "the start-up's runtime buffers (%a bytes of EfiRuntimeServicesData; nothing "
        "in the driver uses them)",
        Buffers.Text());
  }
  CHAR8 Unfreed[200];
  ListUnfreedGiven(Unfreed, sizeof(Unfreed));
  Say("driver freed %ld of the %ld blocks the firmware and the platform gave it", GivenFreed(),
      GivenCount());
  ReportNote(ReportHandOver, "at the end", "the driver keeps %ld blocks: %a", Kept,
             Held.Empty() ? "none" : Held.Text());
  ReportNote(ReportHandOver, nullptr,
             "it made %ld allocations and %ld frees: the %ld not freed "
             "are the %ld blocks it keeps and %ld option ROM%a it handed to the host; it freed "
             "%ld of the %ld blocks the firmware and the platform handed to it (handle buffers, "
             "section data)",
             DriverAllocations(), DriverFrees(), DriverAllocations() - DriverFrees(), Kept, Host,
             Host == 1 ? "" : "s", GivenFreed(), GivenCount());
  if (ScanAllocations() != 0) {
    ReportNote(ReportHandOver, nullptr,
               "the step-9 scans made %ld of the allocations and %ld of "
               "the frees (the first visit that compares a record with the board's slots "
               "converts the twelve slot texts; the driver keeps the paths it made)",
               ScanAllocations(), ScanFrees());
  }
  ReportNote(ReportSummaryEnd, "pool", "keeps %ld block%a; %ld allocations, %ld frees%a", Kept,
             Kept == 1 ? "" : "s", DriverAllocations(), DriverFrees(),
             Unfreed[0] != 0 ? "; it did NOT free blocks handed to it" : "; nothing leaked");
  if (Unfreed[0] != 0) {
    Fail("the driver did not free: %a", Unfreed);
  }
  Held.Free();
  Buffers.Free();
}
