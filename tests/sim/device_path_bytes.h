// Expected device-path bytes written out by hand, and a fixture that runs the
// text conversion against the simulated pool and hands back the bytes of what
// it built. The node and path helpers here know only the header layout
// (type, subtype, 16-bit little-endian length), so a test states every data
// byte itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "devicepath/text_nodes.h"
#include "sim/driver_test.h"

namespace dp {

using Bytes = std::vector<uint8_t>;

// Concatenation of byte runs.
Bytes Cat(std::initializer_list<Bytes> Parts);
// Width bytes of Value, least / most significant first.
Bytes Le(uint64_t Value, size_t Width);
Bytes Be(uint64_t Value, size_t Width);
Bytes Zeros(size_t Count);
// The 16 bytes of a GUID as firmware stores it, from its 8-4-4-4-12 text.
Bytes Guid(const char *Text);
// One byte per character, optionally followed by a zero byte.
Bytes Narrow(const std::string &Text, bool Terminated);
// A node: header with the length worked out, then Data.
Bytes Node(uint8_t Type, uint8_t SubType, const Bytes &Data);
// Nodes followed by the end-of-entire-path node.
Bytes Path(std::initializer_list<Bytes> Nodes);
// Inline so that constants of a test file may be built from them.
inline const Bytes EndInstance = {0x7F, 0x01, 0x04, 0x00};
inline const Bytes EndEntire = {0x7F, 0xFF, 0x04, 0x00};

std::string Hex(const Bytes &Value);
std::string Narrow(const std::u16string &Text);

}  // namespace dp

// The driver tests of the device-path library: firmware tables cached (the
// library allocates from the firmware pool), and conversions whose result is
// read back as bytes and released.
class DevicePathTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
  }

 public:
  // The bytes of the pool block a routine returned (its whole block, so an
  // over-long or invalid path shows as it is), then the block is released.
  // Null gives an empty result.
  dp::Bytes TakeBlock(VOID *Block);

  // DevicePathParseText of Text, as bytes; the pool must hold nothing else
  // afterwards.
  dp::Bytes Convert(const std::u16string &Text);
  // DeviceNodeParseText of one node text, as bytes; the node's length field
  // must match its block.
  dp::Bytes BuildNode(const std::u16string &NodeText);
};
