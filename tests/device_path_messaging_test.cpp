// The messaging nodes of the device-path text form, read back byte for byte:
// each keyword's node text through the node look-up, the expected node written
// out from its wire layout (offsets, widths, byte orders, defaults of empty
// parameters, option words and their numeric fallbacks), the nodes whose
// length grows with the text at their 16-bit limits, and whole paths under
// allocation failures.
#include <algorithm>
#include <string>
#include <vector>

#include "devicepath/text_nodes.h"
#include "sim/device_path_bytes.h"
#include "sim/driver_test.h"

namespace {

// ---- Expected nodes --------------------------------------------------------------------

using dp::Cat;
using dp::EndEntire;
using dp::EndInstance;
using dp::Hex;
using dp::Narrow;

// A zero-filled messaging node of the given subtype and length, with fields
// set at their byte offsets.
class Msg {
 public:
  Msg(uint8_t SubType, size_t Length) : Bytes_(Length, 0) {
    Bytes_[0] = 0x03;
    Bytes_[1] = SubType;
    Bytes_[2] = static_cast<uint8_t>(Length);
    Bytes_[3] = static_cast<uint8_t>(Length >> 8);
  }
  Msg &U8(size_t At, uint64_t Value) { return Le(At, Value, 1); }
  Msg &U16(size_t At, uint64_t Value) { return Le(At, Value, 2); }
  Msg &U32(size_t At, uint64_t Value) { return Le(At, Value, 4); }
  Msg &U64(size_t At, uint64_t Value) { return Le(At, Value, 8); }
  Msg &Be64(size_t At, uint64_t Value) {
    for (size_t Index = 0; Index < 8; ++Index)
      Bytes_.at(At + Index) = static_cast<uint8_t>(Value >> (56 - 8 * Index));
    return *this;
  }
  Msg &Raw(size_t At, const std::vector<uint8_t> &Data) {
    for (size_t Index = 0; Index < Data.size(); ++Index)
      Bytes_.at(At + Index) = Data[Index];
    return *this;
  }
  Msg &Hex(size_t At, const std::string &Text) { return Raw(At, dp::FromHex(Text.c_str())); }
  Msg &Guid(size_t At, const std::string &Text) { return Raw(At, dp::Guid(Text.c_str())); }
  Msg &Text(size_t At, const std::string &Narrow) {
    for (size_t Index = 0; Index < Narrow.size(); ++Index)
      Bytes_.at(At + Index) = static_cast<uint8_t>(Narrow[Index]);
    return *this;
  }
  operator std::vector<uint8_t>() const { return Bytes_; }

 private:
  Msg &Le(size_t At, uint64_t Value, size_t Width) {
    for (size_t Index = 0; Index < Width; ++Index)
      Bytes_.at(At + Index) = static_cast<uint8_t>(Value >> (8 * Index));
    return *this;
  }
  std::vector<uint8_t> Bytes_;
};

// Copies as many bytes as the node's own header claims, without knowing the size of the block
// behind it. A header with too large a length would read past the block, which is why ParseNode
// compares the two sizes first.
std::vector<uint8_t> NodeBytes(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Node);
  return std::vector<uint8_t>(Bytes, Bytes + DevicePathNodeLength(Node));
}

// The walk of a path up to and including its end node.
std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<uint8_t> Bytes;
  const auto *Node = reinterpret_cast<const uint8_t *>(Path);
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    const UINT16 Length = DevicePathNodeLength(Header);
    Bytes.insert(Bytes.end(), Node, Node + Length);
    if (Header->Type == 0x7F && Header->SubType == 0xFF)
      return Bytes;
    if (Length < 4)
      return Bytes;
    Node += Length;
  }
}

// An empty Expected means that the text yields no node, as for Dns() with no address. The path
// made from that text must then be the end node alone.
struct NodeCase {
  std::u16string Text;
  std::vector<uint8_t> Expected;
};

class MessagingNodeTest : public DriverTest {
 protected:
  // Every block of a conversion ends where a read past it faults, so a
  // builder that scans beyond its text or its node stops the test.
  void SetUp() override {
    DriverTest::SetUp();
    UseFirmwareTables();
    fw.pool.EndBlocksAtPageEnd(true);
  }

  // The node the text gives, or no bytes for no node; the node is released.
  std::vector<uint8_t> ParseNode(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Node = DeviceNodeParseText(Text.c_str());
    if (Node == nullptr)
      return {};
    EXPECT_EQ(fw.pool.Info(Node).Size, DevicePathNodeLength(Node))
        << Narrow(Text) << ": block and node length differ";
    EXPECT_EQ(fw.pool.Info(Node).Type, EfiBootServicesData);
    std::vector<uint8_t> Bytes = NodeBytes(Node);
    FreePool(Node);
    return Bytes;
  }

  std::vector<uint8_t> ParsePath(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(Text.c_str());
    if (Path == nullptr)
      return {};
    std::vector<uint8_t> Bytes = PathBytes(Path);
    EXPECT_EQ(fw.pool.Info(Path).Size, Bytes.size()) << Narrow(Text);
    FreePool(Path);
    return Bytes;
  }

  // Each node text through the node conversion, and alone as a path: the
  // node followed by the end node, or the end node alone when it yields none.
  void ExpectNodes(const std::vector<NodeCase> &Cases) {
    for (const NodeCase &C : Cases) {
      EXPECT_EQ(Hex(ParseNode(C.Text)), Hex(C.Expected)) << Narrow(C.Text);
      EXPECT_EQ(Hex(ParsePath(C.Text)), Hex(Cat({C.Expected, EndEntire}))) << Narrow(C.Text);
      // Checked after both conversions of each case. Temporary copies of the text and its
      // parameters count too, so even a text that yields no node must have given back what it
      // took.
      EXPECT_EQ(fw.pool.Outstanding(), 0u) << Narrow(C.Text) << " left " << fw.pool.Describe();
    }
  }
};

// ---- Storage buses -------------------------------------------------------------------------

