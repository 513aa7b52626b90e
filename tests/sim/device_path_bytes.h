// Expected device-path bytes written out by hand, and a fixture that runs the
// text conversion against the simulated pool and hands back the bytes of what
// it built. The node and path helpers here know only the header layout
// (type, subtype, 16-bit little-endian length), so a test states every data
// byte itself; the PCI nodes are the one exception, written out once here
// from their layouts because so many tests and benchmarks build them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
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
// Bytes written as hex pairs separated by blanks or '|', where "NN*k"
// stands for k bytes NN: "01 01 06 00 00 01 | 7F FF 04 00", "00*16".
Bytes FromHex(const char *Text);
// Inline so that constants of a test file may be built from them.
inline const Bytes EndInstance = {0x7F, 0x01, 0x04, 0x00};
inline const Bytes EndEntire = {0x7F, 0xFF, 0x04, 0x00};

// The ACPI node of a PCI root bridge (type 2, subtype 1, length 12: _HID
// PNP0A03 as the EISA ID 0x0A0341D0, then _UID), and the PCI node (type 1,
// subtype 1, length 6: function, then device).
Bytes PciRootNode(uint32_t Uid);
Bytes PciNode(uint8_t Device, uint8_t Function);
// PciRoot(Uid), then the nodes, then the end-of-entire-path node.
Bytes PciPath(uint32_t Uid, const std::vector<Bytes> &Nodes);

// A text in a block of exactly its size (terminator included, unless asked
// otherwise), so that a read past its end is caught by the address sanitizer.
class ExactText {
 public:
  explicit ExactText(const std::u16string &Text, bool Terminated = true);
  CHAR16 *Get() const { return units_.get(); }

 private:
  std::unique_ptr<CHAR16[]> units_;
};

// A binary path, or any bytes read as one, in a block of exactly its size.
class ExactPath {
 public:
  explicit ExactPath(const Bytes &Value);
  EFI_DEVICE_PATH_PROTOCOL *Get() const {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes_.get());
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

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
