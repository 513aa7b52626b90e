// Lines on the serial console, through the firmware's ConOut or straight to
// the serial port, the run's context and failures, and the end of a run.
#include "console.h"

#include "firmware.h"
#include "list.h"
#include "memory.h"
#include "protocol/simple_text_output.h"
#include "testkit/uefi_print.h"
#include "text.h"
#include "x64/cpu_instructions.h"

namespace {
UINTN mFailures;
BOOLEAN mHarnessQuiet;
LineSink mLineSink;
VOID *mLineSinkContext;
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

VOID QuietHarness(BOOLEAN Quiet) { mHarnessQuiet = Quiet; }

VOID DivertLines(LineSink Sink, VOID *Context) {
  mLineSink = Sink;
  mLineSinkContext = Context;
}
