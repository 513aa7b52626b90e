// Binary device-path utilities against the simulated pool: validity, size,
// appending, node creation, comparison and reallocation.
#include <vector>

#include "devicepath/node_utils.h"
#include "sim/device_path_bytes.h"

namespace {

using dp::Bytes;
using dp::Cat;
using dp::EndEntire;
using dp::EndInstance;
using dp::ExactPath;
using dp::FromHex;

// Every pool block ends where a read past it faults, so a builder that
// scans beyond its text or its node stops the test.
class DevicePathNodesTest : public DevicePathTest {
 protected:
  void SetUp() override {
    DevicePathTest::SetUp();
    fw.pool.EndBlocksAtPageEnd(true);
  }
};

// Gives a view into the vector's own storage without copying, so the Bytes must outlive every use
// of the pointer and must not be resized meanwhile.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Value) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Value.data());
}

// A node starts with type, subtype and a two-byte length, low byte first, that counts the header
// too. Here 06 00 means 6: four header bytes plus the two payload bytes 03 1F.
const Bytes PciNode = {0x01, 0x01, 0x06, 0x00, 0x03, 0x1F};
// Built from PciNode at start-up, so it has to stay below it: globals in one source file are
// initialised in the order they are written.
const Bytes PciPath = Cat({PciNode, EndEntire});

TEST_F(DevicePathNodesTest, ValidityAndSizeOfPaths) {
  struct Case {
    const char *What;
    Bytes Path;
    size_t Size;  // 0: not valid
  };
  const std::vector<Case> Cases = {
      {"end node alone", EndEntire, 4},
      {"end node of length 5", {0x7F, 0xFF, 0x05, 0x00, 0x00}, 0},
      {"PCI node", PciPath, 10},
      {"two instances", Cat({PciNode, EndInstance, PciNode, EndEntire}), 20},
      {"end of instance of length 8", Cat({{0x7F, 0x01, 0x08, 0x00, 0, 0, 0, 0}, EndEntire}), 0},
      {"other end subtype", Cat({{0x7F, 0x02, 0x04, 0x00}, EndEntire}), 0},
      {"node length 3", Cat({{0x01, 0x01, 0x03, 0x00}, EndEntire}), 0},
      {"node length 0", Cat({{0x01, 0x01, 0x00, 0x00}, EndEntire}), 0},
      {"hardware subtype 6", Cat({{0x01, 0x06, 0x04, 0x00}, EndEntire}), 8},
      {"hardware subtype 7", Cat({{0x01, 0x07, 0x04, 0x00}, EndEntire}), 0},
      {"ACPI subtype 4", Cat({{0x02, 0x04, 0x04, 0x00}, EndEntire}), 8},
      {"ACPI subtype 5", Cat({{0x02, 0x05, 0x04, 0x00}, EndEntire}), 0},
      {"messaging subtype 0x20", Cat({{0x03, 0x20, 0x04, 0x00}, EndEntire}), 8},
      {"messaging subtype 0x21", Cat({{0x03, 0x21, 0x04, 0x00}, EndEntire}), 0},
      {"media subtype 9", Cat({{0x04, 0x09, 0x04, 0x00}, EndEntire}), 8},
      {"media subtype 10", Cat({{0x04, 0x0A, 0x04, 0x00}, EndEntire}), 0},
      {"BBS subtype 1", Cat({{0x05, 0x01, 0x04, 0x00}, EndEntire}), 8},
      {"BBS subtype 2", Cat({{0x05, 0x02, 0x04, 0x00}, EndEntire}), 0},
      {"subtype 0", Cat({{0x01, 0x00, 0x04, 0x00}, EndEntire}), 0},
      {"type 0", Cat({{0x00, 0x01, 0x04, 0x00}, EndEntire}), 0},
      {"type 6", Cat({{0x06, 0x01, 0x04, 0x00}, EndEntire}), 0},
      {"type 0x7E", Cat({{0x7E, 0x01, 0x04, 0x00}, EndEntire}), 0},
      {"type 0x80", Cat({{0x80, 0x01, 0x04, 0x00}, EndEntire}), 0},
      {"file path ending in NUL", Cat({{0x04, 0x04, 0x08, 0x00, 'A', 0, 0, 0}, EndEntire}), 12},
      {"file path not ending in NUL", Cat({{0x04, 0x04, 0x08, 0x00, 'A', 0, 'B', 0}, EndEntire}),
       0},
      // The last two bytes are read as they stand, over the header too.
      {"bare file-path header", Cat({{0x04, 0x04, 0x04, 0x00}, EndEntire}), 0},
      {"file path of length 5", Cat({{0x04, 0x04, 0x05, 0x00, 0x00}, EndEntire}), 9},
      {"bad node after a good one", Cat({PciNode, {0x06, 0x01, 0x04, 0x00}, EndEntire}), 0},
      {"end node of length 0", FromHex("7F FF 00 00"), 0},
      {"PC Card node of length 5", FromHex("01 02 05 00 07 | 7F FF 04 00"), 9},
      {"an empty instance", FromHex("7F 01 04 00 | 7F FF 04 00"), 8},
      {"end subtype 0", FromHex("7F 00 04 00 | 7F FF 04 00"), 0},
      {"type 0xFF", FromHex("FF FF 04 00 | 7F FF 04 00"), 0},
      {"file path of length 6 ending in NUL", FromHex("04 04 06 00 00 00 | 7F FF 04 00"), 10},
      {"file path of length 5 not ending in NUL", FromHex("04 04 05 00 01 | 7F FF 04 00"), 0},
      {"file path of length 7", FromHex("04 04 07 00 41 00 00 | 7F FF 04 00"), 11},
      // Other media subtypes know no such rule.
      {"hard drive node not ending in NUL", FromHex("04 01 06 00 41 42 | 7F FF 04 00"), 10},
  };
  for (const Case &C : Cases) {
    const ExactPath Path(C.Path);  // a read past its end is caught
    EXPECT_EQ(DevicePathIsValid(Path.Get()), C.Size != 0) << C.What;
    EXPECT_EQ(DevicePathSize(Path.Get()), C.Size) << C.What;
  }
  EXPECT_FALSE(DevicePathIsValid(nullptr));
  EXPECT_EQ(DevicePathSize(nullptr), 0u);
  EXPECT_EQ(DevicePathSize(&EndEntireNode), 4u);
}