TEST_F(MessagingNodeTest, AtaScsiFibreAndFixedStorageNodes) {
  ExpectNodes({
      {u"Ata(Secondary,Slave,0x3)", dp::FromHex("03 01 08 00 01 01 03 00")},
      {u"Ata(Primary,Master,0)", Msg(1, 8)},
      {u"Ata(2,0x3,0x10001)", Msg(1, 8).U8(4, 2).U8(5, 3).U16(6, 1)},  // numbers; LUN keeps 16 bits
      {u"Ata(secondary,SLAVE)", Msg(1, 8)},  // words are case-sensitive; as numbers they are 0
      {u"Ata()", Msg(1, 8)},
      {u"Scsi(0x1F,258)", Msg(2, 8).U16(4, 0x1F).U16(6, 258)},
      {u"Scsi(1F)", Msg(2, 8).U16(4, 1)},  // decimal stops at the F
      {u"Fibre(0x1122334455667788,9)", Msg(3, 24).U64(8, 0x1122334455667788).U64(16, 9)},
      {u"Fibre(0x10000000000000000,18446744073709551615)",  // overflow saturates
       Msg(3, 24).U64(8, ~0ULL).U64(16, ~0ULL)},
      {u"FibreEx(0x1122334455667788,0x0102)",
       Msg(21, 24).Hex(8, "11 22 33 44 55 66 77 88").Hex(16, "00 00 00 00 00 00 01 02")},
      {u"I1394(1000)", Msg(4, 16).U64(8, 0x1000)},  // always hexadecimal
      {u"I1394(0xABCDEF0123456789)", Msg(4, 16).U64(8, 0xABCDEF0123456789)},
      {u"USB(3,0x101)", Msg(5, 6).U8(4, 3).U8(5, 1)},
      {u"I2O(0x12345678)", Msg(6, 8).U32(4, 0x12345678)},
      {u"Unit(0x101)", Msg(17, 5).U8(4, 1)},
      {u"Sata(0x1,,0x0)", Msg(18, 10).U16(4, 1).U16(6, 0xFFFF)},  // no port multiplier
      {u"Sata(1,2,3)", Msg(18, 10).U16(4, 1).U16(6, 2).U16(8, 3)},
      {u"Sata(0x10001,0x0)", Msg(18, 10).U16(4, 1)},  // an explicit 0 is a port
      {u"Sata()", Msg(18, 10).U16(6, 0xFFFF)},
      {u"UFS(1,0x2)", Msg(25, 6).U8(4, 1).U8(5, 2)},
      {u"SD(3)", Msg(26, 5).U8(4, 3)},
      {u"eMMC(0x10)", Msg(29, 5).U8(4, 0x10)},
      {u"Vlan(0x10001)", Msg(20, 6).U16(4, 1)},
      {u"Vlan(4095)", Msg(20, 6).U16(4, 4095)},
      {u"Ata(2,3,0x10004)", dp::FromHex("03 01 08 00 02 03 04 00")},
      {u"Ata(secondary,slave,)", dp::FromHex("03 01 08 00 00 00 00 00")},
      {u"Scsi(0x1,0x2)", dp::FromHex("03 02 08 00 01 00 02 00")},
      {u"Scsi()", dp::FromHex("03 02 08 00 00 00 00 00")},
      {u"Fibre(0x1122334455667788,0x1)",
       dp::FromHex("03 03 18 00 00*4 | 88 77 66 55 44 33 22 11 | 01 00*7")},
      {u"FibreEx(0x1122334455667788,0x1)",
       dp::FromHex("03 15 18 00 00*4 | 11 22 33 44 55 66 77 88 | 00*7 01")},
      {u"FibreEx()", dp::FromHex("03 15 18 00 00*20")},
      {u"I1394(1234)", dp::FromHex("03 04 10 00 00*4 | 34 12 00*6")},
      {u"I1394(0x1234)", dp::FromHex("03 04 10 00 00*4 | 34 12 00*6")},
      {u"I1394(x12)", dp::FromHex("03 04 10 00 00*12")},
      {u"USB(1,2)", dp::FromHex("03 05 06 00 01 02")},
      {u"USB(0x101)", dp::FromHex("03 05 06 00 01 00")},
      {u"I2O(0x10)", dp::FromHex("03 06 08 00 10 00 00 00")},
      {u"UFS(1,2)", dp::FromHex("03 19 06 00 01 02")},
      {u"eMMC(4)", dp::FromHex("03 1D 05 00 04")},
      {u"Unit(5)", dp::FromHex("03 11 05 00 05")},
      {u"Sata(1,0,2)", dp::FromHex("03 12 0A 00 01 00 00 00 02 00")},
      {u"Vlan(0x10)", dp::FromHex("03 14 06 00 10 00")},
      {u"Vlan(65537)", dp::FromHex("03 14 06 00 01 00")},
      {u"USB(3,4)", dp::FromHex("03 05 06 00 03 04")},
  });
}

TEST_F(MessagingNodeTest, InfinibandReadsItsPortGidAsGuidText) {
  // This is the same GUID text as in the first case below, in storage order: the first three
  // groups are byte-swapped and the last eight bytes follow the text. The bytes are written out
  // instead of going through dp::Guid, so the order is checked on its own.
  const std::vector<uint8_t> Gid = dp::FromHex("F7 AC 4F 61 C6 1A 15 4B A8 8C 2C 1A 70 D7 77 EC");
  // The GID takes 16 bytes at 8, followed by three 64-bit numbers at 24, 32 and 40, for a length
  // of 48. A malformed GID, here one in braces, affects its own field alone: the 2 after it still
  // reaches offset 24.
  ExpectNodes({
      {u"Infiniband(0x1,614FACF7-1AC6-4B15-A88C-2C1A70D777EC,0x10,20,0x30)",
       Msg(9, 48).U32(4, 1).Raw(8, Gid).U64(24, 0x10).U64(32, 20).U64(40, 0x30)},
      {u"Infiniband(1,{614FACF7-1AC6-4B15-A88C-2C1A70D777EC},2)",  // braces: GID stays zero
       Msg(9, 48).U32(4, 1).U64(24, 2)},
      {u"Infiniband()", Msg(9, 48)},
      {u"Infiniband(0x1," DP_GUID_A u",0x2,0x3,0x4)",
       dp::FromHex("03 09 30 00 01 00 00 00 |" DP_GUID_A_BYTES "| 02 00*7 | 03 00*7 | 04 00*7")},
  });
}

