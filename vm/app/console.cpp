// Lines on the serial console through the firmware's ConOut, the UEFI-style
// formatter they are built with, and the end of a run.
#include "harness.h"
#include "protocol/simple_text_output.h"
#include "x64/cpu_instructions.h"

EFI_SYSTEM_TABLE *mSt;
EFI_BOOT_SERVICES *mBs;
EFI_RUNTIME_SERVICES *mRt;
EFI_HANDLE mAppImage;

namespace {
UINTN mFailures;
CHAR8 mContext[96];
HappeningSink mSink;
VOID *mSinkContext;

// The isa-debug-exit device: QEMU ends with status (value << 1) | 1.
constexpr UINT16 DebugExitPort = 0xF4;
constexpr UINT32 ExitPass = 0x10;  // QEMU exit status 33
constexpr UINT32 ExitFail = 0x11;  // QEMU exit status 35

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
  do {
    Reverse[Count++] = Set[Value % Base];
    Value /= Base;
  } while (Value != 0);
  for (UINTN Index = 0; Index < Count; ++Index) {
    Text[Index] = Reverse[Count - 1 - Index];
  }
  Text[Count] = 0;
}

VOID PutGuid(Sink &Out, const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    Out.PutText("<null>");
    return;
  }
  CHAR8 Text[48];
  Format(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid->Data1,
         Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2],
         Guid->Data4[3], Guid->Data4[4], Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
  Out.PutText(Text);
}

VOID WriteConsole(const CHAR8 *Line) {
  auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(mSt->ConOut);
  if (Out == nullptr) {
    return;
  }
  CHAR16 Wide[400];
  UINTN Length = 0;
  for (const CHAR8 *At = Line; *At != 0 && Length + 3 < sizeof(Wide) / sizeof(Wide[0]); ++At) {
    const UINT8 Character = static_cast<UINT8>(*At);
    Wide[Length++] = (Character >= 0x20 && Character < 0x7F) ? Character : u'?';
  }
  Wide[Length++] = u'\r';
  Wide[Length++] = u'\n';
  Wide[Length] = 0;
  Out->OutputString(Out, Wide);
}

[[noreturn]] VOID ExitQemu(UINT32 Code) {
  X64Out32(DebugExitPort, Code);
  // Without the exit device: power off.
  mRt->ResetSystem(EfiResetShutdown, Code == ExitPass ? EFI_SUCCESS : EFI_ABORTED, 0, nullptr);
  // The function must not return, so it idles here should the reset come back.
  for (;;) {
    X64Pause();
  }
}
}  // namespace

UINTN FormatV(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, VA_LIST Marker) {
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
        const INT64 Value = Long ? static_cast<INT64>(Raw) : static_cast<INT64>(static_cast<INT32>(Raw));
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

UINTN Format(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Length = FormatV(Buffer, Size, Format, Marker);
  VA_END(Marker);
  return Length;
}

VOID Append(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  const UINTN Used = TextLength(Buffer);
  if (Used + 1 >= Size) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  FormatV(Buffer + Used, Size - Used, Format, Marker);
  VA_END(Marker);
}

VOID PrintLineV(const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Line[400];
  FormatV(Line, sizeof(Line), Format, Marker);
  WriteConsole(Line);
}

VOID PrintLine(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintLineV(Format, Marker);
  VA_END(Marker);
}

VOID PrintPrefixedLineV(const CHAR8 *Prefix, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Line[400];
  const UINTN Used = ::Format(Line, sizeof(Line), "%a", Prefix);
  FormatV(Line + Used, sizeof(Line) - Used, Format, Marker);
  WriteConsole(Line);
}

VOID Say(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintPrefixedLineV("vm: ", Format, Marker);
  VA_END(Marker);
}

// The failure is counted even when a sink takes the line, and quiet mode does not silence it.
VOID Fail(const CHAR8 *Format, ...) {
  ++mFailures;
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintPrefixedLineV("FAIL: ", Format, Marker);
  VA_END(Marker);
}

UINTN FailureCount() { return mFailures; }

VOID SetContext(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  FormatV(mContext, sizeof(mContext), Format, Marker);
  VA_END(Marker);
}

const CHAR8 *Context() { return mContext; }

VOID Happened(const CHAR8 *Format, ...) {
  CHAR8 Line[400];
  const UINTN Used = ::Format(Line, sizeof(Line), "vm: %a: ", mContext);
  VA_LIST Marker;
  VA_START(Marker, Format);
  FormatV(Line + Used, sizeof(Line) - Used, Format, Marker);
  VA_END(Marker);
  WriteConsole(Line);
  if (mSink != nullptr) {
    mSink(mSinkContext, Line + Used);
  }
}

VOID CollectHappenings(HappeningSink Sink, VOID *Context) {
  mSink = Sink;
  mSinkContext = Context;
}

const CHAR8 *StatusName(EFI_STATUS Status) {
  const StatusEntry *Entry = FindStatus(Status);
  return Entry != nullptr ? Entry->Name : nullptr;
}

const CHAR8 *StatusText(EFI_STATUS Status) {
  const StatusEntry *Entry = FindStatus(Status);
  return Entry != nullptr ? Entry->Text : "unknown status";
}

[[noreturn]] VOID EndRun() {
  if (mFailures == 0) {
    Say("done");
    ExitQemu(ExitPass);
  }
  Say("done, %d FAIL lines", mFailures);
  ExitQemu(ExitFail);
}

[[noreturn]] VOID AbortRun(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintPrefixedLineV("FAIL: ", Format, Marker);
  VA_END(Marker);
  Say("run abandoned");
  ExitQemu(ExitFail);
}

VOID ZeroBytes(VOID *Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length) {
  return __builtin_memcmp(A, B, Length) == 0;
}

VOID *HarnessAllocate(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, Size, &Buffer)) || Buffer == nullptr) {
    AbortRun("the harness ran out of pool (%d bytes)", Size);
  }
  ZeroBytes(Buffer, Size);
  return Buffer;
}

BOOLEAN TextEquals(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  // The loop stops at the first difference or at the end of A, so this last comparison settles it:
  // "ab" and "abc" compare the terminator with "c" and differ.
  return *A == *B;
}

UINTN TextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}
