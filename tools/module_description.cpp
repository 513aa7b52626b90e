// Host build tool: writes what a platform's build takes with the prebuilt
// driver, from the driver's own table of platform names
// (include/module_interfaces.h):
//
//   module_description depex [--also GUID]... --out FILE
//       the DXE dependency expression: every protocol the entry point needs
//       (and, for a test image, the GUIDs named by --also)
//   module_description inf --base-name NAME --file-guid GUID --version TEXT --out FILE
//       the binary module description (INF): its defines, its binaries (the
//       image, the dependency expression of `depex`, and the UI and version
//       section bodies, written beside it as NAME.ui and NAME.ver), the
//       protocols, GUIDs and PCDs the driver consumes and produces
//   module_description dec --version TEXT --out FILE
//       the package declaration (DEC) of the names the INF uses: the board's
//       token spaces, protocols and GUIDs, and its PCDs with their tokens
//   module_description readme --out FILE
//       README.md's table of what the driver expects from the platform
#include <sstream>

#include "module_interfaces.h"
#include "pi_layout.h"

namespace {

using pi::Bytes;

constexpr const char *PackageName = "BoardPciInitPkg";
constexpr const char *PackageGuid = "41D4789E-E41D-4A5F-9467-E14869C6D0F4";
constexpr const char *Banner =
    "Written by the build (tools/module_description.cpp) from the driver's "
    "table of platform names, include/module_interfaces.h.";

std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// A GUID as a package declaration writes it: { Data1, Data2, Data3, { Data4 } }.
std::string GuidStruct(const EFI_GUID &Guid) {
  std::ostringstream Out;
  Out << "{ " << Hex(Guid.Data1, 8) << ", " << Hex(Guid.Data2, 4) << ", " << Hex(Guid.Data3, 4)
      << ", { ";
  for (int Index = 0; Index < 8; ++Index) {
    Out << Hex(Guid.Data4[Index], 2) << (Index < 7 ? ", " : " } }");
  }
  return Out.str();
}

std::array<uint8_t, 16> GuidBytes(const EFI_GUID &Guid) {
  std::array<uint8_t, 16> Bytes{};
  std::memcpy(Bytes.data(), &Guid, sizeof(Guid));
  return Bytes;
}

const char *UsageWord(ModuleUsage Usage) {
  switch (Usage) {
    case ModuleUsage::Consumes:
      return "CONSUMES";
    case ModuleUsage::SometimesConsumes:
      return "SOMETIMES_CONSUMES";
    case ModuleUsage::Produces:
      return "PRODUCES";
    case ModuleUsage::SometimesProduces:
      return "SOMETIMES_PRODUCES";
    case ModuleUsage::Notify:
      return "NOTIFY";
  }
  return "UNDEFINED";
}

// The kind of a name listed under [Guids], in the usage comment.
const char *GuidType(ModuleRole Role) {
  switch (Role) {
    case ModuleRole::EventGroup:
      return "Event";
    case ModuleRole::ConfigurationTable:
      return "SystemTable";
    case ModuleRole::Variable:
      return "Variable";
    case ModuleRole::FirmwareFile:
      return "File";
    case ModuleRole::TokenSpace:
      return "TokenSpaceGuid";
    default:
      return "GUID";
  }
}

// The README's words for a row's kind.
const char *RoleWords(ModuleRole Role) {
  switch (Role) {
    case ModuleRole::Protocol:
      return "protocol";
    case ModuleRole::EventGroup:
      return "event group";
    case ModuleRole::ConfigurationTable:
      return "configuration table";
    case ModuleRole::Variable:
      return "variable";
    case ModuleRole::FirmwareFile:
      return "firmware file";
    case ModuleRole::SectionSubtype:
      return "section sub-type";
    case ModuleRole::SmmHandler:
      return "SMM handler";
    case ModuleRole::TokenSpace:
      return "PCD token space";
  }
  return "";
}

const ModuleGuidRow &TokenSpaceOf(const ModulePcdRow &Pcd) {
  return ModuleGuidRowNamed(Pcd.TokenSpace);
}

const char *DatumType(const ModulePcdRow &Pcd) { return Pcd.Width == 8 ? "UINT64" : "UINT32"; }

// ---- The files ---------------------------------------------------------------------------

Bytes Dependency(const std::vector<std::string> &Also, bool &Sound) {
  std::vector<std::array<uint8_t, 16>> Guids;
  for (const ModuleGuidRow &Row : ModuleGuids) {
    if (Row.InDependency) {
      Guids.push_back(GuidBytes(Row.Value));
    }
  }
  for (const std::string &Text : Also) {
    std::array<uint8_t, 16> Guid{};
    Sound = Sound && pi::ParseGuid(Text, Guid.data());
    Guids.push_back(Guid);
  }
  return pi::DependencyAll(Guids);
}

std::string DependencyText() {
  std::string Text;
  for (const ModuleGuidRow &Row : ModuleGuids) {
    if (Row.InDependency) {
      Text += (Text.empty() ? "" : " AND ") + std::string(Row.CName);
    }
  }
  return Text;
}

std::string Inf(const std::string &BaseName, const std::string &FileGuid,
                const std::string &Version) {
  std::ostringstream Out;
  Out << "## @file\n"
      << "#  " << BaseName << ": the board's PCI policy for the host PCI bus driver, prebuilt\n"
      << "#  (DXE driver, x64). " << Banner << "\n"
      << "##\n\n"
      << "[Defines]\n"
      << "  INF_VERSION                    = 0x00010005\n"
      << "  BASE_NAME                      = " << BaseName << "\n"
      << "  FILE_GUID                      = " << FileGuid << "\n"
      << "  MODULE_TYPE                    = DXE_DRIVER\n"
      << "  VERSION_STRING                 = " << Version << "\n"
      << "  ENTRY_POINT                    = DriverEntry\n\n"
      << "[Packages]\n"
      << "  " << PackageName << "/" << PackageName << ".dec\n\n"
      << "# The sections of the firmware file, each file holding a section's body:\n"
      << "# the image, the dependency expression (" << DependencyText() << "),\n"
      << "# the user-interface name and the version.\n"
      << "[Binaries.X64]\n"
      << "  PE32|" << BaseName << ".efi|*\n"
      << "  DXE_DEPEX|" << BaseName << ".depex|*\n"
      << "  UI|" << BaseName << ".ui|*\n"
      << "  VER|" << BaseName << ".ver|*\n";
  Out << "\n[Protocols]\n";
  for (const ModuleGuidRow &Row : ModuleGuids) {
    if (Row.Role == ModuleRole::Protocol) {
      Out << "  " << Row.CName << std::string(36 - std::strlen(Row.CName), ' ') << "## "
          << UsageWord(Row.Usage) << "  # " << Row.Purpose << "\n";
    }
  }
  Out << "\n[Guids]\n";
  for (const ModuleGuidRow &Row : ModuleGuids) {
    if (Row.Role != ModuleRole::Protocol) {
      Out << "  " << Row.CName << std::string(36 - std::strlen(Row.CName), ' ') << "## "
          << UsageWord(Row.Usage) << " ## " << GuidType(Row.Role)
          << (Row.Role == ModuleRole::Variable ? ":L\"Setup\"" : "") << "  # " << Row.Purpose
          << "\n";
    }
  }
  for (const PcdAccess Access : {PcdAccess::ByToken, PcdAccess::ByTokenSpace}) {
    Out << (Access == PcdAccess::ByToken
                ? "\n# Read by token number (the PCD protocol)\n[Pcd]\n"
                : "\n# Read by token space and number (the PI PCD protocol)\n"
                  "[PcdEx]\n");
    for (const ModulePcdRow &Pcd : ModulePcds) {
      if (Pcd.Access == Access) {
        const std::string Name = std::string(Pcd.TokenSpace) + "." + Pcd.CName;
        Out << "  " << Name << std::string(Name.size() < 54 ? 54 - Name.size() : 1, ' ') << "## "
            << UsageWord(Pcd.Usage) << "  # " << Pcd.Purpose << "\n";
      }
    }
  }
  return Out.str();
}

std::string Dec(const std::string &Version) {
  std::ostringstream Out;
  Out << "## @file\n"
      << "#  " << PackageName << ": the names that BoardPciInit.inf uses. " << Banner << "\n"
      << "#  The board's own names come first; the UEFI and PI names the driver uses\n"
      << "#  follow with their published values, so that the module needs no other package.\n"
      << "##\n\n"
      << "[Defines]\n"
      << "  DEC_SPECIFICATION              = 0x00010005\n"
      << "  PACKAGE_NAME                   = " << PackageName << "\n"
      << "  PACKAGE_GUID                   = " << PackageGuid << "\n"
      << "  PACKAGE_VERSION                = " << Version.substr(0, Version.rfind('.')) << "\n";
  for (const bool Protocols : {false, true}) {
    Out << (Protocols ? "\n[Protocols]\n" : "\n[Guids]\n");
    for (const bool Board : {true, false}) {
      Out << (Board ? "  # The board's\n" : "  # UEFI and PI\n");
      for (const ModuleGuidRow &Row : ModuleGuids) {
        if ((Row.Role == ModuleRole::Protocol) == Protocols && Row.Board == Board) {
          Out << "  " << Row.CName << " = " << GuidStruct(Row.Value) << "\n";
        }
      }
    }
  }
  Out << "\n# Dynamic PCDs: TokenSpace.Name|Default|Type|Token\n"
      << "[PcdsDynamic, PcdsDynamicEx]\n";
  for (const ModulePcdRow &Pcd : ModulePcds) {
    Out << "  # " << Pcd.Purpose << "\n"
        << "  " << Pcd.TokenSpace << "." << Pcd.CName << "|" << Hex(Pcd.Default, 1) << "|"
        << DatumType(Pcd) << "|" << Hex(Pcd.Token, 8) << "\n";
  }
  return Out.str();
}

std::string Readme() {
  std::ostringstream Out;
  Out << "| Item | Name | Use |\n|---|---|---|\n";
  for (const ModulePcdRow &Pcd : ModulePcds) {
    if (Pcd.Access == PcdAccess::ByTokenSpace) {
      Out << "| PCD " << Hex(Pcd.Token, 1) << ", " << DatumType(Pcd) << ", token space `"
          << GuidText(TokenSpaceOf(Pcd).Value) << "`";
    } else {
      Out << "| PCD " << Pcd.Token << " (" << Hex(Pcd.Token, 1) << "), " << DatumType(Pcd);
    }
    Out << " | `" << Pcd.CName << "` | " << UsageWord(Pcd.Usage) << ": " << Pcd.Purpose
        << (Pcd.Default != 0 ? " (default " + Hex(Pcd.Default, 1) + ")" : "") << " |\n";
  }
  for (const ModuleGuidRow &Row : ModuleGuids) {
    Out << "| " << RoleWords(Row.Role) << " `" << GuidText(Row.Value) << "` | `" << Row.CName
        << "` | " << UsageWord(Row.Usage) << (Row.InDependency ? " (dependency)" : "") << ": "
        << Row.Purpose << " |\n";
  }
  return Out.str();
}

bool Write(const std::string &Path, const std::string &Text) {
  return pi::WriteWhole(Path, Bytes(Text.begin(), Text.end()));
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: module_description depex [--also GUID]... --out FILE\n"
      "       module_description inf --base-name NAME --file-guid GUID --version TEXT --out FILE\n"
      "       module_description dec --version TEXT --out FILE\n"
      "       module_description readme --out FILE\n");
  return 2;
}

