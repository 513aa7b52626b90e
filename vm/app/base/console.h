// The QEMU test application. It loads the driver image from its own volume
// with the firmware's LoadImage and StartImage, stands in for the platform
// pieces the driver expects (debug output, the PCD protocols, SMM
// communication, the board's protocols, a firmware volume with the option-ROM
// file), plays the host PCI bus driver over the VM's real PCI devices, and
// reports every observation as one line on the serial console. The runner
// (vm/run_vm.py) judges a run from those lines and the exit code.
//
// Line prefixes: "vm: " for the harness, "driver 0x<level>: " for the
// driver's own messages, "report: " for the closing per-device report, and
// "FAIL: " for a broken rule, which fails the run.
#pragma once

#include "testkit/uefi_print.h"

#include "efi_system_table.h"

// ---- The firmware the application runs on ------------------------------------------
extern EFI_SYSTEM_TABLE *mSt;
extern EFI_BOOT_SERVICES *mBs;
extern EFI_RUNTIME_SERVICES *mRt;
extern EFI_HANDLE mAppImage;
// Keeps the image's handle and the firmware's tables in the four above.
VOID KeepFirmware(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Console --------------------------------------------------------------------------
// UefiFormatV (testkit/uefi_print.h) formats in UEFI print style; these
// format into or append to a NUL-terminated buffer of Size bytes.
UINTN Format(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...);
// Appends to a NUL-terminated buffer of Size bytes.
VOID Append(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...);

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

// "EFI_NOT_FOUND", or NULL for a value without a name.
const CHAR8 *StatusName(EFI_STATUS Status);
// The same status as %r shows it ("Not Found").
const CHAR8 *StatusText(EFI_STATUS Status);
// The name of a memory type ("EfiACPIMemoryNVS"), or "another memory type".
const CHAR8 *MemoryTypeName(UINT32 Type);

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

// ---- Small helpers ------------------------------------------------------------------
VOID ZeroBytes(VOID *Buffer, UINTN Length);
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length);
// A zeroed EfiBootServicesData block from the firmware; the run ends when the
// pool is exhausted.
VOID *HarnessAllocate(UINTN Size);
// Blocks HarnessAllocate gives between the two are freed by the second (the
// allocation sweep's rounds), unless HarnessFree frees them first.
VOID OpenHarnessScope();
VOID CloseHarnessScope();
// The same block, outside any scope: for what outlives a sweep round (the
// arrays of every List, views the harness keeps for a firmware interface).
VOID *HarnessAllocateLasting(UINTN Size);
BOOLEAN TextEquals(const CHAR8 *A, const CHAR8 *B);
// TRUE when Text begins with Prefix.
BOOLEAN StartsWith(const CHAR8 *Text, const CHAR8 *Prefix);
UINTN TextLength(const CHAR8 *Text);
// A copy of Text in a block of HarnessAllocate.
CHAR8 *CopyText(const CHAR8 *Text);
template <typename T> T ReadAt(const VOID *Base, UINTN Offset) {
  T Value;
  __builtin_memcpy(&Value, static_cast<const UINT8 *>(Base) + Offset, sizeof(T));
  return Value;
}
template <typename T> VOID WriteAt(VOID *Base, UINTN Offset, T Value) {
  __builtin_memcpy(static_cast<UINT8 *>(Base) + Offset, &Value, sizeof(T));
}
// Frees a block of either kind (NULL: nothing).
VOID HarnessFree(VOID *Buffer);

// A growable array of plain values in the firmware's pool: the harness has
// no fixed limit on records, children or anything else it counts. Its array
// lies outside any harness scope, so that a List that lives on past a sweep
// round never points into the round's freed blocks.
template <typename T> struct List {
  T *Items;
  UINTN Count;
  UINTN Capacity;

  T &Add(const T &Item) {
    if (Count == Capacity) {
      const UINTN Larger = Capacity < 8 ? 8 : 2 * Capacity;
      T *Moved = static_cast<T *>(HarnessAllocateLasting(Larger * sizeof(T)));
      if (Items != nullptr) {
        CopyBytes(Moved, Items, Count * sizeof(T));
        HarnessFree(Items);
      }
      Items = Moved;
      Capacity = Larger;
    }
    Items[Count] = Item;
    return Items[Count++];
  }
  T &operator[](UINTN Index) const { return Items[Index]; }
};
