// Every scalar parser of the device-path text form on any UCS-2 text, handed
// over NUL-terminated in a block of exactly its size; output buffers are
// exact-size blocks too. Beyond staying inside their buffers, the parsers must
// keep their promises about what they write: nothing on a refused pointer or
// length, addresses and GUIDs only on success, exactly Length / 2 bytes from
// ParseHexBytes, an end position inside the text.
#include <cstring>
#include <string>
#include <vector>

#include "devicepath/text_scalars.h"
#include "fuzz_support.h"

namespace {

constexpr uint8_t Canary = 0xA5;

// Length of Text up to its terminator.
size_t Length(const CHAR16 *Text) {
  size_t Count = 0;
  while (Text[Count] != 0) {
    ++Count;
  }
  return Count;
}

bool AllCanary(const uint8_t *Bytes, size_t Count) {
  for (size_t At = 0; At < Count; ++At) {
    if (Bytes[At] != Canary) {
      return false;
    }
  }
  return true;
}

void CheckNumbers(const CHAR16 *Text, size_t TextLength) {
  using Parser = EFI_STATUS (*)(const CHAR16 *, const CHAR16 **, UINT64 *);
  for (Parser Parse : {ParseHexNumberEx, ParseDecimalNumberEx}) {
    const CHAR16 *End = reinterpret_cast<const CHAR16 *>(&Canary);
    UINT64 Value = 0x5A5A5A5A5A5A5A5AULL;
    const EFI_STATUS Status = Parse(Text, &End, &Value);
    if (Status == EFI_INVALID_PARAMETER) {
      FUZZ_REQUIRE(TextLength > MaxTextLength, "a number refused for a text of allowed length");
      FUZZ_REQUIRE(
          Value == 0x5A5A5A5A5A5A5A5AULL && End == reinterpret_cast<const CHAR16 *>(&Canary),
          "a refused number wrote its outputs");
      continue;
    }
    FUZZ_REQUIRE(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED, "a number parser's status");
    FUZZ_REQUIRE(End >= Text && End <= Text + TextLength, "an end position outside the text");
    if (Status == EFI_UNSUPPORTED) {
      FUZZ_REQUIRE(Value == ~0ULL, "an overflow that does not saturate");
    }
    // Without an end position the value is the same.
    UINT64 Again = 0;
    FUZZ_REQUIRE(Parse(Text, nullptr, &Again) == Status && Again == Value,
                 "a number parser that depends on its end-position pointer");
  }
  UINT64 Value = 0;
  const EFI_STATUS Status = ParseHexNumberEx(Text, nullptr, &Value);
  FUZZ_REQUIRE(ParseHexNumber(Text) == (Status == EFI_INVALID_PARAMETER ? 0 : Value),
               "ParseHexNumber differs from ParseHexNumberEx");
}

// An output of Size bytes that a parser may write only on success.
template <typename Parse>
void CheckWrittenOnlyOnSuccess(size_t Size, Parse Run, const char *What) {
  std::unique_ptr<uint8_t[]> Out(new uint8_t[Size]);
  std::memset(Out.get(), Canary, Size);
  const EFI_STATUS Status = Run(Out.get());
  FUZZ_REQUIRE(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED, std::string(What) + ": status");
  if (Status != EFI_SUCCESS) {
    FUZZ_REQUIRE(AllCanary(Out.get(), Size), std::string(What) + " wrote its output on failure");
  }
}

// A GUID read from text prints back as the first 36 characters (in upper case).
void CheckGuidRoundTrip(const CHAR16 *Text, size_t TextLength) {
  EFI_GUID Guid;
  if (ParseGuidText(Text, &Guid) != EFI_SUCCESS) {
    return;
  }
  FUZZ_REQUIRE(TextLength >= 36, "a GUID read from fewer than 36 characters");
  const std::string Printed = sim::GuidText(Guid);
  for (size_t At = 0; At < 36; ++At) {
    CHAR16 Unit = Text[At];
    if (Unit >= u'a' && Unit <= u'f') {
      Unit = static_cast<CHAR16>(Unit - u'a' + u'A');
    }
    FUZZ_REQUIRE(Unit == static_cast<CHAR16>(Printed[At]),
                 "a GUID that does not print back as its text");
  }
}

void CheckHexBytes(const CHAR16 *Text, size_t TextLength, UINTN Count, UINTN BufferSize) {
  std::unique_ptr<uint8_t[]> Out(new uint8_t[BufferSize + 1]);
  std::memset(Out.get(), Canary, BufferSize + 1);
  const EFI_STATUS Status = ParseHexBytes(Text, Count, Out.get(), BufferSize);
  switch (Status) {
    case EFI_SUCCESS:
      FUZZ_REQUIRE(Count % 2 == 0 && Count / 2 <= BufferSize && Count <= TextLength,
                   "hex bytes accepted against their rules");
      FUZZ_REQUIRE(AllCanary(Out.get() + Count / 2, BufferSize + 1 - Count / 2),
                   "hex bytes written beyond Length / 2");
      break;
    case EFI_INVALID_PARAMETER:
    case EFI_BUFFER_TOO_SMALL:
      FUZZ_REQUIRE(AllCanary(Out.get(), BufferSize + 1), "refused hex bytes wrote the buffer");
      break;
    case EFI_UNSUPPORTED:
      break;
    default:
      FUZZ_REQUIRE(false, "ParseHexBytes status");
  }
}

}  // namespace

