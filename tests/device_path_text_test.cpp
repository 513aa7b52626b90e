// The text conversion as the slot matcher uses it: how a text is cut into
// instances and nodes, what becomes of keywords that do not match, how bad
// text and exhausted memory end, and that the pool holds only the returned
// path afterwards.
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/device_path_bytes.h"

namespace {

using dp::Bytes;
using dp::Cat;
using dp::EndEntire;
using dp::EndInstance;
using dp::Le;
using dp::Node;
using dp::Path;

using DevicePathTextTest = DevicePathTest;

const auto Pci = dp::PciNode;
const auto PciRoot = dp::PciRootNode;
// A file-path node holding Text as UCS-2 with its NUL.
Bytes FilePath(const std::u16string &Text) {
  Bytes Data;
  for (char16_t Unit : Text) {
    Data.push_back(static_cast<uint8_t>(Unit));
    Data.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  Data.push_back(0);
  Data.push_back(0);
  return Node(4, 4, Data);
}

// The board's twelve slots: their texts and the binary paths they stand for.
struct SlotCase {
  std::u16string Text;
  Bytes Path;
};
const std::vector<SlotCase> &BoardSlots() {
  static const std::vector<std::u16string> Texts = {
      u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x0)",
      u"PciRoot(0x2)/Pci(0x7,0x1)/Pci(0x0,0x0)",
      u"PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x0)",
      u"PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x1)",
      u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)",
      u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xB,0x0)/Pci(0x0,0x0)",
      u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xC,0x0)/Pci(0x0,0x0)",
      u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xD,0x0)/Pci(0x0,0x0)",
      u"PciRoot(0x5)/Pci(0x7,0x1)/Pci(0x0,0x0)",
      u"PciRoot(0x7)/Pci(0x7,0x1)/Pci(0x0,0x0)",
      u"PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x0)",
      u"PciRoot(0x7)/Pci(0x7,0x2)/Pci(0x0,0x1)",
  };
  static const std::vector<SlotCase> Slots = [] {
    std::vector<SlotCase> Out;
    for (size_t Index = 0; Index < Texts.size(); ++Index) {
      Out.push_back({Texts[Index], dp::BoardSlotPath(Index)});
    }
    return Out;
  }();
  return Slots;
}

TEST_F(DevicePathTextTest, BoardSlotTextsGiveTheirPaths) {
  for (const SlotCase &Slot : BoardSlots()) {
    EXPECT_EQ(dp::Hex(Convert(Slot.Text)), dp::Hex(Slot.Path)) << dp::Narrow(Slot.Text);
  }
}

