// What the scenario asks of the application. The runner copies the scenario's
// application keys into \vm-scenario.txt on the application's volume, one
// "key value" line each, after a line "scenario NAME"; vm/scenario_keys.def
// holds every key. A key the application does not know ends the run.
#pragma once

#include "efi_types.h"

// The whole file \Name of the application's own volume, NUL-terminated, and
// its length; the run ends when it cannot be read.
CHAR8 *ReadOwnFile(const CHAR8 *Name, UINTN *Length);

// Reads and checks \vm-scenario.txt.
VOID ReadSettings();

const CHAR8 *ScenarioName();
// The value of the last line of Key, or NULL when the scenario has none.
const CHAR8 *SettingText(const CHAR8 *Key);
// "on" or "off" (Default without a line).
BOOLEAN SettingSwitch(const CHAR8 *Key, BOOLEAN Default);
// Every line of Key, in the scenario's order.
UINTN SettingCount(const CHAR8 *Key);
const CHAR8 *SettingAt(const CHAR8 *Key, UINTN Index);

// ---- Reading values ----------------------------------------------------------------
// Word Index (0-based) of Text, separated by spaces, copied into Word; FALSE
// when Text has fewer words.
BOOLEAN WordOf(const CHAR8 *Text, UINTN Index, CHAR8 *Word, UINTN Size);
// A number in decimal or with 0x at the start of Text: the text after it, or
// NULL (Value untouched) when no digit follows or it needs more than 64 bits.
const CHAR8 *LeadingNumber(const CHAR8 *Text, UINT64 *Value);
// A number in decimal or with 0x; FALSE for anything else, or more than 64 bits.
BOOLEAN ParseNumber(const CHAR8 *Text, UINT64 *Value);
// Word Index of the setting as a number; the run ends when it is not one.
UINT64 NumberWord(const CHAR8 *Key, const CHAR8 *Text, UINTN Index);
// TRUE when Word is one of the words of Text.
BOOLEAN HasWord(const CHAR8 *Text, const CHAR8 *Word);
// TRUE when some line of Key has Word among its words.
BOOLEAN SettingHasWord(const CHAR8 *Key, const CHAR8 *Word);
