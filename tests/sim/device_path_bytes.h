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

// GUIDs of the keyword tables: the text of one, and the 16 bytes of several
// as firmware stores them (Data1, Data2, Data3 little-endian, Data4 in text
// order), for FromHex.
#define DP_GUID_A u"614FACF7-1AC6-4B15-A88C-2C1A70D777EC"
#define DP_GUID_A_LOWER u"614facf7-1ac6-4b15-a88c-2c1a70d777ec"
#define DP_GUID_A_BYTES " F7 AC 4F 61 C6 1A 15 4B A8 8C 2C 1A 70 D7 77 EC "
#define DP_GUID_VIRTUAL_DISK " 5A 53 AB 77 FC 45 4B 62 55 60 F7 B2 81 D1 F9 6E "
#define DP_GUID_VIRTUAL_CD " 30 BD 5A 3D 75 41 CE 87 6D 64 D2 AD E5 23 C4 BB "
#define DP_GUID_PERSISTENT_DISK " C9 02 EA 5C 07 4D D3 69 26 9F 44 96 FB E0 96 F9 "
#define DP_GUID_PERSISTENT_CD " 88 81 01 08 CD 42 48 BB 10 0F 53 87 D5 3D ED 3D "
#define DP_GUID_PC_ANSI " 53 47 C1 E0 BE F9 D2 11 9A 0C 00 90 27 3F C1 4D "
#define DP_GUID_VT100 " 65 60 A6 DF 19 B4 D3 11 9A 2D 00 90 27 3F C1 4D "
#define DP_GUID_VT100_PLUS " 0B C7 AE 7B E0 57 76 4C 8E 87 2F 9E 28 08 83 43 "
#define DP_GUID_VT_UTF8 " D6 A0 15 AD EC 8B CF 4A A0 73 D0 1D E7 7E 2D 88 "
#define DP_GUID_DEBUG_PORT " D2 E8 A4 EB 58 38 EC 41 A2 81 26 47 BA 96 60 D0 "
#define DP_GUID_FLOW_CONTROL " 9D 9A 49 37 2F 54 89 4C A0 26 35 DA 14 20 94 E4 "
#define DP_GUID_SAS " B4 DD 87 D4 8B 00 D9 11 AF DC 00 10 83 FF CA 4D "

// The ACPI node of a PCI root bridge (type 2, subtype 1, length 12: _HID
// PNP0A03 as the EISA ID 0x0A0341D0, then _UID), and the PCI node (type 1,
// subtype 1, length 6: function, then device).
Bytes PciRootNode(uint32_t Uid);
Bytes PciNode(uint8_t Device, uint8_t Function);
// PciRoot(Uid), then the nodes, then the end-of-entire-path node.
Bytes PciPath(uint32_t Uid, const std::vector<Bytes> &Nodes);

// The board's twelve slots, in the order of the board's slot table: the UID
// of the root bridge and the PCI nodes below it.
struct BoardSlot {
  uint32_t Root;
  std::vector<Bytes> Nodes;
};
const std::vector<BoardSlot> &BoardSlots();
// The binary path of slot Index (0 to 11).
Bytes BoardSlotPath(size_t Index);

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