TEST_F(DevicePathTextTest, TextIsCutIntoInstancesAndNodes) {
  struct Case {
    std::u16string Text;
    Bytes Path;
  };
  const std::vector<Case> Cases = {
      {u"PciRoot(0x1)/Pci(0x3,0x3)/Pci(0x0,0x0)",
       {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01,
        0x06, 0x00, 0x03, 0x03, 0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      {u"Pci(0x1,0x0),Pci(0x2,0x0)", Cat({Pci(1, 0), EndInstance, Pci(2, 0), EndEntire})},
      {u"Boot.efi", Path({FilePath(u"Boot.efi")})},
      {u"/", EndEntire},
      {u"//", EndEntire},
      {u",", EndEntire},  // a leading ',' is passed over: no instance ends
      {u"/Pci(0x1,0x0)", Path({Pci(1, 0)})},
      {u",Pci(0x1,0x0)", Path({Pci(1, 0)})},
      {u")(Pci(0x1,0x0)", Path({Pci(1, 0)})},  // leading parentheses are passed over too
      {u"Pci(0x1,0x0)/", Path({Pci(1, 0)})},
      {u"Pci(0x1,0x0),", Cat({Pci(1, 0), EndInstance, EndEntire})},
      {u"Pci(0x1,0x0),,Pci(0x2,0x0)", Cat({Pci(1, 0), EndInstance, Pci(2, 0), EndEntire})},
      {u"Pci(0x1,0x0)/,Pci(0x2,0x0)", Cat({Pci(1, 0), Pci(2, 0), EndEntire})},
      {u"Pci(0x1,0x0)//Pci(0x2,0x0)", Path({Pci(1, 0), Pci(2, 0)})},
      // Only the first ')' closes the parameters; what follows it is ignored.
      {u"Pci(0x1,0x0)junk", Path({Pci(1, 0)})},
      {u"Pci(0x1,0x0))(/Pci(0x2,0x0)", Path({Pci(1, 0), Pci(2, 0)})},
      {u"BBS(1,a(b)c)", Path({Node(5, 1, Cat({Le(1, 2), Le(0, 2), dp::Narrow("a(b", true)}))})},
      // A '/' inside parentheses is data; the parameters end at the first ')'.
      {u"BBS(1,x/(y))", Path({Node(5, 1, Cat({Le(1, 2), Le(0, 2), dp::Narrow("x/(y", true)}))})},
      {u"Pci(0x1)", Path({Pci(1, 0)})},
      {u"Pci(0x1,0x2,0x3)", Path({Pci(1, 2)})},
      {u"Pci(1F,0)", Path({Pci(1, 0)})},
      {u"Pci(0x1FF,0)", Path({Pci(0xFF, 0)})},
      {u"Pci(, 0x2)", Path({Pci(0, 2)})},
      {u"Pci(0x1,0x0),Pci(0x2,0x0),Pci(0x3,0x0)",
       dp::FromHex("01 01 06 00 00 01 | 7F 01 04 00 | 01 01 06 00 00 02 | 7F 01 04 00 |"
                   "01 01 06 00 00 03 | 7F FF 04 00")},
      {u",,", dp::FromHex("7F FF 04 00")},
      {u"(((", dp::FromHex("7F FF 04 00")},
      {u")(", dp::FromHex("7F FF 04 00")},
      {u"", {}},
      {u")Pci(0x1,0x0)", dp::FromHex("01 01 06 00 00 01 | 7F FF 04 00")},
      {u"Pci(0x1,0x0),/", dp::FromHex("01 01 06 00 00 01 | 7F 01 04 00 | 7F FF 04 00")},
      {u"Pci (0x1,0x0)",
       dp::FromHex(
           "04 04 20 00 50 00 63 00 69 00 20 00 28 00 30 00 78 00 31 00 2C 00 30 00 78 00 30 00 29 00 00 00 |"
           "7F FF 04 00")},
      {u"Foo(1,2)",
       dp::FromHex(
           "04 04 16 00 46 00 6F 00 6F 00 28 00 31 00 2C 00 32 00 29 00 00 00 | 7F FF 04 00")},
      {u"Pci)(", dp::FromHex("04 04 10 00 50 00 63 00 69 00 29 00 28 00 00 00 | 7F FF 04 00")},
      {u"Pci(", dp::FromHex("7F FF 04 00")},
      {u"Pci(0x1,0x0)/(Pci(0x2,0x0))", dp::FromHex("01 01 06 00 00 01 | 7F FF 04 00")},
      // A ')' below depth 0 disables the separators until a '(' brings the
      // depth back to 0; the ',' inside the next parameter list then cuts.
      {u"Pci(0x1,0x0)),Pci(0x2,0x0)", dp::FromHex("01 01 06 00 00 01 | 7F 01 04 00 | 7F FF 04 00")},
      {u"a)b/Pci(0x1,0x0)",
       dp::FromHex(
           "04 04 1C 00 61 00 29 00 62 00 2F 00 50 00 63 00 69 00 28 00 30 00 78 00 31 00 00 00 |"
           "7F 01 04 00 | 7F FF 04 00")},
      {u"a)b/c", dp::FromHex("7F FF 04 00")},
      {u"Pci(0x1,(0x2))", dp::FromHex("01 01 06 00 00 01 | 7F FF 04 00")},
      {u"Uri(x/(y))", dp::FromHex("03 18 08 00 78 2F 28 79 | 7F FF 04 00")},
      {u"Uri(http://a/b)", dp::FromHex("03 18 0E 00 68 74 74 70 3A 2F 2F 61 2F 62 | 7F FF 04 00")},
      // Every ',' separates parameters, inside a URI or an SSID too.
      {u"Uri(a,b)", dp::FromHex("03 18 05 00 61 | 7F FF 04 00")},
      {u"Wi-Fi(a,b)", dp::FromHex("03 1C 24 00 61 00*31 | 7F FF 04 00")},
      {u"Pci()()", dp::FromHex("01 01 06 00 00 00 | 7F FF 04 00")},
      // A node that yields nothing is skipped.
      {u"Dns()", dp::FromHex("7F FF 04 00")},
      {u"Dns()/Pci(0x1,0x0)", dp::FromHex("01 01 06 00 00 01 | 7F FF 04 00")},
      {u"Pci(0x1,0x0)/Dns()/Pci(0x2,0x0)",
       dp::FromHex("01 01 06 00 00 01 | 01 01 06 00 00 02 | 7F FF 04 00")},
      {u"Dns(),Pci(0x1,0x0)", dp::FromHex("7F 01 04 00 | 01 01 06 00 00 01 | 7F FF 04 00")},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(dp::Hex(Convert(C.Text)), dp::Hex(C.Path)) << dp::Narrow(C.Text);
  }
}

TEST_F(DevicePathTextTest, NodeTextsThatMatchNoKeywordBecomeFilePaths) {
  for (const std::u16string Text :
       {u"pci(0x1,0x0)", u"Pci (0x1,0x0)", u"PCI(0x1,0x0)", u"Pcie(0x1)", u"Pci)(", u"\\EFI\\BOOT",
        u"Acpi", u"(", u"Unknown()"}) {
    // "(" alone is passed over, which leaves an empty node text: no node.
    const Bytes Expected = Text == u"(" ? EndEntire : Path({FilePath(Text)});
    EXPECT_EQ(dp::Hex(Convert(Text)), dp::Hex(Expected)) << dp::Narrow(Text);
  }
  // A keyword must be followed at once by '(': "Acpi" does not take "AcpiEx".
  EXPECT_EQ(dp::Hex(Convert(u"AcpiEx(PNP0A03,,,,,)")),
            dp::Hex(Path({Node(2, 2, Cat({Le(0x0A0341D0, 4), dp::Zeros(11)}))})));
  // A node text with a '(' and no ')' at all reaches the look-up only when
  // given on its own; it is a file path then.
  EXPECT_EQ(dp::Hex(BuildNode(u"Pci(0x1")), dp::Hex(FilePath(u"Pci(0x1")));
}

TEST_F(DevicePathTextTest, UnbalancedRestEndsTheConversionWithTheNodesBefore) {
  struct Case {
    std::u16string Text;
    Bytes Path;
  };
  const std::vector<Case> Cases = {
      {u"PciRoot(0x1)/Pci(0x3,0x3", Path({PciRoot(1)})},
      {u"Pci(0x3,0x3", EndEntire},
      {u"Pci(0x1,0x0),Pci((", Cat({Pci(1, 0), EndInstance, EndEntire})},
      // A depth below zero keeps separators from counting until it is back
      // at zero: here the ',' inside the second Pci ends the node text.
      {u"Pci(0x1,0x0))/Pci(0x2)", EndEntire},
      {u"Pci(0x1,0x0))/Pci(0x2,0x0)", Cat({Pci(1, 0), EndInstance, EndEntire})},
      {u"Pci(0x2,0x0)/Pci(0x1,0x0))/Pci(0x3,0x0)",
       Cat({Pci(2, 0), Pci(1, 0), EndInstance, EndEntire})},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(dp::Hex(Convert(C.Text)), dp::Hex(C.Path)) << dp::Narrow(C.Text);
  }
}

TEST_F(DevicePathTextTest, NullAndEmptyTextsGiveNoPath) {
  EXPECT_EQ(DevicePathParseText(nullptr), nullptr);
  EXPECT_EQ(DevicePathParseText(u""), nullptr);
  EXPECT_EQ(DeviceNodeParseText(nullptr), nullptr);
  EXPECT_EQ(DeviceNodeParseText(u""), nullptr);
  EXPECT_EQ(fw.pool.AllocationCount(), 0u);
}

TEST_F(DevicePathTextTest, NodesThatYieldNothingAreSkipped) {
  // "Dns" without addresses makes no node; the path goes on without it.
  EXPECT_EQ(dp::Hex(Convert(u"Pci(0x1,0x0)/Dns()/Pci(0x2,0x0)")),
            dp::Hex(Path({Pci(1, 0), Pci(2, 0)})));
  // So does a node refused for its length.
  const std::u16string Huge = u"BBS(1," + std::u16string(70000, u'd') + u")";
  EXPECT_EQ(dp::Hex(Convert(u"Pci(0x1,0x0)/" + Huge + u"/Pci(0x2,0x0)")),
            dp::Hex(Path({Pci(1, 0), Pci(2, 0)})));
}

// A node the append refuses (only the generic keywords make one) replaces the
// path built so far by none, and the conversion goes on from an empty path.
TEST_F(DevicePathTextTest, RefusedAppendRestartsThePath) {
  struct Case {
    std::u16string Text;
    Bytes Path;  // empty: no path at all
  };
  const Bytes OpenFilePath = Node(4, 4, {0x41, 0x42});  // a file path without its NUL
  const std::vector<Case> Cases = {
      {u"Pci(0x1,0x0)/Path(6,1)/Pci(0x2,0x0)", Path({Pci(2, 0)})},
      {u"Pci(0x1,0x0)/Path(6,1)", {}},
      {u"Pci(0x1,0x0)/HardwarePath(7,)/Pci(0x2,0x0)", Path({Pci(2, 0)})},
      {u"Pci(0x1,0x0)/Msg(0x21,)", {}},
      {u"Path(0,1)/Pci(0x2,0x0)", Path({Pci(2, 0)})},
      // Appending to a path that is no longer valid is refused as well,
      // and so is copying it for a node that yields nothing.
      {u"MediaPath(4,4142)", Cat({OpenFilePath, EndEntire})},
      {u"MediaPath(4,4142)/Pci(0x2,0x0)", {}},
      {u"MediaPath(4,4142)/Pci(0x2,0x0)/Pci(0x3,0x0)", Path({Pci(3, 0)})},
      {u"MediaPath(4,4142)/Dns()", {}},
      // After none, a node that yields nothing starts the empty path.
      {u"Path(6,1)/Dns()", EndEntire},
      {u"Path(6,1),Pci(0x2,0x0)", Cat({EndInstance, Pci(2, 0), EndEntire})},
      {u"Pci(0x1,0x0)/Path(6,1,)/Pci(0x2,0x0)", dp::FromHex("01 01 06 00 00 02 | 7F FF 04 00")},
      {u"Pci(0x1,0x0)/HardwarePath(0,)", {}},
      {u"Path(6,1,),Pci(0x1,0x0)", dp::FromHex("7F 01 04 00 | 01 01 06 00 00 01 | 7F FF 04 00")},
      {u"Pci(0x1,0x0)/Path(6,1,)/Dns()", dp::FromHex("7F FF 04 00")},
      // An end-of-entire-path node appends as a copy, an end of instance as one.
      {u"Pci(0x1,0x0)/Path(0x7F,0xFF,0102)/Pci(0x2,0x0)",
       dp::FromHex("01 01 06 00 00 01 | 01 01 06 00 00 02 | 7F FF 04 00")},
      {u"Pci(0x1,0x0)/Path(0x7F,1,)/Pci(0x2,0x0)",
       dp::FromHex("01 01 06 00 00 01 | 7F 01 04 00 | 01 01 06 00 00 02 | 7F FF 04 00")},
      // Accepted by the append but not valid: returned as built, and nothing
      // can be appended after it.
      {u"Path(0x7F,1,0102)", dp::FromHex("7F 01 06 00 01 02 | 7F FF 04 00")},
      {u"MediaPath(4,4142)/Pci(0x1,0x0)", {}},
      {u"MediaPath(4,4142)/Pci(0x1,0x0)/Pci(0x2,0x0)",
       dp::FromHex("01 01 06 00 00 02 | 7F FF 04 00")},
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Result = DevicePathParseText(C.Text.c_str());
    EXPECT_EQ(fw.pool.Outstanding(), Result != nullptr ? 1u : 0u) << dp::Narrow(C.Text);
    EXPECT_EQ(dp::Hex(TakeBlock(Result)), dp::Hex(C.Path)) << dp::Narrow(C.Text);
  }
}

// ---- Node length limit -------------------------------------------------------------------

// Every node whose length grows with its text, at the largest length that fits
// in the 16-bit count and one or two steps beyond it: there it is refused
// (or cut, for Uri) while the conversion goes on.
TEST_F(DevicePathTextTest, NodesLongerThan65535BytesAreRefused) {
  struct Case {
    std::u16string Prefix;
    std::u16string Unit;  // repeated Count times
    size_t Count;
    std::u16string Suffix;
    const char *Header;  // type, subtype and length of the node; null: refused
  };
  const Case Cases[] = {
      {u"", u"f", 32764, u"", "04 04 FE FF"},
      {u"", u"f", 32765, u"", nullptr},
      {u"", u"f", 32766, u"", nullptr},
      {u"Path(1,1,", u"a", 131062, u")", "01 01 FF FF"},
      {u"Path(1,1,", u"a", 131064, u")", nullptr},
      {u"Path(3,1,", u"A", 131064, u")", nullptr},
      {u"HardwarePath(1,", u"A", 131062, u")", "01 01 FF FF"},
      {u"HardwarePath(1,", u"A", 131063, u")", "01 01 FF FF"},  // the odd last digit is dropped
      {u"HardwarePath(1,", u"A", 131064, u")", nullptr},
      {u"HardwarePath(1,", u"a", 131065, u")", nullptr},
      {u"VenHw(" DP_GUID_A u",", u"A", 131030, u")", "01 04 FF FF"},
      {u"VenHw(" DP_GUID_A u",", u"A", 131031, u")", nullptr},
      {u"VenHw(" DP_GUID_A u",", u"a", 131032, u")", nullptr},
      {u"VenMedia(" DP_GUID_A u",", u"A", 131032, u")", nullptr},
      {u"AcpiEx(,,,", u"h", 65516, u",,)", "02 02 FF FF"},
      {u"AcpiEx(,,,", u"h", 65517, u",,)", nullptr},
      {u"AcpiEx(PNP0A03,,,", u"h", 65516, u",,)", "02 02 FF FF"},
      {u"AcpiEx(PNP0A03,,,", u"h", 65518, u",,)", nullptr},
      {u"AcpiEx(,,,,,", u"u", 65517, u")", nullptr},
      {u"AcpiEx(PNP0A03,,,,,", u"u", 65516, u")", "02 02 FF FF"},
      {u"AcpiEx(PNP0A03,,,,,", u"u", 65518, u")", nullptr},
      {u"AcpiExp(,,", u"u", 65516, u")", "02 02 FF FF"},
      {u"AcpiExp(,,", u"u", 65517, u")", nullptr},
      {u"AcpiExp(PNP0A03,,", u"u", 65516, u")", "02 02 FF FF"},
      {u"AcpiExp(PNP0A03,,", u"u", 65518, u")", nullptr},
      {u"AcpiAdr(", u"1,", 16382, u")", "02 03 FC FF"},
      {u"AcpiAdr(", u"1,", 16383, u")", nullptr},
      {u"AcpiAdr(1,,", u"1,", 16383, u")",
       "02 03 08 00"},  // entries after an empty one do not count
      {u"BBS(1,", u"d", 65526, u",0)", "05 01 FF FF"},
      {u"BBS(1,", u"d", 65527, u",0)", nullptr},
      {u"BBS(1,", u"d", 65526, u")", "05 01 FF FF"},
      {u"BBS(1,", u"d", 65528, u")", nullptr},
      {u"UsbWwid(1,2,3,", u"s", 32762, u")", "03 10 FE FF"},
      {u"UsbWwid(1,2,3,", u"s", 32763, u")", nullptr},
      {u"UsbWwid(1,2,3,\"", u"s", 32762, u"\")", "03 10 FE FF"},
      {u"iSCSI(", u"n", 65516, u",1,2,,,,)", "03 13 FF FF"},
      {u"iSCSI(", u"n", 65517, u",1,2,,,,)", nullptr},
      {u"Dns(", u"1.2.3.4,", 4095, u")", "03 1F F5 FF"},
      {u"Dns(", u"1.2.3.4,", 4096, u")", nullptr},
      {u"Uri(", u"u", 65531, u")", "03 18 FF FF"},
      {u"Uri(", u"u", 65532, u")", "03 18 FF FF"},
      {u"Uri(", u"u", 200000, u")", "03 18 FF FF"},
  };
  for (const Case &C : Cases) {
    std::u16string Text = C.Prefix;
    for (size_t Index = 0; Index < C.Count; ++Index) {
      Text += C.Unit;
    }
    Text += C.Suffix;
    const std::string Name = dp::Narrow(C.Prefix) + " x" + std::to_string(C.Count);
    const Bytes Converted = Convert(Text);
    if (C.Header == nullptr) {
      EXPECT_EQ(dp::Hex(Converted), "7F FF 04 00") << Name;
      EXPECT_EQ(DeviceNodeParseText(Text.c_str()), nullptr) << Name;
      EXPECT_EQ(dp::Hex(Convert(Text + u"/Pci(0x2,0x0)")), dp::Hex(Path({Pci(2, 0)}))) << Name;
      EXPECT_EQ(fw.pool.Outstanding(), 0u) << Name;
      continue;
    }
    const Bytes Header = dp::FromHex(C.Header);
    const size_t Length = Header[2] | (Header[3] << 8);
    ASSERT_EQ(Converted.size(), Length + 4) << Name;
    EXPECT_EQ(dp::Hex(Bytes(Converted.begin(), Converted.begin() + 4)), dp::Hex(Header)) << Name;
    EXPECT_EQ(dp::Hex(Bytes(Converted.end() - 4, Converted.end())), "7F FF 04 00") << Name;
    EXPECT_EQ(BuildNode(Text).size(), Length) << Name;
  }
  // The three strings of AcpiEx count together.
  const std::u16string Third(21839, u's');  // three of them: 65,517 characters
  const std::u16string Fits =
      u"AcpiEx(PNP0A03,,," + Third + u"," + Third.substr(1) + u"," + Third + u")";
  EXPECT_EQ(BuildNode(Fits).size(), 65535u);
  const std::u16string Over = u"AcpiEx(PNP0A03,,," + Third + u"," + Third + u"," + Third + u")";
  EXPECT_EQ(DeviceNodeParseText(Over.c_str()), nullptr);
}

// The contents of the longest nodes, at their edges.
TEST_F(DevicePathTextTest, ContentsOfLongNodes) {
  const Bytes Uri = Convert(u"Uri(" + std::u16string(65532, u'u') + u")");
  ASSERT_EQ(Uri.size(), 65535u + 4);
  EXPECT_EQ(Uri[4], 'u');
  EXPECT_EQ(Uri[65534], 'u');

  const Bytes File = Convert(std::u16string(32764, u'f'));
  ASSERT_EQ(File.size(), 65534u + 4);
  EXPECT_EQ(dp::Hex(Bytes(File.begin() + 65528, File.end())), "66 00 66 00 00 00 7F FF 04 00");

  const Bytes Wwid = Convert(u"UsbWwid(1,2,3,\"" + std::u16string(32762, u's') + u"\")");
  ASSERT_EQ(Wwid.size(), 65534u + 4);
  EXPECT_EQ(dp::Hex(Bytes(Wwid.begin() + 4, Wwid.begin() + 12)), "03 00 01 00 02 00 73 00");
  EXPECT_EQ(dp::Hex(Bytes(Wwid.end() - 6, Wwid.end())), "73 00 7F FF 04 00");

  const Bytes Adr = Convert(u"AcpiAdr(" + std::u16string(u"7,") + std::u16string(u"1,") + u"9)");
  EXPECT_EQ(dp::Hex(Adr),
            dp::Hex(dp::FromHex("02 03 10 00 07 00 00 00 01 00 00 00 09 00 00 00 7F FF 04 00")));
}

TEST_F(DevicePathTextTest, AcpiAdrStopsAtTheEntriesA16BitLengthHolds) {
  // 16,382 entries give length 65,532; one more would pass 65,535.
  std::u16string Entries = u"AcpiAdr(";
  for (int Index = 0; Index < 16382; ++Index) {
    Entries += Index == 0 ? u"7" : u",7";
  }
  const Bytes Built = BuildNode(Entries + u")");
  ASSERT_EQ(Built.size(), 65532u);
  EXPECT_EQ(Built[65528], 7);
  const std::u16string TooMany = Entries + u",7)";
  const uint64_t Before = fw.pool.AllocationCount();
  EXPECT_EQ(DeviceNodeParseText(TooMany.c_str()), nullptr);
  // Refused before the node is made: only the two working copies were taken.
  EXPECT_EQ(fw.pool.AllocationCount() - Before, 2u);
}

// ---- Pool ------------------------------------------------------------------------------------

// Runs one conversion, then again with each of its allocations failing in
// turn: no round may leak or crash, a failed round gives no path or a valid
// one, never the full path, and only the returned path stays in the pool.
void ExpectEveryAllocationFailureHandled(DevicePathTest &Test, sim::Firmware &Fw,
                                         const std::u16string &Text, const Bytes &Full,
                                         uint64_t ExpectedAllocations) {
  const uint64_t Start = Fw.pool.AllocationCount();
  EXPECT_EQ(dp::Hex(Test.Convert(Text)), dp::Hex(Full)) << dp::Narrow(Text);
  const uint64_t Allocations = Fw.pool.AllocationCount() - Start;
  EXPECT_EQ(Allocations, ExpectedAllocations) << dp::Narrow(Text);
  for (uint64_t Failing = 1; Failing <= Allocations; ++Failing) {
    Fw.pool.FailAllocationNumber(Fw.pool.AllocationCount() + Failing);
    EFI_DEVICE_PATH_PROTOCOL *Result = DevicePathParseText(Text.c_str());
    Fw.pool.FailAllocationNumber(0);
    EXPECT_EQ(Fw.pool.Outstanding(), Result != nullptr ? 1u : 0u)
        << dp::Narrow(Text) << " failing allocation " << Failing << ": " << Fw.pool.Describe();
    if (Result != nullptr) {
      EXPECT_NE(DevicePathSize(Result), 0u) << dp::Narrow(Text) << " failing " << Failing;
      const Bytes Got = Test.TakeBlock(Result);
      EXPECT_NE(Got, Full) << dp::Narrow(Text) << " failing " << Failing;
    }
  }
}

using DevicePathPoolTest = DevicePathTest;

// The conversion takes the path, the working copy, then per node its copy,
// its parameter copy, the node and the new path; per instance end the end
// node and the new path.
TEST_F(DevicePathPoolTest, EveryAllocationOfTheSlotConversionsMayFail) {
  for (const SlotCase &Slot : BoardSlots()) {
    const uint64_t Nodes = std::count(Slot.Text.begin(), Slot.Text.end(), u'/') + 1;
    ExpectEveryAllocationFailureHandled(*this, fw, Slot.Text, Slot.Path, 2 + 4 * Nodes);
  }
}

TEST_F(DevicePathPoolTest, EveryAllocationOfAMultiInstanceConversionMayFail) {
  ExpectEveryAllocationFailureHandled(
      *this, fw, u"PciRoot(0x0)/Pci(0x7,0x1),PciRoot(0x2)/Pci(0x7,0x2)/Pci(0x0,0x1),Boot.efi",
      Cat({PciRoot(0), Pci(7, 1), EndInstance, PciRoot(2), Pci(7, 2), Pci(0, 1), EndInstance,
           FilePath(u"Boot.efi"), EndEntire}),
      // A file-path node takes its node copy and the node, no parameter copy.
      2 + 4 * 5 + 3 + 2 * 2);
}

TEST_F(DevicePathPoolTest, EveryAllocationOfAGrowingAcpiAdrMayFail) {
  // The node grows by one reallocation per entry after the first.
  ExpectEveryAllocationFailureHandled(
      *this, fw, u"AcpiAdr(0x80010100,0x80010200,0x3)",
      Path({Node(2, 3, Cat({Le(0x80010100, 4), Le(0x80010200, 4), Le(3, 4)}))}), 2 + 4 + 2);
}

TEST_F(DevicePathPoolTest, ConversionWithoutAnyPoolGivesNothing) {
  fw.pool.FailAllAllocations(true);
  EXPECT_EQ(DevicePathParseText(BoardSlots()[0].Text.c_str()), nullptr);
  fw.pool.FailAllAllocations(false);
}

TEST_F(DevicePathPoolTest, AllocationsOfOneConversion) {
  // The blocks the conversion of one node and one instance end calls for:
  // the initial path, the working copy, the node copy, the parameter copy,
  // the node, the appended path, the end-of-instance node and its append.
  const uint64_t Before = fw.pool.AllocationCount();
  EXPECT_EQ(dp::Hex(Convert(u"Pci(0x1,0x0),")), "01 01 06 00 00 01 7F 01 04 00 7F FF 04 00");
  EXPECT_EQ(fw.pool.AllocationCount() - Before, 8u);

  // The initial path, the working copy and the end-of-instance node give null.
  for (uint64_t Failing : {1u, 2u, 7u}) {
    fw.pool.FailAllocationNumber(fw.pool.AllocationCount() + Failing);
    EXPECT_EQ(DevicePathParseText(u"Pci(0x1,0x0),"), nullptr) << "allocation " << Failing;
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << "allocation " << Failing << ": " << fw.pool.Describe();
  }
  // The node copy or the node itself: the node is skipped.
  for (uint64_t Failing : {3u, 5u}) {
    fw.pool.FailAllocationNumber(fw.pool.AllocationCount() + Failing);
    EXPECT_EQ(dp::Hex(Convert(u"Pci(0x1,0x0)")), "7F FF 04 00") << "allocation " << Failing;
  }
  fw.pool.FailAllocationNumber(0);
}

TEST_F(DevicePathPoolTest, EveryAllocationFailingInTurn) {
  const std::u16string Texts[] = {
      u"PciRoot(0x3)/Pci(0x1,0x3)/Pci(0x0,0x0)/Pci(0xD,0x0)/Pci(0x0,0x0)",
      u"PciRoot(0x0)/Pci(0x1,0x0),PcieRoot(0x2)/Pci(0x0,0x0)/Pci(0x0,0x1),",
      u"AcpiAdr(1,2,3)/Dns(1.2.3.4,5.6.7.8)/Uri(x)/Boot.efi",
      u"UsbWwid(1,2,3,\"ABC\")/iSCSI(t,1,2,,,,)/BBS(HD,x,0)/Dns()",
  };
  for (const std::u16string &Text : Texts) {
    const uint64_t Start = fw.pool.AllocationCount();
    TakeBlock(DevicePathParseText(Text.c_str()));
    const uint64_t Count = fw.pool.AllocationCount() - Start;
    for (uint64_t Failing = 1; Failing <= Count; ++Failing) {
      fw.pool.FailAllocationNumber(fw.pool.AllocationCount() + Failing);
      EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(Text.c_str());
      EXPECT_EQ(fw.pool.Outstanding(), Path ? 1u : 0u)
          << dp::Narrow(Text) << " allocation " << Failing << ": " << fw.pool.Describe();
      if (Path != nullptr) {
        EXPECT_TRUE(DevicePathIsValid(Path)) << dp::Narrow(Text) << " allocation " << Failing;
        FreePool(Path);
      }
    }
    fw.pool.FailAllocationNumber(0);
  }
}

// ---- Bad text ---------------------------------------------------------------------------------

// Texts of random shape built from the pieces of the text form, each held in
// a block of exactly its size so that the sanitizers see any read past its
// terminator. Every keyword gets random parameters. Nothing may crash, read or
// write outside its buffers, or leave a block behind.
TEST_F(DevicePathTextTest, BadTextOfAnyShapeStaysInsideItsBuffers) {
  std::vector<std::u16string> Pieces = {
      u"(",       u")",          u",",
      u"/",       u"0x",         u"0X",
      u"0",       u"1",          u"7",
      u"F",       u"ff",         u"FFFFFFFFFFFFFFFFF",
      u"x",       u"-",          u":",
      u"::",      u".",          u" ",
      u"\t",      u"\"",         u"MBR",
      u"GPT",     u"Static",     u"TCP",
      u"SATA",    u"DEFAULT",    u"614FACF7-1AC6-4B15-A88C-2C1A70D777EC",
      u"1.2.3.4", u"fe80::1/64", u"PNP0A03",
      u"\u00e9",  u"\uffff",     u"12345678901234567890"};
  for (UINTN Index = 0; NodeKeywordTable[Index].Builder != nullptr; ++Index) {
    Pieces.push_back(std::u16string(NodeKeywordTable[Index].Keyword) + u"(");
  }
  std::mt19937 Random(20240607);
  for (int Round = 0; Round < 4000; ++Round) {
    std::u16string Text;
    const int Count = 1 + static_cast<int>(Random() % 24);
    for (int Piece = 0; Piece < Count; ++Piece) {
      Text += Pieces[Random() % Pieces.size()];
    }
    if (Round % 3 == 0) {
      Text += u")";  // closing the last node lets more texts reach the builders
    }
    std::unique_ptr<CHAR16[]> Exact(new CHAR16[Text.size() + 1]);
    std::copy(Text.begin(), Text.end(), Exact.get());
    Exact[Text.size()] = 0;

    EFI_DEVICE_PATH_PROTOCOL *Result = DevicePathParseText(Exact.get());
    EXPECT_EQ(fw.pool.Outstanding(), Result != nullptr ? 1u : 0u) << dp::Narrow(Text);
    TakeBlock(Result);
    ASSERT_TRUE(std::equal(Text.begin(), Text.end(), Exact.get())) << "caller's text written";

    std::unique_ptr<CHAR16[]> NodeText(new CHAR16[Text.size() + 1]);
    std::copy(Exact.get(), Exact.get() + Text.size() + 1, NodeText.get());
    TakeBlock(DeviceNodeParseText(NodeText.get()));
    ASSERT_EQ(fw.pool.Outstanding(), 0u) << dp::Narrow(Text);
  }
}

}  // namespace
