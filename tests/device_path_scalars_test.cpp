// Scalars of the device-path text form: numbers, addresses, GUIDs, byte
// strings and keyword comparison, and how a builder takes and reads its
// parameters.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "devicepath/text_nodes.h"

namespace {

constexpr UINT64 AllOnes = 0xFFFFFFFFFFFFFFFFULL;

std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// ---- Numbers -------------------------------------------------------------------------------

struct NumberCase {
  std::u16string Text;
  EFI_STATUS Status;
  UINT64 Value;
  size_t End;  // characters from the start to the end position
};

void ExpectNumbers(EFI_STATUS (*Parse)(const CHAR16 *, const CHAR16 **, UINT64 *),
                   const std::vector<NumberCase> &Cases) {
  for (const NumberCase &C : Cases) {
    const CHAR16 *End = nullptr;
    UINT64 Value = 0x5A5A;
    EXPECT_EQ(Parse(C.Text.c_str(), &End, &Value), C.Status) << Narrow(C.Text);
    EXPECT_EQ(Value, C.Value) << Narrow(C.Text);
    EXPECT_EQ(End - C.Text.c_str(), static_cast<ptrdiff_t>(C.End)) << Narrow(C.Text);
  }
}

TEST(TextScalars, HexNumberFollowsPrefixOverflowAndEndRules) {
  const std::vector<NumberCase> Cases = {
      {u"  0x1F", EFI_SUCCESS, 0x1F, 6},
      {u"0X1fz", EFI_SUCCESS, 0x1F, 4},
      {u"\t 001F", EFI_SUCCESS, 0x1F, 6},
      {u"00x2a", EFI_SUCCESS, 0x2A, 5},       // x after several zeros is a prefix too
      {u"x1F", EFI_SUCCESS, 0, 0},            // x without a zero ends the number at once
      {u"  x1F", EFI_SUCCESS, 0, 0},          // ... and the end stays at the start
      {u"1F", EFI_SUCCESS, 0x1F, 2},          // no prefix needed
      {u"0x", EFI_SUCCESS, 0, 2},
      {u"0xx1", EFI_SUCCESS, 0, 2},           // only one x is a prefix
      {u"", EFI_SUCCESS, 0, 0},
      {u"  ", EFI_SUCCESS, 0, 2},
      {u"000", EFI_SUCCESS, 0, 3},
      {u"g", EFI_SUCCESS, 0, 0},
      {u"FFFFFFFFFFFFFFFF", EFI_SUCCESS, AllOnes, 16},
      {u"0x0000FFFFFFFFFFFFFFFF", EFI_SUCCESS, AllOnes, 22},  // leading zeros do not count
      {u"10000000000000000", EFI_UNSUPPORTED, AllOnes, 16},  // end at the 17th digit
      {u"FFFFFFFFFFFFFFFF0", EFI_UNSUPPORTED, AllOnes, 16},
  };
  ExpectNumbers(ParseHexNumberEx, Cases);
  for (const NumberCase &C : Cases) {
    EXPECT_EQ(ParseHexNumber(C.Text.c_str()), C.Value) << Narrow(C.Text);
  }
}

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
  };
  ExpectNumbers(ParseDecimalNumberEx, Cases);
}

