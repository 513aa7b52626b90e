// Lines on the serial console through the firmware's ConOut, the UEFI-style
// formatter they are built with, and the end of a run.
#include "console.h"
#include "protocol/simple_text_output.h"
#include "testkit/uefi_print.h"
#include "x64/cpu_instructions.h"

EFI_SYSTEM_TABLE *mSt;
EFI_BOOT_SERVICES *mBs;
EFI_RUNTIME_SERVICES *mRt;
EFI_HANDLE mAppImage;

namespace {
UINTN mFailures;
BOOLEAN mHarnessQuiet;
LineSink mLineSink;
VOID *mLineSinkContext;
// The harness's blocks of the open scope, freed when it closes.
VOID **mScope;
UINTN mScopeCount;
UINTN mScopeCapacity;
BOOLEAN mScopeOpen;
CHAR8 mContext[96];
HappeningSink mSink;
VOID *mSinkContext;

// The isa-debug-exit device: QEMU ends with status (value << 1) | 1.
constexpr UINT16 DebugExitPort = 0xF4;
constexpr UINT32 ExitPass = 0x10;  // QEMU exit status 33
constexpr UINT32 ExitFail = 0x11;  // QEMU exit status 35

// Lines written while the console is held, in order.
List<CHAR8 *> mHeldLines;
BOOLEAN mHolding;

// The first serial port (QEMU's -serial), written directly where the
// firmware's console does not reach it yet: in the DXE phase, where the board
// platform companion runs before any console device is connected (the
// console's text output exists then, but writes nowhere). A byte goes out
// when the transmit holding register is empty (line status bit 5).
BOOLEAN mDirectSerial;
constexpr UINT16 SerialData = 0x3F8;
constexpr UINT16 SerialLineStatus = 0x3FD;
VOID SerialByte(UINT8 Byte) {
  for (UINTN Tries = 0; Tries < 100000; ++Tries) {
    UINT8 Status;
    __asm__ __volatile__("inb %1, %0" : "=a"(Status) : "Nd"(SerialLineStatus));
    if ((Status & 0x20) != 0) {
      break;
    }
  }
  __asm__ __volatile__("outb %0, %1" : : "a"(Byte), "Nd"(SerialData));
}

VOID OutputLine(const CHAR8 *Line) {
  auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(mSt->ConOut);
  if (mDirectSerial || Out == nullptr) {
    for (const CHAR8 *At = Line; *At != 0; ++At) {
      SerialByte(static_cast<UINT8>(*At));
    }
    SerialByte('\r');
    SerialByte('\n');
    return;
  }
  CHAR16 Wide[1024];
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

VOID WriteConsole(const CHAR8 *Line) {
  if (mLineSink != nullptr) {
    mLineSink(mLineSinkContext, Line);
    if (!StartsWith(Line, "FAIL:")) {
      return;
    }
  }
  if (!mHolding) {
    OutputLine(Line);
    return;
  }
  mHeldLines.Add(CopyText(Line));
}

[[noreturn]] VOID ExitQemu(UINT32 Code) {
  X64Out32(DebugExitPort, Code);
  // Without the exit device: power off.
  mRt->ResetSystem(EfiResetShutdown, Code == ExitPass ? EFI_SUCCESS : EFI_ABORTED, 0, nullptr);
  for (;;) {
    X64Pause();
  }
}
}  // namespace

VOID KeepFirmware(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mRt = SystemTable->RuntimeServices;
  mAppImage = ImageHandle;
}

const CHAR8 *StatusName(EFI_STATUS Status) { return UefiStatusName(Status); }

const CHAR8 *StatusText(EFI_STATUS Status) {
  const CHAR8 *Text = UefiStatusText(Status);
  return Text != nullptr ? Text : "unknown status";
}

const CHAR8 *MemoryTypeName(UINT32 Type) {
  static const CHAR8 *const Names[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",
      "EfiBootServicesCode",   "EfiBootServicesData",    "EfiRuntimeServicesCode",
      "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
      "EfiACPIReclaimMemory",  "EfiACPIMemoryNVS",       "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory"};
  return Type < sizeof(Names) / sizeof(Names[0]) ? Names[Type] : "another memory type";
}

UINTN Format(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Length = UefiFormatV(Buffer, Size, Format, Marker);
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
  UefiFormatV(Buffer + Used, Size - Used, Format, Marker);
  VA_END(Marker);
}

VOID PrintLineV(const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Line[1024];
  UefiFormatV(Line, sizeof(Line), Format, Marker);
  WriteConsole(Line);
}

VOID PrintLine(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintLineV(Format, Marker);
  VA_END(Marker);
}

VOID PrintPrefixedLineV(const CHAR8 *Prefix, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Line[1024];
  const UINTN Used = ::Format(Line, sizeof(Line), "%a", Prefix);
  UefiFormatV(Line + Used, sizeof(Line) - Used, Format, Marker);
  WriteConsole(Line);
}

VOID WriteSerialPortDirectly() { mDirectSerial = TRUE; }

VOID HoldConsole(BOOLEAN Hold) {
  mHolding = Hold;
  if (Hold) {
    return;
  }
  for (UINTN Index = 0; Index < mHeldLines.Count; ++Index) {
    OutputLine(mHeldLines[Index]);
    HarnessFree(mHeldLines[Index]);
  }
  mHeldLines.Count = 0;
}

VOID Say(const CHAR8 *Format, ...) {
  if (mHarnessQuiet) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintPrefixedLineV("vm: ", Format, Marker);
  VA_END(Marker);
}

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
  UefiFormatV(mContext, sizeof(mContext), Format, Marker);
  VA_END(Marker);
}

