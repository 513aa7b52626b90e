// Conformance of the device-path library, case by case: the binary node
// utilities, the text scalars, the cutting of a text into nodes and
// parameters, and every node keyword. Each expected byte string is written out
// here by hand from the node layouts; nothing is computed with the library's
// own routines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devicepath/text_nodes.h"
#include "sim/device_path_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hand-written bytes: hex pairs separated by blanks or '|', where "NN*k"
// stands for k bytes NN.
Bytes H(const char *Text) {
  // Reads left to right, one pair per pass. For "22 00*7" the first pass appends 22; after the
  // blank, the next reads 00, sees the '*' and appends seven zero bytes. An empty text gives an
  // empty vector, which the keyword tables use for a keyword that yields no node.
  Bytes Result;
  const std::string S(Text);
  size_t Index = 0;
  while (Index < S.size()) {
    // Separators are optional between plain pairs, so "0102" equals "01 02" and a GUID macro can
    // be pasted directly after a pair.
    if (S[Index] == ' ' || S[Index] == '|') {
      ++Index;
      continue;
    }
    // The pair is read in base 16. Text that does not start as a number makes std::stoul throw, so
    // a mistyped table entry fails its test instead of yielding a wrong byte.
    const uint8_t Byte = static_cast<uint8_t>(std::stoul(S.substr(Index, 2), nullptr, 16));
    Index += 2;
    size_t Count = 1;
    if (Index < S.size() && S[Index] == '*') {
      size_t Used = 0;
      // The count is decimal, unlike the bytes, and std::stoul takes as many digits as it finds. A
      // separator must therefore follow it: "00*1" with "01" directly behind would read as 101
      // zero bytes. Used receives the number of characters consumed.
      Count = std::stoul(S.substr(Index + 1), &Used);
      // The extra 1 steps over the '*' itself; for "*16" Used is 2 and Index moves by 3.
      Index += 1 + Used;
    }
    Result.insert(Result.end(), Count, Byte);
  }
  return Result;
}

// Takes A by value, so the caller's vector stays as it was and the extended copy is returned.
Bytes Append(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Type 7F, subtype FF and length 4, low byte first: a bare header without payload. It is built by
// H during static initialization, before a test body runs.
const Bytes EndEntire = H("7F FF 04 00");

// A text in a block of exactly its size (terminator included), so that a read
// past the terminator is caught by the sanitizer.
struct ExactText {
  // Size counts CHAR16 units, not bytes: u"Pci()" gives 6 with the terminator and 5 without. With
  // Terminated false the block ends right after the last character, which suits a routine that is
  // told where its text stops.
  explicit ExactText(const std::u16string &Text, bool Terminated = true)
      : Size(Text.size() + (Terminated ? 1 : 0)), Units(new CHAR16[Size]) {
    // The new array is uninitialized, so this copy and the terminator below together must fill
    // every unit. Copying raw bytes relies on CHAR16 being as wide as char16_t.
    std::memcpy(Units.get(), Text.data(), Text.size() * sizeof(CHAR16));
    if (Terminated) {
      Units[Text.size()] = 0;
    }
  }
  // The pointer is writable even from a const object, because constness of a unique_ptr does not
  // extend to what it points to. It is valid only while this object lives.
  CHAR16 *Get() const { return Units.get(); }
  // Must stay declared before Units: members are initialized in declaration order, and the
  // allocation of Units reads Size.
  size_t Size;
  std::unique_ptr<CHAR16[]> Units;
};

// A binary path in a block of exactly its size.
struct ExactPath {
  // The block holds Value's bytes and nothing more, so an end node must be part of Value if the
  // reader is to find one.
  explicit ExactPath(const Bytes &Value) : Units(new uint8_t[Value.size()]) {
    std::memcpy(Units.get(), Value.data(), Value.size());
  }
  EFI_DEVICE_PATH_PROTOCOL *Get() const {
    // The bytes are viewed in place, not converted. The object must outlive each use of the
    // returned pointer.
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Units.get());
  }
  std::unique_ptr<uint8_t[]> Units;
};

// The largest UINT64, 2^64 - 1.
constexpr UINT64 AllOnes = 0xFFFFFFFFFFFFFFFFull;

}  // namespace

// ======================================================================================
// Binary node utilities
// ======================================================================================

class DevicePathConformanceTest : public DevicePathTest {};

// ======================================================================================
// Text scalars
// ======================================================================================

namespace {
struct NumberCase {
  std::u16string Text;
  // Status, Value and End are all compared for each row, failing rows included, so a row also
  // states what the parser leaves behind when it rejects the text.
  EFI_STATUS Status;
  UINT64 Value;
  // Counted in CHAR16 units; for a text consumed completely it equals the text's length.
  size_t End;  // characters from the start of the text
};

// Each text parsed with and without the end position wanted.
template <size_t N>
void ExpectNumbers(EFI_STATUS (*Parse)(const CHAR16 *, const CHAR16 **, UINT64 *),
                   const NumberCase (&Cases)[N]) {
  // Failures are recorded with EXPECT and labelled with the text, so one bad row does not hide the
  // rows after it.
  for (const NumberCase &C : Cases) {
    const ExactText Text(C.Text);
    const CHAR16 *End = nullptr;
    // 0x5A5A marks the output as not yet written. A row that expects 0x5A5A thereby asserts that
    // the parser left the output alone, while an expected 0 asserts that a zero was stored.
    UINT64 Value = 0x5A5A;
    EXPECT_EQ(Parse(Text.Get(), &End, &Value), C.Status) << dp::Narrow(C.Text);
    EXPECT_EQ(Value, C.Value) << dp::Narrow(C.Text);
    // Pointer subtraction gives the distance in characters, which is the unit of C.End.
    EXPECT_EQ(End - Text.Get(), static_cast<ptrdiff_t>(C.End)) << dp::Narrow(C.Text);
    // Reset before the second call; otherwise the value stored by the first call would satisfy the
    // check even if the call with a null end pointer stored nothing.
    Value = 0x5A5A;
    EXPECT_EQ(Parse(Text.Get(), nullptr, &Value), C.Status) << dp::Narrow(C.Text);
    EXPECT_EQ(Value, C.Value) << dp::Narrow(C.Text);
  }
}
}  // namespace