TEST_F(MessagingNodeTest, SasAndSasExLayOutTheirFields) {
  ExpectNodes({
      {u"SAS(0x1122334455667788,0x5,0x2,SATA,External,Direct,3,0x7)",
       Msg(10, 44)
           .Hex(4, "B4 DD 87 D4 8B 00 D9 11 AF DC 00 10 83 FF CA 4D")
           .U32(20, 7)
           .U64(24, 0x1122334455667788)
           .U64(32, 5)
           .U16(40, 0x0232)
           .U16(42, 2)},
      {u"SAS()", Msg(10, 44).Guid(4, "D487DDB4-008B-11D9-AFDC-001083FFCA4D")},
      // Address and LUN most significant byte first; SAS in bay 2 of an
      // internal direct link.
      {u"SasEx(0x1122334455667788,0x0102,0x3,SAS,Internal,Direct,2)",
       Msg(22, 24)
           .Hex(4, "11 22 33 44 55 66 77 88")
           .Hex(12, "00 00 00 00 00 00 01 02")
           .U16(20, 0x0102)
           .U16(22, 3)},
      {u"SasEx()", Msg(22, 24)},
      {u"SAS(0x1122334455667788,0x5,0x3,SATA,External,Direct,3,0x9)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 09 00 00 00 | 88 77 66 55 44 33 22 11 | 05 00*7 |"
                   "32 02 | 03 00")},
      {u"SAS(1,2,3,NoTopology,External,Direct,3)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 00 00 | 03 00")},
      {u"SAS(1,2,3,0x1234,External,Direct,3)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 34 12 | 03 00")},
      {u"SAS(1,2,3,SAS,Internal,Expanded,0)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 41 00 | 03 00")},
      {u"SAS(1,2,3,SATA,3,7,0x100)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | F2 FF | 03 00")},
      {u"SAS(1,2,3,SATA,,,)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 11 00 | 03 00")},
      {u"SAS(1,2,3,SAS,External,Expanded,0x101)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 62 00 | 03 00")},
      {u"SAS(1,2,0x10003,sata,External,Direct,3)",
       dp::FromHex("03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 00 00 | 03 00")},
      {u"SasEx(0x1122334455667788,0x5,0x3,SATA,External,Direct,3)",
       dp::FromHex("03 16 18 00 11 22 33 44 55 66 77 88 | 00*7 05 | 32 02 | 03 00")},
      {u"SasEx(1,2,3,SAS,Internal,Expanded,0)",
       dp::FromHex("03 16 18 00 00*7 01 | 00*7 02 | 41 00 | 03 00")},
  });
}

TEST_F(MessagingNodeTest, SasDeviceTopologyWord) {
  struct TopologyCase {
    std::u16string Topology;  // parameters 4 to 7
    uint16_t Word;
  };
  const std::vector<TopologyCase> Cases = {
      {u"SATA,External,Direct,3", 0x0232},
      {u"NoTopology,External,Expanded,9", 0x0000},  // the rest is not read
      {u"SAS,Internal,Expanded,0", 0x0041},         // bay 0: one device, no bay field
      {u"SAS,External,Direct,256", 0xFF22},         // bay - 1 keeps 8 bits
      {u"SATA,1,3,0", 0x00F1},                      // numbers for location and connection
      {u"SAS,2,6,1", 0x0082},                       // ... their bit 0 and low two bits
      {u"SAS,,,0x10002", 0x0102},                   // the bay keeps 16 bits first
      {u"0x1234,External,Direct,3", 0x1234},        // neither SAS nor SATA: a number
      {u"0x12345,,,", 0x2345},
      {u"sata,External,Direct,3", 0x0000},  // words are case-sensitive
      {u",External,Direct,3", 0x0000},
  };
  for (const TopologyCase &C : Cases) {
    const std::vector<uint8_t> Sas = ParseNode(u"SAS(0,0,0," + C.Topology + u")");
    const std::vector<uint8_t> SasEx = ParseNode(u"SasEx(0,0,0," + C.Topology + u")");
    ASSERT_EQ(Sas.size(), 44u);
    ASSERT_EQ(SasEx.size(), 24u);
    EXPECT_EQ(Sas[40] | Sas[41] << 8, C.Word) << Narrow(C.Topology);
    EXPECT_EQ(SasEx[20] | SasEx[21] << 8, C.Word) << Narrow(C.Topology);
  }
  // The reserved word is the eighth parameter whatever the topology says.
  EXPECT_EQ(Hex(ParseNode(u"SAS(1,2,3,NoTopology,,,,0x44)")),
            Hex(Msg(10, 44)
                    .Guid(4, "D487DDB4-008B-11D9-AFDC-001083FFCA4D")
                    .U32(20, 0x44)
                    .U64(24, 1)
                    .U64(32, 2)
                    .U16(42, 3)));
}

TEST_F(MessagingNodeTest, NvmeEuiGroupsFillTheFieldFromItsTopByte) {
  ExpectNodes({
      {u"NVMe(0x1,01-02-03-04-05-06-07-08)",
       Msg(23, 16).U32(4, 1).Hex(8, "08 07 06 05 04 03 02 01")},
      {u"NVMe(0x1,AA)", Msg(23, 16).U32(4, 1).U8(15, 0xAA)},
      {u"NVMe(1,01-02-03-04-05-06-07-08-09)",
       Msg(23, 16).U32(4, 1).Hex(8, "08 07 06 05 04 03 02 01")},
      {u"NVMe(1,01--03)", Msg(23, 16).U32(4, 1).U8(15, 0x01).U8(13, 0x03)},  // an empty group is 0
      {u"NVMe(1,123-0x45-x6-zz)",
       Msg(23, 16).U32(4, 1).U8(15, 0x23).U8(14, 0x45)},  // 8 bits; hex rules
      {u"NVMe(0x1FFFFFFFF)", Msg(23, 16).U32(4, 0xFFFFFFFF)},
      {u"NVMe()", Msg(23, 16)},
      {u"NVMe(0x2,1-2)", dp::FromHex("03 17 10 00 02 00 00 00 | 00*6 02 01")},
      {u"NVMe(1,123-0x45)", dp::FromHex("03 17 10 00 01 00 00 00 | 00*6 45 23")},
      {u"NVMe(1,-5)", dp::FromHex("03 17 10 00 01 00 00 00 | 00*6 05 00")},
      {u"NVMe(1,\u0001-AB)",
       dp::FromHex("03 17 10 00 01 00 00 00 | 00*6 AB 00")},  // a group of no digits is 0
  });
}

// ---- Terminals, debug port, serial lines ------------------------------------------------------

