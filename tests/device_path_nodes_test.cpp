// Binary device-path utilities against the simulated pool: validity, size,
// appending, node creation, comparison and reallocation.
#include <vector>

#include "sim/device_path_bytes.h"

namespace {

using dp::Bytes;
using dp::Cat;
using dp::EndEntire;
using dp::EndInstance;

using DevicePathNodesTest = DevicePathTest;

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Value) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Value.data());
}

const Bytes PciNode = {0x01, 0x01, 0x06, 0x00, 0x03, 0x1F};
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
      {"file path not ending in NUL", Cat({{0x04, 0x04, 0x08, 0x00, 'A', 0, 'B', 0}, EndEntire}), 0},
      // The last two bytes are read as they stand, over the header too.
      {"bare file-path header", Cat({{0x04, 0x04, 0x04, 0x00}, EndEntire}), 0},
      {"file path of length 5", Cat({{0x04, 0x04, 0x05, 0x00, 0x00}, EndEntire}), 9},
      {"bad node after a good one", Cat({PciNode, {0x06, 0x01, 0x04, 0x00}, EndEntire}), 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(DevicePathIsValid(AsPath(C.Path)), C.Size != 0) << C.What;
    EXPECT_EQ(DevicePathSize(AsPath(C.Path)), C.Size) << C.What;
  }
  EXPECT_FALSE(DevicePathIsValid(nullptr));
  EXPECT_EQ(DevicePathSize(nullptr), 0u);
  EXPECT_EQ(DevicePathSize(&EndEntireNode), 4u);
}

TEST_F(DevicePathNodesTest, AppendBuildsNewPathsAndLeavesItsInputs) {
  const Bytes Path = PciPath;
  const Bytes Acpi = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x01, 0x00, 0x00, 0x00};
  struct Case {
    const char *What;
    const EFI_DEVICE_PATH_PROTOCOL *Path;
    Bytes Node;  // empty: a null node
    Bytes Result;
  };
  const std::vector<Case> Cases = {
      {"node to a null path", nullptr, PciNode, PciPath},
      {"node to a path", AsPath(Path), Acpi, Cat({PciNode, Acpi, EndEntire})},
      {"end node: a plain copy", AsPath(Path), EndEntire, PciPath},
      {"null node: a plain copy", AsPath(Path), {}, PciPath},
      {"null node to a null path: the empty path", nullptr, {}, EndEntire},
      {"end of instance", AsPath(Path), EndInstance, Cat({PciNode, EndInstance, EndEntire})},
      // The end-of-instance length rule is not applied when appending.
      {"long end of instance", nullptr, {0x7F, 0x01, 0x06, 0x00, 0, 0}, Cat({{0x7F, 0x01, 0x06, 0x00, 0, 0}, EndEntire})},
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Result =
        DevicePathAppendNode(C.Path, C.Node.empty() ? nullptr : AsPath(C.Node));
    ASSERT_NE(Result, nullptr) << C.What;
    EXPECT_EQ(fw.pool.Info(Result).Size, C.Result.size()) << C.What;
    EXPECT_EQ(dp::Hex(TakeBlock(Result)), dp::Hex(C.Result)) << C.What;
  }
  EXPECT_EQ(Path, PciPath);  // input untouched
  EXPECT_EQ(fw.pool.Outstanding(), 0u);
}

