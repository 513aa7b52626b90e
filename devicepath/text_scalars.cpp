// Scalars of the device-path text form: keyword comparison, hexadecimal and
// decimal numbers, IPv4 and IPv6 addresses, GUIDs and hex byte strings, read
// from UCS-2 text. Nothing here allocates or keeps state.
#include "devicepath/text_scalars.h"

#include "frame/memory.h"

namespace {

constexpr UINT64 MaxUint64 = 0xFFFFFFFFFFFFFFFFULL;

BOOLEAN IsBlank(CHAR16 Character) { return Character == u' ' || Character == u'\t'; }

BOOLEAN IsDecimalDigit(CHAR16 Character) { return Character >= u'0' && Character <= u'9'; }

BOOLEAN IsHexDigit(CHAR16 Character) {
  return IsDecimalDigit(Character) || (Character >= u'A' && Character <= u'F') ||
         (Character >= u'a' && Character <= u'f');
}

// The number parsers read at most MaxTextLength characters and the terminator;
// the test itself reads no further than that.
BOOLEAN TextTooLong(const CHAR16 *Text) {
  return BoundedTextLength(Text, MaxTextLength + 1) > MaxTextLength;
}

// The frame both number parsers share: the pointer and length checks (nothing
// is written when they fail), the end position set to the start, then the
// blanks and leading zeros passed over. FirstIsZero tells whether the first
// character after the blanks was a zero.
EFI_STATUS BeginNumber(const CHAR16 *Text, const CHAR16 **EndPosition, const UINT64 *Value,
                       const CHAR16 **Cursor, BOOLEAN *FirstIsZero) {
  if (Text == nullptr || Value == nullptr || TextTooLong(Text)) {
    return EFI_INVALID_PARAMETER;
  }
  if (EndPosition != nullptr) {
    *EndPosition = Text;
  }
  while (IsBlank(*Text)) {
    ++Text;
  }
  *FirstIsZero = *Text == u'0';
  while (*Text == u'0') {
    ++Text;
  }
  *Cursor = Text;
  return EFI_SUCCESS;
}

// The digits of one base: their test and, for a digit d, the largest value
// that can still take it without passing 64 bits.
struct NumberBase {
  BOOLEAN (*IsDigit)(CHAR16 Character);
  UINT64 Radix;
};
constexpr NumberBase HexBase = {IsHexDigit, 16};
constexpr NumberBase DecimalBase = {IsDecimalDigit, 10};

// Takes digits of Base from Text on; the value is stored after every digit.
// Overflow stores all ones and stops at the digit that overflowed.
EFI_STATUS TakeDigits(const NumberBase &Base, const CHAR16 *Text, const CHAR16 **EndPosition,
                      UINT64 *Value) {
  *Value = 0;
  for (; Base.IsDigit(*Text); ++Text) {
    const UINT64 Digit = HexDigitValue(*Text);
    if (*Value > (MaxUint64 - Digit) / Base.Radix) {
      *Value = MaxUint64;
      if (EndPosition != nullptr) {
        *EndPosition = Text;
      }
      return EFI_UNSUPPORTED;
    }
    *Value = *Value * Base.Radix + Digit;
  }
  if (EndPosition != nullptr) {
    *EndPosition = Text;
  }
  return EFI_SUCCESS;
}

// One address field of hex bytes and the '-' that follows it in a GUID text.
struct GuidField {
  UINTN Offset;  // first character of the field
  UINTN Digits;
};
constexpr GuidField GuidFields[] = {{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}};
constexpr UINTN GuidTextLength = 36;

}  // namespace

INTN CompareText(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return static_cast<INTN>(static_cast<UINT16>(*A)) - static_cast<INTN>(static_cast<UINT16>(*B));
}

UINTN HexDigitValue(CHAR16 Character) {
  if (IsDecimalDigit(Character)) {
    return static_cast<UINTN>(Character - u'0');
  }
  if (Character >= u'a' && Character <= u'z') {
    Character = static_cast<CHAR16>(Character - (u'a' - u'A'));
  }
  return static_cast<UINTN>(Character) - 55;
}