TEST_F(MessagingNodeTest, FixedVendorNodesCarryTheirGuidAndNoParameter) {
  // The length is always header plus GUID, 20 bytes. Text inside the parentheses is accepted but
  // not stored, unlike VenMsg with the same subtype, so VenUtf8 with a GUID and data still gives
  // its own GUID and nothing after it.
  ExpectNodes({
      {u"VenPcAnsi()", Msg(10, 20).Hex(4, "53 47 C1 E0 BE F9 D2 11 9A 0C 00 90 27 3F C1 4D")},
      {u"VenPcAnsi(0102)", Msg(10, 20).Guid(4, "E0C14753-F9BE-11D2-9A0C-0090273FC14D")},
      {u"VenVt100()", Msg(10, 20).Guid(4, "DFA66065-B419-11D3-9A2D-0090273FC14D")},
      {u"VenVt100Plus()", Msg(10, 20).Guid(4, "7BAEC70B-57E0-4C76-8E87-2F9E28088343")},
      {u"VenUtf8()", Msg(10, 20).Guid(4, "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88")},
      {u"DebugPort()", Msg(10, 20).Guid(4, "EBA4E8D2-3858-41EC-A281-2647BA9660D0")},
      {u"VenUtf8(" DP_GUID_A u",0102)", dp::FromHex("03 0A 14 00" DP_GUID_VT_UTF8)},
  });
}

TEST_F(MessagingNodeTest, UartFlowControlKnowsOnlyItsWords) {
  // The map is a 32-bit value after the GUID, 1 for hardware and 2 for XonXoff. A text that
  // matches neither word leaves it 0, and so does the number 2, because this keyword has no
  // numeric fallback.
  const auto FlowControl = [](uint32_t Map) {
    return Msg(10, 24).Guid(4, "37499A9D-542F-4C89-A026-35DA142094E4").U32(20, Map);
  };
  ExpectNodes({
      {u"UartFlowCtrl(XonXoff)", FlowControl(2)},
      {u"UartFlowCtrl(Hardware)", FlowControl(1)},
      {u"UartFlowCtrl(2)", FlowControl(0)},  // no numeric form
      {u"UartFlowCtrl(hardware)", FlowControl(0)},
      {u"UartFlowCtrl()", FlowControl(0)},
  });
}

TEST_F(MessagingNodeTest, UartDefaultsParityLettersAndStopBitWords) {
  // Baud is a 64-bit value at 8, so the four bytes from 4 to 7 stay zero in each case. The three
  // single-byte settings follow at 16, 17 and 18 and bring the length to 19.
  const auto Uart = [](uint64_t Baud, uint8_t DataBits, uint8_t Parity, uint8_t StopBits) {
    return Msg(14, 19).U64(8, Baud).U8(16, DataBits).U8(17, Parity).U8(18, StopBits);
  };
  // Upper-case DEFAULT gives 115200 baud and 8 data bits; any other spelling is parsed as a number
  // and gives 0. Stop bits are matched as whole words first, where 1, 1.5 and 2 are stored as 1, 2
  // and 3 and D as 0. So "2" stores 3, but "1.50" is no such word and falls back to the number 1.
  // An overflowing baud saturates to all ones, while 0x108 data bits are cut to 8.
  ExpectNodes({
      {u"Uart(DEFAULT,DEFAULT,N,1)", Uart(115200, 8, 1, 1)},
      {u"Uart(9600,7,Even,2)", Uart(9600, 7, 2, 3)},
      {u"Uart(0x1C200,8,Odd,1.5)", Uart(0x1C200, 8, 3, 2)},
      {u"Uart(115200,8,Mark,D)", Uart(115200, 8, 4, 0)},
      {u"Uart(1,5,Space,0x7)", Uart(1, 5, 5, 7)},
      {u"Uart(1,5,Default,15)", Uart(1, 5, 0, 15)},  // parity by the first letter alone
      {u"Uart(1,5,3,1.50)", Uart(1, 5, 3, 1)},       // parity and stop bits as numbers
      {u"Uart(1,5,e,d)", Uart(1, 5, 0, 0)},          // letters and words are case-sensitive
      {u"Uart(default,Default)", Uart(0, 0, 0, 0)},
      {u"Uart(0x10000000000000000,0x108)", Uart(~0ULL, 8, 0, 0)},
      {u"Uart()", Uart(0, 0, 0, 0)},  // empty parameters are 0, not the defaults
      {u"Uart(115200,8,Odd,1.5)", dp::FromHex("03 0E 13 00 00*4 | 00 C2 01 00*5 | 08 | 03 | 02")},
      {u"Uart(1,5,Mark,D)", dp::FromHex("03 0E 13 00 00*4 | 01 00*7 | 05 | 04 | 00")},
      {u"Uart(1,6,Space,3)", dp::FromHex("03 0E 13 00 00*4 | 01 00*7 | 06 | 05 | 03")},
      {u"Uart(1,8,Default,1)", dp::FromHex("03 0E 13 00 00*4 | 01 00*7 | 08 | 00 | 01")},
      {u"Uart(1,8,None,1)", dp::FromHex("03 0E 13 00 00*4 | 01 00*7 | 08 | 01 | 01")},
      {u"Uart(1,8,7,1)", dp::FromHex("03 0E 13 00 00*4 | 01 00*7 | 08 | 07 | 01")},
      {u"Uart(1,0x108,0x2,1.5x)", dp::FromHex("03 0E 13 00 00*4 | 01 00*7 | 08 | 02 | 01")},
      {u"Uart(default,default,n,d)", dp::FromHex("03 0E 13 00 00*15")},
      {u"Uart(0x10000000000000000)", dp::FromHex("03 0E 13 00 00*4 | FF*8 | 00 00 00")},
  });
}

// ---- USB ----------------------------------------------------------------------------------