TEST_F(DevicePathNodesTest, AppendBuildsNewPathsAndLeavesItsInputs) {
  const Bytes Acpi = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x01, 0x00, 0x00, 0x00};
  const Bytes Pci01 = FromHex("01 01 06 00 00 01 | 7F FF 04 00");
  struct Case {
    const char *What;
    Bytes Path;  // empty: a null path
    Bytes Node;  // empty: a null node
    Bytes Result;
  };
  const std::vector<Case> Cases = {
      {"node to a null path", {}, PciNode, PciPath},
      {"node to a path", PciPath, Acpi, Cat({PciNode, Acpi, EndEntire})},
      {"a PCI node to a path", Pci01, FromHex("01 01 06 00 00 02"),
       FromHex("01 01 06 00 00 01 | 01 01 06 00 00 02 | 7F FF 04 00")},
      {"end node: a plain copy", PciPath, EndEntire, PciPath},
      {"end node of another length: a plain copy", Pci01, FromHex("7F FF 08 00 01 02 03 04"),
       Pci01},
      {"end node to a null path: the empty path", {}, EndEntire, EndEntire},
      {"null node: a plain copy", PciPath, {}, PciPath},
      {"null node to a null path: the empty path", {}, {}, EndEntire},
      {"end of instance", PciPath, EndInstance, Cat({PciNode, EndInstance, EndEntire})},
      // The end-of-instance length rule and the file-path rule are not
      // applied when appending.
      {"long end of instance",
       {},
       {0x7F, 0x01, 0x06, 0x00, 0, 0},
       Cat({{0x7F, 0x01, 0x06, 0x00, 0, 0}, EndEntire})},
      {"long end of instance to a path", Pci01, FromHex("7F 01 08 00 AA BB CC DD"),
       FromHex("01 01 06 00 00 01 | 7F 01 08 00 AA BB CC DD | 7F FF 04 00")},
      {"file path without its NUL to a path", Pci01, FromHex("04 04 08 00 41 00 42 00"),
       FromHex("01 01 06 00 00 01 | 04 04 08 00 41 00 42 00 | 7F FF 04 00")},
      {"messaging subtype 0x20", {}, FromHex("03 20 04 00"), FromHex("03 20 04 00 | 7F FF 04 00")},
      {"BBS node of length 5",
       {},
       FromHex("05 01 05 00 09"),
       FromHex("05 01 05 00 09 | 7F FF 04 00")},
  };
  for (const Case &C : Cases) {
    // Inputs in blocks of exactly their size: a read past them is caught.
    const ExactPath Path(C.Path), Node(C.Node);
    EFI_DEVICE_PATH_PROTOCOL *Result = DevicePathAppendNode(C.Path.empty() ? nullptr : Path.Get(),
                                                            C.Node.empty() ? nullptr : Node.Get());
    ASSERT_NE(Result, nullptr) << C.What;
    EXPECT_EQ(fw.pool.Info(Result).Size, C.Result.size()) << C.What;
    EXPECT_EQ(dp::Hex(TakeBlock(Result)), dp::Hex(C.Result)) << C.What;
    const auto *Input = reinterpret_cast<const uint8_t *>(Path.Get());
    EXPECT_EQ(Bytes(Input, Input + C.Path.size()), C.Path) << C.What << ": input untouched";
  }
  EXPECT_EQ(fw.pool.Outstanding(), 0u);
}