// MAJOR.MINOR.BUILD; the build number goes into the version section.
bool BuildNumberOf(const std::string &Version, uint16_t &Build) {
  unsigned Major = 0, Minor = 0, Number = 0;
  char End = 0;
  if (std::sscanf(Version.c_str(), "%u.%u.%u%c", &Major, &Minor, &Number, &End) != 3 ||
      Number > 0xFFFF) {
    return false;
  }
  Build = static_cast<uint16_t>(Number);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    return Usage();
  }
  const std::string What = argv[1];
  std::vector<std::string> Also;
  std::vector<char *> Rest = {argv[0]};
  for (int Index = 2; Index < argc; ++Index) {
    if (std::string(argv[Index]) == "--also" && Index + 1 < argc) {
      Also.push_back(argv[++Index]);
    } else {
      Rest.push_back(argv[Index]);
    }
  }
  std::map<std::string, std::string> Options;
  const std::vector<std::string> Required =
      What == "inf"   ? std::vector<std::string>{"--base-name", "--file-guid", "--version", "--out"}
      : What == "dec" ? std::vector<std::string>{"--version", "--out"}
                      : std::vector<std::string>{"--out"};
  if (!pi::ParseOptions(static_cast<int>(Rest.size()), Rest.data(), Required, Options) ||
      (!Also.empty() && What != "depex")) {
    return Usage();
  }
  const std::string Out = Options["--out"];
  bool Written = false;
  if (What == "depex") {
    bool Sound = true;
    const Bytes Expression = Dependency(Also, Sound);
    if (!Sound) {
      std::fprintf(stderr, "module_description: --also takes a GUID\n");
      return 2;
    }
    Written = pi::WriteWhole(Out, Expression);
  } else if (What == "inf") {
    uint8_t Name[16];
    uint16_t Build = 0;
    if (!pi::ParseGuid(Options["--file-guid"], Name) ||
        !BuildNumberOf(Options["--version"], Build)) {
      std::fprintf(stderr,
                   "module_description: --file-guid takes a GUID, --version MAJOR.MINOR.BUILD\n");
      return 2;
    }
    const std::string Base = Out.substr(0, Out.rfind('.'));
    Written =
        Write(Out, Inf(Options["--base-name"], Options["--file-guid"], Options["--version"])) &&
        pi::WriteWhole(Base + ".ui", pi::Ucs2(Options["--base-name"])) &&
        pi::WriteWhole(Base + ".ver", pi::VersionSectionBody(Build, Options["--version"]));
  } else if (What == "dec") {
    Written = Write(Out, Dec(Options["--version"]));
  } else if (What == "readme") {
    Written = Write(Out, Readme());
  } else {
    return Usage();
  }
  if (!Written) {
    std::fprintf(stderr, "module_description: cannot write %s\n", Out.c_str());
    return 1;
  }
  return 0;
}
