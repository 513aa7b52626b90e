// Scalars of the device-path text form: numbers, addresses, GUIDs, byte
// strings and keyword comparison, and how a builder takes and reads its
// parameters.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "devicepath/text_nodes.h"
#include "sim/device_path_bytes.h"

namespace {

using dp::Bytes;
using dp::ExactText;
using dp::FromHex;

// The largest UINT64 is both a legal result and the value the parsers leave on overflow, so only
// the status tells them apart: sixteen F digits give it with EFI_SUCCESS, a 1 followed by sixteen
// zeros gives it with EFI_UNSUPPORTED.
constexpr UINT64 AllOnes = 0xFFFFFFFFFFFFFFFFULL;

// Squeezes each 16-bit unit into one char, which keeps ASCII readable and garbles the rest. That
// is enough for the failure messages it labels; no expected value may depend on it.
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// ---- Numbers -------------------------------------------------------------------------------

struct NumberCase {
  std::u16string Text;
  EFI_STATUS Status;
  // Checked for failing rows as well: an overflow must still store AllOnes, not leave the output
  // alone.
  UINT64 Value;
  size_t End;  // characters from the start to the end position
};

// Each text, in a block of exactly its size, parsed with and without the end
// position wanted.
void ExpectNumbers(EFI_STATUS (*Parse)(const CHAR16 *, const CHAR16 **, UINT64 *),
                   const std::vector<NumberCase> &Cases) {
  for (const NumberCase &C : Cases) {
    // End will point into this block, so the block has to outlive the checks that subtract
    // Text.Get() from it.
    const ExactText Text(C.Text);
    const CHAR16 *End = nullptr;
    // No row expects 0x5A5A, so a parser that returns the right status but forgets to store a
    // value is caught, even where the expected value is 0.
    UINT64 Value = 0x5A5A;
    EXPECT_EQ(Parse(Text.Get(), &End, &Value), C.Status) << Narrow(C.Text);
    EXPECT_EQ(Value, C.Value) << Narrow(C.Text);
    EXPECT_EQ(End - Text.Get(), static_cast<ptrdiff_t>(C.End)) << Narrow(C.Text);
    // Seeded again, or the value left by the first call could pass for the result of the second.
    Value = 0x5A5A;
    EXPECT_EQ(Parse(Text.Get(), nullptr, &Value), C.Status) << Narrow(C.Text);
    EXPECT_EQ(Value, C.Value) << Narrow(C.Text);
  }
}

TEST(TextScalars, HexNumberFollowsPrefixOverflowAndEndRules) {
  const std::vector<NumberCase> Cases = {
      {u"  0x1F", EFI_SUCCESS, 0x1F, 6},
      {u"0X1fz", EFI_SUCCESS, 0x1F, 4},
      {u"\t 001F", EFI_SUCCESS, 0x1F, 6},
      {u"00x2a", EFI_SUCCESS, 0x2A, 5},  // x after several zeros is a prefix too
      {u"x1F", EFI_SUCCESS, 0, 0},       // x without a zero ends the number at once
      {u"  x1F", EFI_SUCCESS, 0, 0},     // ... and the end stays at the start
      {u"1F", EFI_SUCCESS, 0x1F, 2},     // no prefix needed
      {u"0x", EFI_SUCCESS, 0, 2},
      {u"0xx1", EFI_SUCCESS, 0, 2},  // only one x is a prefix
      {u"", EFI_SUCCESS, 0, 0},
      {u"  ", EFI_SUCCESS, 0, 2},
      {u"000", EFI_SUCCESS, 0, 3},
      {u"g", EFI_SUCCESS, 0, 0},
      {u"FFFFFFFFFFFFFFFF", EFI_SUCCESS, AllOnes, 16},
      {u"0x0000FFFFFFFFFFFFFFFF", EFI_SUCCESS, AllOnes, 22},  // leading zeros do not count
      {u"10000000000000000", EFI_UNSUPPORTED, AllOnes, 16},   // end at the 17th digit
      {u"FFFFFFFFFFFFFFFF0", EFI_UNSUPPORTED, AllOnes, 16},
      {u"0x10000000000000000", EFI_UNSUPPORTED, AllOnes, 18},
      {u"0000000000000000000000FFFFFFFFFFFFFFFF", EFI_SUCCESS, AllOnes, 38},
      {u" x1F", EFI_SUCCESS, 0, 0},
      {u"X1F", EFI_SUCCESS, 0, 0},
      {u"\t 1a", EFI_SUCCESS, 0x1A, 4},
      {u"000x5", EFI_SUCCESS, 5, 5},
      {u"0X1g", EFI_SUCCESS, 1, 3},
      {u"0xx5", EFI_SUCCESS, 0, 2},
      {u"0x0", EFI_SUCCESS, 0, 3},
      {u"1x5", EFI_SUCCESS, 1, 1},
      {u"abcdef", EFI_SUCCESS, 0xABCDEF, 6},
      {u"12:34", EFI_SUCCESS, 0x12, 2},
      {u"-1", EFI_SUCCESS, 0, 0},
  };
  ExpectNumbers(ParseHexNumberEx, Cases);
  for (const NumberCase &C : Cases) {
    const ExactText Text(C.Text);
    EXPECT_EQ(ParseHexNumber(Text.Get()), C.Value) << Narrow(C.Text);
  }
}

// The first 19 digits of 18446744073709551616 give 1844674407370955161, which fits. Times ten plus
// 6 is one more than a UINT64 holds, so the end stays at 19, on the last digit. With a final 5 the
// result is exactly AllOnes and the end is 20. Leading zeros move the end but do not bring
// overflow nearer.
TEST(TextScalars, DecimalNumberSaturatesAtTheDigitThatOverflows) {
  const std::vector<NumberCase> Cases = {
      {u"007", EFI_SUCCESS, 7, 3},
      {u" \t42abc", EFI_SUCCESS, 42, 4},
      {u"0x10", EFI_SUCCESS, 0, 1},  // no prefix: stops at the x
      {u"", EFI_SUCCESS, 0, 0},
      {u"  00", EFI_SUCCESS, 0, 4},  // no digits: end after blanks and zeros
      {u"A1", EFI_SUCCESS, 0, 0},
      {u"18446744073709551615", EFI_SUCCESS, AllOnes, 20},
      {u"18446744073709551616", EFI_UNSUPPORTED, AllOnes, 19},
      {u"18446744073709551620", EFI_UNSUPPORTED, AllOnes, 19},
      {u"28446744073709551615", EFI_UNSUPPORTED, AllOnes, 19},
      {u"99999999999999999999", EFI_UNSUPPORTED, AllOnes, 19},
      {u"0000018446744073709551615", EFI_SUCCESS, AllOnes, 25},
      {u" \t00a", EFI_SUCCESS, 0, 4},
      {u"12ab", EFI_SUCCESS, 12, 2},
      {u"0x12", EFI_SUCCESS, 0, 1},
      {u"  42 ", EFI_SUCCESS, 42, 4},
      {u"-5", EFI_SUCCESS, 0, 0},
  };
  ExpectNumbers(ParseDecimalNumberEx, Cases);
}

TEST(TextScalars, NumberParsersRefuseMissingPointersWithoutWriting) {
  // End and Value start out recognizable, so the checks after the four refused calls can show that
  // neither was written.
  const CHAR16 *End = u"untouched";
  UINT64 Value = 0x5A5A;
  EXPECT_EQ(ParseHexNumberEx(nullptr, &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalNumberEx(nullptr, &End, &Value), EFI_INVALID_PARAMETER);
  // A valid text here leaves the null value pointer as the one reason for the next two refusals.
  const ExactText Twelve(u"12");
  EXPECT_EQ(ParseHexNumberEx(Twelve.Get(), &End, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalNumberEx(Twelve.Get(), &End, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0x5A5Au);
  EXPECT_EQ(std::u16string(End), u"untouched");
  // With no status to return, a null text reads as 0, the same as a text without digits.
  EXPECT_EQ(ParseHexNumber(nullptr), 0u);
  // The end position is optional.
  EXPECT_EQ(ParseHexNumberEx(u"0x12", nullptr, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x12u);
}

TEST(TextScalars, NumberParsersAcceptAMillionCharactersAndNoMore) {
  // Zeros up to the last character keep the value at 7, so the text tests the length limit alone
  // and can't overflow. An end equal to MaxTextLength then shows that the parser went through the
  // whole text.
  std::u16string Longest(MaxTextLength, u'0');
  Longest.back() = u'7';
  const ExactText AtLimit(Longest);
  const CHAR16 *End = nullptr;
  UINT64 Value = 0;
  EXPECT_EQ(ParseHexNumberEx(AtLimit.Get(), &End, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 7u);
  EXPECT_EQ(End - AtLimit.Get(), static_cast<ptrdiff_t>(MaxTextLength));
  // Cleared because the hex parser has just stored the same 7 that the decimal parser must
  // produce.
  Value = 0;
  EXPECT_EQ(ParseDecimalNumberEx(AtLimit.Get(), &End, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 7u);
  EXPECT_EQ(End - AtLimit.Get(), static_cast<ptrdiff_t>(MaxTextLength));
  EXPECT_EQ(ParseHexNumber(AtLimit.Get()), 7u);

  // One character more, held in a block with no terminator at all: the length
  // test reads the 1,000,001 characters and stops, and writes nothing.
  const ExactText TooLong(std::u16string(MaxTextLength + 1, u'1'), false);
  Value = 0x5A5A;
  // The address of Value serves as a marker that lies outside the text; it is compared later but
  // not read through.
  End = reinterpret_cast<const CHAR16 *>(&Value);
  EXPECT_EQ(ParseHexNumberEx(TooLong.Get(), &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalNumberEx(TooLong.Get(), &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseHexNumberEx(TooLong.Get(), nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0x5A5Au);
  EXPECT_EQ(End, reinterpret_cast<const CHAR16 *>(&Value));
  // Too long is not treated like overflow: had the digits been converted, a million ones would
  // have saturated to AllOnes, whereas the length refusal gives 0.
  EXPECT_EQ(ParseHexNumber(TooLong.Get()), 0u);
  EXPECT_EQ(ParamToUintn(TooLong.Get()), 0u);
}

TEST(TextScalars, BoundedTextLengthStopsAtTheMaximum) {
  struct Case {
    std::u16string Text;
    UINTN Max;
    UINTN Length;
  };
  // A null text counts as empty, whatever the maximum.
  EXPECT_EQ(BoundedTextLength(nullptr, 5), 0u);
  for (const Case &C : {Case{u"", 5, 0}, Case{u"abc", 0, 0}, Case{u"abc", 5, 3}, Case{u"abc", 3, 3},
                        Case{u"abc", 2, 2}, Case{u"abc", 1, 1}}) {
    const ExactText Text(C.Text);
    EXPECT_EQ(BoundedTextLength(Text.Get(), C.Max), C.Length) << Narrow(C.Text) << " max " << C.Max;
  }
  // The count stops at the maximum without looking further.
  const ExactText Unterminated(u"abc", false);
  // The maximum equals the size of the block here, so looking for a terminator at index 3 would
  // already read past its end.
  EXPECT_EQ(BoundedTextLength(Unterminated.Get(), 3), 3u);
  EXPECT_EQ(BoundedTextLength(Unterminated.Get(), 2), 2u);
}

TEST(TextScalars, HexDigitValueOfEveryHexDigit) {
  const std::u16string Digits = u"0123456789ABCDEFabcdef";
  const UINTN Values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t Index = 0; Index < Digits.size(); ++Index) {
    EXPECT_EQ(HexDigitValue(Digits[Index]), Values[Index]) << Index;
  }
  // The rule beyond the hex digits: 'a' to 'z' folded to upper case, 55
  // taken from every character but a decimal digit.
  const std::u16string Others = u"gzGZ{`";
  const UINTN OtherValues[] = {16, 35, 16, 35, 68, 41};
  for (size_t Index = 0; Index < Others.size(); ++Index) {
    EXPECT_EQ(HexDigitValue(Others[Index]), OtherValues[Index]) << Index;
  }
}

TEST(TextScalars, CompareTextGivesTheFirstDifferenceAsUnsignedUnits) {
  struct Case {
    std::u16string A, B;
    INTN Result;
  };
  for (const Case &C : {
           Case{u"Static", u"Static", 0}, Case{u"", u"", 0},
           Case{u"Ab", u"Ac", INTN{u'b'} - INTN{u'c'}}, Case{u"A", u"AB", -INTN{u'B'}},
           Case{u"AB", u"A", INTN{u'B'}}, Case{u"", u"x", -INTN{u'x'}},
           Case{u"\xFFFF", u"\x0001", 0xFFFE},  // units are not signed
           Case{u"\xFFFF", u"a", 0xFFFF - INTN{u'a'}}, Case{u"a", u"\x8000", INTN{u'a'} - 0x8000},
           Case{u"tcp", u"TCP", INTN{u't'} - INTN{u'T'}},  // case counts
       }) {
    const ExactText A(C.A), B(C.B);
    EXPECT_EQ(CompareText(A.Get(), B.Get()), C.Result) << Narrow(C.A) << " vs " << Narrow(C.B);
  }
}

// ---- Addresses -----------------------------------------------------------------------------

struct AddressCase {
  std::u16string Text;
  const char *Address;  // null: EFI_UNSUPPORTED
};

// Each text, in a block of exactly its size, parsed into an address of Size
// bytes filled with A5 before: the bytes on success, the A5 left untouched
// on failure.
template <size_t Size, typename Parser>
void ExpectAddresses(Parser Parse, const std::vector<AddressCase> &Cases) {
  for (const AddressCase &C : Cases) {
    const ExactText Text(C.Text);
    UINT8 Address[Size];
    std::memset(Address, 0xA5, Size);
    EXPECT_EQ(Parse(Text.Get(), Address), C.Address ? EFI_SUCCESS : EFI_UNSUPPORTED)
        << Narrow(C.Text);
    EXPECT_EQ(dp::Hex(Bytes(Address, Address + Size)),
              dp::Hex(C.Address ? FromHex(C.Address) : Bytes(Size, 0xA5)))
        << Narrow(C.Text);
  }
  UINT8 Address[Size];
  const ExactText Text(Cases.front().Text);
  EXPECT_EQ(Parse(nullptr, Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Parse(Text.Get(), nullptr), EFI_INVALID_PARAMETER);
}

TEST(TextScalars, Ipv6AddressesAndTheirRefusals) {
  ExpectAddresses<16>(ParseIpv6Address,
                      {
                          {u"::", "00*16"},
                          {u"::1", "00*15 01"},
                          {u"1::", "00 01 00*14"},
                          {u"1:2:3:4:5:6:7:8", "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08"},
                          {u"fe80::1/128", "FE 80 00*13 01"},
                          {u"1::/64", "00 01 00*14"},
                          // The prefix after a group is read at once by the decimal conversion,
                          // which passes over blanks; after "::" the next round wants a digit.
                          {u"1::2/ 64", "00 01 00*12 00 02"},
                          {u"::/0", "00*16"},
                          {u"1:2:3:4:5:6:7:8:9", "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08"},
                          {u"FFFF:abcd::12", "FF FF AB CD 00*10 00 12"},
                          {u"2001:db8::ff00:42:8329", "20 01 0D B8 00*6 FF 00 00 42 83 29"},
                          {u"FFFF:0::0:ffff", "FF FF 00*12 FF FF"},
                          {u"1::2:3:4:5:6:7", "00 01 00 00 00 02 00 03 00 04 00 05 00 06 00 07"},
                          {u"1:2:3:4:5:6:7::", "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 00"},
                          {u"::ffff:1.2.3.4", "00*12 FF FF 00 01"},
                          {u"0x12::", "00 12 00*14"},
                          {u"1:: trailing", "00 01 00*14"},
                          {u"1::2 trailing", "00 01 00*12 00 02"},
                          {u"fe80::1/129", nullptr},
                          {u"fe80::1/", nullptr},
                          {u":1", nullptr},
                          {u":", nullptr},
                          {u"", nullptr},
                          {u"1::2::3", nullptr},
                          {u"1:2:3", nullptr},
                          {u"1::2:3:4:5:6:7:8", nullptr},
                          {u"12345::", nullptr},
                          {u"00001::", nullptr},  // leading zeros count towards the four
                          {u"0x123::", nullptr},
                          {u"1:2/64", nullptr},
                          {u"1:/64", nullptr},
                          {u"::/", nullptr},
                          {u"::/ 64", nullptr},
                          {u"1::2/", nullptr},
                          {u"1::/x", nullptr},
                          {u"::/18446744073709551616", nullptr},  // a prefix length past 64 bits
                          {u"1::2/99999999999999999999", nullptr},
                          {u"x1::", nullptr},
                          {u"g::", nullptr},
                          {u"1: 2::", nullptr},
                          {u" ::1", nullptr},
                      });
}

TEST(TextScalars, Ipv4AddressesAndTheirRefusals) {
  ExpectAddresses<4>(ParseIpv4Address, {
                                           {u"192.168.0.1", "C0 A8 00 01"},
                                           {u"001.002.3.4", "01 02 03 04"},
                                           {u"1.2.3.4/32", "01 02 03 04"},
                                           {u"1.2.3.4/0", "01 02 03 04"},
                                           {u"1.2.3.4/", "01 02 03 04"},
                                           {u"1.2.3.4/8/16", "01 02 03 04"},
                                           {u"1.2.3.4abc", "01 02 03 04"},
                                           {u"1.2.3.4.5", "01 02 03 04"},
                                           {u"1.2.3.4/ 99", "01 02 03 04"},
                                           {u"255.255.255.255", "FF FF FF FF"},
                                           {u"1.2.3.4/33", nullptr},
                                           {u"1.2.3.4/8/33", nullptr},
                                           {u"1.2.3", nullptr},
                                           {u"1.2.3.", nullptr},
                                           {u"256.1.1.1", nullptr},
                                           {u"1.2.3.256", nullptr},
                                           {u" 1.2.3.4", nullptr},
                                           {u"1. 2.3.4", nullptr},
                                           {u"1..2.3", nullptr},
                                           {u"1,2.3.4", nullptr},
                                           {u"", nullptr},
                                           {u"99999999999999999999.1.1.1", nullptr},
                                       });
}

// ---- GUIDs and byte strings ------------------------------------------------------------------

TEST(TextScalars, GuidTextGivesTheFirmwareByteOrder) {
  struct Case {
    std::u16string Text;
    const char *Guid;  // null: EFI_UNSUPPORTED
  };
  const Case Cases[] = {
      {DP_GUID_A, DP_GUID_A_BYTES},
      {DP_GUID_A_LOWER, DP_GUID_A_BYTES},
      {DP_GUID_A u"}trailing", DP_GUID_A_BYTES},
      {DP_GUID_A u"}tail", DP_GUID_A_BYTES},
      {u"00000000-0000-0000-0000-000000000001", "00*15 01"},
      {u"{" DP_GUID_A u"}", nullptr},
      {u"614FACF71AC6-4B15-A88C-2C1A70D777EC", nullptr},
      {u"614FACF7-1AC6-4B15-A88C2C1A70D777EC", nullptr},
      {u"614FACF7-1AC6-4B15-A88C-2C1A70D777E", nullptr},
      {u"614FACF7-1AC6-4B15-A8-2C1A70D777EC", nullptr},
      {u"614FACF7-1AC6", nullptr},
      {u"614FACF7", nullptr},
      {u"614F", nullptr},
      {u"", nullptr},
      {u"614FACF7-1AC6-4B15-A88C-2C1A70D777EG", nullptr},
      {u"614FACF7:1AC6-4B15-A88C-2C1A70D777EC", nullptr},
      {u" 614FACF7-1AC6-4B15-A88C-2C1A70D777E", nullptr},
      {u"0x4FACF7-1AC6-4B15-A88C-2C1A70D777EC", nullptr},
  };
  for (const Case &C : Cases) {
    const ExactText Text(C.Text);
    EFI_GUID Guid;
    std::memset(&Guid, 0xA5, sizeof(Guid));
    const EFI_STATUS Status = ParseGuidText(Text.Get(), &Guid);
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Guid);
    EXPECT_EQ(Status, C.Guid ? EFI_SUCCESS : EFI_UNSUPPORTED) << Narrow(C.Text);
    EXPECT_EQ(dp::Hex(Bytes(Raw, Raw + 16)), dp::Hex(FromHex(C.Guid ? C.Guid : "A5*16")))
        << Narrow(C.Text);
  }
  EFI_GUID Guid;
  const ExactText Text(DP_GUID_A);
  EXPECT_EQ(ParseGuidText(nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseGuidText(Text.Get(), nullptr), EFI_INVALID_PARAMETER);
}

TEST(TextScalars, HexBytesChecksInTheirOrder) {
  struct Case {
    std::u16string Text;
    UINTN Length;
    UINTN BufferSize;
    EFI_STATUS Status;
    const char *Written;  // the first BufferSize bytes afterwards; null: none written
  };
  const Case Cases[] = {
      {u"0aFF", 4, 2, EFI_SUCCESS, "0A FF"},
      {u"0aFF", 4, 4, EFI_SUCCESS, "0A FF A5 A5"},
      {u"0aFF", 2, 2, EFI_SUCCESS, "0A A5"},
      {u"0aFF77", 4, 3, EFI_SUCCESS, "0A FF A5"},  // only the pairs asked for
      {u"0aFF", 3, 2, EFI_INVALID_PARAMETER, nullptr},
      {u"0aFF", 4, 1, EFI_BUFFER_TOO_SMALL, nullptr},
      {u"0aFg", 4, 2, EFI_UNSUPPORTED, nullptr},
      {u"0aFF", 0, 2, EFI_SUCCESS, nullptr},
      {u"0aFF", 0, 0, EFI_SUCCESS, nullptr},
      {u"", 0, 0, EFI_SUCCESS, nullptr},
      {u"0a", 4, 2, EFI_UNSUPPORTED,
       nullptr},  // the terminator inside the length is a wrong character
      // Checks in order: odd length before size, size before the characters.
      {u"zzz", 3, 0, EFI_INVALID_PARAMETER, nullptr},
      {u"0aFg", 3, 0, EFI_INVALID_PARAMETER, nullptr},
      {u"zz", 2, 0, EFI_BUFFER_TOO_SMALL, nullptr},
      {u"0x12", 4, 2, EFI_UNSUPPORTED, nullptr},
      {u" 012", 4, 2, EFI_UNSUPPORTED, nullptr},
      {u"0123456789abcdefABCDEF", 22, 11, EFI_SUCCESS, "01 23 45 67 89 AB CD EF AB CD EF"},
      {u"0aFF", 1000000, 2, EFI_BUFFER_TOO_SMALL, nullptr},  // the longest length passes
      {u"0aFF", 1000002, 2, EFI_INVALID_PARAMETER, nullptr},
      {u"0aFF", 1000002, 600000, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case &C : Cases) {
    // The buffer and four bytes after it, all A5: nothing may land beyond it.
    const ExactText Text(C.Text);
    Bytes Buffer(C.BufferSize + 4, 0xA5);
    EXPECT_EQ(ParseHexBytes(Text.Get(), C.Length, Buffer.data(), C.BufferSize), C.Status)
        << Narrow(C.Text) << " length " << C.Length;
    const Bytes Written = C.Written ? FromHex(C.Written) : Bytes(C.BufferSize, 0xA5);
    EXPECT_EQ(dp::Hex(Bytes(Buffer.begin(), Buffer.begin() + C.BufferSize)), dp::Hex(Written))
        << Narrow(C.Text) << " length " << C.Length;
    EXPECT_EQ(Bytes(Buffer.end() - 4, Buffer.end()), Bytes(4, 0xA5)) << Narrow(C.Text);
  }
  UINT8 Byte;
  const ExactText Text(u"0aFF");
  EXPECT_EQ(ParseHexBytes(nullptr, 2, &Byte, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseHexBytes(Text.Get(), 2, nullptr, 1), EFI_INVALID_PARAMETER);
}

// ---- Parameters of a node text -----------------------------------------------------------------

TEST(TextParams, TakeParamCutsAtEveryCommaAndThenGivesEmptyTexts) {
  // A modifiable string rather than a literal, since TakeParam works through a non-const cursor
  // into it.
  std::u16string Text = u"0x1,,a b, (x),";
  CHAR16 *Cursor = Text.data();
  std::vector<std::u16string> Taken;
  // Four commas make five parameters, the last one empty; the sixth call starts at the terminator
  // and must give an empty text again rather than run on.
  for (int Index = 0; Index < 6; ++Index) {
    // Each result is copied into its own string at once, so the comparison after the loop does not
    // depend on what later calls do to the text.
    Taken.push_back(TakeParam(&Cursor));
  }
  EXPECT_EQ(Taken, (std::vector<std::u16string>{u"0x1", u"", u"a b", u" (x)", u"", u""}));
  EXPECT_EQ(Cursor, Text.data() + Text.size());  // resting on the terminator
}

TEST(TextParams, NumbersAreHexAfterZeroAndXElseDecimal) {
  struct Case {
    std::u16string Text;
    UINT64 Value;
  };
  const std::vector<Case> Cases = {
      {u"0x1F", 0x1F},
      {u"0X1f", 0x1F},
      {u"  0x1f", 0x1F},
      {u"00x10", 0x10},
      {u"000x10", 0x10},
      {u"1F", 1},    // decimal, stops at the F
      {u"010", 10},  // leading zeros do not make octal
      {u"", 0},
      {u"x1F", 0},  // an x with no zero before it
      {u"X1F", 0},
      {u"0x", 0},
      {u"abc", 0},
      {u"-1", 0},
      {u"  12  ", 12},
      {u"\t12", 12},
      {u"42 junk", 42},
      // Only spaces are looked past to find the x: behind a tab the text is
      // decimal and stops at the x.
      {u"\t0x1F", 0},
      {u" \t0x1F", 0},
      {u"0 x1", 0},
      {u"18446744073709551615", AllOnes},
      {u"18446744073709551616", AllOnes},  // overflow saturates
      {u"0xFFFFFFFFFFFFFFFF", AllOnes},
      {u"0x10000000000000000", AllOnes},
      {u"0x1FFFFFFFFFFFFFFFF", AllOnes},
      {u"0x123456789ABCDEF0", 0x123456789ABCDEF0ull},
  };
  for (const Case &C : Cases) {
    const ExactText Text(C.Text);
    // ParamToUintn is held to the same 64-bit values as ParamToUint64, AllOnes included, so the
    // test relies on a 64-bit UINTN.
    EXPECT_EQ(ParamToUintn(Text.Get()), C.Value) << Narrow(C.Text);
    // Seeded so that ParamToUint64 has to store its result even when that is 0.
    UINT64 Value = 0x5A5A;
    ParamToUint64(Text.Get(), &Value);
    EXPECT_EQ(Value, C.Value) << Narrow(C.Text);
  }
  // Beyond the length limit: 0.
  const ExactText Overlong(std::u16string(MaxTextLength, u'0') + u"7");
  EXPECT_EQ(ParamToUintn(Overlong.Get()), 0u);
  UINT64 Value = 0x5A5A;
  ParamToUint64(Overlong.Get(), &Value);
  EXPECT_EQ(Value, 0u);
  // The same for the hex branch: a million sevens would saturate to AllOnes if they were
  // converted, but the length makes the result 0.
  const ExactText OverlongHex(u"0x" + std::u16string(MaxTextLength, u'7'));
  EXPECT_EQ(ParamToUintn(OverlongHex.Get()), 0u);
}

TEST(TextParams, TakingParametersAndNodeTexts) {
  ExactText Params(u"1,,x y,");
  CHAR16 *Cursor = Params.Get();
  // Three commas give four parameters; the fifth entry is the call made after the text has run
  // out.
  const std::u16string Expected[] = {u"1", u"", u"x y", u"", u""};
  for (const std::u16string &Want : Expected) {
    EXPECT_EQ(std::u16string(TakeParam(&Cursor)), Want);
  }
  EXPECT_EQ(*Cursor, 0);

  ExactText Text(u"/A(1,2)/B(x/(y)),,C(");
  Cursor = Text.Get();
  // Starts as TRUE so that the FALSE expected for the first node must have been written by the
  // call.
  BOOLEAN IsInstanceEnd = TRUE;
  // The leading slash is passed over, and the comma between 1 and 2 does not cut because it lies
  // inside parentheses.
  EXPECT_EQ(std::u16string(TakeNodeText(&Cursor, &IsInstanceEnd)), u"A(1,2)");
  EXPECT_FALSE(IsInstanceEnd);
  // The slash inside the parentheses is kept as data. The comma after the node ends the instance;
  // the second comma is then passed over as a leading separator of the next call.
  EXPECT_EQ(std::u16string(TakeNodeText(&Cursor, &IsInstanceEnd)), u"B(x/(y))");
  EXPECT_TRUE(IsInstanceEnd);
  EXPECT_EQ(TakeNodeText(&Cursor, &IsInstanceEnd), nullptr) << "the unbalanced rest";

  ExactText Trailing(u"A,");
  Cursor = Trailing.Get();
  EXPECT_EQ(std::u16string(TakeNodeText(&Cursor, &IsInstanceEnd)), u"A");
  // The closing comma still reports an instance end although no node follows; the next call then
  // returns null.
  EXPECT_TRUE(IsInstanceEnd);
  EXPECT_EQ(TakeNodeText(&Cursor, &IsInstanceEnd), nullptr);

  ExactText OnlySeparators(u"/,()");
  Cursor = OnlySeparators.Get();
  // Separators and parentheses at the front are all passed over, which leaves an empty text, not
  // null. A caller has to keep the two apart: empty means a node text with nothing in it, null
  // means there is no further one.
  EXPECT_EQ(std::u16string(TakeNodeText(&Cursor, &IsInstanceEnd)), u"");
  EXPECT_FALSE(IsInstanceEnd);
  EXPECT_EQ(TakeNodeText(&Cursor, &IsInstanceEnd), nullptr);
}

}  // namespace