// Refusal is a null result, with the node checked for its header and the existing path checked in
// full. The node check is the looser one, as the file-path case further down shows.
TEST_F(DevicePathNodesTest, AppendRefusesUnknownNodesAndInvalidPaths) {
  const Bytes Invalid = Cat({{0x06, 0x01, 0x04, 0x00}, EndEntire});
  const std::vector<Bytes> Refused = {
      {0x01, 0x01, 0x03, 0x00},  // length below 4
      {0x00, 0x01, 0x04, 0x00},  // type 0
      {0x01, 0x00, 0x04, 0x00},  // subtype 0
      {0x7F, 0x02, 0x04, 0x00},  // end node of another subtype
      {0x01, 0x07, 0x04, 0x00},  // hardware subtype 7
      {0x02, 0x05, 0x04, 0x00},  // ACPI subtype 5
      {0x03, 0x21, 0x04, 0x00},  // messaging subtype 0x21
      {0x04, 0x0A, 0x04, 0x00},  // media subtype 10
      {0x05, 0x02, 0x04, 0x00},  // BBS subtype 2
      {0x06, 0x01, 0x04, 0x00},  // type 6
      {0x80, 0x01, 0x04, 0x00},  // type above 0x7F
  };
  // Each node is tried with a path and with null, so a refusal cannot hinge on which of the two
  // ways the result is built.
  for (const Bytes &Node : Refused) {
    EXPECT_EQ(DevicePathAppendNode(AsPath(PciPath), AsPath(Node)), nullptr) << dp::Hex(Node);
    EXPECT_EQ(DevicePathAppendNode(nullptr, AsPath(Node)), nullptr) << dp::Hex(Node);
  }
  EXPECT_EQ(DevicePathAppendNode(AsPath(Invalid), AsPath(PciNode)), nullptr);
  // A null node or an end node normally yields a plain copy, yet the path is still validated
  // first: a malformed path is never copied.
  EXPECT_EQ(DevicePathAppendNode(AsPath(Invalid), nullptr), nullptr);
  EXPECT_EQ(DevicePathAppendNode(AsPath(Invalid), AsPath(EndEntire)), nullptr);
  const ExactPath LongEnd(FromHex("7F FF 05 00 00"));  // an end node of the wrong length
  EXPECT_EQ(DevicePathAppendNode(LongEnd.Get(), AsPath(PciNode)), nullptr);
  EXPECT_EQ(DevicePathAppendNode(LongEnd.Get(), nullptr), nullptr);
  // Counts allocations made, not blocks still held, so even a block allocated and freed again
  // during a refusal would show. It must come before the next append, which does allocate.
  EXPECT_EQ(fw.pool.AllocationCount(), 0u);

  // A file-path node without its final NUL is appended, but the path it makes
  // is not valid, so nothing can be appended to that.
  const Bytes OpenFilePath = {0x04, 0x04, 0x08, 0x00, 'A', 0, 'B', 0};
  // The last two bytes are 'B' and 0, not two zeros, so the node passes the append check but the
  // finished path fails the validity check.
  EFI_DEVICE_PATH_PROTOCOL *WithFile = DevicePathAppendNode(nullptr, AsPath(OpenFilePath));
  ASSERT_NE(WithFile, nullptr);
  EXPECT_EQ(DevicePathSize(WithFile), 0u);
  EXPECT_EQ(DevicePathAppendNode(WithFile, AsPath(PciNode)), nullptr);
  // Besides releasing the block, this shows that the refused append left its input path as it was.
  EXPECT_EQ(dp::Hex(TakeBlock(WithFile)), dp::Hex(Cat({OpenFilePath, EndEntire})));

  // Both calls have valid input, so null can come only from the failed allocation. The second
  // covers the plain-copy case, which needs a block as well.
  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(DevicePathAppendNode(AsPath(PciPath), AsPath(PciNode)), nullptr);
  EXPECT_EQ(DevicePathAppendNode(AsPath(PciPath), nullptr), nullptr);
  fw.pool.FailAllAllocations(false);
}

