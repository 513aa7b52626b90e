#include "sim/debug_output.h"

#include <cstdio>

#include "sim/firmware.h"

namespace sim {

namespace {
EFI_STATUS EFIAPI PrintTrampoline(UINTN Level, const CHAR8 *Format, VA_LIST Marker) {
  return Firmware::Current().debug.Print(Level, Format, Marker);
}

std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  if (Text == nullptr) {
    return "<null>";
  }
  for (; *Text != 0; ++Text) {
    Out += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  }
  return Out;
}

std::string Pad(std::string Text, int Width, bool Left, char Fill) {
  while (static_cast<int>(Text.size()) < Width) {
    Text = Left ? Text + ' ' : std::string(1, Fill) + Text;
  }
  return Text;
}
}  // namespace

const char *StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS: return "Success";
    case EFI_LOAD_ERROR: return "Load Error";
    case EFI_INVALID_PARAMETER: return "Invalid Parameter";
    case EFI_UNSUPPORTED: return "Unsupported";
    case EFI_BAD_BUFFER_SIZE: return "Bad Buffer Size";
    case EFI_BUFFER_TOO_SMALL: return "Buffer Too Small";
    case EFI_NOT_READY: return "Not Ready";
    case EFI_DEVICE_ERROR: return "Device Error";
    case EFI_WRITE_PROTECTED: return "Write Protected";
    case EFI_OUT_OF_RESOURCES: return "Out of Resources";
    case EFI_NOT_FOUND: return "Not Found";
    case EFI_ACCESS_DENIED: return "Access Denied";
    case EFI_TIMEOUT: return "Time Out";
    case EFI_ALREADY_STARTED: return "Already Started";
    case EFI_ABORTED: return "Aborted";
    case EFI_SECURITY_VIOLATION: return "Security Violation";
    case EFI_WARN_UNKNOWN_GLYPH: return "Warning Unknown Glyph";
    case EFI_WARN_DELETE_FAILURE: return "Warning Delete Failure";
    case EFI_WARN_WRITE_FAILURE: return "Warning Write Failure";
    case EFI_WARN_BUFFER_TOO_SMALL: return "Warning Buffer Too Small";
    case EFI_WARN_STALE_DATA: return "Warning Stale Data";
    default: return nullptr;
  }
}

std::string FormatUefi(const char *Format, VA_LIST Marker) {
  std::string Out;
  for (const char *At = Format; *At != 0; ++At) {
    if (*At != '%') {
      Out += *At;
      continue;
    }
    ++At;
    bool Left = false;
    char Fill = ' ';
    for (;; ++At) {
      if (*At == '-') {
        Left = true;
      } else if (*At == '0') {
        Fill = '0';
      } else {
        break;
      }
    }
    int Width = 0;
    while (*At >= '0' && *At <= '9') {
      Width = Width * 10 + (*At++ - '0');
    }
    bool Long = false;
    while (*At == 'l' || *At == 'L') {
      Long = true;
      ++At;
    }
    char Buffer[64];
    std::string Field;
    switch (*At) {
      case 'a': {
        const char *Text = VA_ARG(Marker, const char *);
        Field = Text != nullptr ? Text : "<null>";
        break;
      }
      case 's':
      case 'S':
        Field = Narrow(VA_ARG(Marker, const CHAR16 *));
        break;
      case 'c':
        Field = std::string(1, static_cast<char>(VA_ARG(Marker, UINTN) & 0x7F));
        break;
      case 'g':
        Field = GuidText(*VA_ARG(Marker, const EFI_GUID *));
        break;
      case 'r': {
        const EFI_STATUS Status = VA_ARG(Marker, EFI_STATUS);
        const char *Name = StatusName(Status);
        if (Name != nullptr) {
          Field = Name;
        } else {
          std::snprintf(Buffer, sizeof(Buffer), "%llX", static_cast<unsigned long long>(Status));
          Field = Buffer;
        }
        break;
      }
      case 'd':
      case 'i': {
        const UINT64 Raw = VA_ARG(Marker, UINT64);
        const long long Value = Long ? static_cast<long long>(Raw)
                                     : static_cast<long long>(static_cast<INT32>(Raw));
        std::snprintf(Buffer, sizeof(Buffer), "%lld", Value);
        Field = Buffer;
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
        const char *Spec = *At == 'u' ? "%llu" : *At == 'x' ? "%llx" : "%llX";
        std::snprintf(Buffer, sizeof(Buffer), Spec, static_cast<unsigned long long>(Value));
        Field = Buffer;
        break;
      }
      case '%':
        Field = "%";
        break;
      case 0:
        return Out;
      default:
        Field = std::string("%") + *At;
        break;
    }
    Out += Pad(Field, Width, Left, Left ? ' ' : Fill);
  }
  return Out;
}

DebugOutput::DebugOutput() { protocol_.Print = PrintTrampoline; }

EFI_STATUS DebugOutput::Print(UINTN Level, const char *Format, VA_LIST Marker) {
  std::string Text = FormatUefi(Format, Marker);
  if (Echo) {
    std::fprintf(stderr, "[debug %llx] %s", static_cast<unsigned long long>(Level), Text.c_str());
  }
  messages_.push_back({Level, std::move(Text)});
  return EFI_SUCCESS;
}

std::vector<std::string> DebugOutput::Texts() const {
  std::vector<std::string> Out;
  for (const auto &Message : messages_) {
    Out.push_back(Message.Text);
  }
  return Out;
}

}  // namespace sim
