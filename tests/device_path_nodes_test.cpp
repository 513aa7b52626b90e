// Binary device-path utilities against the simulated pool: validity, size,
// appending, node creation, comparison and reallocation.
#include <vector>

#include "devicepath/text_nodes.h"
#include "sim/driver_test.h"

namespace {

class DevicePathNodesTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
  }
};

std::vector<UINT8> BytesOf(const VOID *Buffer, size_t Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  return std::vector<UINT8>(Bytes, Bytes + Size);
}

TEST_F(DevicePathNodesTest, CreateNodeGivesAZeroFilledBootServicesBlock) {
  EXPECT_EQ(DevicePathCreateNode(1, 1, 3), nullptr);
  EXPECT_EQ(DevicePathCreateNode(1, 1, 0), nullptr);
  EXPECT_EQ(fw.pool.AllocationCount(), 0u);

  EFI_DEVICE_PATH_PROTOCOL *Header = DevicePathCreateNode(0x7F, 0xFF, 4);
  ASSERT_NE(Header, nullptr);
  EXPECT_EQ(BytesOf(Header, 4), (std::vector<UINT8>{0x7F, 0xFF, 0x04, 0x00}));
  EXPECT_EQ(fw.pool.Info(Header).Size, 4u);
  FreePool(Header);

  EFI_DEVICE_PATH_PROTOCOL *Wide = DevicePathCreateNode(4, 4, 0x1234);
  ASSERT_NE(Wide, nullptr);
  EXPECT_EQ(fw.pool.Info(Wide).Type, EfiBootServicesData);
  EXPECT_EQ(fw.pool.Info(Wide).Size, 0x1234u);
  std::vector<UINT8> Expected(0x1234, 0);
  Expected[0] = 4;
  Expected[1] = 4;
  Expected[2] = 0x34;
  Expected[3] = 0x12;
  EXPECT_EQ(BytesOf(Wide, 0x1234), Expected);
  FreePool(Wide);

  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(DevicePathCreateNode(1, 1, 6), nullptr);
  fw.pool.FailAllAllocations(false);
}

}  // namespace