TEST_F(MessagingNodeTest, UsbClassKeywordsApplyTheirPresets) {
  const auto UsbClass = [](uint16_t Vendor, uint16_t Product, uint8_t Class, uint8_t SubClass,
                           uint8_t Protocol) {
    return Msg(15, 11).U16(4, Vendor).U16(6, Product).U8(8, Class).U8(9, SubClass).U8(10, Protocol);
  };
  ExpectNodes({
      {u"UsbClass(,,,,)", UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF)},  // empty means any
      {u"UsbClass()", UsbClass(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF)},
      {u"UsbClass(0x46D,0xC52B,3,1,2)", UsbClass(0x46D, 0xC52B, 3, 1, 2)},
      {u"UsbClass(0x10000,0,0x1FF,0,0)", UsbClass(0, 0, 0xFF, 0, 0)},  // a number, low bits kept
      {u"UsbHID(0x46D,0xC52B,1,2)", UsbClass(0x46D, 0xC52B, 3, 1, 2)},
      {u"UsbAudio(1,2,3,4,5)", UsbClass(1, 2, 0x01, 3, 4)},
      {u"UsbCDCControl(1,2,3,4)", UsbClass(1, 2, 0x02, 3, 4)},
      {u"UsbImage(1,2,3,4)", UsbClass(1, 2, 0x06, 3, 4)},
      {u"UsbPrinter(1,2,3,4)", UsbClass(1, 2, 0x07, 3, 4)},
      {u"UsbMassStorage(1,2,3,4)", UsbClass(1, 2, 0x08, 3, 4)},
      {u"UsbHub(1,2,3,4)", UsbClass(1, 2, 0x09, 3, 4)},
      {u"UsbCDCData(1,2,3,4)", UsbClass(1, 2, 0x0A, 3, 4)},
      {u"UsbSmartCard(1,2,3,4)", UsbClass(1, 2, 0x0B, 3, 4)},
      {u"UsbVideo(1,2,3,4)", UsbClass(1, 2, 0x0E, 3, 4)},
      {u"UsbDiagnostic(1,2,3,4)", UsbClass(1, 2, 0xDC, 3, 4)},
      {u"UsbWireless(1,2,3,4)", UsbClass(1, 2, 0xE0, 3, 4)},
      {u"UsbWireless()", UsbClass(0xFFFF, 0xFFFF, 0xE0, 0xFF, 0xFF)},
      {u"UsbDeviceFirmwareUpdate(1,2,3,4)",
       UsbClass(1, 2, 0xFE, 0x01, 3)},  // third is the protocol
      {u"UsbIrdaBridge(1,2,3)", UsbClass(1, 2, 0xFE, 0x02, 3)},
      {u"UsbTestAndMeasurement(1,2,3)", UsbClass(1, 2, 0xFE, 0x03, 3)},
      {u"UsbTestAndMeasurement()", UsbClass(0xFFFF, 0xFFFF, 0xFE, 0x03, 0xFF)},
      {u"UsbClass(0x12345,0,0,0,0x1FF)", dp::FromHex("03 0F 0B 00 45 23 00 00 00 00 FF")},
      {u"UsbAudio(1,2,3,4)", dp::FromHex("03 0F 0B 00 01 00 02 00 01 03 04")},
      {u"UsbHID(,,,)", dp::FromHex("03 0F 0B 00 FF FF FF FF 03 FF FF")},
      {u"UsbWireless(0,0,0,0)", dp::FromHex("03 0F 0B 00 00 00 00 00 E0 00 00")},
      {u"UsbDeviceFirmwareUpdate(1,2,3)", dp::FromHex("03 0F 0B 00 01 00 02 00 FE 01 03")},
  });
}

TEST_F(MessagingNodeTest, UsbWwidStoresTheSerialNumberAsCodeUnits) {
  ExpectNodes({
      {u"UsbWwid(0x1234,0x5678,2,\"ABC\")",
       Msg(16, 16).U16(4, 2).U16(6, 0x1234).U16(8, 0x5678).Hex(10, "41 00 42 00 43 00")},
      {u"UsbWwid(1,2,3,ABC)",
       Msg(16, 16).U16(4, 3).U16(6, 1).U16(8, 2).Hex(10, "41 00 42 00 43 00")},
      {u"UsbWwid(1,2,3,\"AB)",
       Msg(16, 16).U16(4, 3).U16(6, 1).U16(8, 2).Hex(10, "22 00 41 00 42 00")},
      {u"UsbWwid(1,2,3,A\"B\")",
       Msg(16, 18).U16(4, 3).U16(6, 1).U16(8, 2).Hex(10, "41 00 22 00 42 00 22 00")},
      {u"UsbWwid(1,2,3,\")",
       Msg(16, 12).U16(4, 3).U16(6, 1).U16(8, 2).Hex(10, "22 00")},  // one quote stays
      {u"UsbWwid(1,2,3,\"\")", Msg(16, 10).U16(4, 3).U16(6, 1).U16(8, 2)},
      {u"UsbWwid(1,2,3,\u20AC\u0141)",
       Msg(16, 14).U16(4, 3).U16(6, 1).U16(8, 2).Hex(10, "AC 20 41 01")},
      {u"UsbWwid()", Msg(16, 10)},
      {u"UsbWwid(0x2,0x3,1,\"ABC\")",
       dp::FromHex("03 10 10 00 01 00 02 00 03 00 41 00 42 00 43 00")},
      {u"UsbWwid(2,3,1,ABC)", dp::FromHex("03 10 10 00 01 00 02 00 03 00 41 00 42 00 43 00")},
      {u"UsbWwid(2,3,1,\")", dp::FromHex("03 10 0C 00 01 00 02 00 03 00 22 00")},
      {u"UsbWwid(2,3,1,\"\")", dp::FromHex("03 10 0A 00 01 00 02 00 03 00")},
      {u"UsbWwid(2,3,1,\"A)", dp::FromHex("03 10 0E 00 01 00 02 00 03 00 22 00 41 00")},
      {u"UsbWwid(2,3,1,A\")", dp::FromHex("03 10 0E 00 01 00 02 00 03 00 41 00 22 00")},
      {u"UsbWwid(2,3,1,\u4e2d)", dp::FromHex("03 10 0C 00 01 00 02 00 03 00 2D 4E")},
  });
}

// ---- Network nodes ---------------------------------------------------------------------------

TEST_F(MessagingNodeTest, MacAddressWidthFollowsTheStoredInterfaceType) {
  const std::string Long = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  const std::u16string LongText(Long.begin(), Long.end());
  ExpectNodes({
      {u"MAC(001122334455,0x1)", Msg(11, 37).Hex(4, "00 11 22 33 44 55").U8(36, 1)},
      {u"MAC(001122334455)", Msg(11, 37).Hex(4, "00 11 22 33 44 55")},
      {u"MAC(00112233445566778899,0)",
       Msg(11, 37).Hex(4, "00 11 22 33 44 55")},  // surplus digits ignored
      {u"MAC(0011,0x1)", Msg(11, 37).U8(36, 1)},  // too few: stays zero
      {u"MAC(00112233445g,1)", Msg(11, 37).U8(36, 1)},
      {u"MAC(001122334455,0x101)",
       Msg(11, 37).Hex(4, "00 11 22 33 44 55").U8(36, 1)},  // 8 bits decide
      {u"MAC(001122334455,256)", Msg(11, 37).Hex(4, "00 11 22 33 44 55")},
      {u"MAC(" + LongText + u",6)", Msg(11, 37).Hex(4, Long).U8(36, 6)},
      {u"MAC(001122334455,6)", Msg(11, 37).U8(36, 6)},  // other types need all 64 digits
      {u"MAC(00112233445566,1)", dp::FromHex("03 0B 25 00 00 11 22 33 44 55 | 00*26 | 01")},
      {u"MAC(001122334455,)", dp::FromHex("03 0B 25 00 00 11 22 33 44 55 | 00*26 | 00")},
      {u"MAC(00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff,6)",
       dp::FromHex("03 0B 25 00 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF "
                   "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF | 06")},
      {u"MAC()", dp::FromHex("03 0B 25 00 00*33")},
  });
}