TEST_F(DevicePathNodesTest, CreateNodeGivesAZeroFilledBootServicesBlock) {
  EXPECT_EQ(DevicePathCreateNode(1, 1, 3), nullptr);
  EXPECT_EQ(DevicePathCreateNode(1, 1, 0), nullptr);
  EXPECT_EQ(fw.pool.AllocationCount(), 0u);

  EXPECT_EQ(dp::Hex(TakeBlock(DevicePathCreateNode(0x7F, 0xFF, 4))), "7F FF 04 00");
  EXPECT_EQ(dp::Hex(TakeBlock(DevicePathCreateNode(1, 1, 4))), "01 01 04 00");
  EXPECT_EQ(dp::Hex(TakeBlock(DevicePathCreateNode(3, 0x18, 7))), "03 18 07 00 00 00 00");
  EXPECT_EQ(dp::Hex(TakeBlock(DevicePathCreateNode(4, 4, 0x102))),
            dp::Hex(FromHex("04 04 02 01 00*254")));
  Bytes Expected(0x1234, 0);
  Expected[0] = 4;
  Expected[1] = 4;
  Expected[2] = 0x34;
  Expected[3] = 0x12;
  EXPECT_EQ(TakeBlock(DevicePathCreateNode(4, 4, 0x1234)), Expected);

  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(DevicePathCreateNode(1, 1, 6), nullptr);
  fw.pool.FailAllAllocations(false);
}