namespace {
struct AddressCase {
  std::u16string Text;
  // Hex text for H when the parse must succeed. It has to expand to exactly the Size bytes that
  // ExpectAddresses compares.
  const char *Address;  // null: EFI_UNSUPPORTED
};

// Each text parsed into an address of Size bytes filled with A5 before: the
// bytes on success, the A5 left untouched on failure.
template <size_t Size, typename Parser>
void ExpectAddresses(Parser Parse, const std::vector<AddressCase> &Cases) {
  // Size comes first in the template list so that a caller can give it explicitly and let the
  // parser's type be deduced from the argument.
  for (const AddressCase &C : Cases) {
    const ExactText Text(C.Text);
    UINT8 Address[Size];
    // The fill exposes partial writes: a parser that stores two bytes and then rejects the text
    // would leave them visible among the A5 bytes.
    std::memset(Address, 0xA5, Size);
    EXPECT_EQ(Parse(Text.Get(), Address), C.Address ? EFI_SUCCESS : EFI_UNSUPPORTED) << dp::Narrow(C.Text);
    // Both sides are turned into hex text, so a mismatch prints as readable bytes. The whole
    // buffer is compared, not only the bytes a parser is likely to touch.
    EXPECT_EQ(dp::Hex(Bytes(Address, Address + Size)), dp::Hex(C.Address ? H(C.Address) : Bytes(Size, 0xA5)))
        << dp::Narrow(C.Text);
  }
  UINT8 Address[Size];
  // The null-argument checks borrow the first row's text, so Cases must not be empty.
  const ExactText Text(Cases.front().Text);
  EXPECT_EQ(Parse(nullptr, Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Parse(Text.Get(), nullptr), EFI_INVALID_PARAMETER);
}
}  // namespace

// ======================================================================================
// Cutting a text into nodes and parameters; reading numeric parameters
// ======================================================================================

// ======================================================================================
// Keywords: each node text converted alone; the expected node is followed by
// the end-of-entire-path node. An empty node means the keyword yields none.
// ======================================================================================

namespace {
struct KeywordCase {
  std::u16string Text;
  // Hex text for H, covering the node's own four-byte header (type, subtype, 16-bit length with
  // the low byte first) but not the end node, which Check appends.
  const char *Node;
};
}  // namespace

class DevicePathKeywordConformance : public DevicePathConformanceTest {
 protected:
  // Converts each text on its own and compares the complete result, so a missing end node, a stray
  // extra node or a wrong length field fails as surely as a wrong payload byte. For an empty Node
  // the expected path is just the end node.
  void Check(const KeywordCase *Cases, size_t Count) {
    for (size_t Index = 0; Index < Count; ++Index) {
      const KeywordCase &C = Cases[Index];
      EXPECT_EQ(dp::Hex(Convert(C.Text)), dp::Hex(Append(H(C.Node), EndEntire))) << dp::Narrow(C.Text);
    }
  }
  template <size_t N>
  void Check(const KeywordCase (&Cases)[N]) {
    // Deduces the row count from the array, so a table can grow without a count to maintain; the
    // two-argument call selects the overload above.
    Check(Cases, N);
  }
};

// Types and subtypes keep their low byte: 0x104 and 0x203 become 04 03. The payload size follows
// from the number of characters, even when they are not valid hex. "0G1F" still reserves two bytes
// but leaves them zero, and so does "0x10", whose x is no hex digit.
TEST_F(DevicePathKeywordConformance, GenericAndVendorNodes) {
  // Odd digit counts differ by keyword. HardwarePath rounds down, so "071" gives the single byte
  // 07, while VenHw rounds up and zeroes the data, so "012" gives 00 00 and length 0x16 (4 header,
  // 16 GUID, 2 data). An unreadable GUID becomes sixteen zeros without affecting the data after
  // it.
  const KeywordCase Cases[] = {
      {u"Path(1,1,071F)", "01 01 06 00 07 1F"},
      {u"Path(0x104,0x203,)", "04 03 04 00"},
      {u"Path(3,11,AaBb)", "03 0B 06 00 AA BB"},
      {u"HardwarePath(1,071F)", "01 01 06 00 07 1F"},
      {u"HardwarePath(1,071)", "01 01 05 00 07"},
      {u"HardwarePath(2,)", "01 02 04 00"},
      {u"HardwarePath(0x102)", "01 02 04 00"},
      {u"HardwarePath(1,0G1F)", "01 01 06 00 00 00"},
      {u"HardwarePath(1, 0102)", "01 01 06 00 00 00"},
      {u"AcpiPath(3,0102)", "02 03 06 00 01 02"},
      {u"Msg(11,aabb)", "03 0B 06 00 AA BB"},
      {u"Msg(0x20,0x10)", "03 20 06 00 00 00"},
      {u"MediaPath(4,410000)", "04 04 07 00 41 00 00"},
      {u"MediaPath(9,)", "04 09 04 00"},
      {u"BbsPath(1,FF)", "05 01 05 00 FF"},
      {u"VenHw(" DP_GUID_A u",0102)", "01 04 16 00" DP_GUID_A_BYTES "01 02"},
      {u"VenHw(" DP_GUID_A_LOWER u",aBcD)", "01 04 16 00" DP_GUID_A_BYTES "AB CD"},
      {u"VenHw(" DP_GUID_A u",)", "01 04 14 00" DP_GUID_A_BYTES},
      {u"VenHw(" DP_GUID_A u")", "01 04 14 00" DP_GUID_A_BYTES},
      {u"VenHw(" DP_GUID_A u",012)", "01 04 16 00" DP_GUID_A_BYTES "00 00"},
      {u"VenHw(" DP_GUID_A u",0)", "01 04 15 00" DP_GUID_A_BYTES "00"},
      {u"VenHw(" DP_GUID_A u",01G2)", "01 04 16 00" DP_GUID_A_BYTES "00 00"},
      {u"VenHw({" DP_GUID_A u"},0102)", "01 04 16 00 00*16 01 02"},
      {u"VenHw()", "01 04 14 00 00*16"},
      {u"VenMsg(" DP_GUID_A u",0102)", "03 0A 16 00" DP_GUID_A_BYTES "01 02"},
      {u"VenMsg(bad,AB)", "03 0A 15 00 00*16 AB"},
      {u"VenMedia(" DP_GUID_A u",112233)", "04 03 17 00" DP_GUID_A_BYTES "11 22 33"},
      {u"VenMedia()", "04 03 14 00 00*16"},
  };
  Check(Cases);
}

// Text order and node order differ for Pci: the text names device then function, the node stores
// function first, so Pci(0x1F,0x7) ends in 07 1F. Missing parameters read as zero.
TEST_F(DevicePathKeywordConformance, HardwareNodes) {
  // Two kinds of overflow are pinned. A value too big for its field is cut to the low bytes, so
  // Ctrl(4294967297), which is 2^32 + 1, stores 1; a value beyond 64 bits saturates, so
  // 18446744073709551616 stores eight FF bytes. The BMC address is hexadecimal even without a
  // prefix: 1000 means 0x1000, "abcdefg" stops before the g, and "x10" gives 0.
  const KeywordCase Cases[] = {
      {u"Pci(0x1F,0x7)", "01 01 06 00 07 1F"},
      {u"Pci(10,0)", "01 01 06 00 00 0A"},
      {u"Pci()", "01 01 06 00 00 00"},
      {u"Pci(0x1FF,0x107)", "01 01 06 00 07 FF"},
      {u"Pci( 0x2, \t3)", "01 01 06 00 03 02"},
      {u"PcCard(0x12)", "01 02 05 00 12"},
      {u"PcCard()", "01 02 05 00 00"},
      {u"MemoryMapped(0xB,0x1000,0x1FFF)",
       "01 03 18 00 0B 00 00 00 | 00 10 00 00 00 00 00 00 | FF 1F 00 00 00 00 00 00"},
      {u"MemoryMapped(0x1FFFFFFFF,0xFFFFFFFFFFFFFFFF,18446744073709551616)",
       "01 03 18 00 FF FF FF FF | FF*8 | FF*8"},
      {u"MemoryMapped()", "01 03 18 00 00*20"},
      {u"Ctrl(0x12345678)", "01 05 08 00 78 56 34 12"},
      {u"Ctrl(4294967297)", "01 05 08 00 01 00 00 00"},
      {u"Ctrl()", "01 05 08 00 00 00 00 00"},
      {u"BMC(0,1000)", "01 06 0D 00 00 | 00 10 00 00 00 00 00 00"},
      {u"BMC(0x103,0x1122334455667788)", "01 06 0D 00 03 | 88 77 66 55 44 33 22 11"},
      {u"BMC(1,x10)", "01 06 0D 00 01 | 00*8"},
      {u"BMC(1,abcdefg)", "01 06 0D 00 01 | EF CD AB 00 00 00 00 00"},
      {u"BMC()", "01 06 0D 00 00*9"},
  };
  Check(Cases);
}

// An id packs the low five bits of three letters above a 16-bit hex number. For PNP that is 0x10
// << 10 | 0x0E << 5 | 0x10 = 0x41D0, stored as D0 41, and 0A03 follows as 03 0A. Lower case packs
// identically. In AcpiEx a compatible id of "0" is packed as a letter too: 0x30 keeps 0x10, which
// gives 00 40.
TEST_F(DevicePathKeywordConformance, AcpiNodes) {
  // AcpiEx reorders its parameters: the text has HID, CID, UID and then their strings in the same
  // order, while the node stores HID, UID, CID and the strings likewise. Strings keep the low byte
  // of each character, so U+0141 becomes 41. AcpiExp's third parameter is the UID string, and the
  // numeric UID stays zero. AcpiAdr always stores one address and stops at the first empty one
  // after it, so (1,,2) yields only 1.
  const KeywordCase Cases[] = {
      {u"Acpi(PNP0A03,0)", "02 01 0C 00 D0 41 03 0A 00 00 00 00"},
      {u"Acpi(PNP0A08,0)", "02 01 0C 00 D0 41 08 0A 00 00 00 00"},
      {u"Acpi(pnp0a03,0x1)", "02 01 0C 00 D0 41 03 0A 01 00 00 00"},
      {u"Acpi(PNP0x0A03,0)", "02 01 0C 00 D0 41 03 0A 00 00 00 00"},
      {u"Acpi(PNP,5)", "02 01 0C 00 D0 41 00 00 05 00 00 00"},
      {u"Acpi(PN,0)", "02 01 0C 00 C0 41 00 00 00 00 00 00"},
      {u"Acpi(P)", "02 01 0C 00 00 40 00 00 00 00 00 00"},
      {u"Acpi()", "02 01 0C 00 00*8"},
      {u"Acpi(ZZZ1,2)", "02 01 0C 00 5A 6B 01 00 02 00 00 00"},
      {u"Acpi(PNP12345,0)", "02 01 0C 00 D0 41 45 23 00 00 00 00"},
      {u"Acpi(PNPFFFFFFFFFFFFFFFFF,0)", "02 01 0C 00 D0 41 FF FF 00 00 00 00"},
      {u"Acpi(PNPxyz,0)", "02 01 0C 00 D0 41 00 00 00 00 00 00"},
      {u"Acpi(PNP0A03,4294967296)", "02 01 0C 00 D0 41 03 0A 00 00 00 00"},
      {u"PciRoot(0x1)", "02 01 0C 00 D0 41 03 0A 01 00 00 00"},
      {u"PciRoot()", "02 01 0C 00 D0 41 03 0A 00 00 00 00"},
      {u"PciRoot(0x100000002)", "02 01 0C 00 D0 41 03 0A 02 00 00 00"},
      {u"PcieRoot(0x2)", "02 01 0C 00 D0 41 08 0A 02 00 00 00"},
      {u"Floppy(1)", "02 01 0C 00 D0 41 04 06 01 00 00 00"},
      {u"Keyboard(2)", "02 01 0C 00 D0 41 01 03 02 00 00 00"},
      {u"Serial(3)", "02 01 0C 00 D0 41 01 05 03 00 00 00"},
      {u"ParallelPort(4)", "02 01 0C 00 D0 41 01 04 04 00 00 00"},
      {u"AcpiEx(PNP0A03,PNP0A08,1,AB,C,DEF)",
       "02 02 19 00 D0 41 03 0A | 01 00 00 00 | D0 41 08 0A | 41 42 00 | 44 45 46 00 | 43 00"},
      {u"AcpiEx()", "02 02 13 00 00*12 | 00 00 00"},
      {u"AcpiEx(PNP0A03,0,0x10,,,)", "02 02 13 00 D0 41 03 0A | 10 00 00 00 | 00 40 00 00 | 00 00 00"},
      {u"AcpiEx(,,,\u0141\u00e9,,)", "02 02 15 00 00*12 | 41 E9 00 | 00 | 00"},
      {u"AcpiEx(PNP0A03,PNP0A08,1,,,U)",
       "02 02 14 00 D0 41 03 0A | 01 00 00 00 | D0 41 08 0A | 00 | 55 00 | 00"},
      {u"AcpiExp(PNP0A03,PNP0A08,XY)",
       "02 02 15 00 D0 41 03 0A | 00 00 00 00 | D0 41 08 0A | 00 | 58 59 00 | 00"},
      {u"AcpiExp(PNP0A03,0A08,U)", "02 02 14 00 D0 41 03 0A | 00*4 | 00*4 | 00 | 55 00 | 00"},
      {u"AcpiExp(PNP0A03,,)", "02 02 13 00 D0 41 03 0A | 00*8 | 00 00 00"},
      {u"AcpiExp(PNP0A03,PNP0A08)", "02 02 13 00 D0 41 03 0A | 00*4 | D0 41 08 0A | 00 00 00"},
      {u"AcpiExp()", "02 02 13 00 00*12 | 00 00 00"},
      {u"AcpiAdr(0x80010100,0x80010200)", "02 03 0C 00 00 01 01 80 | 00 02 01 80"},
      {u"AcpiAdr()", "02 03 08 00 00 00 00 00"},
      {u"AcpiAdr(0)", "02 03 08 00 00 00 00 00"},
      {u"AcpiAdr(1,,2)", "02 03 08 00 01 00 00 00"},
      {u"AcpiAdr(,5)", "02 03 08 00 00 00 00 00"},
      {u"AcpiAdr(1,2,3)", "02 03 10 00 01 00 00 00 | 02 00 00 00 | 03 00 00 00"},
      {u"AcpiAdr(0x100000001,0)", "02 03 0C 00 01 00 00 00 | 00 00 00 00"},
  };
  Check(Cases);
}

// HD's text gives number, type, signature, start, size; the node puts start and size before the
// signature and ends with the partition format and signature type. MBR ends in 01 01 and GPT in 02
// 02. A numeric type is stored only as the signature type, with a zero signature, so type 5 ends
// in 00 05.
TEST_F(DevicePathKeywordConformance, MediaAndBootSpecificationNodes) {
  // Names must match exactly. "mbr", "hd" and "HD " with its trailing blank are read as numbers
  // instead and give 0. The virtual disk keywords carry their own GUID, and a fourth parameter
  // does not replace it. BBS stores the flag ahead of the string: (HD,Boot,0x100) has length 4 + 2
  // + 2 + 5 = 0x0D, terminator included.
  const KeywordCase Cases[] = {
      {u"HD(1,MBR,0x12345678,0x800,0x1000)",
       "04 01 2A 00 01 00 00 00 | 00 08 00 00 00 00 00 00 | 00 10 00 00 00 00 00 00 | "
       "78 56 34 12 00*12 | 01 01"},
      {u"HD(2,GPT," DP_GUID_A u",0x22,0x100)",
       "04 01 2A 00 02 00 00 00 | 22 00*7 | 00 01 00*6 |" DP_GUID_A_BYTES "| 02 02"},
      {u"HD(3,5,0x1234,1,2)", "04 01 2A 00 03 00 00 00 | 01 00*7 | 02 00*7 | 00*16 | 00 05"},
      {u"HD(1,mbr,0x1234,0,0)", "04 01 2A 00 01 00 00 00 | 00*16 | 00*16 | 00 00"},
      {u"HD(1,GPT,bad,0,0)", "04 01 2A 00 01 00 00 00 | 00*16 | 00*16 | 02 02"},
      {u"HD(1,MBR,0x1FFFFFFFF,,)", "04 01 2A 00 01 00 00 00 | 00*16 | FF FF FF FF 00*12 | 01 01"},
      {u"HD(1,0x102,,,)", "04 01 2A 00 01 00 00 00 | 00*16 | 00*16 | 00 02"},
      {u"HD()", "04 01 2A 00 00*38"},
      {u"CDROM(1,0x10,0x20)", "04 02 18 00 01 00 00 00 | 10 00*7 | 20 00*7"},
      {u"CDROM()", "04 02 18 00 00*20"},
      {u"Media(" DP_GUID_A u")", "04 05 14 00" DP_GUID_A_BYTES},
      {u"Media(bad)", "04 05 14 00 00*16"},
      {u"FvFile(" DP_GUID_A u")", "04 06 14 00" DP_GUID_A_BYTES},
      {u"Fv(" DP_GUID_A_LOWER u")", "04 07 14 00" DP_GUID_A_BYTES},
      {u"Offset(0x10,0x20)", "04 08 18 00 00 00 00 00 | 10 00*7 | 20 00*7"},
      {u"RamDisk(0x1000,0x1FFF,1," DP_GUID_A u")",
       "04 09 26 00 00 10 00 00 00 00 00 00 | FF 1F 00 00 00 00 00 00 |" DP_GUID_A_BYTES "| 01 00"},
      {u"RamDisk(,,0x10002,bad)", "04 09 26 00 00*16 | 00*16 | 02 00"},
      {u"VirtualDisk(0x1000,0x1FFF,2)",
       "04 09 26 00 00 10 00*6 | FF 1F 00*6 |" DP_GUID_VIRTUAL_DISK "| 02 00"},
      {u"VirtualDisk(1,2,3," DP_GUID_A u")", "04 09 26 00 01 00*7 | 02 00*7 |" DP_GUID_VIRTUAL_DISK "| 03 00"},
      {u"VirtualCD()", "04 09 26 00 00*16 |" DP_GUID_VIRTUAL_CD "| 00 00"},
      {u"PersistentVirtualDisk()", "04 09 26 00 00*16 |" DP_GUID_PERSISTENT_DISK "| 00 00"},
      {u"PersistentVirtualCD(1,2,3)", "04 09 26 00 01 00*7 | 02 00*7 |" DP_GUID_PERSISTENT_CD "| 03 00"},
      {u"BBS(HD,Boot,0x100)", "05 01 0D 00 02 00 | 00 01 | 42 6F 6F 74 00"},
      {u"BBS(Floppy,,)", "05 01 09 00 01 00 | 00 00 | 00"},
      {u"BBS(CDROM)", "05 01 09 00 03 00 | 00 00 | 00"},
      {u"BBS(PCMCIA)", "05 01 09 00 04 00 | 00 00 | 00"},
      {u"BBS(USB)", "05 01 09 00 05 00 | 00 00 | 00"},
      {u"BBS(Network)", "05 01 09 00 06 00 | 00 00 | 00"},
      {u"BBS(0x80,A,1)", "05 01 0A 00 80 00 | 01 00 | 41 00"},
      {u"BBS(hd,,)", "05 01 09 00 00 00 | 00 00 | 00"},
      {u"BBS(HD ,,)", "05 01 09 00 00 00 | 00 00 | 00"},
      {u"BBS(0x12345,,0x10002)", "05 01 09 00 45 23 | 02 00 | 00"},
      {u"BBS()", "05 01 09 00 00*5"},
  };
  Check(Cases);
}

// Byte order separates the similar keywords: Fibre and SAS store their addresses low byte first,
// FibreEx and SasEx high byte first. NVMe fills its eight bytes from the last one backwards, so
// "1-2" ends in 02 01, and a ninth part is dropped. An empty second Sata parameter becomes FFFF,
// whereas an explicit 0 stays 0.
TEST_F(DevicePathKeywordConformance, StorageAndBusNodes) {
  // The SAS topology word for SATA,External,Direct,3 is 32 02. SATA sets 0x10 and External 0x20; a
  // bay above 1 makes the low digit 2 and stores bay - 1 in the second byte, while bay 0 or an
  // empty one gives low digit 1 and a zero byte. Numeric location and connection values are
  // shifted and ORed in, which is how 3 and 7 reach F2. A numeric topology is stored whole, and
  // the parameters after it have no effect.
  const KeywordCase Cases[] = {
      {u"Ata(Secondary,Slave,0x3)", "03 01 08 00 01 01 03 00"},
      {u"Ata(Primary,Master,0)", "03 01 08 00 00 00 00 00"},
      {u"Ata(2,3,0x10004)", "03 01 08 00 02 03 04 00"},
      {u"Ata(secondary,slave,)", "03 01 08 00 00 00 00 00"},
      {u"Ata()", "03 01 08 00 00 00 00 00"},
      {u"Scsi(0x1,0x2)", "03 02 08 00 01 00 02 00"},
      {u"Scsi()", "03 02 08 00 00 00 00 00"},
      {u"Fibre(0x1122334455667788,0x1)", "03 03 18 00 00*4 | 88 77 66 55 44 33 22 11 | 01 00*7"},
      {u"FibreEx(0x1122334455667788,0x1)", "03 15 18 00 00*4 | 11 22 33 44 55 66 77 88 | 00*7 01"},
      {u"FibreEx()", "03 15 18 00 00*20"},
      {u"I1394(1234)", "03 04 10 00 00*4 | 34 12 00*6"},
      {u"I1394(0x1234)", "03 04 10 00 00*4 | 34 12 00*6"},
      {u"I1394(x12)", "03 04 10 00 00*12"},
      {u"USB(1,2)", "03 05 06 00 01 02"},
      {u"USB(0x101)", "03 05 06 00 01 00"},
      {u"I2O(0x10)", "03 06 08 00 10 00 00 00"},
      {u"Infiniband(0x1," DP_GUID_A u",0x2,0x3,0x4)",
       "03 09 30 00 01 00 00 00 |" DP_GUID_A_BYTES "| 02 00*7 | 03 00*7 | 04 00*7"},
      {u"Infiniband()", "03 09 30 00 00*44"},
      {u"SAS(0x1122334455667788,0x5,0x3,SATA,External,Direct,3,0x9)",
       "03 0A 2C 00" DP_GUID_SAS "| 09 00 00 00 | 88 77 66 55 44 33 22 11 | 05 00*7 | 32 02 | 03 00"},
      {u"SAS()", "03 0A 2C 00" DP_GUID_SAS "| 00*24"},
      {u"SAS(1,2,3,NoTopology,External,Direct,3)", "03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 00 00 | 03 00"},
      {u"SAS(1,2,3,0x1234,External,Direct,3)", "03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 34 12 | 03 00"},
      {u"SAS(1,2,3,SAS,Internal,Expanded,0)", "03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 41 00 | 03 00"},
      {u"SAS(1,2,3,SATA,3,7,0x100)", "03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | F2 FF | 03 00"},
      {u"SAS(1,2,3,SATA,,,)", "03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 11 00 | 03 00"},
      {u"SAS(1,2,3,SAS,External,Expanded,0x101)",
       "03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 62 00 | 03 00"},
      {u"SAS(1,2,0x10003,sata,External,Direct,3)",
       "03 0A 2C 00" DP_GUID_SAS "| 00*4 | 01 00*7 | 02 00*7 | 00 00 | 03 00"},
      {u"SasEx(0x1122334455667788,0x5,0x3,SATA,External,Direct,3)",
       "03 16 18 00 11 22 33 44 55 66 77 88 | 00*7 05 | 32 02 | 03 00"},
      {u"SasEx(1,2,3,SAS,Internal,Expanded,0)", "03 16 18 00 00*7 01 | 00*7 02 | 41 00 | 03 00"},
      {u"SasEx()", "03 16 18 00 00*20"},
      {u"NVMe(0x1,01-02-03-04-05-06-07-08)", "03 17 10 00 01 00 00 00 | 08 07 06 05 04 03 02 01"},
      {u"NVMe(0x1,AA)", "03 17 10 00 01 00 00 00 | 00*7 AA"},
      {u"NVMe(0x2,1-2)", "03 17 10 00 02 00 00 00 | 00*6 02 01"},
      {u"NVMe(1,123-0x45)", "03 17 10 00 01 00 00 00 | 00*6 45 23"},
      {u"NVMe(1,-5)", "03 17 10 00 01 00 00 00 | 00*6 05 00"},
      {u"NVMe(1,01-02-03-04-05-06-07-08-09)", "03 17 10 00 01 00 00 00 | 08 07 06 05 04 03 02 01"},
      {u"NVMe()", "03 17 10 00 00*12"},
      {u"UFS(1,2)", "03 19 06 00 01 02"},
      {u"SD(3)", "03 1A 05 00 03"},
      {u"eMMC(4)", "03 1D 05 00 04"},
      {u"Unit(5)", "03 11 05 00 05"},
      {u"Sata(0x1,,0x0)", "03 12 0A 00 01 00 FF FF 00 00"},
      {u"Sata(1,2,3)", "03 12 0A 00 01 00 02 00 03 00"},
      {u"Sata(1,0,2)", "03 12 0A 00 01 00 00 00 02 00"},
      {u"Sata()", "03 12 0A 00 00 00 FF FF 00 00"},
      {u"Vlan(0x10)", "03 14 06 00 10 00"},
      {u"Vlan(65537)", "03 14 06 00 01 00"},
  };
  Check(Cases);
}

// The terminal keywords yield a bare vendor node, length 4 + 16 = 0x14, and ignore parameters.
// UartFlowCtrl accepts only its two exact names; even "2" gives 0, although XonXoff is stored as
// 2.
TEST_F(DevicePathKeywordConformance, TerminalAndUartNodes) {
  // Upper-case DEFAULT means 115200 baud (0x1C200, stored as 00 C2 01) and 8 data bits, while
  // "default" is read as a number and gives 0. Stop bits are codes, not counts: 1, 1.5 and 2
  // become 1, 2 and 3. Other texts are read as numbers, so "3" also stores 3 and "1.5x" stops at
  // the point and stores 1.
  const KeywordCase Cases[] = {
      {u"VenPcAnsi()", "03 0A 14 00" DP_GUID_PC_ANSI},
      {u"VenVt100()", "03 0A 14 00" DP_GUID_VT100},
      {u"VenVt100Plus()", "03 0A 14 00" DP_GUID_VT100_PLUS},
      {u"VenUtf8()", "03 0A 14 00" DP_GUID_VT_UTF8},
      {u"VenUtf8(" DP_GUID_A u",0102)", "03 0A 14 00" DP_GUID_VT_UTF8},
      {u"DebugPort()", "03 0A 14 00" DP_GUID_DEBUG_PORT},
      {u"UartFlowCtrl(XonXoff)", "03 0A 18 00" DP_GUID_FLOW_CONTROL "02 00 00 00"},
      {u"UartFlowCtrl(Hardware)", "03 0A 18 00" DP_GUID_FLOW_CONTROL "01 00 00 00"},
      {u"UartFlowCtrl(2)", "03 0A 18 00" DP_GUID_FLOW_CONTROL "00 00 00 00"},
      {u"UartFlowCtrl(hardware)", "03 0A 18 00" DP_GUID_FLOW_CONTROL "00 00 00 00"},
      {u"UartFlowCtrl()", "03 0A 18 00" DP_GUID_FLOW_CONTROL "00 00 00 00"},
      {u"Uart(DEFAULT,DEFAULT,N,1)", "03 0E 13 00 00*4 | 00 C2 01 00 00 00 00 00 | 08 | 01 | 01"},
      {u"Uart(9600,7,Even,2)", "03 0E 13 00 00*4 | 80 25 00*6 | 07 | 02 | 03"},
      {u"Uart(115200,8,Odd,1.5)", "03 0E 13 00 00*4 | 00 C2 01 00*5 | 08 | 03 | 02"},
      {u"Uart(1,5,Mark,D)", "03 0E 13 00 00*4 | 01 00*7 | 05 | 04 | 00"},
      {u"Uart(1,6,Space,3)", "03 0E 13 00 00*4 | 01 00*7 | 06 | 05 | 03"},
      {u"Uart(1,8,Default,1)", "03 0E 13 00 00*4 | 01 00*7 | 08 | 00 | 01"},
      {u"Uart(1,8,None,1)", "03 0E 13 00 00*4 | 01 00*7 | 08 | 01 | 01"},
      {u"Uart(1,8,7,1)", "03 0E 13 00 00*4 | 01 00*7 | 08 | 07 | 01"},
      {u"Uart(1,0x108,0x2,1.5x)", "03 0E 13 00 00*4 | 01 00*7 | 08 | 02 | 01"},
      {u"Uart(default,default,n,d)", "03 0E 13 00 00*15"},
      {u"Uart()", "03 0E 13 00 00*15"},
      {u"Uart(0x10000000000000000)", "03 0E 13 00 00*4 | FF*8 | 00 00 00"},
  };
  Check(Cases);
}

// An omitted USB id or class field becomes all ones, while an explicit 0 is kept. The named
// keywords fix the class byte, and the three FE ones fix the subclass too, so their third
// parameter is the protocol.
TEST_F(DevicePathKeywordConformance, UsbNodes) {
  // UsbWwid stores the interface number first, although the text names it third. The serial is
  // kept as 16-bit characters without a terminator: "ABC" takes 6 bytes, for a length of 4 + 6 + 6
  // = 0x10. Quotes are removed only as a pair around the text; a lone one is data, 22 00.
  const KeywordCase Cases[] = {
      {u"UsbClass(,,,,)", "03 0F 0B 00 FF FF FF FF FF FF FF"},
      {u"UsbClass()", "03 0F 0B 00 FF FF FF FF FF FF FF"},
      {u"UsbClass(0x46D,0xC52B,3,1,2)", "03 0F 0B 00 6D 04 2B C5 03 01 02"},
      {u"UsbClass(0x12345,0,0,0,0x1FF)", "03 0F 0B 00 45 23 00 00 00 00 FF"},
      {u"UsbAudio(1,2,3,4)", "03 0F 0B 00 01 00 02 00 01 03 04"},
      {u"UsbCDCControl(1,2,3,4)", "03 0F 0B 00 01 00 02 00 02 03 04"},
      {u"UsbHID(0x46D,0xC52B,1,2)", "03 0F 0B 00 6D 04 2B C5 03 01 02"},
      {u"UsbHID(,,,)", "03 0F 0B 00 FF FF FF FF 03 FF FF"},
      {u"UsbImage(1,2,3,4)", "03 0F 0B 00 01 00 02 00 06 03 04"},
      {u"UsbPrinter(1,2,3,4)", "03 0F 0B 00 01 00 02 00 07 03 04"},
      {u"UsbMassStorage(1,2,3,4)", "03 0F 0B 00 01 00 02 00 08 03 04"},
      {u"UsbHub(1,2,3,4)", "03 0F 0B 00 01 00 02 00 09 03 04"},
      {u"UsbCDCData(1,2,3,4)", "03 0F 0B 00 01 00 02 00 0A 03 04"},
      {u"UsbSmartCard(1,2,3,4)", "03 0F 0B 00 01 00 02 00 0B 03 04"},
      {u"UsbVideo(1,2,3,4)", "03 0F 0B 00 01 00 02 00 0E 03 04"},
      {u"UsbDiagnostic(1,2,3,4)", "03 0F 0B 00 01 00 02 00 DC 03 04"},
      {u"UsbWireless(1,2,3,4)", "03 0F 0B 00 01 00 02 00 E0 03 04"},
      {u"UsbWireless(0,0,0,0)", "03 0F 0B 00 00 00 00 00 E0 00 00"},
      {u"UsbDeviceFirmwareUpdate(1,2,3)", "03 0F 0B 00 01 00 02 00 FE 01 03"},
      {u"UsbIrdaBridge(1,2,3)", "03 0F 0B 00 01 00 02 00 FE 02 03"},
      {u"UsbTestAndMeasurement(1,2,3)", "03 0F 0B 00 01 00 02 00 FE 03 03"},
      {u"UsbTestAndMeasurement()", "03 0F 0B 00 FF FF FF FF FE 03 FF"},
      {u"UsbWwid(0x2,0x3,1,\"ABC\")", "03 10 10 00 01 00 02 00 03 00 41 00 42 00 43 00"},
      {u"UsbWwid(2,3,1,ABC)", "03 10 10 00 01 00 02 00 03 00 41 00 42 00 43 00"},
      {u"UsbWwid(2,3,1,\")", "03 10 0C 00 01 00 02 00 03 00 22 00"},
      {u"UsbWwid(2,3,1,\"\")", "03 10 0A 00 01 00 02 00 03 00"},
      {u"UsbWwid(2,3,1,\"A)", "03 10 0E 00 01 00 02 00 03 00 22 00 41 00"},
      {u"UsbWwid(2,3,1,A\")", "03 10 0E 00 01 00 02 00 03 00 41 00 22 00"},
      {u"UsbWwid(2,3,1,\u4e2d)", "03 10 0C 00 01 00 02 00 03 00 2D 4E"},
      {u"UsbWwid()", "03 10 0A 00 00*6"},
      {u"USB(3,4)", "03 05 06 00 03 04"},
  };
  Check(Cases);
}

// In MAC, the interface type decides how many digits are needed: types 0 and 1 take six bytes,
// type 6 takes all 32. Too few digits leave the address zero, and surplus digits are ignored. The
// IP nodes store the local address before the remote one, the reverse of the text. An empty
// gateway also zeroes the IPv4 mask or IPv6 prefix length given beside it.
TEST_F(DevicePathKeywordConformance, NetworkNodes) {
  // The first Dns address fixes the family for the whole node, so a second one of the other family
  // becomes sixteen zeros; a trailing empty parameter adds no address. The iSCSI options are ORed:
  // both digests and CHAP_UNI give 0x02 | 0x08 | 0x1000, stored as 0A 10. Its LUN is stored high
  // byte first. Wi-Fi names fill exactly 32 bytes, zero-padded or cut, so a full-length name has
  // no terminator.
  const KeywordCase Cases[] = {
      {u"MAC(001122334455,0x1)", "03 0B 25 00 00 11 22 33 44 55 | 00*26 | 01"},
      {u"MAC(0011,0x1)", "03 0B 25 00 00*32 | 01"},
      {u"MAC(00112233445566,1)", "03 0B 25 00 00 11 22 33 44 55 | 00*26 | 01"},
      {u"MAC(001122334455,)", "03 0B 25 00 00 11 22 33 44 55 | 00*26 | 00"},
      {u"MAC(001122334455,0x101)", "03 0B 25 00 00 11 22 33 44 55 | 00*26 | 01"},
      {u"MAC(001122334455,6)", "03 0B 25 00 00*32 | 06"},
      {u"MAC(00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff,6)",
       "03 0B 25 00 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF "
       "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF | 06"},
      {u"MAC()", "03 0B 25 00 00*33"},
      {u"IPv4(192.168.0.1,TCP,Static,10.0.0.1,10.0.0.254,255.255.255.0)",
       "03 0C 1B 00 0A 00 00 01 | C0 A8 00 01 | 00 00 | 00 00 | 06 00 | 01 | 0A 00 00 FE | FF FF FF 00"},
      {u"IPv4(1.2.3.4,UDP,DHCP,5.6.7.8,,255.0.0.0)",
       "03 0C 1B 00 05 06 07 08 | 01 02 03 04 | 00*4 | 11 00 | 00 | 00*8"},
      {u"IPv4(1.2.3.4,0x1234,static)", "03 0C 1B 00 00*4 | 01 02 03 04 | 00*4 | 34 12 | 00 | 00*8"},
      {u"IPv4(1.2.3,UDP,Static,,1.1.1.1,2.2.2.2)",
       "03 0C 1B 00 00*4 | 00*4 | 00*4 | 11 00 | 01 | 01 01 01 01 | 02 02 02 02"},
      {u"IPv4()", "03 0C 1B 00 00*23"},
      {u"IPv6(fe80::1,UDP,StatelessAutoConfigure,::1,64,fe80::2)",
       "03 0D 3C 00 00*15 01 | FE 80 00*13 01 | 00*4 | 11 00 | 01 | 40 | FE 80 00*13 02"},
      {u"IPv6(::1,TCP,Static,,,)", "03 0D 3C 00 00*16 | 00*15 01 | 00*4 | 06 00 | 00 | 00 | 00*16"},
      {u"IPv6(::1,6,Dhcp,::2,64,)", "03 0D 3C 00 00*15 02 | 00*15 01 | 00*4 | 06 00 | 02 | 00 | 00*16"},
      {u"IPv6(1:2,,static,,,)", "03 0D 3C 00 00*16 | 00*16 | 00*4 | 00 00 | 02 | 00 | 00*16"},
      {u"IPv6()", "03 0D 3C 00 00*36 | 00 00 | 02 | 00 | 00*16"},
      {u"iSCSI(iqn.x,0x1,0x2,CRC32C,CRC32C,CHAP_UNI,TCP)",
       "03 13 18 00 00 00 | 0A 10 | 00 00 00 00 00 00 00 02 | 01 00 | 69 71 6E 2E 78 00"},
      {u"iSCSI(t,1,0x0102030405060708,None,None,None,UDP)",
       "03 13 14 00 01 00 | 00 08 | 01 02 03 04 05 06 07 08 | 01 00 | 74 00"},
      {u"iSCSI(t,,,CRC32C,,CHAP_BI,)", "03 13 14 00 00 00 | 02 00 | 00*8 | 00 00 | 74 00"},
      {u"iSCSI(t,,,crc32c,CRC32C,none,tcp)", "03 13 14 00 01 00 | 08 00 | 00*8 | 00 00 | 74 00"},
      {u"iSCSI()", "03 13 13 00 00*15"},
      {u"Uri(abc)", "03 18 07 00 61 62 63"},
      {u"Uri()", "03 18 04 00"},
      {u"Bluetooth(001122334455)", "03 1B 0A 00 00 11 22 33 44 55"},
      {u"Bluetooth(0011)", "03 1B 0A 00 00*6"},
      {u"Bluetooth(00112233445566)", "03 1B 0A 00 00 11 22 33 44 55"},
      {u"BluetoothLE(001122334455,1)", "03 1E 0B 00 00 11 22 33 44 55 01"},
      {u"BluetoothLE()", "03 1E 0B 00 00*7"},
      {u"Wi-Fi(MySSID)", "03 1C 24 00 4D 79 53 53 49 44 00*26"},
      {u"Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd)",
       "03 1C 24 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A "
       "30 31 32 33 34 35"},
      {u"Wi-Fi()", "03 1C 24 00 00*32"},
      {u"Dns(192.168.0.1,192.168.0.2)", "03 1F 25 00 00 | C0 A8 00 01 00*12 | C0 A8 00 02 00*12"},
      {u"Dns(::1)", "03 1F 15 00 01 | 00*15 01"},
      {u"Dns(,)", "03 1F 15 00 00 | 00*16"},
      {u"Dns(1.2.3.4,)", "03 1F 15 00 00 | 01 02 03 04 00*12"},
      {u"Dns(,1.2.3.4)", "03 1F 25 00 00 | 00*16 | 01 02 03 04 00*12"},
      {u"Dns(1.2.3.4,::1)", "03 1F 25 00 00 | 01 02 03 04 00*12 | 00*16"},
      {u"Dns(::1,1.2.3.4)", "03 1F 25 00 01 | 00*15 01 | 00*16"},
      {u"Dns(abc)", "03 1F 15 00 00 | 00*16"},
      {u"Dns()", ""},
  };
  Check(Cases);
}

// ======================================================================================
// Exhausted pool
// ======================================================================================
