#include "settings.h"

#include "console.h"
#include "firmware.h"
#include "memory.h"
#include "protocol/loaded_image.h"
#include "protocol/simple_file_system.h"
#include "text.h"

namespace {
// The keys of a scenario and who takes each: the one table of them, which the
// runner reads too.
enum class KeyTaker { Runner, App, Written };
struct ScenarioKey {
  const CHAR8 *Name;
  KeyTaker Taker;
};
constexpr ScenarioKey ScenarioKeys[] = {
#define SCENARIO_KEY(Name, Taker, Arguments, About) {Name, KeyTaker::Taker},
#include "vm/scenario_keys.def"
#undef SCENARIO_KEY
};

struct Setting {
  const CHAR8 *Key;
  const CHAR8 *Value;
};
Setting *mSettings;
UINTN mSettingCount;

// A key the runner hands to the application or writes for it.
BOOLEAN KnownKey(const CHAR8 *Key) {
  for (const ScenarioKey &Known : ScenarioKeys) {
    if (Known.Taker != KeyTaker::Runner && TextEquals(Known.Name, Key)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The whole file, NUL-terminated, however long it is.
CHAR8 *ReadWholeFile(EFI_FILE_PROTOCOL *File, const CHAR8 *Name, UINTN *Length) {
  UINTN Capacity = 4096;
  UINTN Used = 0;
  CHAR8 *Text = static_cast<CHAR8 *>(HarnessAllocate(Capacity));
  for (;;) {
    UINTN Size = Capacity - 1 - Used;
    if (EFI_ERROR(File->Read(File, &Size, Text + Used))) {
      AbortRun("cannot read \\%a", Name);
    }
    if (Size == 0) {
      break;
    }
    Used += Size;
    if (Used + 1 == Capacity) {
      CHAR8 *Larger = static_cast<CHAR8 *>(HarnessAllocate(2 * Capacity));
      CopyBytes(Larger, Text, Used);
      HarnessFree(Text);
      Text = Larger;
      Capacity *= 2;
    }
  }
  Text[Used] = 0;
  *Length = Used;
  return Text;
}
}  // namespace

CHAR8 *ReadOwnFile(const CHAR8 *Name, UINTN *Length) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBs->HandleProtocol(mAppImage, &gEfiLoadedImageProtocolGuid, &Interface))) {
    AbortRun("no loaded-image protocol on the application's handle");
  }
  const EFI_HANDLE Volume = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  CHAR16 Path[64];
  Path[0] = u'\\';
  UINTN At = 1;
  for (const CHAR8 *Letter = Name; *Letter != 0 && At + 1 < sizeof(Path) / sizeof(Path[0]);
       ++Letter) {
    Path[At++] = static_cast<CHAR16>(*Letter);
  }
  Path[At] = 0;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(mBs->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, &Interface)) ||
      EFI_ERROR(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface)->OpenVolume(
          static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface), &Root)) ||
      EFI_ERROR(Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0))) {
    AbortRun("cannot open \\%a on the application's volume", Name);
  }
  CHAR8 *Text = ReadWholeFile(File, Name, Length);
  File->Close(File);
  Root->Close(Root);
  return Text;
}

namespace {
BOOLEAN IsSpace(CHAR8 Character) { return Character == ' ' || Character == '\t'; }
}  // namespace

VOID ReadSettings() {
  UINTN Length = 0;
  CHAR8 *Text = ReadOwnFile("vm-scenario.txt", &Length);
  UINTN Lines = 1;
  for (const CHAR8 *At = Text; *At != 0; ++At) {
    Lines += *At == '\n' ? 1 : 0;
  }
  mSettings = static_cast<Setting *>(HarnessAllocate(Lines * sizeof(Setting)));
  // Each line is cut in place into its key and its value.
  for (CHAR8 *Line = Text; *Line != 0;) {
    CHAR8 *End = Line;
    while (*End != 0 && *End != '\n') {
      ++End;
    }
    const BOOLEAN Last = *End == 0;
    *End = 0;
    CHAR8 *Trim = End;
    while (Trim > Line && (IsSpace(Trim[-1]) || Trim[-1] == '\r')) {
      *--Trim = 0;
    }
    CHAR8 *Value = Line;
    while (*Value != 0 && !IsSpace(*Value)) {
      ++Value;
    }
    if (*Value != 0) {
      *Value++ = 0;
      while (IsSpace(*Value)) {
        ++Value;
      }
    }
    if (*Line != 0) {
      if (!KnownKey(Line)) {
        AbortRun("the scenario has a key the application does not know: \"%a\"", Line);
      }
      mSettings[mSettingCount++] = {Line, Value};
    }
    if (Last) {
      break;
    }
    Line = End + 1;
  }
  if (SettingText("scenario") == nullptr || SettingText("image") == nullptr) {
    AbortRun("\\vm-scenario.txt names no scenario or no image");
  }
}

