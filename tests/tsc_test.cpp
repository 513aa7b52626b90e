// The TSC frequency from CPUID and the P-state registers, the configuration
// table shared with other drivers, and timed waits.
#include <algorithm>
#include <cstring>
#include <functional>

#include "frame/timing/tsc.h"
#include "sim/driver_test.h"

namespace {

constexpr UINT32 kFamily1Ah = 0x00B00F21;  // base family 0xF, extended family 0x0B
constexpr UINT32 kFamily1Bh = 0x00C00F00;  // extended family 0x0C
constexpr UINT32 kFamily19h = 0x00A00F11;  // extended family 0x0A: the older rule
constexpr UINT32 kBaseFamilyE = 0x00B00E00;  // extended family 0x0B, base family 0xE
constexpr UINT32 kNotInvariant = 0;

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
    EXPECT_EQ(fw.BootServices()->InstallConfigurationTable(&TscInfoTableGuid, Block),
              EFI_SUCCESS);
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
};

TEST_F(TscTest, FrequencyFollowsTheFamilyRuleAndTheDefinitionRegister) {
  struct Case {
    const char *Name;
    UINT32 Signature;
    UINT64 Definition;
    UINT64 Hz;
  };
  const Case Cases[] = {
      {"1Ah, 1000 x 5 MHz", kFamily1Ah, 0x3E8, 5000000000},
      {"1Ah, 750 x 5 MHz", kFamily1Ah, 0x2EE, 3750000000},
      {"1Ah, only bits 11:0 count", kFamily1Ah, 0x80000000FFFFF3E8, 5000000000},
      {"later family, same rule", kFamily1Bh, 0x3E8, 5000000000},
      {"19h, FID 0x8C DID 8", kFamily19h, Legacy(0x8C, 8), 3500000000},
      {"19h, 1666 MHz rounds up", kFamily19h, Legacy(0x64, 12), 1700000000},
      {"19h, 2450 MHz: a half rounds up", kFamily19h, Legacy(0x31, 4), 2500000000},
      {"19h, 1448 MHz rounds down", kFamily19h, Legacy(0xB5, 25), 1400000000},
      {"19h, DID 0 counts as 1", kFamily19h, Legacy(0x10, 0), 3200000000},
      {"19h, DID takes bits 13:8 only", kFamily19h, Legacy(0x8C, 8) | 0xC000, 3500000000},
      {"base family 0xE, older rule", kBaseFamilyE, Legacy(0x8C, 8), 3500000000},
  };
  for (const Case &C : Cases) {
    SetProcessor(C.Signature, sim::kInvariantTscEdx);
    machine.SetMsr(0xC0010064, C.Definition);
    TscInfoTable Info{};
    RefreshTscInfo(&Info);
    EXPECT_EQ(Info.TscFrequency, C.Hz) << C.Name;
    EXPECT_EQ(Info.PStateDefinition, C.Definition) << C.Name;  // the raw register
    EXPECT_EQ(Info.PowerFeatureFlags, sim::kInvariantTscEdx) << C.Name;
  }
}

TEST_F(TscTest, InvariantTscUsesPState0WhateverTheCurrentPState) {
  struct Case {
    UINT32 PowerFlags;
    UINT32 DefinitionRead;
  };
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
  TscInfoConstructor();

  ASSERT_EQ(TablesUnderGuid(), 1u);
  const TscInfoTable *Table = Published();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(fw.pool.Info(Table).Type, EfiACPIMemoryNVS);
  EXPECT_EQ(fw.pool.Info(Table).Size, 24u);
  EXPECT_EQ(Table->TscFrequency, 3500000000u);  // the board's P-state 0
  EXPECT_EQ(Table->PStateDefinition, sim::kBoardPState0);
  EXPECT_EQ(Table->PowerFeatureFlags, sim::kInvariantTscEdx);
  EXPECT_TRUE(Same(*Table, mTscInfo));
  // The record was worked out in a temporary boot-services block, since freed.
  EXPECT_EQ(fw.pool.AllocationCount(), 2u);
  fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
}

TEST_F(TscTest, TableOfAnotherDriverIsReusedAndRefreshedOnlyWhenStale) {
  struct Case {
    const char *Name;
    UINT32 PowerFlags;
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
    SetProcessor(kFamily1Ah, kNotInvariant);
    machine.SetMsr(0xC0010063, 1);
    machine.SetMsr(0xC0010065, 0x2EE);
    // Its frequency is deliberately not the one the registers give.
    const TscInfoTable Foreign{1234, C.RecordedDefinition, 1, C.PowerFlags};
    TscInfoTable *Table = PublishForeign(Foreign);
    UseFirmwareTables();
    TscInfoConstructor();

    EXPECT_EQ(TablesUnderGuid(), 1u) << C.Name;
    EXPECT_EQ(Published(), Table) << C.Name;
    if (C.Refreshed) {
      EXPECT_EQ(Table->TscFrequency, 3750000000u) << C.Name;
      EXPECT_EQ(Table->PStateDefinition, 0x2EEu) << C.Name;
    } else {
      EXPECT_TRUE(Same(*Table, Foreign)) << C.Name;
    }
    EXPECT_TRUE(Same(mTscInfo, *Table)) << C.Name;
    EXPECT_EQ(fw.pool.AllocationCount(), 1u) << C.Name;  // only the foreign block
    fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
  }
}

TEST_F(TscTest, DamagedPStateIndexInASharedRecordStaysOnTheDefinitionRegisters) {
  SetProcessor(kFamily1Ah, kNotInvariant);
  PublishForeign(TscInfoTable{1234, 0x2EE, 0xFFFFFFFD, kNotInvariant});
  machine.SetMsr(0xC0010069, 0x2EE);  // definition register of P-state 5 (0xFFFFFFFD & 7)
  UseFirmwareTables();
  TscInfoConstructor();
  EXPECT_EQ(machine.MsrReads(), std::vector<UINT32>{0xC0010069});
  EXPECT_EQ(GetTscFrequency(), 1234u);  // current, so kept as published
  fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
}

TEST_F(TscTest, FailedPublicationLeavesNothingBehind) {
  struct Case {
    const char *Name;
    std::function<void(sim::Firmware &)> Fail;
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
  Table->TscFrequency = 1;
  const size_t ReadsBefore = machine.MsrReads().size();

  EXPECT_EQ(GetTscFrequency(), 3500000000u);
  EXPECT_EQ(machine.MsrReads().size(), ReadsBefore);
  EXPECT_EQ(Table->TscFrequency, 1u);
  fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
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
  EXPECT_EQ(std::vector<UINT32>(machine.MsrReads().begin() + ReadsBefore,
                                machine.MsrReads().end()),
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
      fw.pool.FailAllocationNumber(2);
      TscInfoConstructor();
      ASSERT_TRUE(IsEmpty(mTscInfo));
    }
    SetProcessor(kFamily1Ah, kNotInvariant);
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
  for (const Case &C : {Case{8750000000, 2}, Case{8750000001, 1}, Case{4375000000, 3},
                        Case{4374999999, 3}, Case{2916666667, 3}}) {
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
    TscWaitMicroseconds(Definition == 0 ? 2500000 : 0);
    EXPECT_EQ(machine.Pauses, 0u);  // the TSC has moved past the deadline by the next read
    fw.pool.ExpectHeldAndRelease({{EfiACPIMemoryNVS, 24}});
  }
}

}  // namespace