// Input: the ParseHexBytes length and buffer size, the second text of the
// comparison (length-prefixed), then the text itself (the rest).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const UINTN HexCount = In.U16();
  const UINTN HexBufferSize = In.U16() % 1024;
  const std::u16string Other = fuzz::TextOf(In.Blob());
  const std::u16string Text = fuzz::TextOf(In.Rest());

  fuzz::Board Board;
  const auto Exact = fuzz::ExactText(Text);
  const auto ExactOther = fuzz::ExactText(Other);
  const CHAR16 *T = Exact.get();
  const size_t TextLength = Length(T);

  FUZZ_REQUIRE(CompareText(T, T) == 0, "a text unequal to itself");
  const INTN Order = CompareText(T, ExactOther.get());
  FUZZ_REQUIRE((Order == 0) == (Text == Other), "CompareText gives 0 for texts that differ");
  FUZZ_REQUIRE(Order == -CompareText(ExactOther.get(), T), "CompareText is not antisymmetric");
  for (UINTN Max : {UINTN{0}, UINTN{1}, TextLength, TextLength + 1, UINTN{MaxTextLength + 1}}) {
    FUZZ_REQUIRE(BoundedTextLength(T, Max) == (TextLength < Max ? TextLength : Max),
                 "BoundedTextLength");
  }
  for (size_t At = 0; At < TextLength; ++At) {
    HexDigitValue(T[At]);  // defined for hex digits; must not misbehave on others
  }

  CheckNumbers(T, TextLength);
  CheckWrittenOnlyOnSuccess(
      16, [&](uint8_t *Out) { return ParseIpv6Address(T, Out); }, "ParseIpv6Address");
  CheckWrittenOnlyOnSuccess(
      4, [&](uint8_t *Out) { return ParseIpv4Address(T, Out); }, "ParseIpv4Address");
  CheckWrittenOnlyOnSuccess(
      sizeof(EFI_GUID),
      [&](uint8_t *Out) { return ParseGuidText(T, reinterpret_cast<EFI_GUID *>(Out)); },
      "ParseGuidText");
  CheckGuidRoundTrip(T, TextLength);
  CheckHexBytes(T, TextLength, HexCount, HexBufferSize);
  CheckHexBytes(T, TextLength, TextLength, TextLength / 2);
  Board.RequirePoolEmpty("the scalar parsers");
  return 0;
}
