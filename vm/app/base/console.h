// vm/app/base/: the footing every other room of the test application stands
// on: the firmware's tables (firmware.h), the console and the end of a run
// (this header), text (text.h), the harness's own memory (memory.h) and
// lists (list.h), and the scenario's settings (settings.h).
//
// The console: the application reports every observation as one line on the
// serial console, and the runner (vm/run_vm.py) judges a run from those lines
// and the exit code. Line prefixes: "vm: " for the harness, "driver
// 0x<level>: " for the driver's own messages, "report: " for the closing
// per-device report, and "FAIL: " for a broken rule, which fails the run.
#pragma once

#include "efi_types.h"

// One whole line on the console (the newline is added).
VOID PrintLine(const CHAR8 *Format, ...);
VOID PrintLineV(const CHAR8 *Format, VA_LIST Marker);
// The same, after Prefix.
VOID PrintPrefixedLineV(const CHAR8 *Prefix, const CHAR8 *Format, VA_LIST Marker);
// While held, console lines are kept and written when the hold ends: the
// firmware's console output (a frame buffer among them) touches no memory
// the harness has mapped over for the moment.
VOID HoldConsole(BOOLEAN Hold);
// From now on lines go straight to the first serial port, not through the
// firmware's console (for the companion, which runs before any console).
VOID WriteSerialPortDirectly();
// "vm: <text>"
VOID Say(const CHAR8 *Format, ...);
// "FAIL: <text>": a rule of the harness or of the driver was broken.
VOID Fail(const CHAR8 *Format, ...);
UINTN FailureCount();

// The phase the driver is called in ("start-up", "02:00.0 step 1", ...), so
// that the stand-ins can say when they were called.
VOID SetContext(const CHAR8 *Format, ...);
const CHAR8 *Context();
// "vm: <context>: <text>"; the text is also handed to the sink given to
// CollectHappenings, while one is given (NULL: none).
VOID Happened(const CHAR8 *Format, ...);
typedef VOID (*HappeningSink)(VOID *Context, const CHAR8 *Text);
VOID CollectHappenings(HappeningSink Sink, VOID *Context);

// Ends the run: "vm: done" and QEMU's exit through the debug-exit port with
// the pass code, or the failure code when any FAIL line was printed.
[[noreturn]] VOID EndRun();
// Ends the run at once with the failure code, after a FAIL line.
[[noreturn]] VOID AbortRun(const CHAR8 *Format, ...);

// Every console line goes to Sink from now on (NULL: back to the console);
// "FAIL: " lines go to both.
typedef VOID (*LineSink)(VOID *Context, const CHAR8 *Line);
VOID DivertLines(LineSink Sink, VOID *Context);
// While quiet, Say and Happened write nothing (and feed no happening sink);
// the driver's messages and FAIL lines still go out.
VOID QuietHarness(BOOLEAN Quiet);