TEST_F(MessagingNodeTest, BluetoothAndWiFiNodes) {
  ExpectNodes({
      {u"Bluetooth(001122334455)", Msg(27, 10).Hex(4, "00 11 22 33 44 55")},
      {u"Bluetooth(aabbccddeeff00)", Msg(27, 10).Hex(4, "AA BB CC DD EE FF")},
      {u"Bluetooth(00112233445)", Msg(27, 10)},
      {u"BluetoothLE(001122334455,0x1)", Msg(30, 11).Hex(4, "00 11 22 33 44 55").U8(10, 1)},
      {u"BluetoothLE(,258)", Msg(30, 11).U8(10, 2)},
      {u"Wi-Fi(HomeNet)", Msg(28, 36).Text(4, "HomeNet")},
      {u"Wi-Fi(" + std::u16string(32, u'S') + u")", Msg(28, 36).Text(4, std::string(32, 'S'))},
      {u"Wi-Fi(" + std::u16string(32, u'S') + u"0123456789)",
       Msg(28, 36).Text(4, std::string(32, 'S'))},
      {u"Wi-Fi(\u0141\u00E9)", Msg(28, 36).Hex(4, "41 E9")},  // low 8 bits of each code unit
      {u"Wi-Fi()", Msg(28, 36)},
      {u"Bluetooth(0011)", dp::FromHex("03 1B 0A 00 00*6")},
      {u"Bluetooth(00112233445566)", dp::FromHex("03 1B 0A 00 00 11 22 33 44 55")},
      {u"BluetoothLE(001122334455,1)", dp::FromHex("03 1E 0B 00 00 11 22 33 44 55 01")},
      {u"BluetoothLE()", dp::FromHex("03 1E 0B 00 00*7")},
      {u"Wi-Fi(MySSID)", dp::FromHex("03 1C 24 00 4D 79 53 53 49 44 00*26")},
      {u"Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd)",
       dp::FromHex(
           "03 1C 24 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A "
           "30 31 32 33 34 35")},
  });
}

TEST_F(MessagingNodeTest, Ipv4FieldsProtocolAndGatewayPair) {
  // The text starts with the remote address, but the node has the local one at 4 and the remote
  // one at 8; the four bytes from 12 stay zero because the text has no ports. Gateway and mask are
  // stored as a pair, and only when both parameters are non-empty. A malformed mask such as x
  // counts as present, so the gateway before it is kept and the mask alone stays zero. Protocol
  // words are case-sensitive, with 6 for TCP and 17 for UDP, and a number is cut to 16 bits: 65542
  // becomes 6.
  ExpectNodes({
      {u"IPv4(192.168.0.1,TCP,Static,10.0.0.2,10.0.0.1,255.255.255.0)",
       Msg(12, 27)
           .Hex(4, "0A 00 00 02")
           .Hex(8, "C0 A8 00 01")
           .U16(16, 6)
           .U8(18, 1)
           .Hex(19, "0A 00 00 01")
           .Hex(23, "FF FF FF 00")},
      {u"IPv4(192.168.0.1,UDP,DHCP,10.0.0.2,10.0.0.1)",  // no mask: gateway not read either
       Msg(12, 27).Hex(4, "0A 00 00 02").Hex(8, "C0 A8 00 01").U16(16, 17)},
      {u"IPv4(,,,,,255.255.255.0)", Msg(12, 27)},
      {u"IPv4(1.2.3.4,0x11,static)", Msg(12, 27).Hex(8, "01 02 03 04").U16(16, 17)},
      {u"IPv4(1.2.3,tcp,Static,256.0.0.1,1.2.3.4,x)", Msg(12, 27).U8(18, 1).Hex(19, "01 02 03 04")},
      {u"IPv4(1.2.3.4/24,65542)", Msg(12, 27).Hex(8, "01 02 03 04").U16(16, 6)},
      {u"IPv4()", Msg(12, 27)},
      {u"IPv4(192.168.0.1,TCP,Static,10.0.0.1,10.0.0.254,255.255.255.0)",
       dp::FromHex("03 0C 1B 00 0A 00 00 01 | C0 A8 00 01 | 00 00 | 00 00 | 06 00 | 01 |"
                   "0A 00 00 FE | FF FF FF 00")},
      {u"IPv4(1.2.3.4,UDP,DHCP,5.6.7.8,,255.0.0.0)",
       dp::FromHex("03 0C 1B 00 05 06 07 08 | 01 02 03 04 | 00*4 | 11 00 | 00 | 00*8")},
      {u"IPv4(1.2.3.4,0x1234,static)",
       dp::FromHex("03 0C 1B 00 00*4 | 01 02 03 04 | 00*4 | 34 12 | 00 | 00*8")},
      {u"IPv4(1.2.3,UDP,Static,,1.1.1.1,2.2.2.2)",
       dp::FromHex("03 0C 1B 00 00*4 | 00*4 | 00*4 | 11 00 | 01 | 01 01 01 01 | 02 02 02 02")},
  });
}