const CHAR8 *ScenarioName() { return SettingText("scenario"); }

const CHAR8 *SettingText(const CHAR8 *Key) {
  const CHAR8 *Found = nullptr;
  for (UINTN Index = 0; Index < mSettingCount; ++Index) {
    Found = TextEquals(mSettings[Index].Key, Key) ? mSettings[Index].Value : Found;
  }
  return Found;
}

BOOLEAN SettingSwitch(const CHAR8 *Key, BOOLEAN Default) {
  const CHAR8 *Text = SettingText(Key);
  if (Text == nullptr) {
    return Default;
  }
  if (TextEquals(Text, "on")) {
    return TRUE;
  }
  if (!TextEquals(Text, "off")) {
    AbortRun("%a takes on or off, not \"%a\"", Key, Text);
  }
  return FALSE;
}

UINTN SettingCount(const CHAR8 *Key) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mSettingCount; ++Index) {
    Count += TextEquals(mSettings[Index].Key, Key) ? 1 : 0;
  }
  return Count;
}

const CHAR8 *SettingAt(const CHAR8 *Key, UINTN Wanted) {
  for (UINTN Index = 0; Index < mSettingCount; ++Index) {
    if (TextEquals(mSettings[Index].Key, Key) && Wanted-- == 0) {
      return mSettings[Index].Value;
    }
  }
  return nullptr;
}

BOOLEAN WordOf(const CHAR8 *Text, UINTN Index, CHAR8 *Word, UINTN Size) {
  const CHAR8 *At = Text;
  for (;;) {
    while (IsSpace(*At)) {
      ++At;
    }
    if (*At == 0) {
      return FALSE;
    }
    const CHAR8 *End = At;
    while (*End != 0 && !IsSpace(*End)) {
      ++End;
    }
    if (Index-- == 0) {
      const UINTN Length = static_cast<UINTN>(End - At);
      if (Length + 1 > Size) {
        return FALSE;
      }
      CopyBytes(Word, At, Length);
      Word[Length] = 0;
      return TRUE;
    }
    At = End;
  }
}

const CHAR8 *LeadingNumber(const CHAR8 *Text, UINT64 *Value) {
  UINT64 Base = 10;
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text += 2;
  }
  const CHAR8 *Digits = Text;
  UINT64 Result = 0;
  for (;; ++Text) {
    const CHAR8 C = *Text;
    UINT64 Digit = 16;
    if (C >= '0' && C <= '9') {
      Digit = static_cast<UINT64>(C - '0');
    } else if (C >= 'a' && C <= 'f') {
      Digit = static_cast<UINT64>(C - 'a' + 10);
    } else if (C >= 'A' && C <= 'F') {
      Digit = static_cast<UINT64>(C - 'A' + 10);
    }
    if (Digit >= Base) {
      break;
    }
    if (Result > (~0ULL - Digit) / Base) {
      return nullptr;
    }
    Result = Result * Base + Digit;
  }
  if (Text == Digits) {
    return nullptr;
  }
  *Value = Result;
  return Text;
}

BOOLEAN ParseNumber(const CHAR8 *Text, UINT64 *Value) {
  UINT64 Read = 0;
  const CHAR8 *After = LeadingNumber(Text, &Read);
  if (After == nullptr || *After != 0) {
    return FALSE;
  }
  *Value = Read;
  return TRUE;
}

UINT64 NumberWord(const CHAR8 *Key, const CHAR8 *Text, UINTN Index) {
  CHAR8 Word[32];
  UINT64 Value = 0;
  if (!WordOf(Text, Index, Word, sizeof(Word)) || !ParseNumber(Word, &Value)) {
    AbortRun("%a \"%a\": word %d is not a number", Key, Text, Index + 1);
  }
  return Value;
}

BOOLEAN HasWord(const CHAR8 *Text, const CHAR8 *Wanted) {
  CHAR8 Word[48];
  for (UINTN Index = 0; WordOf(Text, Index, Word, sizeof(Word)); ++Index) {
    if (TextEquals(Word, Wanted)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN SettingHasWord(const CHAR8 *Key, const CHAR8 *Word) {
  for (UINTN Index = 0; Index < SettingCount(Key); ++Index) {
    if (HasWord(SettingAt(Key, Index), Word)) {
      return TRUE;
    }
  }
  return FALSE;
}
