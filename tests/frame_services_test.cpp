// Firmware and processor service access: memory primitives, the pool
// routines, debug output, the PCD accessors, the configuration table and the
// processor gate.
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "frame/debug_print_protocol.h"
#include "s3save/s3_shared.h"
#include "sim/driver_test.h"
#include "sim/observed.h"

namespace {

using sim::CountCalls;
using sim::GuidFromText;
using sim::kConfigLevel;
using sim::kDebugPrintGuid;
using sim::kPcdGuid;
using sim::kPiPcdGuid;
using sim::kS3Level;
using sim::Message;
using sim::Printed;

using FrameServicesTest = DriverTest;

// Values count up from 0x10 and do not repeat within 256 bytes, so a byte copied to or from the
// wrong place shows up in a comparison.
std::vector<uint8_t> Sequence(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  std::iota(Bytes.begin(), Bytes.end(), uint8_t{0x10});
  return Bytes;
}

// ---- Memory primitives ------------------------------------------------------------

TEST(MemoryPrimitives, CopyBufferHandlesOverlapInBothDirections) {
  struct Case {
    size_t From, To, Length;
  };
  // {6, 14, 9}: the source's last byte is the destination's first.
  for (const Case &C :
       {Case{0, 4, 10}, Case{4, 0, 10}, Case{1, 2, 17}, Case{9, 1, 23}, Case{0, 0, 12},
        Case{3, 30, 9}, Case{5, 5, 0}, Case{6, 14, 9}, Case{2, 7, 1}}) {
    std::vector<uint8_t> Buffer = Sequence(48);
    std::vector<uint8_t> Expected = Buffer;
    std::memmove(Expected.data() + C.To, Expected.data() + C.From, C.Length);
    void *Result = CopyBuffer(Buffer.data() + C.To, Buffer.data() + C.From, C.Length);
    EXPECT_EQ(Result, Buffer.data() + C.To);
    EXPECT_EQ(Buffer, Expected) << "from " << C.From << " to " << C.To << " length " << C.Length;
  }
}

TEST(MemoryPrimitives, ZeroBufferWritesExactlyTheSpan) {
  // The lengths lie on and around multiples of eight and the offsets break alignment, which is
  // where a routine that writes whole words would go wrong. The largest span ends at 3 + 23 = 26,
  // leaving 14 guard bytes of the 40.
  for (size_t Offset : {0, 1, 3}) {
    for (size_t Length : {0, 1, 7, 8, 9, 16, 17, 23}) {
      std::vector<uint8_t> Buffer(40, 0xEE);
      EXPECT_EQ(ZeroBuffer(Buffer.data() + Offset, Length), Buffer.data() + Offset);
      for (size_t Index = 0; Index < Buffer.size(); ++Index) {
        const bool Inside = Index >= Offset && Index < Offset + Length;
        EXPECT_EQ(Buffer[Index], Inside ? 0 : 0xEE) << Offset << "+" << Length << " @" << Index;
      }
    }
  }
}

TEST(MemoryPrimitives, CompareBufferReturnsTheFirstDifference) {
  const uint8_t Abc[] = {0x61, 0x62, 0x63};
  const uint8_t Abd[] = {0x61, 0x62, 0x64};
  const uint8_t High[] = {0x80};
  const uint8_t Low[] = {0x7F};
  EXPECT_EQ(CompareBuffer(Abc, Abd, 3), -1);
  EXPECT_EQ(CompareBuffer(Abc, Abd, 2), 0);
  EXPECT_EQ(CompareBuffer(Abd, Abc, 3), 1);
  EXPECT_EQ(CompareBuffer(High, Low, 1), 1);  // unsigned bytes
  const uint8_t Zero[] = {0x00, 0x01};
  const uint8_t Full[] = {0xFF, 0x01};
  EXPECT_EQ(CompareBuffer(Zero, Full, 2), -255);
  EXPECT_EQ(CompareBuffer(Full, Zero, 2), 255);
  EXPECT_EQ(CompareBuffer(High, Low, 0), 0);  // nothing compared
}

// ---- Pool routines -------------------------------------------------------------------

TEST_F(FrameServicesTest, AllocationRoutinesGiveBlocksOfTheirType) {
  UseFirmwareTables();
  const std::vector<uint8_t> Source = Sequence(21);

  void *Boot = AllocateBootPool(40);
  void *Zeroed = AllocateZeroedPool(EfiRuntimeServicesData, 33);
  void *Copy = AllocateCopyBootPool(Source.size(), Source.data());
  ASSERT_NE(Boot, nullptr);
  ASSERT_NE(Zeroed, nullptr);
  ASSERT_NE(Copy, nullptr);

  EXPECT_EQ(fw.pool.Info(Boot).Type, EfiBootServicesData);
  EXPECT_EQ(fw.pool.Info(Boot).Size, 40u);
  EXPECT_EQ(fw.pool.Info(Zeroed).Type, EfiRuntimeServicesData);
  EXPECT_EQ(
      std::vector<uint8_t>(static_cast<uint8_t *>(Zeroed), static_cast<uint8_t *>(Zeroed) + 33),
      std::vector<uint8_t>(33, 0));
  EXPECT_EQ(fw.pool.Info(Copy).Type, EfiBootServicesData);
  EXPECT_EQ(std::memcmp(Copy, Source.data(), Source.size()), 0);
  // A plain block is handed over as the pool gave it, not zeroed.
  EXPECT_EQ(static_cast<uint8_t *>(Boot)[0], 0xAF);

  // One byte: zeroed, and copied.
  void *ZeroedByte = AllocateZeroedPool(EfiBootServicesData, 1);
  void *CopiedByte = AllocateCopyBootPool(1, Source.data() + 5);
  ASSERT_NE(ZeroedByte, nullptr);
  ASSERT_NE(CopiedByte, nullptr);
  EXPECT_EQ(*static_cast<uint8_t *>(ZeroedByte), 0);
  EXPECT_EQ(*static_cast<uint8_t *>(CopiedByte), Source[5]);

  FreePool(Boot);
  FreePool(Zeroed);
  FreePool(Copy);
  FreePool(ZeroedByte);
  FreePool(CopiedByte);
}

TEST_F(FrameServicesTest, ZeroSizedZeroedBlockIsTakenAsAllocated) {
  UseFirmwareTables();
  void *Block = AllocateZeroedPool(EfiBootServicesData, 0);
  ASSERT_NE(Block, nullptr);
  EXPECT_EQ(fw.pool.Info(Block).Size, 0u);
  FreePool(Block);
  const uint8_t Source = 7;
  void *Copy = AllocateCopyBootPool(0, &Source);  // a copy of nothing is a block all the same
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(fw.pool.Info(Copy).Size, 0u);
  FreePool(Copy);
}

TEST_F(FrameServicesTest, FailedAllocationGivesNull) {
  UseFirmwareTables();
  const uint8_t Source[4] = {1, 2, 3, 4};
  // With the pool failing, each routine must test the pointer before it zeroes or copies, or it
  // would write through null.
  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(AllocateBootPool(8), nullptr);
  EXPECT_EQ(AllocateZeroedPool(EfiRuntimeServicesData, 8), nullptr);
  EXPECT_EQ(AllocateCopyBootPool(sizeof(Source), Source), nullptr);
  // Three failures for three calls: no routine tries a second time. The requests below are told
  // apart by type and size, 4 being the size of Source.
  EXPECT_EQ(fw.pool.FailedCount(), 3u);
  // Each asked the firmware for the block of its type and size.
  EXPECT_EQ(CountCalls(fw, "AllocatePool", "EfiBootServicesData 8"), 1u);
  EXPECT_EQ(CountCalls(fw, "AllocatePool", "EfiRuntimeServicesData 8"), 1u);
  EXPECT_EQ(CountCalls(fw, "AllocatePool", "EfiBootServicesData 4"), 1u);
}

// ---- Debug output --------------------------------------------------------------------

TEST_F(FrameServicesTest, DebugPrintHandsTheArgumentsToThePlatform) {
  UseFirmwareTables();
  EXPECT_EQ(DebugPrint(0x40, "[%a] %r 0x%x %d %s\n", "Name", EFI_NOT_FOUND, 0x4000u, -3, u"wide"),
            EFI_SUCCESS);
  ASSERT_EQ(fw.debug.Messages().size(), 1u);
  EXPECT_EQ(fw.debug.Messages()[0].Level, 0x40u);
  EXPECT_EQ(fw.debug.Messages()[0].Text, "[Name] Not Found 0x4000 -3 wide\n");
}

TEST_F(FrameServicesTest, DebugPrintWithoutPlatformProtocolRetriesLater) {
  fw.RemoveProtocol(DebugPrintProtocolGuid);
  UseFirmwareTables();
  // The failed lookup is reported to the caller and must not be remembered, or the next call could
  // not find the protocol installed below.
  EXPECT_EQ(DebugPrint(DEBUG_S3_LIBRARY, "lost\n"), EFI_NOT_FOUND);

  fw.InstallProtocol(DebugPrintProtocolGuid, fw.debug.Protocol());
  EXPECT_EQ(DebugPrint(DEBUG_S3_LIBRARY, "kept\n"), EFI_SUCCESS);
  // The first message is dropped, not queued for the time when the protocol appears.
  EXPECT_EQ(fw.debug.Texts(), std::vector<std::string>{"kept\n"});
}

// ---- PCD accessors ---------------------------------------------------------------------

size_t Lookups(const sim::Firmware &Fw, const EFI_GUID &Guid) {
  // Counts the LocateProtocol calls for one GUID. The comparison yields a bool, which adds 1 for a
  // match and 0 otherwise.
  size_t Count = 0;
  for (const auto &Call : Fw.Calls()) {
    Count += Call.Name == "LocateProtocol" && Call.Detail == sim::GuidText(Guid);
  }
  return Count;
}

TEST_F(FrameServicesTest, PcdAccessorsLookUpOnceAndCache) {
  UseFirmwareTables();
  EXPECT_EQ(GetPcdProtocol(), fw.pcd.Protocol());
  EXPECT_EQ(GetPcdProtocol(), fw.pcd.Protocol());
  EXPECT_EQ(GetPiPcdProtocol(), fw.pcd.PiProtocol());
  EXPECT_EQ(GetPiPcdProtocol(), fw.pcd.PiProtocol());
  // Counting by GUID shows that the two accessors keep separate caches: each was called twice and
  // looked up its own protocol once.
  EXPECT_EQ(Lookups(fw, gPcdProtocolGuid), 1u);
  EXPECT_EQ(Lookups(fw, gEfiPcdProtocolGuid), 1u);
}

TEST_F(FrameServicesTest, MissingPcdProtocolIsLookedUpAgain) {
  fw.RemoveProtocol(gPcdProtocolGuid);
  fw.RemoveProtocol(gEfiPcdProtocolGuid);
  UseFirmwareTables();
  // A null result must not be cached as the answer, since the same accessors are asked again after
  // the install.
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  EXPECT_EQ(GetPiPcdProtocol(), nullptr);

  fw.InstallProtocol(gPcdProtocolGuid, fw.pcd.Protocol());
  fw.InstallProtocol(gEfiPcdProtocolGuid, fw.pcd.PiProtocol());
  EXPECT_EQ(GetPcdProtocol(), fw.pcd.Protocol());
  EXPECT_EQ(GetPiPcdProtocol(), fw.pcd.PiProtocol());
}

// The debug-print protocol and the PCD protocols are looked up until found,
// then kept; a missing one is tried again at the next call.
TEST_F(FrameServicesTest, LazyProtocolLookups) {
  fw.RemoveProtocol(GuidFromText(kDebugPrintGuid));
  fw.RemoveProtocol(GuidFromText(kPcdGuid));
  fw.RemoveProtocol(GuidFromText(kPiPcdGuid));
  UseFirmwareTables();

  EXPECT_EQ(DebugPrint(kS3Level, "lost %a\n", "one"), EFI_NOT_FOUND);
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  EXPECT_EQ(GetPiPcdProtocol(), nullptr);

  fw.InstallStandardPlatform();
  fw.ClearCalls();
  EXPECT_EQ(GetPcdProtocol(), fw.pcd.Protocol());
  EXPECT_EQ(GetPiPcdProtocol(), fw.pcd.PiProtocol());
  EXPECT_EQ(DebugPrint(kS3Level, "kept %a %x\n", "two", 0x1F), EFI_SUCCESS);
  EXPECT_EQ(fw.Calls().size(), 3u);
  GetPcdProtocol();
  GetPiPcdProtocol();
  DebugPrint(kConfigLevel, "again %r\n", EFI_NOT_FOUND);
  EXPECT_EQ(fw.Calls().size(), 3u) << "a found interface is kept";
  const std::vector<Message> Expected = {
      {kS3Level, "kept two 1f\n"},
      {kConfigLevel, "again " + std::string(sim::StatusName(EFI_NOT_FOUND)) + "\n"}};
  EXPECT_EQ(Printed(fw), Expected);
}

// A protocol may be installed with no interface (marker protocols are); a
// debug-print protocol found that way is no way to print, and a PCD protocol
// found that way is none.
TEST_F(FrameServicesTest, ProtocolsFoundWithoutInterface) {
  fw.RemoveProtocol(GuidFromText(kDebugPrintGuid));
  fw.RemoveProtocol(GuidFromText(kPcdGuid));
  fw.InstallProtocol(GuidFromText(kDebugPrintGuid), nullptr);
  fw.InstallProtocol(GuidFromText(kPcdGuid), nullptr);
  UseFirmwareTables();
  // Any error status will do here; only success would be wrong, as no text can have been printed.
  EXPECT_TRUE(EFI_ERROR(DebugPrint(kS3Level, "nowhere\n")));
  EXPECT_EQ(GetPcdProtocol(), nullptr);
}

// A firmware that answers a lookup with success but writes no interface, or
// with an error after it wrote one: the caller is handed no interface either
// way, whatever its pointer held before.
TEST_F(FrameServicesTest, LookupsThatMisreportHandOverNoInterface) {
  UseFirmwareTables();
  const EFI_GUID Pcd = GuidFromText(kPcdGuid);
  VOID *Interface = &Interface;
  fw.ForceStatus(sim::Service::LocateProtocol, EFI_SUCCESS);
  EXPECT_EQ(LocateProtocolInterface(&Pcd, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);

  Interface = &Interface;
  fw.MisreportNext(sim::Service::LocateProtocol, {EFI_DEVICE_ERROR});
  EXPECT_EQ(LocateProtocolInterface(&Pcd, &Interface), EFI_DEVICE_ERROR);
  EXPECT_EQ(Interface, nullptr);

  EXPECT_EQ(LocateProtocolInterface(&Pcd, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, fw.pcd.Protocol());
}

// ---- Configuration table -------------------------------------------------------------------

TEST_F(FrameServicesTest, ConfigurationTableLookupTakesTheFirstMatch) {
  UseFirmwareTables();
  const EFI_GUID Wanted = sim::GuidFromText("614FACF7-1AC6-4B15-A88C-2C1A70D777EC");
  // Differs from Wanted in the last digit only. It stands first in the table below, so a
  // comparison that stopped short of the full 16 bytes would return Unrelated.
  const EFI_GUID Other = sim::GuidFromText("614FACF7-1AC6-4B15-A88C-2C1A70D777ED");
  int First = 1, Second = 2, Unrelated = 3;
  // Starts out non-null, so that the null stored by a failed lookup can be seen. It is set again
  // before each later lookup that must fail, for the same reason.
  void *Table = &Unrelated;

  EXPECT_EQ(GetConfigurationTable(&Wanted, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);

  // Wanted is listed twice with different pointers, so a search that ran on to the last match
  // would return Second.
  fw.SetConfigurationTable({{Other, &Unrelated}, {Wanted, &First}, {Wanted, &Second}});
  EXPECT_EQ(GetConfigurationTable(&Wanted, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &First);
  const EFI_GUID Absent = sim::GuidFromText("11111111-2222-3333-4444-555555555555");
  Table = &Unrelated;
  EXPECT_EQ(GetConfigurationTable(&Absent, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);

  fw.SetConfigurationTable({{Other, &Unrelated}});
  Table = &Unrelated;
  EXPECT_EQ(GetConfigurationTable(&Wanted, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

// ---- Processor ---------------------------------------------------------------------------------

TEST_F(FrameServicesTest, CpuidQueryStoresOnlyTheRequestedRegisters) {
  // Four different values, so a register stored through the wrong pointer would be noticed.
  machine.SetCpuid(0x80000008, 1, 2, 3, 4);
  UINT32 Ebx = 0, Edx = 0;
  // A null pointer means that the caller does not want that register. The return value is the leaf
  // that was asked for, not a register.
  EXPECT_EQ(CpuidQuery(0x80000008, nullptr, &Ebx, nullptr, &Edx), 0x80000008u);
  EXPECT_EQ(Ebx, 2u);
  EXPECT_EQ(Edx, 4u);
  UINT32 Eax = 0;
  // Cleared so that the second query has to store the value again, and the result of the first
  // cannot pass for it.
  Edx = 0;
  EXPECT_EQ(CpuidQuery(0x80000008, &Eax, nullptr, nullptr, &Edx), 0x80000008u);
  EXPECT_EQ(Eax, 1u);
  EXPECT_EQ(Edx, 4u);
}

TEST_F(FrameServicesTest, ProcessorGateComparesMaskedSignatureAndPackageType) {
  struct Case {
    UINT32 Eax, Ebx;
    bool Matches;
  };
  const ProcessorIdentity Board = {0x00B00F00, 7};
  for (const Case &C : {
           Case{0x00B00F00, 0x70000000, true},
           Case{0x00B00F21, 0x70000000, true},
           Case{0x00B00FFF, 0x7FFFFFFF, true},   // bits 27:0 of EBX play no part
           Case{0xF0B0FF00, 0x70000000, true},   // reserved bits are masked off
           Case{0x00B10F00, 0x70000000, false},  // extended model 1
           Case{0x00A00F00, 0x70000000, false},
           Case{0x00B00E00, 0x70000000, false},
           Case{0x00B00F00, 0x60000000, false},  // package type 6
           Case{0x00B00F00, 0xF0000000, false},
       }) {
    machine.SetCpuid(0x80000001, C.Eax, C.Ebx, 0, 0);
    EXPECT_EQ(ProcessorMatches(&Board), C.Matches) << std::hex << C.Eax << " " << C.Ebx;
  }
  EXPECT_EQ(BoardProcessorIdentity.CpuSignature, 0x00B00F00u);
  EXPECT_EQ(BoardProcessorIdentity.PackageType, 7u);
}

}  // namespace