UINTN BoundedTextLength(const CHAR16 *Text, UINTN MaxCount) {
  if (Text == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxCount && Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

EFI_STATUS ParseHexNumberEx(const CHAR16 *Text, const CHAR16 **EndPosition, UINT64 *Value) {
  const CHAR16 *Cursor;
  BOOLEAN FirstIsZero;
  if (EFI_ERROR(BeginNumber(Text, EndPosition, Value, &Cursor, &FirstIsZero))) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Cursor == u'x' || *Cursor == u'X') {
    if (!FirstIsZero) {
      // An x with no zero before it ends the number at once.
      *Value = 0;
      return EFI_SUCCESS;
    }
    ++Cursor;
  }
  return TakeDigits(HexBase, Cursor, EndPosition, Value);
}

UINT64 ParseHexNumber(const CHAR16 *Text) {
  UINT64 Value = 0;
  if (ParseHexNumberEx(Text, nullptr, &Value) == EFI_INVALID_PARAMETER) {
    return 0;
  }
  return Value;
}

EFI_STATUS ParseDecimalNumberEx(const CHAR16 *Text, const CHAR16 **EndPosition, UINT64 *Value) {
  const CHAR16 *Cursor;
  BOOLEAN FirstIsZero;
  if (EFI_ERROR(BeginNumber(Text, EndPosition, Value, &Cursor, &FirstIsZero))) {
    return EFI_INVALID_PARAMETER;
  }
  return TakeDigits(DecimalBase, Cursor, EndPosition, Value);
}

EFI_STATUS ParseIpv6Address(const CHAR16 *Text, UINT8 Address[16]) {
  if (Text == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Work[16] = {};
  UINTN Fill = 0;         // bytes of groups taken, 2 per group
  UINTN Compressed = 16;  // fill position of the "::", 16 while there is none
  BOOLEAN PrefixSeen = FALSE;
  const CHAR16 *Cursor = Text;

  // Each round begins with Fill even and at most 14: the eighth group, and a
  // '/' after a group, end the loop in the round that reads them, and a '/'
  // right after "::" sends the next round straight to the prefix. So the
  // loop's own test, and in the first step the tests of a '/' seen and of
  // Fill at 16, never decide; a '/' reached by the second step always follows
  // the "::"; and a group always has room in Work. They keep the steps' rules
  // whole.
  while (Fill <= 16) {
    // A ':' before a group: the second one of a "::" (or both at the start).
    if (!IsHexDigit(*Cursor)) {
      if (*Cursor != u':' || PrefixSeen || Compressed != 16 || Fill >= 16) {
        return EFI_UNSUPPORTED;
      }
      ++Cursor;
      Compressed = Fill;
      if (Fill == 0) {
        if (*Cursor != u':') {
          return EFI_UNSUPPORTED;  // a single leading ':'
        }
        ++Cursor;
      }
    }
    // No group after the "::": a prefix may follow it at once.
    if (!IsHexDigit(*Cursor)) {
      if (*Cursor != u'/') {
        break;
      }
      if (Compressed != Fill) {
        return EFI_UNSUPPORTED;
      }
      ++Cursor;
      PrefixSeen = TRUE;
      continue;
    }
    if (!PrefixSeen) {
      const CHAR16 *End;
      UINT64 Group;
      if (Fill + 2 > sizeof(Work) || EFI_ERROR(ParseHexNumberEx(Cursor, &End, &Group)) ||
          End - Cursor > 4) {
        return EFI_UNSUPPORTED;
      }
      Work[Fill] = static_cast<UINT8>(Group >> 8);
      Work[Fill + 1] = static_cast<UINT8>(Group);
      Fill += 2;
      Cursor = End;
      if (*Cursor == u'/') {
        ++Cursor;
        PrefixSeen = TRUE;
      } else if (*Cursor == u':') {
        if (Fill == 16) {
          break;
        }
        ++Cursor;
      } else {
        break;
      }
    }
    if (PrefixSeen) {
      // The prefix length is checked, not handed back.
      const CHAR16 *End;
      UINT64 PrefixLength;
      if (EFI_ERROR(ParseDecimalNumberEx(Cursor, &End, &PrefixLength)) || End == Cursor ||
          PrefixLength > 128) {
        return EFI_UNSUPPORTED;
      }
      break;
    }
  }

  if ((Fill == 16 && Compressed != 16) || (Fill < 16 && Compressed == 16)) {
    return EFI_UNSUPPORTED;
  }
  // The groups before the "::", the zeros it stands for, the groups after it.
  UINT8 Result[16] = {};
  CopyBuffer(Result, Work, Compressed);
  CopyBuffer(Result + Compressed + (16 - Fill), Work + Compressed, Fill - Compressed);
  CopyBuffer(Address, Result, sizeof(Result));
  return EFI_SUCCESS;
}

EFI_STATUS ParseIpv4Address(const CHAR16 *Text, UINT8 Address[4]) {
  if (Text == nullptr || Address == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Work[4];
  UINTN Count = 0;  // numbers read, the prefix lengths after the fourth included
  const CHAR16 *Cursor = Text;
  for (;;) {
    if (!IsDecimalDigit(*Cursor)) {
      if (Count < 4) {
        return EFI_UNSUPPORTED;
      }
      break;
    }
    const CHAR16 *End;
    UINT64 Number;
    if (EFI_ERROR(ParseDecimalNumberEx(Cursor, &End, &Number))) {
      return EFI_UNSUPPORTED;
    }
    Cursor = End;
    if (Count < 4) {
      if (Number > 255) {
        return EFI_UNSUPPORTED;
      }
      Work[Count++] = static_cast<UINT8>(Number);
      if (Count < 4) {
        if (*Cursor != u'.') {
          return EFI_UNSUPPORTED;
        }
        ++Cursor;
        continue;
      }
    } else {
      if (Number > 32) {
        return EFI_UNSUPPORTED;  // prefix length
      }
      ++Count;  // (past four, only "at least four" is read of it)
    }
    if (*Cursor != u'/') {
      break;
    }
    ++Cursor;
  }
  CopyBuffer(Address, Work, sizeof(Work));
  return EFI_SUCCESS;
}

EFI_STATUS ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid) {
  if (Text == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The 16 bytes in text order; each field is checked before the '-' after it
  // is looked at, so no character past a terminator is read.
  UINT8 Bytes[16];
  UINT8 *Next = Bytes;
  for (const GuidField &Field : GuidFields) {
    if (ParseHexBytes(Text + Field.Offset, Field.Digits, Next, Field.Digits / 2) != EFI_SUCCESS) {
      return EFI_UNSUPPORTED;
    }
    Next += Field.Digits / 2;
    const UINTN After = Field.Offset + Field.Digits;
    if (After < GuidTextLength && Text[After] != u'-') {
      return EFI_UNSUPPORTED;
    }
  }
  EFI_GUID Value;
  Value.Data1 = static_cast<UINT32>(Bytes[0]) << 24 | static_cast<UINT32>(Bytes[1]) << 16 |
                static_cast<UINT32>(Bytes[2]) << 8 | Bytes[3];
  Value.Data2 = static_cast<UINT16>(Bytes[4] << 8 | Bytes[5]);
  Value.Data3 = static_cast<UINT16>(Bytes[6] << 8 | Bytes[7]);
  CopyBuffer(Value.Data4, Bytes + 8, sizeof(Value.Data4));
  CopyBuffer(Guid, &Value, sizeof(Value));
  return EFI_SUCCESS;
}

EFI_STATUS ParseHexBytes(const CHAR16 *Text, UINTN Length, UINT8 *Buffer, UINTN BufferSize) {
  if (Text == nullptr || Buffer == nullptr || Length > MaxTextLength || Length % 2 != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize < Length / 2) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // A terminator among the characters is not a hex digit: the check stops there.
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (!IsHexDigit(Text[Index])) {
      return EFI_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < Length; Index += 2) {
    Buffer[Index / 2] =
        static_cast<UINT8>(HexDigitValue(Text[Index]) << 4 | HexDigitValue(Text[Index + 1]));
  }
  return EFI_SUCCESS;
}
