// The firmware's print conventions: the UEFI-style formatter and the names of
// status values. Freestanding, so that the simulated firmware's debug-print
// protocol and the QEMU test application are built from the same code.
#include "testkit/uefi_print.h"

namespace {

// Turns a printf-like format and its argument list into a bounded, terminated CHAR8 string, and
// maps EFI status values to names and texts. UefiFormatV walks the format once, parsing flags,
// width and length modifier before it takes an argument from the list. Output goes through a Sink
// on its stack, which drops what does not fit. Conversions that build their text in Field share
// the padding at the loop's end; those that print directly skip it with continue. One constant
// status table serves both the lookups and the 'r' conversion.
UINTN TextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

struct StatusEntry {
  EFI_STATUS Status;
  const CHAR8 *Name;
  const CHAR8 *Text;
};
constexpr StatusEntry StatusTable[] = {
    {EFI_SUCCESS, "EFI_SUCCESS", "Success"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR", "Load Error"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER", "Invalid Parameter"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED", "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE", "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL", "Buffer Too Small"},
    {EFI_NOT_READY, "EFI_NOT_READY", "Not Ready"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR", "Device Error"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED", "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES", "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED", "Volume Corrupt"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL", "Volume Full"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA", "No Media"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED", "Media changed"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND", "Not Found"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED", "Access Denied"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE", "No Response"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING", "No mapping"},
    {EFI_TIMEOUT, "EFI_TIMEOUT", "Time out"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED", "Not started"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED", "Already started"},
    {EFI_ABORTED, "EFI_ABORTED", "Aborted"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION", "Security Violation"},
    {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH", "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE", "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE", "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL", "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "EFI_WARN_STALE_DATA", "Warning Stale Data"},
};

const StatusEntry *FindStatus(EFI_STATUS Status) {
  for (const StatusEntry &Entry : StatusTable) {
    if (Entry.Status == Status) {
      return &Entry;
    }
  }
  return nullptr;
}

// Output into a bounded buffer; whatever does not fit is dropped.
struct Sink {
  CHAR8 *Buffer;
  UINTN Size;
  UINTN Length;
  VOID Put(CHAR8 Character) {
    // One byte stays reserved for the terminator: a Size of 4 holds three characters. Written as a
    // sum, the test also refuses every write when Size is 0, where Size - 1 would wrap.
    if (Length + 1 < Size) {
      Buffer[Length++] = Character;
      Buffer[Length] = 0;
    }
  }
  VOID PutText(const CHAR8 *Text) {
    for (; *Text != 0; ++Text) {
      Put(*Text);
    }
  }
};

// Width is a minimum, so longer text is not cut. Fill is used only in front of the text; padding
// behind it is spaces, as trailing zeros would change a number.
VOID PutPadded(Sink &Out, const CHAR8 *Text, UINTN Width, BOOLEAN Left, CHAR8 Fill) {
  const UINTN Length = TextLength(Text);
  if (!Left) {
    for (UINTN Pad = Length; Pad < Width; ++Pad) {
      Out.Put(Fill);
    }
  }
  Out.PutText(Text);
  if (Left) {
    for (UINTN Pad = Length; Pad < Width; ++Pad) {
      Out.Put(' ');
    }
  }
}

// Digits of Value in Base into Text (at least 24 bytes).
VOID Digits(CHAR8 *Text, UINT64 Value, UINT32 Base, BOOLEAN Upper) {
  const CHAR8 *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  CHAR8 Reverse[24];
  UINTN Count = 0;
  // Digits come out lowest first and are reversed below. The body runs once even for 0, which
  // gives "0". The largest 64-bit value needs 20 decimal digits, so 24 bytes hold it with the
  // terminator.
  do {
    Reverse[Count++] = Set[Value % Base];
    Value /= Base;
  } while (Value != 0);
  for (UINTN Index = 0; Index < Count; ++Index) {
    Text[Index] = Reverse[Count - 1 - Index];
  }
  Text[Count] = 0;
}

// Value as Width upper-case hex digits, leading zeros kept.
VOID PutHex(Sink &Out, UINT64 Value, int Width) {
  // Width 4 shifts by 12, 8, 4 and 0. Shift must be signed, or the loop would not end after 0.
  for (int Shift = 4 * (Width - 1); Shift >= 0; Shift -= 4) {
    Out.Put("0123456789ABCDEF"[(Value >> Shift) & 0xF]);
  }
}

VOID PutGuid(Sink &Out, const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    Out.PutText("<null>");
    return;
  }
  PutHex(Out, Guid->Data1, 8);
  Out.Put('-');
  PutHex(Out, Guid->Data2, 4);
  Out.Put('-');
  PutHex(Out, Guid->Data3, 4);
  Out.Put('-');
  for (int Index = 0; Index < 8; ++Index) {
    // The dash after the second byte splits Data4 into 4 and 12 digits, completing the 8-4-4-4-12
    // form.
    if (Index == 2) {
      Out.Put('-');
    }
    PutHex(Out, Guid->Data4[Index], 2);
  }
}

}  // namespace

const CHAR8 *UefiStatusName(EFI_STATUS Status) {
  const StatusEntry *Entry = FindStatus(Status);
  return Entry != nullptr ? Entry->Name : nullptr;
}

const CHAR8 *UefiStatusText(EFI_STATUS Status) {
  const StatusEntry *Entry = FindStatus(Status);
  return Entry != nullptr ? Entry->Text : nullptr;
}

UINTN UefiFormatV(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, VA_LIST Marker) {
  Sink Out{Buffer, Size, 0};
  if (Size != 0) {
    Buffer[0] = 0;
  }
  for (const CHAR8 *At = Format; *At != 0; ++At) {
    if (*At != '%') {
      Out.Put(*At);
      continue;
    }
    ++At;
    BOOLEAN Left = FALSE;
    CHAR8 Fill = ' ';
    for (;; ++At) {
      if (*At == '-') {
        Left = TRUE;
      } else if (*At == '0') {
        Fill = '0';
      } else {
        break;
      }
    }
    UINTN Width = 0;
    while (*At >= '0' && *At <= '9') {
      Width = Width * 10 + static_cast<UINTN>(*At++ - '0');
    }
    BOOLEAN Long = FALSE;
    while (*At == 'l' || *At == 'L') {
      Long = TRUE;
      ++At;
    }
    CHAR8 Field[40];
    Field[0] = 0;
    switch (*At) {
      case 0:
        return Out.Length;
      case 'a': {
        const CHAR8 *Text = VA_ARG(Marker, const CHAR8 *);
        PutPadded(Out, Text != nullptr ? Text : "<null>", Width, Left, ' ');
        continue;
      }
      case 's':
      case 'S': {
        const CHAR16 *Text = VA_ARG(Marker, const CHAR16 *);
        if (Text == nullptr) {
          Out.PutText("<null>");
        }
        for (; Text != nullptr && *Text != 0; ++Text) {
          Out.Put(*Text < 0x80 ? static_cast<CHAR8>(*Text) : '?');
        }
        continue;
      }
      case 'g':
        PutGuid(Out, VA_ARG(Marker, const EFI_GUID *));
        continue;
      case 'r': {
        const EFI_STATUS Status = VA_ARG(Marker, EFI_STATUS);
        const StatusEntry *Entry = FindStatus(Status);
        if (Entry != nullptr) {
          PutPadded(Out, Entry->Text, Width, Left, ' ');
        } else {
          Digits(Field, Status, 16, TRUE);
          PutPadded(Out, Field, Width, Left, ' ');
        }
        continue;
      }
      case 'c':
        Field[0] = static_cast<CHAR8>(VA_ARG(Marker, UINTN) & 0x7F);
        Field[1] = 0;
        break;
      case 'd':
      case 'i': {
        const UINT64 Raw = VA_ARG(Marker, UINT64);
        const INT64 Value =
            Long ? static_cast<INT64>(Raw) : static_cast<INT64>(static_cast<INT32>(Raw));
        if (Value < 0) {
          Field[0] = '-';
          Digits(Field + 1, static_cast<UINT64>(-(Value + 1)) + 1, 10, FALSE);
        } else {
          Digits(Field, static_cast<UINT64>(Value), 10, FALSE);
        }
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        UINT64 Value = VA_ARG(Marker, UINT64);
        if (!Long && *At != 'p') {
          Value &= 0xFFFFFFFFULL;
        }
        Digits(Field, Value, *At == 'u' ? 10 : 16, *At == 'X' || *At == 'p');
        break;
      }
      case '%':
        Field[0] = '%';
        Field[1] = 0;
        break;
      default:
        Field[0] = '%';
        Field[1] = *At;
        Field[2] = 0;
        break;
    }
    PutPadded(Out, Field, Width, Left, Left ? ' ' : Fill);
  }
  return Out.Length;
}