TEST_F(MessagingNodeTest, Ipv6FieldsOriginAndPrefixPair) {
  ExpectNodes({
      {u"IPv6(fe80::1,TCP,StatelessAutoConfigure,::1,64,fe80::fe)",
       Msg(13, 60)
           .Hex(4, "00000000000000000000000000000001")
           .Hex(20, "FE800000000000000000000000000001")
           .U16(40, 6)
           .U8(42, 1)
           .U8(43, 64)
           .Hex(44, "FE8000000000000000000000000000FE")},
      {u"IPv6(::1,UDP,Static)",
       Msg(13, 60).Hex(20, "00000000000000000000000000000001").U16(40, 17)},
      {u"IPv6(::1,17,Manual,,64)",  // no gateway: prefix not read either
       Msg(13, 60).Hex(20, "00000000000000000000000000000001").U16(40, 17).U8(42, 2)},
      {u"IPv6(,,,,0x140,::)", Msg(13, 60).U8(42, 2).U8(43, 0x40)},
      {u"IPv6(1:2:3,,static,,1,fe80::1/129)", Msg(13, 60).U8(42, 2).U8(43, 1)},
      {u"IPv6()", Msg(13, 60).U8(42, 2)},  // any other origin text, the empty one too
      {u"IPv6(fe80::1,UDP,StatelessAutoConfigure,::1,64,fe80::2)",
       dp::FromHex("03 0D 3C 00 00*15 01 | FE 80 00*13 01 | 00*4 | 11 00 | 01 | 40 |"
                   "FE 80 00*13 02")},
      {u"IPv6(::1,TCP,Static,,,fe80::1)",  // no prefix length: the gateway not read either
       dp::FromHex("03 0D 3C 00 00*16 | 00*15 01 | 00*4 | 06 00 | 00 | 00 | 00*16")},
      {u"IPv6(::1,TCP,Static,,,)",
       dp::FromHex("03 0D 3C 00 00*16 | 00*15 01 | 00*4 | 06 00 | 00 | 00 | 00*16")},
      {u"IPv6(::1,6,Dhcp,::2,64,)",
       dp::FromHex("03 0D 3C 00 00*15 02 | 00*15 01 | 00*4 | 06 00 | 02 | 00 | 00*16")},
      {u"IPv6(1:2,,static,,,)",
       dp::FromHex("03 0D 3C 00 00*16 | 00*16 | 00*4 | 00 00 | 02 | 00 | 00*16")},
  });
}

TEST_F(MessagingNodeTest, IscsiLoginOptionsLunAndTargetName) {
  ExpectNodes({
      {u"iSCSI(iqn.x,0x1,0x0102030405060708,CRC32C,CRC32C,CHAP_UNI,TCP)",
       Msg(19, 24)
           .U16(4, 0)
           .U16(6, 0x100A)
           .Hex(8, "01 02 03 04 05 06 07 08")
           .U16(16, 1)
           .Text(18, "iqn.x")},
      {u"iSCSI(t,258,1,None,CRC32C,None,UDP)",
       Msg(19, 20).U16(4, 1).U16(6, 0x0808).Be64(8, 1).U16(16, 258).Text(18, "t")},
      {u"iSCSI(name,,,crc32c,,CHAP_BI,tcp)", Msg(19, 23).U16(4, 1).Text(18, "name")},
      {u"iSCSI(,,,,,,)", Msg(19, 19)},
      {u"iSCSI()", Msg(19, 19)},
      {u"iSCSI(\u0141x)", Msg(19, 21).Hex(18, "41 78")},
      {u"iSCSI(iqn.x,0x1,0x2,CRC32C,CRC32C,CHAP_UNI,TCP)",
       dp::FromHex("03 13 18 00 00 00 | 0A 10 | 00 00 00 00 00 00 00 02 | 01 00 |"
                   "69 71 6E 2E 78 00")},
      {u"iSCSI(t,1,0x0102030405060708,None,None,None,UDP)",
       dp::FromHex("03 13 14 00 01 00 | 00 08 | 01 02 03 04 05 06 07 08 | 01 00 | 74 00")},
      {u"iSCSI(t,,,CRC32C,,CHAP_BI,)",
       dp::FromHex("03 13 14 00 00 00 | 02 00 | 00*8 | 00 00 | 74 00")},
      {u"iSCSI(t,,,crc32c,CRC32C,none,tcp)",
       dp::FromHex("03 13 14 00 01 00 | 08 00 | 00*8 | 00 00 | 74 00")},
  });
}

TEST_F(MessagingNodeTest, DnsAddressesShareOneKind) {
  ExpectNodes({
      {u"Dns(192.168.0.1,192.168.0.2)",
       Msg(31, 37).U8(4, 0).Hex(5, "C0 A8 00 01").Hex(21, "C0 A8 00 02")},
      {u"Dns(fe80::1,::2)", Msg(31, 37)
                                .U8(4, 1)
                                .Hex(5, "FE800000000000000000000000000001")
                                .Hex(21, "00000000000000000000000000000002")},
      {u"Dns(1.2.3.4,::1)", Msg(31, 37).Hex(5, "01 02 03 04")},  // the first '.' makes both IPv4
      {u"Dns(::1,1.2.3.4)", Msg(31, 37).U8(4, 1).Hex(5, "00000000000000000000000000000001")},
      {u"Dns(x)", Msg(31, 21)},  // neither '.' nor ':': IPv4, and malformed
      {u"Dns(1.2.3.4,)", Msg(31, 21).Hex(5, "01 02 03 04")},  // a trailing ',' adds no address
      {u"Dns(,1.2.3.4)", Msg(31, 37).Hex(21, "01 02 03 04")},
      {u"Dns(,)", Msg(31, 21)},
      {u"Dns()", {}},
      {u"Dns(::1)", dp::FromHex("03 1F 15 00 01 | 00*15 01")},
      {u"Dns(abc)", dp::FromHex("03 1F 15 00 00 | 00*16")},
  });
}

TEST_F(MessagingNodeTest, UriIsNarrowTextWithoutTerminator) {
  // The length comes from the text alone, four bytes of header plus one byte per character, so an
  // empty URI is a bare header. Each character keeps its low 8 bits, and U+0141 becomes 41. Since
  // a comma ends the parameter, a URI that contains one loses the rest.
  ExpectNodes({
      {u"Uri(http://192.168.0.1/boot.efi)", Msg(24, 4 + 27).Text(4, "http://192.168.0.1/boot.efi")},
      {u"Uri(a,b)", Msg(24, 5).Text(4, "a")},  // a ',' ends the parameter
      {u"Uri(\u0141)", Msg(24, 5).U8(4, 0x41)},
      {u"Uri()", Msg(24, 4)},
      {u"Uri(abc)", dp::FromHex("03 18 07 00 61 62 63")},
  });
  // Inside a path the '/' and the '(' of the text stay in the node.
  EXPECT_EQ(Hex(ParsePath(u"Uri(x/(y))")), Hex(Cat({Msg(24, 8).Text(4, "x/(y"), EndEntire})));
}

// ---- Length limits -----------------------------------------------------------------------------

TEST_F(MessagingNodeTest, UriIsCutAtTheLongestNode) {
  for (size_t Length : {65530u, 65531u, 65532u, 70000u}) {
    std::u16string Text(Length, u'a');
    for (size_t Index = 0; Index < Length; ++Index)
      Text[Index] = static_cast<char16_t>(u'a' + Index % 26);
    const size_t Kept = std::min<size_t>(Length, 65531);
    std::string Narrowed(Text.begin(), Text.begin() + Kept);
    EXPECT_EQ(ParseNode(u"Uri(" + Text + u")"),
              std::vector<uint8_t>(Msg(24, 4 + Kept).Text(4, Narrowed)))
        << Length << " characters";
  }
}

