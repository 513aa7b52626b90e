// The TSC frequency from CPUID and the P-state registers, the configuration
// table shared with other drivers, and timed waits.
#include <algorithm>
#include <cstring>
#include <functional>

#include "frame/timing/tsc.h"
#include "frame/timing/tsc_test_hooks.h"
#include "sim/driver_test.h"
#include "sim/observed.h"

namespace {

using sim::CountCalls;
using sim::GuidFromText;
using sim::kTscTableGuid;

constexpr UINT32 kFamily1Ah = 0x00B00F21;    // base family 0xF, extended family 0x0B
constexpr UINT32 kFamily1Bh = 0x00C00F00;    // extended family 0x0C
constexpr UINT32 kFamily19h = 0x00A00F11;    // extended family 0x0A: the older rule
constexpr UINT32 kBaseFamilyE = 0x00B00E00;  // extended family 0x0B, base family 0xE
constexpr UINT32 kNotInvariant = 0;

// Packs a definition in the older layout, FID in bits 7:0 and DID from bit 8. The expected
// frequency is FID * 200 / DID in MHz, rounded to the nearest 100: Legacy(0xB5, 25) is 181 * 200 /
// 25 = 1448, hence 1400 MHz. Fid is not masked, so a value above 0xFF would spill into the
// divisor.
constexpr UINT64 Legacy(UINT32 Fid, UINT32 Did) { return Fid | (UINT64{Did} << 8); }

class TscTest : public DriverTest {
 protected:
  void SetProcessor(UINT32 Signature, UINT32 PowerFlags) {
    machine.SetCpuid(0x80000001, Signature, sim::kBoardCpuidEbx, 0, 0);
    machine.SetCpuid(0x80000007, 0, 0, 0, PowerFlags);
  }
  // A record another driver published earlier, in its own ACPI NVS block.
  TscInfoTable *PublishForeign(const TscInfoTable &Record) {
    VOID *Block = nullptr;
    EXPECT_EQ(fw.BootServices()->AllocatePool(EfiACPIMemoryNVS, sizeof(Record), &Block),
              EFI_SUCCESS);
    std::memcpy(Block, &Record, sizeof(Record));
    EXPECT_EQ(fw.BootServices()->InstallConfigurationTable(&TscInfoTableGuid, Block), EFI_SUCCESS);
    return static_cast<TscInfoTable *>(Block);
  }
  size_t TablesUnderGuid() const {
    const auto Table = fw.ConfigurationTable();
    return std::count_if(Table.begin(), Table.end(), [](const EFI_CONFIGURATION_TABLE &Entry) {
      return GuidEquals(Entry.VendorGuid, TscInfoTableGuid);
    });
  }
  TscInfoTable *Published() const {
    for (const auto &Entry : fw.ConfigurationTable()) {
      if (GuidEquals(Entry.VendorGuid, TscInfoTableGuid)) {
        return static_cast<TscInfoTable *>(Entry.VendorTable);
      }
    }
    return nullptr;
  }
  static bool Same(const TscInfoTable &A, const TscInfoTable &B) {
    return std::memcmp(&A, &B, sizeof(A)) == 0;
  }
  static bool IsEmpty(const TscInfoTable &Info) { return Same(Info, TscInfoTable{}); }

