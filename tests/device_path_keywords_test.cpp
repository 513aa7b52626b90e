// The node keywords of the generic, vendor, hardware, ACPI, media and BIOS
// boot specification families, read byte for byte: field offsets and widths,
// defaults of empty parameters, option words and their numeric fallbacks.
#include <set>
#include <string>
#include <vector>

#include "sim/device_path_bytes.h"

namespace {

using dp::Bytes;
using dp::Cat;
using dp::Le;
using dp::Node;
using dp::Zeros;

// Every pool block ends where a read past it faults, so a builder that
// scans beyond its text or its node stops the test.
class DevicePathKeywordsTest : public DevicePathTest {
 protected:
  void SetUp() override {
    DevicePathTest::SetUp();
    fw.pool.EndBlocksAtPageEnd(true);
  }
};

// Node holds what the node conversion alone must return, even for a refused case: Path(2) expects
// the four header bytes 02 00 04 00 there although Refused is true. The member hides the dp::Node
// helper only inside this struct, so the tables can still call the helper in their initialisers.
struct KeywordCase {
  std::u16string Text;
  Bytes Node;
  bool Refused = false;  // a node the append refuses: alone as a path it gives none
};

// Each node text through the node conversion, and alone as a path: the node
// followed by the end node, or the end node alone when it yields none.
void ExpectNodes(DevicePathTest &Test, const std::vector<KeywordCase> &Cases) {
  // Both conversions run for each case with EXPECT, so one bad row doesn't stop the rest, and the
  // narrowed text in the message tells which row failed.
  for (const KeywordCase &C : Cases) {
    EXPECT_EQ(dp::Hex(Test.BuildNode(C.Text)), dp::Hex(C.Node)) << dp::Narrow(C.Text);
    // An empty Node and a refused one are different outcomes here. With Refused false, an empty
    // Node would leave the end node on its own; with Refused true the path must give no bytes
    // whatever, not even the end node.
    EXPECT_EQ(dp::Hex(Test.Convert(C.Text)), C.Refused ? "" : dp::Hex(Cat({C.Node, dp::EndEntire})))
        << dp::Narrow(C.Text);
  }
}

// The same GUID is spelled twice because dp::Guid takes narrow text while the node texts are
// UTF-16. Change both constants together, or the expected bytes and the parsed parameter no longer
// describe the same value.
constexpr const char *SampleGuidText = "614FACF7-1AC6-4B15-A88C-2C1A70D777EC";
// The bytes are in GUID storage order: the first three groups are little-endian and the last eight
// bytes follow the text, so 614FACF7 begins the field as F7 AC 4F 61.
const Bytes SampleGuid = dp::Guid(SampleGuidText);
const std::u16string SampleGuidParam = u"614FACF7-1AC6-4B15-A88C-2C1A70D777EC";

// The HID carries the packed letters in its low 16 bits and the product number in its high 16
// bits, so PNP0A03 is passed as 0x0A0341D0 and appears in the node as D0 41 03 0A. Header, HID and
// UID together give the length 0x0C.
Bytes Acpi(uint32_t Hid, uint32_t Uid) { return Node(2, 1, Cat({Le(Hid, 4), Le(Uid, 4)})); }

// The library's own table: each row's keyword, alone or with parameters, is
// converted by that row's builder. The rows come from the builder families'
// sources; their order is the order of their places there.
TEST_F(DevicePathKeywordsTest, EveryRowOfTheTableConvertsItsKeywordWithItsBuilder) {
  std::set<std::u16string> Seen;
  UINTN Rows = 0;
  for (const NodeKeyword *Row = NodeKeywordTable; Row->Builder != nullptr; ++Row, ++Rows) {
    ASSERT_NE(Row->Keyword, nullptr) << "row " << Rows;
    const std::u16string Keyword = Row->Keyword;
    EXPECT_FALSE(Keyword.empty()) << "row " << Rows;
    EXPECT_TRUE(Seen.insert(Keyword).second) << dp::Narrow(Keyword) << " has two rows";
    for (const std::u16string &Params : {std::u16string(), std::u16string(u"0x1,0x2")}) {
      std::u16string Copy = Params;
      const Bytes Built = TakeBlock(Row->Builder(Copy.data()));
      EXPECT_EQ(dp::Hex(BuildNode(Keyword + u"(" + Params + u")")), dp::Hex(Built))
          << dp::Narrow(Keyword) << "(" << dp::Narrow(Params) << ")";
    }
  }
  EXPECT_GT(Rows, 0u);
  EXPECT_EQ(NodeKeywordTable[Rows].Keyword, nullptr);
}

// ---- Generic and vendor nodes ----------------------------------------------------------------

TEST_F(DevicePathKeywordsTest, GenericNodesTakeTypeSubtypeAndHexData) {
  ExpectNodes(
      *this,
      {
          {u"Path(1,1,071F)", {0x01, 0x01, 0x06, 0x00, 0x07, 0x1F}},
          {u"Path(0x104,0x202,aB)", Node(4, 2, {0xAB})},  // low 8 bits of type and subtype
          {u"Path(4,4,41004200)", Node(4, 4, {0x41, 0x00, 0x42, 0x00})},
          {u"Path(2)", Node(2, 0, {}), true},            // subtype 0
          {u"HardwarePath(1,071)", Node(1, 1, {0x07})},  // the odd last digit is ignored
          {u"HardwarePath(2,)", Node(1, 2, {})},
          {u"HardwarePath(1,0g11)", Node(1, 1, {0x00, 0x00})},  // a bad digit leaves the field zero
          {u"HardwarePath(1,0x11)", Node(1, 1, {0x00, 0x00})},  // no prefix in hex bytes
          {u"AcpiPath(3,0102)", Node(2, 3, {0x01, 0x02})},
          {u"Msg(11,0011)", Node(3, 11, {0x00, 0x11})},
          {u"MediaPath(0x5,)", Node(4, 5, {})},
          {u"BbsPath(1,0102)", Node(5, 1, {0x01, 0x02})},
          {u"Path(0x104,0x203,)", dp::FromHex("04 03 04 00")},
          {u"Path(3,11,AaBb)", dp::FromHex("03 0B 06 00 AA BB")},
          {u"HardwarePath(1,071F)", dp::FromHex("01 01 06 00 07 1F")},
          {u"HardwarePath(0x102)", dp::FromHex("01 02 04 00")},
          {u"HardwarePath(1,0G1F)", dp::FromHex("01 01 06 00 00 00")},
          {u"HardwarePath(1, 0102)", dp::FromHex("01 01 06 00 00 00")},
          {u"Msg(11,aabb)", dp::FromHex("03 0B 06 00 AA BB")},
          {u"Msg(0x20,0x10)", dp::FromHex("03 20 06 00 00 00")},
          {u"MediaPath(4,410000)", dp::FromHex("04 04 07 00 41 00 00")},
          {u"MediaPath(9,)", dp::FromHex("04 09 04 00")},
          {u"BbsPath(1,FF)", dp::FromHex("05 01 05 00 FF")},
      });
}

TEST_F(DevicePathKeywordsTest, VendorNodesTakeAGuidAndHexData) {
  const std::u16string G = SampleGuidParam;
  ExpectNodes(
      *this,
      {
          {u"VenHw(" + G + u",0102)", Node(1, 4, Cat({SampleGuid, {0x01, 0x02}}))},
          {u"VenHw(" + G + u")", Node(1, 4, SampleGuid)},
          {u"VenMsg(" + G + u",ff)", Node(3, 10, Cat({SampleGuid, {0xFF}}))},
          {u"VenMedia(" + G + u",000102)", Node(4, 3, Cat({SampleGuid, {0x00, 0x01, 0x02}}))},
          // An odd digit count sizes the field for the last half byte, and the
          // field then stays zero.
          {u"VenHw(" + G + u",123)", Node(1, 4, Cat({SampleGuid, {0x00, 0x00}}))},
          {u"VenHw(" + G + u",1)", Node(1, 4, Cat({SampleGuid, {0x00}}))},
          {u"VenHw(" + G + u",01zz)", Node(1, 4, Cat({SampleGuid, {0x00, 0x00}}))},
          // A malformed GUID leaves its field zero; the data is still read.
          {u"VenHw({" + G + u"},0102)", Node(1, 4, Cat({Zeros(16), {0x01, 0x02}}))},
          {u"VenHw(,AA)", Node(1, 4, Cat({Zeros(16), {0xAA}}))},
          {u"VenHw(" DP_GUID_A_LOWER u",aBcD)", dp::FromHex("01 04 16 00" DP_GUID_A_BYTES "AB CD")},
          {u"VenHw(" DP_GUID_A u",)", dp::FromHex("01 04 14 00" DP_GUID_A_BYTES)},
          {u"VenHw(" DP_GUID_A u",012)", dp::FromHex("01 04 16 00" DP_GUID_A_BYTES "00 00")},
          {u"VenHw(" DP_GUID_A u",0)", dp::FromHex("01 04 15 00" DP_GUID_A_BYTES "00")},
          {u"VenHw(" DP_GUID_A u",01G2)", dp::FromHex("01 04 16 00" DP_GUID_A_BYTES "00 00")},
          {u"VenHw()", dp::FromHex("01 04 14 00 00*16")},
          {u"VenMsg(" DP_GUID_A u",0102)", dp::FromHex("03 0A 16 00" DP_GUID_A_BYTES "01 02")},
          {u"VenMsg(bad,AB)", dp::FromHex("03 0A 15 00 00*16 AB")},
          {u"VenMedia(" DP_GUID_A u",112233)",
           dp::FromHex("04 03 17 00" DP_GUID_A_BYTES "11 22 33")},
          {u"VenMedia()", dp::FromHex("04 03 14 00 00*16")},
      });
}

// ---- Hardware nodes --------------------------------------------------------------------------

TEST_F(DevicePathKeywordsTest, HardwareNodes) {
  ExpectNodes(
      *this,
      {
          {u"Pci(0x1F,0x7)", {0x01, 0x01, 0x06, 0x00, 0x07, 0x1F}},
          {u"Pci(10,0)", Node(1, 1, {0x00, 0x0A})},
          {u"Pci()", Node(1, 1, {0x00, 0x00})},
          {u"PcCard(0x5)", Node(1, 2, {0x05})},
          {u"PcCard(300)", Node(1, 2, {0x2C})},
          {u"MemoryMapped(0xB,0x1000,0xFFFFFFFF1FFF)",
           Node(1, 3, Cat({Le(0xB, 4), Le(0x1000, 8), Le(0xFFFFFFFF1FFF, 8)}))},
          {u"MemoryMapped(0x1FFFFFFFF,,)", Node(1, 3, Cat({Le(0xFFFFFFFF, 4), Zeros(16)}))},
          {u"Ctrl(0x12345678)", Node(1, 5, Le(0x12345678, 4))},
          {u"Ctrl()", Node(1, 5, Zeros(4))},
          // The base address is hexadecimal with or without 0x, 64 bits at the
          // unaligned offset 5.
          {u"BMC(0,1000)", Node(1, 6, Cat({{0x00}, Le(0x1000, 8)}))},
          {u"BMC(0x2,0xFED00000)", Node(1, 6, Cat({{0x02}, Le(0xFED00000, 8)}))},
          {u"BMC(3,x10)", Node(1, 6, Cat({{0x03}, Le(0, 8)}))},
          {u"BMC(1,123456789ABCDEF01)", Node(1, 6, Cat({{0x01}, Le(0xFFFFFFFFFFFFFFFF, 8)}))},
          {u"Pci(0x1FF,0x107)", dp::FromHex("01 01 06 00 07 FF")},
          {u"Pci( 0x2, \t3)", dp::FromHex("01 01 06 00 03 02")},
          {u"PcCard(0x12)", dp::FromHex("01 02 05 00 12")},
          {u"PcCard()", dp::FromHex("01 02 05 00 00")},
          {u"MemoryMapped(0xB,0x1000,0x1FFF)",
           dp::FromHex(
               "01 03 18 00 0B 00 00 00 | 00 10 00 00 00 00 00 00 | FF 1F 00 00 00 00 00 00")},
          {u"MemoryMapped(0x1FFFFFFFF,0xFFFFFFFFFFFFFFFF,18446744073709551616)",
           dp::FromHex("01 03 18 00 FF FF FF FF | FF*8 | FF*8")},
          {u"MemoryMapped()", dp::FromHex("01 03 18 00 00*20")},
          {u"Ctrl(4294967297)", dp::FromHex("01 05 08 00 01 00 00 00")},
          {u"BMC(0x103,0x1122334455667788)",
           dp::FromHex("01 06 0D 00 03 | 88 77 66 55 44 33 22 11")},
          {u"BMC(1,x10)", dp::FromHex("01 06 0D 00 01 | 00*8")},
          {u"BMC(1,abcdefg)", dp::FromHex("01 06 0D 00 01 | EF CD AB 00 00 00 00 00")},
          {u"BMC()", dp::FromHex("01 06 0D 00 00*9")},
      });
}

// ---- ACPI nodes ------------------------------------------------------------------------------

TEST_F(DevicePathKeywordsTest, AcpiNodesWithPnpIds) {
  ExpectNodes(
      *this,
      {
          {u"PciRoot(0x1)",
           {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x01, 0x00, 0x00, 0x00}},
          {u"PciRoot()", Acpi(0x0A0341D0, 0)},
          {u"PcieRoot(0)", Acpi(0x0A0841D0, 0)},
          {u"Acpi(PNP0A08,0)", Acpi(0x0A0841D0, 0)},
          {u"Floppy(1)", Acpi(0x060441D0, 1)},
          {u"Keyboard(2)", Acpi(0x030141D0, 2)},
          {u"Serial(0x3)", Acpi(0x050141D0, 3)},
          {u"ParallelPort(4)", Acpi(0x040141D0, 4)},
          {u"Acpi(PNP0A03,0x12345678)", Acpi(0x0A0341D0, 0x12345678)},
          {u"Acpi(pnp0a03,1)", Acpi(0x0A0341D0, 1)},  // letters are not tested
          // Three letters of five bits, then the low 16 bits of a hex number.
          {u"Acpi(ABC12345,0)", Acpi(0x23450443, 0)},
          {u"Acpi(PNP,0)", Acpi(0x000041D0, 0)},
          {u"Acpi(PNPx12,0)", Acpi(0x000041D0, 0)},  // an x without a zero: no number
          {u"Acpi(PNP0x12,0)", Acpi(0x001241D0, 0)},
          // Fewer than three characters: the missing ones count 0, no hex part.
          {u"Acpi(PN,0)", Acpi(0x000041C0, 0)},
          {u"Acpi(P,0)", Acpi(0x00004000, 0)},
          {u"Acpi(,7)", Acpi(0, 7)},
          {u"Acpi(PNP0A03,0)", dp::FromHex("02 01 0C 00 D0 41 03 0A 00 00 00 00")},
          {u"Acpi(pnp0a03,0x1)", dp::FromHex("02 01 0C 00 D0 41 03 0A 01 00 00 00")},
          {u"Acpi(PNP0x0A03,0)", dp::FromHex("02 01 0C 00 D0 41 03 0A 00 00 00 00")},
          {u"Acpi(PNP,5)", dp::FromHex("02 01 0C 00 D0 41 00 00 05 00 00 00")},
          {u"Acpi(P)", dp::FromHex("02 01 0C 00 00 40 00 00 00 00 00 00")},
          {u"Acpi()", dp::FromHex("02 01 0C 00 00*8")},
          {u"Acpi(ZZZ1,2)", dp::FromHex("02 01 0C 00 5A 6B 01 00 02 00 00 00")},
          {u"Acpi(PNP12345,0)", dp::FromHex("02 01 0C 00 D0 41 45 23 00 00 00 00")},
          {u"Acpi(PNPFFFFFFFFFFFFFFFFF,0)", dp::FromHex("02 01 0C 00 D0 41 FF FF 00 00 00 00")},
          {u"Acpi(PNPxyz,0)", dp::FromHex("02 01 0C 00 D0 41 00 00 00 00 00 00")},
          // After the letters, a million hex digits are read (all ones), one more not at all.
          {u"Acpi(PNP" + std::u16string(1000000, u'1') + u",0)", Acpi(0xFFFF41D0, 0)},
          {u"Acpi(PNP" + std::u16string(1000001, u'1') + u",0)", Acpi(0x000041D0, 0)},
          {u"Acpi(PNP0A03,4294967296)", dp::FromHex("02 01 0C 00 D0 41 03 0A 00 00 00 00")},
          {u"PciRoot(0x100000002)", dp::FromHex("02 01 0C 00 D0 41 03 0A 02 00 00 00")},
          {u"PcieRoot(0x2)", dp::FromHex("02 01 0C 00 D0 41 08 0A 02 00 00 00")},
          {u"Serial(3)", dp::FromHex("02 01 0C 00 D0 41 01 05 03 00 00 00")},
      });
}

TEST_F(DevicePathKeywordsTest, ExpandedAcpiNodes) {
  ExpectNodes(
      *this,
      {
          // HID at 4, UID at 8, CID at 12; then HID, UID and CID strings.
          {u"AcpiEx(PNP0A03,PNP0A08,0x5,HIDS,CIDSTR,U)",
           Node(2, 2,
                Cat({Le(0x0A0341D0, 4), Le(5, 4), Le(0x0A0841D0, 4), dp::Narrow("HIDS", true),
                     dp::Narrow("U", true), dp::Narrow("CIDSTR", true)}))},
          {u"AcpiEx(PNP0A03,,,,,)", Node(2, 2, Cat({Le(0x0A0341D0, 4), Zeros(8), Zeros(3)}))},
          {u"AcpiEx()", Node(2, 2, Zeros(15))},
          {u"AcpiEx(,,7,\u0141x,,)",
           Node(2, 2, Cat({Zeros(4), Le(7, 4), Zeros(4), {0x41, 'x', 0}, {0}, {0}}))},
          // UID at 8 stays 0; an empty HID string, the UID string, an empty CID.
          {u"AcpiExp(PNP0A03,PNP0A08,UID1)", Node(2, 2,
                                                  Cat({Le(0x0A0341D0, 4),
                                                       Zeros(4),
                                                       Le(0x0A0841D0, 4),
                                                       {0},
                                                       dp::Narrow("UID1", true),
                                                       {0}}))},
          {u"AcpiExp(PNP0A03,0,abc)",
           Node(2, 2, Cat({Le(0x0A0341D0, 4), Zeros(8), {0}, dp::Narrow("abc", true), {0}}))},
          {u"AcpiExp(PNP0A03,0PNP,abc)",
           Node(2, 2, Cat({Le(0x0A0341D0, 4), Zeros(8), {0}, dp::Narrow("abc", true), {0}}))},
          {u"AcpiExp(PNP0A03,,)", Node(2, 2, Cat({Le(0x0A0341D0, 4), Zeros(8), Zeros(3)}))},
          {u"AcpiEx(PNP0A03,PNP0A08,1,AB,C,DEF)",
           dp::FromHex("02 02 19 00 D0 41 03 0A | 01 00 00 00 | D0 41 08 0A | 41 42 00 |"
                       "44 45 46 00 | 43 00")},
          {u"AcpiEx(PNP0A03,0,0x10,,,)",
           dp::FromHex("02 02 13 00 D0 41 03 0A | 10 00 00 00 | 00 40 00 00 | 00 00 00")},
          {u"AcpiEx(,,,\u0141\u00e9,,)", dp::FromHex("02 02 15 00 00*12 | 41 E9 00 | 00 | 00")},
          {u"AcpiEx(PNP0A03,PNP0A08,1,,,U)",
           dp::FromHex("02 02 14 00 D0 41 03 0A | 01 00 00 00 | D0 41 08 0A | 00 | 55 00 | 00")},
          {u"AcpiExp(PNP0A03,PNP0A08,XY)",
           dp::FromHex("02 02 15 00 D0 41 03 0A | 00 00 00 00 | D0 41 08 0A | 00 | 58 59 00 | 00")},
          {u"AcpiExp(PNP0A03,0A08,U)",
           dp::FromHex("02 02 14 00 D0 41 03 0A | 00*4 | 00*4 | 00 | 55 00 | 00")},
          // Only an empty CID or one that begins with '0' stands for none.
          {u"AcpiExp(PNP0A03,\u0001,U)",
           dp::FromHex("02 02 14 00 D0 41 03 0A | 00*4 | 00 04 00 00 | 00 | 55 00 | 00")},
          {u"AcpiExp(PNP0A03,PNP0A08)",
           dp::FromHex("02 02 13 00 D0 41 03 0A | 00*4 | D0 41 08 0A | 00 00 00")},
          {u"AcpiExp()", dp::FromHex("02 02 13 00 00*12 | 00 00 00")},
      });
}

TEST_F(DevicePathKeywordsTest, AcpiAdrTakesEntriesUpToTheFirstEmptyOne) {
  ExpectNodes(*this,
              {
                  {u"AcpiAdr(0x80010100,0x80010200)",
                   Node(2, 3, Cat({Le(0x80010100, 4), Le(0x80010200, 4)}))},
                  {u"AcpiAdr()", Node(2, 3, Zeros(4))},
                  {u"AcpiAdr(,5)", Node(2, 3, Zeros(4))},
                  {u"AcpiAdr(1,,2)", Node(2, 3, Le(1, 4))},
                  {u"AcpiAdr(1,2,3)", Node(2, 3, Cat({Le(1, 4), Le(2, 4), Le(3, 4)}))},
                  {u"AcpiAdr(0x1FFFFFFFF)", Node(2, 3, Le(0xFFFFFFFF, 4))},
                  {u"AcpiAdr(0)", dp::FromHex("02 03 08 00 00 00 00 00")},
                  {u"AcpiAdr(0x100000001,0)", dp::FromHex("02 03 0C 00 01 00 00 00 | 00 00 00 00")},
              });
}

TEST_F(DevicePathKeywordsTest, AcpiAdrReleasesItsNodeWhenItCannotGrow) {
  // Three entries are needed to reach both failure points: the first fits the initial node, and
  // the second and the third each cost one enlargement.
  std::u16string Text = u"AcpiAdr(1,2,3)";
  // FailAllocationNumber takes an absolute ordinal, so both failure points are counted from this
  // reading of the pool's counter.
  const uint64_t Start = fw.pool.AllocationCount();
  // The node copy, the parameter copy, the node, then the first enlargement.
  fw.pool.FailAllocationNumber(Start + 4);
  EXPECT_EQ(DeviceNodeParseText(Text.c_str()), nullptr);
  // The failed request counted as number 4. The next build therefore uses 5 to 7 for its two
  // copies and the node, 8 for the first enlargement and 9 for the second, by which time the node
  // already holds two entries.
  fw.pool.FailAllocationNumber(Start + 9);  // the second enlargement of the next build
  EXPECT_EQ(DeviceNodeParseText(Text.c_str()), nullptr);
  fw.pool.FailAllocationNumber(0);
  // Both builds returned null, so the caller has nothing to free. Any block still outstanding
  // would be the partly grown node or one of the text copies.
  EXPECT_EQ(fw.pool.Outstanding(), 0u);
}

// ---- Media nodes ----------------------------------------------------------------------------

TEST_F(DevicePathKeywordsTest, HardDriveNodesByPartitionFormat) {
  const std::u16string G = SampleGuidParam;
  auto Hd = [](uint32_t Number, uint64_t Start, uint64_t Size, const Bytes &Signature,
               uint8_t MbrType, uint8_t SignatureType) {
    return Node(
        4, 1, Cat({Le(Number, 4), Le(Start, 8), Le(Size, 8), Signature, {MbrType, SignatureType}}));
  };
  ExpectNodes(
      *this,
      {
          {u"HD(1,MBR,0x12345678,0x800,0x1000)",
           Hd(1, 0x800, 0x1000, Cat({{0x78, 0x56, 0x34, 0x12}, Zeros(12)}), 1, 1)},
          {u"HD(1,MBR,0x1122334455,0,0)",
           Hd(1, 0, 0, Cat({{0x55, 0x44, 0x33, 0x22}, Zeros(12)}), 1, 1)},
          {u"HD(2,GPT," + G + u",0x22,0x100)", Hd(2, 0x22, 0x100, SampleGuid, 2, 2)},
          {u"HD(2,GPT,not-a-guid,1,2)", Hd(2, 1, 2, Zeros(16), 2, 2)},
          // Any other format: no MBR type, the signature type as a number and
          // no signature, even when one is given.
          {u"HD(3,7,0x1234,1,2)", Hd(3, 1, 2, Zeros(16), 0, 7)},
          {u"HD(3,mbr,0x1234,1,2)", Hd(3, 1, 2, Zeros(16), 0, 0)},
          {u"HD(3,0x102,,1,2)", Hd(3, 1, 2, Zeros(16), 0, 2)},
          {u"HD()", Hd(0, 0, 0, Zeros(16), 0, 0)},
          {u"HD(3,5,0x1234,1,2)",
           dp::FromHex("04 01 2A 00 03 00 00 00 | 01 00*7 | 02 00*7 | 00*16 | 00 05")},
          {u"HD(1,mbr,0x1234,0,0)", dp::FromHex("04 01 2A 00 01 00 00 00 | 00*16 | 00*16 | 00 00")},
          {u"HD(1,GPT,bad,0,0)", dp::FromHex("04 01 2A 00 01 00 00 00 | 00*16 | 00*16 | 02 02")},
          {u"HD(1,MBR,0x1FFFFFFFF,,)",
           dp::FromHex("04 01 2A 00 01 00 00 00 | 00*16 | FF FF FF FF 00*12 | 01 01")},
          {u"HD(1,0x102,,,)", dp::FromHex("04 01 2A 00 01 00 00 00 | 00*16 | 00*16 | 00 02")},
      });
}

TEST_F(DevicePathKeywordsTest, OtherMediaNodes) {
  const std::u16string G = SampleGuidParam;
  ExpectNodes(
      *this,
      {
          {u"CDROM(0x1,0x10,0x20)", Node(4, 2, Cat({Le(1, 4), Le(0x10, 8), Le(0x20, 8)}))},
          {u"CDROM()", Node(4, 2, Zeros(20))},
          {u"Media(" + G + u")", Node(4, 5, SampleGuid)},
          {u"FvFile(" + G + u")", Node(4, 6, SampleGuid)},
          {u"Fv(" + G + u")", Node(4, 7, SampleGuid)},
          {u"Fv(614FACF7-1AC6-4B15-A88C)", Node(4, 7, Zeros(16))},
          {u"Offset(0x100,0x1FF)", Node(4, 8, Cat({Zeros(4), Le(0x100, 8), Le(0x1FF, 8)}))},
          // Start (unaligned) at 4, end at 12, disk type at 20, instance at 36.
          {u"RamDisk(0x1000,0x1FFF,1," + G + u")",
           Node(4, 9, Cat({Le(0x1000, 8), Le(0x1FFF, 8), SampleGuid, Le(1, 2)}))},
          {u"RamDisk(,,,)", Node(4, 9, Zeros(34))},
          {u"VirtualDisk(0x1000,0x1FFF,2)",
           Node(4, 9,
                Cat({Le(0x1000, 8), Le(0x1FFF, 8), dp::Guid("77AB535A-45FC-624B-5560-F7B281D1F96E"),
                     Le(2, 2)}))},
          {u"VirtualCD(1,2,0x10003)",
           Node(4, 9,
                Cat({Le(1, 8), Le(2, 8), dp::Guid("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"),
                     Le(3, 2)}))},
          {u"PersistentVirtualDisk(,,)",
           Node(4, 9,
                Cat({Zeros(16), dp::Guid("5CEA02C9-4D07-69D3-269F-4496FBE096F9"), Zeros(2)}))},
          {u"PersistentVirtualCD(5,6,7," + G + u")",  // the fixed type wins over a fourth parameter
           Node(4, 9,
                Cat({Le(5, 8), Le(6, 8), dp::Guid("08018188-42CD-BB48-100F-5387D53DED3D"),
                     Le(7, 2)}))},
          {u"CDROM(1,0x10,0x20)", dp::FromHex("04 02 18 00 01 00 00 00 | 10 00*7 | 20 00*7")},
          {u"Media(bad)", dp::FromHex("04 05 14 00 00*16")},
          {u"Fv(" DP_GUID_A_LOWER u")", dp::FromHex("04 07 14 00" DP_GUID_A_BYTES)},
          {u"Offset(0x10,0x20)", dp::FromHex("04 08 18 00 00 00 00 00 | 10 00*7 | 20 00*7")},
          {u"RamDisk(,,0x10002,bad)", dp::FromHex("04 09 26 00 00*16 | 00*16 | 02 00")},
          {u"VirtualDisk(1,2,3," DP_GUID_A u")",
           dp::FromHex("04 09 26 00 01 00*7 | 02 00*7 |" DP_GUID_VIRTUAL_DISK "| 03 00")},
          {u"VirtualCD()", dp::FromHex("04 09 26 00 00*16 |" DP_GUID_VIRTUAL_CD "| 00 00")},
          {u"PersistentVirtualDisk()",
           dp::FromHex("04 09 26 00 00*16 |" DP_GUID_PERSISTENT_DISK "| 00 00")},
          {u"PersistentVirtualCD(1,2,3)",
           dp::FromHex("04 09 26 00 01 00*7 | 02 00*7 |" DP_GUID_PERSISTENT_CD "| 03 00")},
      });
}

// ---- BIOS boot specification node -------------------------------------------------------------

TEST_F(DevicePathKeywordsTest, BbsNodeDeviceTypeWordsAndDescription) {
  auto Bbs = [](uint16_t Type, uint16_t Flags, const std::string &Description) {
    return Node(5, 1, Cat({Le(Type, 2), Le(Flags, 2), dp::Narrow(Description, true)}));
  };
  ExpectNodes(*this, {
                         {u"BBS(Floppy,A,0)", Bbs(1, 0, "A")},
                         {u"BBS(HD,Boot,0x100)", Bbs(2, 0x100, "Boot")},
                         {u"BBS(CDROM,,)", Bbs(3, 0, "")},
                         {u"BBS(PCMCIA,x,1)", Bbs(4, 1, "x")},
                         {u"BBS(USB,x,)", Bbs(5, 0, "x")},
                         {u"BBS(Network,Net 1,2)", Bbs(6, 2, "Net 1")},
                         // Anything else is a number; the words are case-sensitive and whole.
                         {u"BBS(0x80,x,1)", Bbs(0x80, 1, "x")},
                         {u"BBS(hd,x,1)", Bbs(0, 1, "x")},
                         {u"BBS(HDD,x,1)", Bbs(0, 1, "x")},
                         {u"BBS(0x12345,x,0x10005)", Bbs(0x2345, 5, "x")},
                         {u"BBS()", Bbs(0, 0, "")},
                         {u"BBS(1,\u0141\u00ff)",
                          Node(5, 1, Cat({Le(1, 2), Le(0, 2), {0x41, 0xFF, 0x00}}))},
                         {u"BBS(Floppy,,)", dp::FromHex("05 01 09 00 01 00 | 00 00 | 00")},
                         {u"BBS(CDROM)", dp::FromHex("05 01 09 00 03 00 | 00 00 | 00")},
                         {u"BBS(PCMCIA)", dp::FromHex("05 01 09 00 04 00 | 00 00 | 00")},
                         {u"BBS(USB)", dp::FromHex("05 01 09 00 05 00 | 00 00 | 00")},
                         {u"BBS(Network)", dp::FromHex("05 01 09 00 06 00 | 00 00 | 00")},
                         {u"BBS(0x80,A,1)", dp::FromHex("05 01 0A 00 80 00 | 01 00 | 41 00")},
                         {u"BBS(hd,,)", dp::FromHex("05 01 09 00 00 00 | 00 00 | 00")},
                         {u"BBS(HD ,,)", dp::FromHex("05 01 09 00 00 00 | 00 00 | 00")},
                         {u"BBS(0x12345,,0x10002)", dp::FromHex("05 01 09 00 45 23 | 02 00 | 00")},
                     });
}

}  // namespace