TEST_F(MessagingNodeTest, NodesPastSixteenBitLengthsAreRefused) {
  const auto Repeat = [](const std::u16string &Piece, size_t Count,
                         const std::u16string &Separator) {
    std::u16string Text;
    for (size_t Index = 0; Index < Count; ++Index) {
      if (Index != 0)
        Text += Separator;
      Text += Piece;
    }
    return Text;
  };
  struct LimitCase {
    std::u16string Text;
    size_t Length;  // 0: no node
  };
  const std::vector<LimitCase> Cases = {
      {u"UsbWwid(1,2,3," + std::u16string(32762, u'S') + u")", 65534},
      {u"UsbWwid(1,2,3,\"" + std::u16string(32762, u'S') + u"\")", 65534},  // quotes dropped first
      {u"UsbWwid(1,2,3," + std::u16string(32763, u'S') + u")", 0},
      {u"UsbWwid(1,2,3,\"" + std::u16string(32763, u'S') + u"\")", 0},
      {u"UsbWwid(1,2,3," + std::u16string(200000, u'S') + u")", 0},
      {u"iSCSI(" + std::u16string(65516, u'n') + u",1)", 65535},
      {u"iSCSI(" + std::u16string(65517, u'n') + u",1)", 0},
      {u"Dns(" + Repeat(u"1.2.3.4", 4095, u",") + u")", 65525},
      {u"Dns(" + Repeat(u"1.2.3.4", 4096, u",") + u")", 0},
      {u"Dns(" + std::u16string(100000, u',') + u")", 0},
  };
  for (const LimitCase &C : Cases) {
    const std::vector<uint8_t> Node = ParseNode(C.Text);
    EXPECT_EQ(Node.size(), C.Length) << Narrow(C.Text);
    if (C.Length == 0)
      continue;
    EXPECT_EQ(Node[2] | Node[3] << 8, static_cast<int>(C.Length));
  }

  // The contents at the limit: every code unit of the serial number, every
  // name byte and its zero byte, every address slot.
  const std::vector<uint8_t> Wwid =
      ParseNode(u"UsbWwid(1,2,3," + std::u16string(32762, u'\u1234') + u")");
  ASSERT_EQ(Wwid.size(), 65534u);
  for (size_t At = 10; At < Wwid.size(); At += 2)
    ASSERT_EQ(Wwid[At] | Wwid[At + 1] << 8, 0x1234) << At;
  const std::vector<uint8_t> Iscsi = ParseNode(u"iSCSI(" + std::u16string(65516, u'n') + u")");
  ASSERT_EQ(Iscsi.size(), 65535u);
  EXPECT_EQ(std::string(Iscsi.begin() + 18, Iscsi.end() - 1), std::string(65516, 'n'));
  EXPECT_EQ(Iscsi.back(), 0);
  const std::vector<uint8_t> Dns = ParseNode(u"Dns(" + Repeat(u"1.2.3.4", 4095, u",") + u")");
  ASSERT_EQ(Dns.size(), 65525u);
  for (size_t Slot = 5; Slot < Dns.size(); Slot += 16) {
    ASSERT_EQ(std::vector<uint8_t>(Dns.begin() + Slot, Dns.begin() + Slot + 16),
              dp::FromHex("01020304 00000000 00000000 00000000"))
        << Slot;
  }
}

// ---- Whole paths --------------------------------------------------------------------------------

TEST_F(MessagingNodeTest, PathsSkipTheNodesThatAreNotMade) {
  const std::vector<uint8_t> Vlan1 = Msg(20, 6).U16(4, 1);
  const std::vector<uint8_t> Vlan2 = Msg(20, 6).U16(4, 2);
  EXPECT_EQ(Hex(ParsePath(u"Vlan(1)/Dns()/Vlan(2)")), Hex(Cat({Vlan1, Vlan2, EndEntire})));
  EXPECT_EQ(Hex(ParsePath(u"Vlan(1)/iSCSI(" + std::u16string(65517, u'n') + u")/Vlan(2)")),
            Hex(Cat({Vlan1, Vlan2, EndEntire})));
  EXPECT_EQ(Hex(ParsePath(u"MAC(001122334455,0x1)/IPv4(192.168.0.1),Sata(0,,0)/Dns(1.2.3.4)")),
            Hex(Cat({Msg(11, 37).Hex(4, "00 11 22 33 44 55").U8(36, 1),
                     Msg(12, 27).Hex(8, "C0 A8 00 01"), EndInstance, Msg(18, 10).U16(6, 0xFFFF),
                     Msg(31, 21).Hex(5, "01 02 03 04"), EndEntire})));
}

TEST_F(MessagingNodeTest, EveryAllocationFailureLeavesOnlyTheReturnedPath) {
  const std::vector<std::u16string> Texts = {
      u"Dns(192.168.0.1,fe80::1)/Uri(http://x/y)",
      u"UsbWwid(1,2,3,\"SN\")/iSCSI(iqn.t,1,2,CRC32C,,None,TCP)/MAC(001122334455,1)",
      u"UsbHID(,,1,2)/Uart(DEFAULT,DEFAULT,N,1)/VenUtf8(),SAS(1,2,3,SATA,External,Direct,3,0)",
  };
  for (const std::u16string &Text : Texts) {
    const std::vector<uint8_t> Whole = ParsePath(Text);
    ASSERT_FALSE(Whole.empty()) << Narrow(Text);
    const uint64_t Before = fw.pool.AllocationCount();
    ParsePath(Text);
    const uint64_t Count = fw.pool.AllocationCount() - Before;
    for (uint64_t Fail = 1; Fail <= Count; ++Fail) {
      fw.pool.FailAllocationNumber(fw.pool.AllocationCount() + Fail);
      EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(Text.c_str());
      fw.pool.FailAllocationNumber(0);
      if (Path != nullptr) {
        EXPECT_TRUE(DevicePathIsValid(Path)) << Narrow(Text) << " failing allocation " << Fail;
        EXPECT_EQ(fw.pool.Outstanding(), 1u) << Narrow(Text) << " failing allocation " << Fail;
        FreePool(Path);
      }
      EXPECT_EQ(fw.pool.Outstanding(), 0u)
          << Narrow(Text) << " failing allocation " << Fail << ": " << fw.pool.Describe();
    }
  }
}

}  // namespace