  // A processor: CPUID 0x80000001 EAX, CPUID 0x80000007 EDX, MSR 0xC0010063
  // and the eight definition registers.
  void Processor(UINT32 Eax, UINT32 Edx, UINT64 Status,
                 std::vector<std::pair<int, UINT64>> Definitions) {
    SetProcessor(Eax, Edx);
    machine.SetMsr(0xC0010063, Status);
    for (int Index = 0; Index < 8; ++Index)
      machine.SetMsr(0xC0010064 + Index, 0);
    for (const auto &[Index, Value] : Definitions)
      machine.SetMsr(0xC0010064 + Index, Value);
  }
  // The 24 bytes of a record, written out at their offsets.
  static std::vector<uint8_t> RecordBytes(UINT64 Frequency, UINT64 Definition, UINT32 Index,
                                          UINT32 Flags) {
    std::vector<uint8_t> Bytes(24);
    std::memcpy(&Bytes[0], &Frequency, 8);
    std::memcpy(&Bytes[8], &Definition, 8);
    std::memcpy(&Bytes[16], &Index, 4);
    std::memcpy(&Bytes[20], &Flags, 4);
    return Bytes;
  }
  static std::vector<uint8_t> BytesOf(const void *Record) {
    const auto *Bytes = static_cast<const uint8_t *>(Record);
    return std::vector<uint8_t>(Bytes, Bytes + 24);
  }
  const EFI_GUID TableGuid = GuidFromText(kTscTableGuid);
};

TEST_F(TscTest, FrequencyFollowsTheFamilyRuleAndTheDefinitionRegister) {
  struct Case {
    const char *Name;
    UINT32 Eax, Edx;
    UINT64 Status;
    std::vector<std::pair<int, UINT64>> Definitions;
    UINT64 Frequency, Definition;
    UINT32 Index;
    UINT32 DefinitionMsr;
  };
  const UINT32 Invariant = sim::kInvariantTscEdx;
  const Case Cases[] = {
      {"1Ah, 1000 units",
       0x00B00F21,
       0,
       0,
       {{0, 0xABCD0000000003E8}},
       5000000000,
       0xABCD0000000003E8,
       0,
       0xC0010064},
      {"1Ah, 750 units, P-state 3",
       0x00B00F21,
       0,
       3,
       {{0, 0x3E8}, {3, 0x2EE}},
       3750000000,
       0x2EE,
       3,
       0xC0010067},
      {"1Ah, status bits above 2:0 ignored",
       0x00B00F21,
       0,
       0xFB,
       {{3, 0x2EE}},
       3750000000,
       0x2EE,
       3,
       0xC0010067},
      {"1Ah, only bits 11:0 count",
       kFamily1Ah,
       Invariant,
       0,
       {{0, 0x80000000FFFFF3E8}},
       5000000000,
       0x80000000FFFFF3E8,
       0,
       0xC0010064},
      {"invariant TSC uses P-state 0",
       0x00B00F21,
       0x100,
       3,
       {{0, 0x3E8}, {3, 0x2EE}},
       5000000000,
       0x3E8,
       3,
       0xC0010064},
      {"extended family above 0x0B",
       0x00C00F00,
       0,
       0,
       {{0, 0x2EE}},
       3750000000,
       0x2EE,
       0,
       0xC0010064},
      {"later family, same rule",
       kFamily1Bh,
       Invariant,
       0,
       {{0, 0x3E8}},
       5000000000,
       0x3E8,
       0,
       0xC0010064},
      {"older: FID 0x8C DID 8", 0x00A00F00, 0, 0, {{0, 0x088C}}, 3500000000, 0x088C, 0, 0xC0010064},
      {"older: FID 0x64 DID 12 rounds up",
       0x00A00F00,
       0,
       0,
       {{0, 0x0C64}},
       1700000000,
       0x0C64,
       0,
       0xC0010064},
      {"older: remainder 50 rounds up",
       0x00A00F00,
       0,
       0,
       {{0, 0x0431}},
       2500000000,
       0x0431,
       0,
       0xC0010064},
      {"older: DID 0 counts as 1",
       0x00A00F00,
       0,
       0,
       {{0, 0x0010}},
       3200000000,
       0x0010,
       0,
       0xC0010064},
      {"older: remainder 49 rounds down",
       0x00A00F00,
       0,
       0,
       {{0, 0x338C}},
       500000000,
       0x338C,
       0,
       0xC0010064},
      {"19h, 1448 MHz rounds down",
       kFamily19h,
       Invariant,
       0,
       {{0, Legacy(0xB5, 25)}},
       1400000000,
       Legacy(0xB5, 25),
       0,
       0xC0010064},
      {"19h, DID takes bits 13:8 only",
       kFamily19h,
       Invariant,
       0,
       {{0, Legacy(0x8C, 8) | 0xC000}},
       3500000000,
       Legacy(0x8C, 8) | 0xC000,
       0,
       0xC0010064},
      {"base family not 0xF", kBaseFamilyE, 0, 0, {{0, 0x088C}}, 3500000000, 0x088C, 0, 0xC0010064},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    Processor(C.Eax, C.Edx, C.Status, C.Definitions);
    TscInfoTable Info;
    std::memset(&Info, 0x5A, sizeof(Info));
    RefreshTscInfo(&Info);
    EXPECT_EQ(BytesOf(&Info), RecordBytes(C.Frequency, C.Definition, C.Index, C.Edx));
    EXPECT_EQ(machine.MsrReads(), (std::vector<UINT32>{0xC0010063, C.DefinitionMsr}));
  }
}

TEST_F(TscTest, InvariantTscUsesPState0WhateverTheCurrentPState) {
  struct Case {
    UINT32 PowerFlags;
    UINT32 DefinitionRead;
  };
  // 0xFFFFFEFF has every bit set except bit 8, so it proves that bit 8 alone decides and not just
  // any non-zero power flags.
  for (const Case &C : {Case{sim::kInvariantTscEdx, 0xC0010064}, Case{0xFFFFFEFF, 0xC0010066},
                        Case{kNotInvariant, 0xC0010066}}) {
    Reboot();
    SetProcessor(kFamily1Ah, C.PowerFlags);
    machine.SetMsr(0xC0010063, 0xFA);  // bits 2:0: P-state 2
    machine.SetMsr(0xC0010064, 0x3E8);
    machine.SetMsr(0xC0010066, 0x2EE);
    TscInfoTable Info{};
    RefreshTscInfo(&Info);
    EXPECT_EQ(Info.PStateIndex, 2u);
    EXPECT_EQ(machine.MsrReads(), (std::vector<UINT32>{0xC0010063, C.DefinitionRead}));
    EXPECT_EQ(Info.TscFrequency, C.DefinitionRead == 0xC0010064 ? 5000000000u : 3750000000u);
  }
}

TEST_F(TscTest, FirstDriverPublishesTheTableInAcpiNvsMemory) {
  UseFirmwareTables();
  // The constructor runs after UseFirmwareTables, the order every test here keeps.
  TscInfoConstructor();

  ASSERT_EQ(TablesUnderGuid(), 1u);
  const TscInfoTable *Table = Published();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(fw.pool.Info(Table).Type, EfiACPIMemoryNVS);
  EXPECT_EQ(fw.pool.Info(Table).Size, 24u);
  EXPECT_EQ(Table->TscFrequency, 3500000000u);  // the board's P-state 0
  EXPECT_EQ(Table->PStateDefinition, sim::kBoardPState0);
  EXPECT_EQ(Table->PowerFeatureFlags, sim::kInvariantTscEdx);
  // The driver's own copy must match the published record, because later frequency queries are
  // answered from that copy.
  EXPECT_TRUE(Same(*Table, mTscInfo));
  // The record was worked out in a temporary boot-services block, since freed.
  EXPECT_EQ(fw.pool.AllocationCount(), 2u);
  fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
}

TEST_F(TscTest, TableOfAnotherDriverIsReusedAndRefreshedOnlyWhenStale) {
  struct Case {
    const char *Name;
    UINT32 PowerFlags;
    // Compared with the register of the record's P-state 1, which holds 0x2EE below.
    UINT64 RecordedDefinition;
    bool Refreshed;
  };
  const Case Cases[] = {
      {"invariant: never stale", sim::kInvariantTscEdx, 0x123, false},
      {"definition unchanged", kNotInvariant, 0x2EE, false},
      {"definition changed", kNotInvariant, 0x123, true},
  };
  for (const Case &C : Cases) {
    Reboot();
    // The processor reports no invariant TSC in all three cases, so the first case passes only if
    // the flags stored in the record are the ones consulted.
    SetProcessor(kFamily1Ah, kNotInvariant);
    machine.SetMsr(0xC0010063, 1);
    machine.SetMsr(0xC0010065, 0x2EE);
    // Its frequency is deliberately not the one the registers give.
    const TscInfoTable Foreign{1234, C.RecordedDefinition, 1, C.PowerFlags};
    TscInfoTable *Table = PublishForeign(Foreign);
    UseFirmwareTables();
    TscInfoConstructor();

    EXPECT_EQ(TablesUnderGuid(), 1u) << C.Name;
    // The same address shows the record was updated where it lies; other drivers may hold this
    // pointer.
    EXPECT_EQ(Published(), Table) << C.Name;
    if (C.Refreshed) {
      EXPECT_EQ(Table->TscFrequency, 3750000000u) << C.Name;
      EXPECT_EQ(Table->PStateDefinition, 0x2EEu) << C.Name;
    } else {
      // The odd frequency of 1234 survives, which shows that nothing was recalculated.
      EXPECT_TRUE(Same(*Table, Foreign)) << C.Name;
    }
    EXPECT_TRUE(Same(mTscInfo, *Table)) << C.Name;
    EXPECT_EQ(fw.pool.AllocationCount(), 1u) << C.Name;  // only the foreign block
    fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
  }
}

TEST_F(TscTest, StartupPublishesOrReusesTheTable) {
  // Nothing published yet: a new NVS block is installed and copied.
  Processor(0x00B00F21, 0, 2, {{2, 0x2BC}});
  UseFirmwareTables();
  TscInfoConstructor();
  const auto Published = fw.ConfigurationTable();
  ASSERT_EQ(Published.size(), 1u);
  EXPECT_TRUE(GuidEquals(Published[0].VendorGuid, TableGuid));
  EXPECT_EQ(fw.pool.Info(Published[0].VendorTable).Type, EfiACPIMemoryNVS);
  EXPECT_EQ(fw.pool.Info(Published[0].VendorTable).Size, 24u);
  EXPECT_EQ(BytesOf(Published[0].VendorTable), RecordBytes(3500000000, 0x2BC, 2, 0));
  EXPECT_EQ(BytesOf(&mTscInfo), BytesOf(Published[0].VendorTable));
  EXPECT_EQ(fw.pool.Outstanding(), 1u) << "the temporary record is freed";
  fw.pool.ReleaseAll();

  struct Case {
    const char *Name;
    std::vector<uint8_t> Found;  // what another driver published
    UINT64 Current;              // the definition register of the found record's P-state now
    std::vector<uint8_t> After;
  };
  const Case Cases[] = {
      {"current", RecordBytes(3500000000, 0x2BC, 2, 0), 0x2BC,
       RecordBytes(3500000000, 0x2BC, 2, 0)},
      {"stale", RecordBytes(3500000000, 0x2BC, 2, 0), 0x2EE, RecordBytes(3750000000, 0x2EE, 2, 0)},
      {"invariant, never stale", RecordBytes(1, 0x2BC, 2, 0x100), 0x2EE,
       RecordBytes(1, 0x2BC, 2, 0x100)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Reboot();
    Processor(0x00B00F21, 0, 2, {{2, C.Current}});
    std::vector<uint8_t> Found = C.Found;
    fw.SetConfigurationTable({{TableGuid, Found.data()}});
    UseFirmwareTables();
    TscInfoConstructor();
    EXPECT_EQ(Found, C.After);
    EXPECT_EQ(BytesOf(&mTscInfo), C.After);
    EXPECT_EQ(fw.ConfigurationTable().size(), 1u);
    EXPECT_EQ(CountCalls(fw, "InstallConfigurationTable", kTscTableGuid), 0u);
    EXPECT_EQ(fw.pool.AllocationCount(), 0u);
  }
}

TEST_F(TscTest, DamagedPStateIndexInASharedRecordStaysOnTheDefinitionRegisters) {
  SetProcessor(kFamily1Ah, kNotInvariant);
  // Index 0xFFFFFFFD used unmasked would wrap in 32 bits to 0xC0010064 - 3 = 0xC0010061, outside
  // the definition registers.
  PublishForeign(TscInfoTable{1234, 0x2EE, 0xFFFFFFFD, kNotInvariant});
  machine.SetMsr(0xC0010069, 0x2EE);  // definition register of P-state 5 (0xFFFFFFFD & 7)
  UseFirmwareTables();
  TscInfoConstructor();
  // One read is enough: the definition matches the record, so no refresh follows and the status
  // register is not consulted.
  EXPECT_EQ(machine.MsrReads(), std::vector<UINT32>{0xC0010069});
  EXPECT_EQ(GetTscFrequency(), 1234u);  // current, so kept as published
  fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
}

TEST_F(TscTest, FailedPublicationLeavesNothingBehind) {
  struct Case {
    const char *Name;
    std::function<void(sim::Firmware &)> Fail;
    // Whether mTscInfo holds the record after the failure. It is filled once both allocations have
    // succeeded, before the outcome of the installation matters, so only the last case leaves it
    // set.
    bool CopyFilled;
  };
  const Case Cases[] = {
      {"temporary record", [](sim::Firmware &F) { F.pool.FailAllocationNumber(1); }, false},
      {"published block", [](sim::Firmware &F) { F.pool.FailAllocationNumber(2); }, false},
      {"installation",
       [](sim::Firmware &F) {
         F.ForceStatus(sim::Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
       },
       true},
  };
  for (const Case &C : Cases) {
    Reboot();
    C.Fail(fw);
    UseFirmwareTables();
    TscInfoConstructor();
    EXPECT_EQ(TablesUnderGuid(), 0u) << C.Name;
    // Covers both blocks: a failed second allocation must still free the temporary record, and a
    // failed installation must free the NVS block too.
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << C.Name << ": " << fw.pool.Describe();
    EXPECT_EQ(IsEmpty(mTscInfo), !C.CopyFilled) << C.Name;
  }
}

TEST_F(TscTest, InvariantFrequencyIsAnsweredWithoutTouchingRegistersOrTable) {
  UseFirmwareTables();
  TscInfoConstructor();
  TscInfoTable *Table = Published();
  ASSERT_NE(Table, nullptr);
  machine.SetMsr(0xC0010064, 0x3E8);  // would give 5 GHz
  // Register and table now each hold a different wrong answer, so a correct result can only come
  // from the driver's own copy.
  Table->TscFrequency = 1;
  const size_t ReadsBefore = machine.MsrReads().size();

  EXPECT_EQ(GetTscFrequency(), 3500000000u);
  EXPECT_EQ(machine.MsrReads().size(), ReadsBefore);
  EXPECT_EQ(Table->TscFrequency, 1u);
  fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
}

TEST_F(TscTest, FrequencyRefreshedOnlyWhenTheDefinitionChanged) {
  // Invariant: no register read at all.
  UseFirmwareTables();
  TscInfoConstructor();
  const size_t ReadsAfterStartup = machine.MsrReads().size();
  EXPECT_EQ(GetTscFrequency(), 3500000000u);
  EXPECT_EQ(machine.MsrReads().size(), ReadsAfterStartup);
  fw.pool.ReleaseAll();

  Reboot();
  Processor(0x00B00F21, 0, 1, {{1, 0x2BC}});
  UseFirmwareTables();
  TscInfoConstructor();
  auto *Published = static_cast<TscInfoTable *>(fw.ConfigurationTable()[0].VendorTable);
  machine.SetMsr(0xC0010063, 4);  // another current P-state alone changes nothing
  const size_t Before = machine.MsrReads().size();
  EXPECT_EQ(GetTscFrequency(), 3500000000u);
  // Compares only the reads made since Before. The single entry is the definition of cached
  // P-state 1; status is not read while that matches.
  EXPECT_EQ(std::vector<UINT32>(machine.MsrReads().begin() + Before, machine.MsrReads().end()),
            std::vector<UINT32>{0xC0010065});

  machine.SetMsr(0xC0010065, 0x2EE);
  // A refresh reads the current P-state again. Left at 4, it would pick register 0xC0010068, which
  // Processor cleared, and the frequency would be 0.
  machine.SetMsr(0xC0010063, 1);
  EXPECT_EQ(GetTscFrequency(), 3750000000u);
  EXPECT_EQ(BytesOf(Published), RecordBytes(3750000000, 0x2EE, 1, 0)) << "refreshed in place";
  EXPECT_EQ(BytesOf(&mTscInfo), BytesOf(Published));
  fw.pool.ReleaseAll();
}

TEST_F(TscTest, ChangedDefinitionOfTheCachedPStateRefreshesTheTable) {
  SetProcessor(kFamily1Ah, kNotInvariant);
  machine.SetMsr(0xC0010063, 1);
  machine.SetMsr(0xC0010065, 0x2EE);
  UseFirmwareTables();
  TscInfoConstructor();
  TscInfoTable *Table = Published();
  ASSERT_NE(Table, nullptr);

  // Another P-state became current, its definition register holds another
  // value: only the cached P-state's register is compared, so nothing changes.
  machine.SetMsr(0xC0010063, 3);
  machine.SetMsr(0xC0010067, 0x3E8);
  const size_t ReadsBefore = machine.MsrReads().size();
  EXPECT_EQ(GetTscFrequency(), 3750000000u);
  EXPECT_EQ(std::vector<UINT32>(machine.MsrReads().begin() + ReadsBefore, machine.MsrReads().end()),
            std::vector<UINT32>{0xC0010065});

  // The cached P-state's definition changes: the table is refreshed in place.
  machine.SetMsr(0xC0010065, 0x3E8);
  EXPECT_EQ(GetTscFrequency(), 5000000000u);
  EXPECT_EQ(Published(), Table);
  EXPECT_EQ(Table->TscFrequency, 5000000000u);
  EXPECT_EQ(Table->PStateIndex, 3u);
  EXPECT_TRUE(Same(mTscInfo, *Table));
  fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
}

TEST_F(TscTest, FrequencyWithoutAPublishedTableIsWorkedOutIntoTheOwnCopy) {
  // Before the start-up step (the copy is empty) and after one that could not
  // publish: nothing is written into the configuration table.
  for (bool Constructed : {false, true}) {
    Reboot();
    UseFirmwareTables();
    if (Constructed) {
      SetProcessor(kFamily1Ah, kNotInvariant);
      // The first allocation, the temporary record, succeeds and the NVS block fails, so a
      // finished record is discarded and the copy stays empty.
      fw.pool.FailAllocationNumber(2);
      TscInfoConstructor();
      ASSERT_TRUE(IsEmpty(mTscInfo));
    }
    SetProcessor(kFamily1Ah, kNotInvariant);
    // An empty copy has no invariant flag and a definition of 0, which differs from the register,
    // so it counts as stale and is worked out on this call.
    EXPECT_EQ(GetTscFrequency(), 3500000000u) << Constructed;
    EXPECT_EQ(mTscInfo.PStateDefinition, sim::kBoardPState0);
    EXPECT_EQ(TablesUnderGuid(), 0u);
    EXPECT_EQ(fw.pool.Outstanding(), 0u);
  }
}

TEST_F(TscTest, WaitSpansFrequencyTimesMicrosecondsTicks) {
  // 2.5 s at 3.5 GHz: 8,750,000,000 ticks after the first TSC read. The TSC
  // moves only with the pause hint here, so the pauses count the span; a
  // reading equal to the deadline still waits.
  struct Case {
    UINT64 TicksPerPause;
    uint64_t Pauses;
  };
  for (const Case &C :
       {Case{8750000000, 2}, Case{8750000001, 1}, Case{4375000000, 3}, Case{4374999999, 3},
        Case{2916666667, 3}, Case{1000000000, 9}, Case{875000000, 11}}) {
    Reboot();
    UseFirmwareTables();
    TscInfoConstructor();
    machine.Tsc = 1000;
    machine.TscPerRead = 0;
    machine.TscPerPause = C.TicksPerPause;
    TscWaitMicroseconds(2500000);
    EXPECT_EQ(machine.Pauses, C.Pauses) << C.TicksPerPause;
    fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
  }
}

TEST_F(TscTest, ZeroFrequencyOrZeroWaitReturnsAtOnce) {
  // The emulated P-state registers read 0: no time to wait.
  for (UINT64 Definition : {UINT64{0}, sim::kBoardPState0}) {
    Reboot();
    machine.SetMsr(0xC0010064, Definition);
    UseFirmwareTables();
    TscInfoConstructor();
    // Each pass zeroes one factor of the span: a frequency of 0 with a 2.5 s wait, then the
    // board's frequency with a wait of 0. Either way the deadline equals the first reading.
    // TscPerRead keeps its default here; at 0, as in the previous test, the equal reading would
    // cost one pause.
    TscWaitMicroseconds(Definition == 0 ? 2500000 : 0);
    EXPECT_EQ(machine.Pauses, 0u);  // the TSC has moved past the deadline by the next read
    fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
  }
}

}  // namespace