TEST_F(DevicePathNodesTest, AppendRefusesUnknownNodesAndInvalidPaths) {
  const Bytes Invalid = Cat({{0x06, 0x01, 0x04, 0x00}, EndEntire});
  const std::vector<Bytes> Refused = {
      {0x01, 0x01, 0x03, 0x00},  // length below 4
      {0x00, 0x01, 0x04, 0x00},  // type 0
      {0x01, 0x00, 0x04, 0x00},  // subtype 0
      {0x7F, 0x02, 0x04, 0x00},  // end node of another subtype
      {0x01, 0x07, 0x04, 0x00},  // hardware subtype 7
      {0x03, 0x21, 0x04, 0x00},  // messaging subtype 0x21
      {0x06, 0x01, 0x04, 0x00},  // type 6
      {0x80, 0x01, 0x04, 0x00},  // type above 0x7F
  };
  for (const Bytes &Node : Refused) {
    EXPECT_EQ(DevicePathAppendNode(AsPath(PciPath), AsPath(Node)), nullptr) << dp::Hex(Node);
    EXPECT_EQ(DevicePathAppendNode(nullptr, AsPath(Node)), nullptr) << dp::Hex(Node);
  }
  EXPECT_EQ(DevicePathAppendNode(AsPath(Invalid), AsPath(PciNode)), nullptr);
  EXPECT_EQ(DevicePathAppendNode(AsPath(Invalid), nullptr), nullptr);
  EXPECT_EQ(DevicePathAppendNode(AsPath(Invalid), AsPath(EndEntire)), nullptr);
  EXPECT_EQ(fw.pool.AllocationCount(), 0u);

  // A file-path node without its final NUL is appended, but the path it makes
  // is not valid, so nothing can be appended to that.
  const Bytes OpenFilePath = {0x04, 0x04, 0x08, 0x00, 'A', 0, 'B', 0};
  EFI_DEVICE_PATH_PROTOCOL *WithFile = DevicePathAppendNode(nullptr, AsPath(OpenFilePath));
  ASSERT_NE(WithFile, nullptr);
  EXPECT_EQ(DevicePathSize(WithFile), 0u);
  EXPECT_EQ(DevicePathAppendNode(WithFile, AsPath(PciNode)), nullptr);
  EXPECT_EQ(dp::Hex(TakeBlock(WithFile)), dp::Hex(Cat({OpenFilePath, EndEntire})));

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
  const Bytes Same = PciPath;
  const Bytes Lower = Cat({{0x01, 0x01, 0x06, 0x00, 0x03, 0x1D}, EndEntire});
  const Bytes Longer = Cat({PciNode, PciNode, EndEntire});
  const Bytes Invalid = Cat({{0x06, 0x01, 0x04, 0x00}, EndEntire});
  struct Case {
    const char *What;
    const EFI_DEVICE_PATH_PROTOCOL *A;
    const EFI_DEVICE_PATH_PROTOCOL *B;
    INTN Result;
  };
  const std::vector<Case> Cases = {
      {"equal at different addresses", AsPath(PciPath), AsPath(Same), 0},
      {"a path with itself", AsPath(PciPath), AsPath(PciPath), 0},
      {"both null", nullptr, nullptr, 0},
      {"null and the empty path", nullptr, &EndEntireNode, -1},
      {"the empty path and null", &EndEntireNode, nullptr, -1},
      {"different sizes", AsPath(PciPath), AsPath(Longer), -1},
      {"A not valid", AsPath(Invalid), AsPath(Invalid), -1},
      {"B not valid", AsPath(Lower), AsPath(Invalid), -1},
      {"first differing byte, A higher", AsPath(PciPath), AsPath(Lower), 2},
      {"first differing byte, A lower", AsPath(Lower), AsPath(PciPath), -2},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(DevicePathCompare(C.A, C.B), C.Result) << C.What;
  }
}

TEST_F(DevicePathNodesTest, PoolReallocateKeepsTheCommonBytesAndFreesTheOld) {
  struct Case {
    UINTN OldSize, NewSize;
    Bytes Result;
  };
  for (const Case &C : {Case{8, 12, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}}, Case{12, 8, {1, 2, 3, 4, 5, 6, 7, 8}}}) {
    auto *Old = static_cast<UINT8 *>(AllocateBootPool(C.OldSize));
    ASSERT_NE(Old, nullptr);
    for (UINTN Index = 0; Index < C.OldSize; ++Index) {
      Old[Index] = static_cast<UINT8>(Index + 1);
    }
    VOID *New = PoolReallocate(C.OldSize, C.NewSize, Old);
    EXPECT_FALSE(fw.pool.Owns(Old));
    EXPECT_EQ(TakeBlock(New), C.Result) << C.OldSize << " to " << C.NewSize;
  }
  EXPECT_EQ(TakeBlock(PoolReallocate(0, 3, nullptr)), (Bytes{0, 0, 0}));

  VOID *Kept = AllocateBootPool(8);
  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(PoolReallocate(8, 12, Kept), nullptr);
  fw.pool.FailAllAllocations(false);
  EXPECT_TRUE(fw.pool.Owns(Kept));  // left to the caller
  FreePool(Kept);
}

}  // namespace