TEST(TextScalars, NumberParsersRefuseMissingPointersWithoutWriting) {
  const CHAR16 *End = u"untouched";
  UINT64 Value = 0x5A5A;
  EXPECT_EQ(ParseHexNumberEx(nullptr, &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalNumberEx(nullptr, &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseHexNumberEx(u"12", &End, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalNumberEx(u"12", &End, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0x5A5Au);
  EXPECT_EQ(std::u16string(End), u"untouched");
  EXPECT_EQ(ParseHexNumber(nullptr), 0u);
  // The end position is optional.
  EXPECT_EQ(ParseHexNumberEx(u"0x12", nullptr, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x12u);
}

TEST(TextScalars, NumberParsersAcceptAMillionCharactersAndNoMore) {
  std::u16string Longest(MaxTextLength, u'0');
  Longest.back() = u'7';
  UINT64 Value = 0;
  EXPECT_EQ(ParseHexNumberEx(Longest.c_str(), nullptr, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 7u);
  EXPECT_EQ(ParseDecimalNumberEx(Longest.c_str(), nullptr, &Value), EFI_SUCCESS);
  EXPECT_EQ(ParseHexNumber(Longest.c_str()), 7u);

  // One character more, held in a block with no terminator at all: the length
  // test reads the 1,000,001 characters and stops.
  std::vector<CHAR16> TooLong(MaxTextLength + 1, u'1');
  Value = 0x5A5A;
  EXPECT_EQ(ParseHexNumberEx(TooLong.data(), nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalNumberEx(TooLong.data(), nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0x5A5Au);
  EXPECT_EQ(ParseHexNumber(TooLong.data()), 0u);
  EXPECT_EQ(ParamToUintn(TooLong.data()), 0u);
}

TEST(TextScalars, BoundedTextLengthStopsAtTheMaximum) {
  const CHAR16 Unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(BoundedTextLength(nullptr, 5), 0u);
  EXPECT_EQ(BoundedTextLength(u"abc", 0), 0u);
  EXPECT_EQ(BoundedTextLength(u"", 5), 0u);
  EXPECT_EQ(BoundedTextLength(u"abc", 5), 3u);
  EXPECT_EQ(BoundedTextLength(Unterminated, 3), 3u);
  EXPECT_EQ(BoundedTextLength(Unterminated, 2), 2u);
}

TEST(TextScalars, HexDigitValueOfEveryHexDigit) {
  const std::u16string Digits = u"0123456789ABCDEFabcdef";
  const UINTN Values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t Index = 0; Index < Digits.size(); ++Index) {
    EXPECT_EQ(HexDigitValue(Digits[Index]), Values[Index]) << Index;
  }
}

TEST(TextScalars, CompareTextGivesTheFirstDifferenceAsUnsignedUnits) {
  EXPECT_EQ(CompareText(u"Static", u"Static"), 0);
  EXPECT_EQ(CompareText(u"Ab", u"Ac"), INTN{u'b'} - INTN{u'c'});
  EXPECT_EQ(CompareText(u"A", u"AB"), -INTN{u'B'});
  EXPECT_EQ(CompareText(u"AB", u"A"), INTN{u'B'});
  EXPECT_EQ(CompareText(u"", u""), 0);
  EXPECT_EQ(CompareText(u"\xFFFF", u"\x0001"), 0xFFFE);  // units are not signed
  EXPECT_NE(CompareText(u"tcp", u"TCP"), 0);            // case counts
}

// ---- Addresses -----------------------------------------------------------------------------

TEST(TextScalars, Ipv6AddressesAndTheirRefusals) {
  using Bytes = std::array<UINT8, 16>;
  struct Case {
    std::u16string Text;
    EFI_STATUS Status;
    Bytes Address;  // checked on success
  };
  const std::vector<Case> Cases = {
      {u"::", EFI_SUCCESS, {}},
      {u"::1", EFI_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {u"1::", EFI_SUCCESS, {0, 1}},
      {u"1:2:3:4:5:6:7:8", EFI_SUCCESS, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {u"1:2:3:4:5:6:7:8:9", EFI_SUCCESS, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {u"fe80::1/128", EFI_SUCCESS, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {u"1::/64", EFI_SUCCESS, {0, 1}},
      {u"2001:db8::ff00:42:8329", EFI_SUCCESS,
       {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0x00, 0x42, 0x83, 0x29}},
      {u"FFFF:0::0:ffff", EFI_SUCCESS, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
      {u"1::2 trailing", EFI_SUCCESS, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
      {u"fe80::1/129", EFI_UNSUPPORTED, {}},
      {u"fe80::1/", EFI_UNSUPPORTED, {}},
      {u":1", EFI_UNSUPPORTED, {}},
      {u"1::2::3", EFI_UNSUPPORTED, {}},
      {u"1:2:3", EFI_UNSUPPORTED, {}},
      {u"1::2:3:4:5:6:7:8", EFI_UNSUPPORTED, {}},
      {u"12345::", EFI_UNSUPPORTED, {}},
      {u"00001::", EFI_UNSUPPORTED, {}},  // leading zeros count towards the four
      {u"1:2/64", EFI_UNSUPPORTED, {}},
      {u"1:/64", EFI_UNSUPPORTED, {}},
      {u"", EFI_UNSUPPORTED, {}},
      {u"g::", EFI_UNSUPPORTED, {}},
  };
  for (const Case &C : Cases) {
    Bytes Address;
    Address.fill(0xEE);
    EXPECT_EQ(ParseIpv6Address(C.Text.c_str(), Address.data()), C.Status) << Narrow(C.Text);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Address, C.Address) << Narrow(C.Text);
    } else {
      Bytes Untouched;
      Untouched.fill(0xEE);
      EXPECT_EQ(Address, Untouched) << "written on failure: " << Narrow(C.Text);
    }
  }
  UINT8 Address[16];
  EXPECT_EQ(ParseIpv6Address(nullptr, Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseIpv6Address(u"::", nullptr), EFI_INVALID_PARAMETER);
}

TEST(TextScalars, Ipv4AddressesAndTheirRefusals) {
  using Bytes = std::array<UINT8, 4>;
  struct Case {
    std::u16string Text;
    EFI_STATUS Status;
    Bytes Address;
  };
  const std::vector<Case> Cases = {
      {u"192.168.0.1", EFI_SUCCESS, {0xC0, 0xA8, 0x00, 0x01}},
      {u"001.002.3.4", EFI_SUCCESS, {1, 2, 3, 4}},
      {u"1.2.3.4/32", EFI_SUCCESS, {1, 2, 3, 4}},
      {u"1.2.3.4/", EFI_SUCCESS, {1, 2, 3, 4}},
      {u"1.2.3.4/8/16", EFI_SUCCESS, {1, 2, 3, 4}},
      {u"1.2.3.4abc", EFI_SUCCESS, {1, 2, 3, 4}},
      {u"255.255.255.255", EFI_SUCCESS, {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"1.2.3.4/33", EFI_UNSUPPORTED, {}},
      {u"1.2.3.4/8/33", EFI_UNSUPPORTED, {}},
      {u"1.2.3", EFI_UNSUPPORTED, {}},
      {u"1.2.3.", EFI_UNSUPPORTED, {}},
      {u"256.1.1.1", EFI_UNSUPPORTED, {}},
      {u" 1.2.3.4", EFI_UNSUPPORTED, {}},
      {u"1. 2.3.4", EFI_UNSUPPORTED, {}},
      {u"1,2.3.4", EFI_UNSUPPORTED, {}},
      {u"99999999999999999999.1.1.1", EFI_UNSUPPORTED, {}},
      {u"", EFI_UNSUPPORTED, {}},
  };
  for (const Case &C : Cases) {
    Bytes Address = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ParseIpv4Address(C.Text.c_str(), Address.data()), C.Status) << Narrow(C.Text);
    const Bytes Untouched = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Address, C.Status == EFI_SUCCESS ? C.Address : Untouched) << Narrow(C.Text);
  }
  UINT8 Address[4];
  EXPECT_EQ(ParseIpv4Address(nullptr, Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseIpv4Address(u"1.2.3.4", nullptr), EFI_INVALID_PARAMETER);
}

// ---- GUIDs and byte strings ------------------------------------------------------------------

TEST(TextScalars, GuidTextGivesTheFirmwareByteOrder) {
  const std::array<UINT8, 16> Expected = {0xF7, 0xAC, 0x4F, 0x61, 0xC6, 0x1A, 0x15, 0x4B,
                                          0xA8, 0x8C, 0x2C, 0x1A, 0x70, 0xD7, 0x77, 0xEC};
  for (const std::u16string Text : {u"614FACF7-1AC6-4B15-A88C-2C1A70D777EC",
                                    u"614facf7-1ac6-4b15-a88c-2c1a70d777ec",
                                    u"614FACF7-1AC6-4B15-A88C-2C1A70D777EC}tail"}) {
    std::array<UINT8, 16> Guid{};
    EXPECT_EQ(ParseGuidText(Text.c_str(), reinterpret_cast<EFI_GUID *>(Guid.data())), EFI_SUCCESS)
        << Narrow(Text);
    EXPECT_EQ(Guid, Expected) << Narrow(Text);
  }
  for (const std::u16string Text : {u"{614FACF7-1AC6-4B15-A88C-2C1A70D777EC}",
                                    u"614FACF71AC6-4B15-A88C-2C1A70D777EC",
                                    u"614FACF7-1AC6-4B15-A88C2C1A70D777EC",
                                    u"614FACF7-1AC6-4B15-A88C-2C1A70D777E",
                                    u"614FACF7-1AC6-4B15-A88C-2C1A70D777EG",
                                    u"614FACF7-1AC6-4B15-A8-2C1A70D777EC", u"614F", u""}) {
    std::array<UINT8, 16> Guid;
    Guid.fill(0xEE);
    EXPECT_EQ(ParseGuidText(Text.c_str(), reinterpret_cast<EFI_GUID *>(Guid.data())),
              EFI_UNSUPPORTED)
        << Narrow(Text);
    for (UINT8 Byte : Guid) {
      EXPECT_EQ(Byte, 0xEE) << "written on failure: " << Narrow(Text);
    }
  }
  EFI_GUID Guid;
  EXPECT_EQ(ParseGuidText(nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseGuidText(u"614FACF7-1AC6-4B15-A88C-2C1A70D777EC", nullptr), EFI_INVALID_PARAMETER);
}

TEST(TextScalars, HexBytesChecksInTheirOrder) {
  struct Case {
    const CHAR16 *Text;
    UINTN Length;
    UINTN BufferSize;
    EFI_STATUS Status;
    std::vector<UINT8> Buffer;  // the whole 3-byte buffer afterwards
  };
  const std::vector<Case> Cases = {
      {u"0aFF", 4, 2, EFI_SUCCESS, {0x0A, 0xFF, 0xEE}},
      {u"0aFF77", 4, 3, EFI_SUCCESS, {0x0A, 0xFF, 0xEE}},  // only the pairs asked for
      {u"0aFF", 3, 2, EFI_INVALID_PARAMETER, {0xEE, 0xEE, 0xEE}},
      {u"0aFF", 4, 1, EFI_BUFFER_TOO_SMALL, {0xEE, 0xEE, 0xEE}},
      {u"0aFg", 4, 2, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE}},
      {u"0a", 4, 2, EFI_UNSUPPORTED, {0xEE, 0xEE, 0xEE}},  // the terminator is a wrong character
      {u"0aFg", 3, 0, EFI_INVALID_PARAMETER, {0xEE, 0xEE, 0xEE}},  // length before size
      {u"", 0, 0, EFI_SUCCESS, {0xEE, 0xEE, 0xEE}},
      {u"0aFF", 1000002, 600000, EFI_INVALID_PARAMETER, {0xEE, 0xEE, 0xEE}},
  };
  for (const Case &C : Cases) {
    std::vector<UINT8> Buffer(3, 0xEE);
    EXPECT_EQ(ParseHexBytes(C.Text, C.Length, Buffer.data(), C.BufferSize), C.Status)
        << Narrow(C.Text) << " length " << C.Length;
    EXPECT_EQ(Buffer, C.Buffer) << Narrow(C.Text) << " length " << C.Length;
  }
  UINT8 Byte;
  EXPECT_EQ(ParseHexBytes(nullptr, 2, &Byte, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseHexBytes(u"00", 2, nullptr, 1), EFI_INVALID_PARAMETER);
}

// ---- Parameters of a node text -----------------------------------------------------------------

TEST(TextParams, TakeParamCutsAtEveryCommaAndThenGivesEmptyTexts) {
  std::u16string Text = u"0x1,,a b, (x),";
  CHAR16 *Cursor = Text.data();
  std::vector<std::u16string> Taken;
  for (int Index = 0; Index < 6; ++Index) {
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
      {u"1F", 1},   // decimal, stops at the F
      {u"010", 10},  // leading zeros do not make octal
      {u"000x10", 0x10},
      {u"x1F", 0},  // an x with no zero before it
      {u"\t0x1F", 0},  // a tab is passed over by the decimal reading only: stops at the x
      {u"", 0},
      {u"abc", 0},
      {u"42 junk", 42},
      {u"18446744073709551615", AllOnes},
      {u"18446744073709551616", AllOnes},       // overflow saturates
      {u"0x1FFFFFFFFFFFFFFFF", AllOnes},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ParamToUintn(C.Text.c_str()), C.Value) << Narrow(C.Text);
    UINT64 Value = 0x5A5A;
    ParamToUint64(C.Text.c_str(), &Value);
    EXPECT_EQ(Value, C.Value) << Narrow(C.Text);
  }
}

}  // namespace