TEST_F(DevicePathNodesTest, CompareGivesZeroOnlyForEqualPaths) {
  const Bytes Lower = Cat({{0x01, 0x01, 0x06, 0x00, 0x03, 0x1D}, EndEntire});
  const Bytes Longer = Cat({PciNode, PciNode, EndEntire});
  const Bytes Invalid = Cat({{0x06, 0x01, 0x04, 0x00}, EndEntire});
  struct Case {
    const char *What;
    Bytes A, B;  // empty: null; each in a block of its own
    INTN Result;
  };
  const std::vector<Case> Cases = {
      {"equal at different addresses", PciPath, PciPath, 0},
      {"both null", {}, {}, 0},
      {"null and the empty path", {}, EndEntire, -1},
      {"the empty path and null", EndEntire, {}, -1},
      {"the empty path twice", EndEntire, EndEntire, 0},
      {"different sizes", PciPath, Longer, -1},
      {"different sizes, the other way", FromHex("01 01 06 00 00 01 | 7F FF 04 00"), EndEntire, -1},
      {"the empty path and a longer one", EndEntire, FromHex("01 01 06 00 00 01 | 7F FF 04 00"),
       -1},
      {"A not valid", Invalid, Invalid, -1},
      {"both not valid", FromHex("7F FF 05 00 00"), FromHex("7F FF 05 00 00"), -1},
      {"B not valid", Lower, Invalid, -1},
      {"B of an unknown subtype", FromHex("01 01 06 00 00 01 | 7F FF 04 00"),
       FromHex("01 08 06 00 00 01 | 7F FF 04 00"), -1},
      {"first differing byte, A higher", PciPath, Lower, 2},
      {"first differing byte, A lower", Lower, PciPath, -2},
      {"the difference of the bytes", FromHex("01 01 06 00 00 00 | 7F FF 04 00"),
       FromHex("01 01 06 00 00 FF | 7F FF 04 00"), -255},
      {"the difference of the bytes, the other way", FromHex("01 01 06 00 00 FF | 7F FF 04 00"),
       FromHex("01 01 06 00 00 00 | 7F FF 04 00"), 255},
      {"two equal instances",
       FromHex("01 01 06 00 00 01 | 7F 01 04 00 | 01 01 06 00 00 02 | 7F FF 04 00"),
       FromHex("01 01 06 00 00 01 | 7F 01 04 00 | 01 01 06 00 00 02 | 7F FF 04 00"), 0},
  };
  for (const Case &C : Cases) {
    const ExactPath A(C.A), B(C.B);
    EXPECT_EQ(DevicePathCompare(C.A.empty() ? nullptr : A.Get(), C.B.empty() ? nullptr : B.Get()),
              C.Result)
        << C.What;
  }
  // One path at one address: equal when valid, not comparable when not; and
  // the library's own end node.
  EXPECT_EQ(DevicePathCompare(AsPath(PciPath), AsPath(PciPath)), 0);
  const ExactPath Short(FromHex("01 01 03 00 | 7F FF 04 00"));
  EXPECT_EQ(DevicePathCompare(Short.Get(), Short.Get()), -1);
  EXPECT_EQ(DevicePathCompare(nullptr, &EndEntireNode), -1);
  EXPECT_EQ(DevicePathCompare(&EndEntireNode, nullptr), -1);
}

TEST_F(DevicePathNodesTest, PoolReallocateKeepsTheCommonBytesAndFreesTheOld) {
  struct Case {
    UINTN OldSize, NewSize;
    Bytes Result;
  };
  for (const Case &C :
       {Case{8, 12, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}}, Case{12, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        Case{8, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, Case{0, 4, {0, 0, 0, 0}}}) {
    auto *Old = static_cast<UINT8 *>(AllocateBootPool(C.OldSize));
    ASSERT_NE(Old, nullptr);
    for (UINTN Index = 0; Index < C.OldSize; ++Index) {
      Old[Index] = static_cast<UINT8>(Index + 1);
    }
    VOID *New = PoolReallocate(C.OldSize, C.NewSize, Old);
    EXPECT_FALSE(fw.pool.Owns(Old));
    EXPECT_EQ(TakeBlock(New), C.Result) << C.OldSize << " to " << C.NewSize;
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << "the old block is released";
  }
  EXPECT_EQ(TakeBlock(PoolReallocate(0, 3, nullptr)), (Bytes{0, 0, 0}));

  auto *Kept = static_cast<UINT8 *>(AllocateBootPool(8));
  ASSERT_NE(Kept, nullptr);
  for (UINT8 Index = 0; Index < 8; ++Index) {
    Kept[Index] = static_cast<UINT8>(Index + 1);
  }
  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(PoolReallocate(8, 12, Kept), nullptr);
  fw.pool.FailAllAllocations(false);
  ASSERT_TRUE(fw.pool.Owns(Kept));  // left to the caller, untouched
  EXPECT_EQ(TakeBlock(Kept), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The table is indexed by node type and holds the highest subtype accepted for it. Changing an
// entry also moves the boundary cases in the validity and append tests, such as hardware subtypes
// 6 and 7.
TEST_F(DevicePathNodesTest, HighestSubtypeTable) {
  EXPECT_EQ(MaxSubTypeByType[1], 6);
  EXPECT_EQ(MaxSubTypeByType[2], 4);
  EXPECT_EQ(MaxSubTypeByType[3], 0x20);
  EXPECT_EQ(MaxSubTypeByType[4], 9);
  EXPECT_EQ(MaxSubTypeByType[5], 1);
}

}  // namespace