const CHAR8 *Context() { return mContext; }

VOID Happened(const CHAR8 *Format, ...) {
  if (mHarnessQuiet) {
    return;
  }
  CHAR8 Line[1024];
  const UINTN Used = ::Format(Line, sizeof(Line), "vm: %a: ", mContext);
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Line + Used, sizeof(Line) - Used, Format, Marker);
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

[[noreturn]] VOID EndRun() {
  if (mFailures == 0) {
    Say("done");
    ExitQemu(ExitPass);
  }
  Say("done, %d FAIL lines", mFailures);
  ExitQemu(ExitFail);
}

[[noreturn]] VOID AbortRun(const CHAR8 *Format, ...) {
  HoldConsole(FALSE);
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
// Eight bytes at a time: the host's records are compared before and after
// every call, thousands of times in an allocation sweep.
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  UINTN At = 0;
  for (; At + 8 <= Length; At += 8) {
    UINT64 L;
    UINT64 R;
    __builtin_memcpy(&L, Left + At, 8);
    __builtin_memcpy(&R, Right + At, 8);
    if (L != R) {
      return FALSE;
    }
  }
  for (; At < Length; ++At) {
    if (Left[At] != Right[At]) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID *HarnessAllocateLasting(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, Size, &Buffer)) || Buffer == nullptr) {
    AbortRun("the harness ran out of pool (%d bytes)", Size);
  }
  ZeroBytes(Buffer, Size);
  return Buffer;
}

VOID *HarnessAllocate(UINTN Size) {
  VOID *Buffer = HarnessAllocateLasting(Size);
  if (mScopeOpen) {
    if (mScopeCount == mScopeCapacity) {
      const UINTN Larger = mScopeCapacity < 1024 ? 1024 : 2 * mScopeCapacity;
      VOID **Moved = static_cast<VOID **>(HarnessAllocateLasting(Larger * sizeof(VOID *)));
      CopyBytes(Moved, mScope, mScopeCount * sizeof(VOID *));
      if (mScope != nullptr) {
        mBs->FreePool(mScope);
      }
      mScope = Moved;
      mScopeCapacity = Larger;
    }
    mScope[mScopeCount++] = Buffer;
  }
  return Buffer;
}

VOID HarnessFree(VOID *Buffer) {
  if (Buffer == nullptr) {
    return;
  }
  // A block of the open scope leaves it; the newest go first, mostly.
  for (UINTN Index = mScopeCount; Index-- > 0;) {
    if (mScope[Index] == Buffer) {
      mScope[Index] = mScope[--mScopeCount];
      break;
    }
  }
  mBs->FreePool(Buffer);
}

VOID OpenHarnessScope() { mScopeOpen = TRUE; }

VOID CloseHarnessScope() {
  for (UINTN Index = 0; Index < mScopeCount; ++Index) {
    mBs->FreePool(mScope[Index]);
  }
  mScopeCount = 0;
  mScopeOpen = FALSE;
}

VOID QuietHarness(BOOLEAN Quiet) { mHarnessQuiet = Quiet; }

VOID DivertLines(LineSink Sink, VOID *Context) {
  mLineSink = Sink;
  mLineSinkContext = Context;
}

BOOLEAN TextEquals(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}

BOOLEAN StartsWith(const CHAR8 *Text, const CHAR8 *Prefix) {
  for (; *Prefix != 0; ++Text, ++Prefix) {
    if (*Text != *Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN TextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

CHAR8 *CopyText(const CHAR8 *Text) {
  const UINTN Size = TextLength(Text) + 1;
  CHAR8 *Copy = static_cast<CHAR8 *>(HarnessAllocate(Size));
  CopyBytes(Copy, Text, Size);
  return Copy;
}
