// Reads the module description (BoardPciInit.inf) and the package declaration
// (BoardPciInitPkg.dec) the build writes, as a platform's build would, and
// holds them against the firmware file they describe and the driver's own
// constants: the defines against the file's name and sections, every binary
// against the section it stands for, every name against the value the
// driver uses, every PCD against the token the driver reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "boardinit/board_pci_init.h"
#include "boardinit/platform_protocols.h"
#include "efi_system_table.h"
#include "frame/config_record.h"
#include "frame/debug_print_protocol.h"
#include "frame/timing/tsc.h"
#include "protocol/firmware_volume2.h"
#include "protocol/pcd.h"
#include "protocol/smm_communication.h"
#include "s3save/s3_shared.h"
#include "sim/observed.h"

#if defined(BOARD_IMAGE_PATH) && defined(BOARD_FFS_VERSION)

namespace {

using Bytes = std::vector<uint8_t>;

std::string Beside(const std::string &Name) {
  const std::string Image = BOARD_IMAGE_PATH;
  return Image.substr(0, Image.rfind('/') + 1) + Name;
}

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A description file as section name -> its lines, comments and blank lines
// dropped, each line trimmed.
std::map<std::string, std::vector<std::string>> Sections(const std::string &Path) {
  std::map<std::string, std::vector<std::string>> Found;
  std::ifstream In(Path);
  std::string Current;
  for (std::string Line; std::getline(In, Line);) {
    Line = Line.substr(0, Line.find('#'));
    Line.erase(0, Line.find_first_not_of(" \t"));
    Line.erase(Line.find_last_not_of(" \t") + 1);
    if (Line.empty()) {
      continue;
    }
    if (Line.front() == '[' && Line.back() == ']') {
      Current = Line.substr(1, Line.size() - 2);
      Found[Current];
    } else {
      Found[Current].push_back(Line);
    }
  }
  return Found;
}

// "KEY = VALUE" lines.
std::map<std::string, std::string> Defines(const std::vector<std::string> &Lines) {
  std::map<std::string, std::string> Values;
  const std::regex Define(R"(^(\w+)\s*=\s*(.*)$)");
  for (const std::string &Line : Lines) {
    std::smatch Match;
    if (std::regex_match(Line, Match, Define)) {
      Values[Match[1]] = Match[2];
    }
  }
  return Values;
}

std::vector<std::string> Split(const std::string &Text, char Separator) {
  std::vector<std::string> Parts;
  std::stringstream In(Text);
  for (std::string Part; std::getline(In, Part, Separator);) {
    Part.erase(0, Part.find_first_not_of(' '));
    Part.erase(Part.find_last_not_of(' ') + 1);
    Parts.push_back(Part);
  }
  return Parts;
}

// The sections of a firmware file by type (each type once in a driver's file).
std::map<uint8_t, Bytes> FileSections(const Bytes &File) {
  std::map<uint8_t, Bytes> Found;
  size_t At = 24;
  while (At + 4 <= File.size()) {
    const uint32_t Size = File[At] | (File[At + 1] << 8) | (File[At + 2] << 16);
    if (Size < 4 || At + Size > File.size()) {
      ADD_FAILURE() << "damaged section at " << At;
      break;
    }
    Found[File[At + 3]] = Bytes(File.begin() + At + 4, File.begin() + At + Size);
    At = (At + Size + 3) & ~size_t{3};
  }
  return Found;
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// "{ 0x..., 0x..., 0x..., { 0x.. x8 } }" as text in the 8-4-4-4-12 form.
std::string GuidOfStruct(const std::string &Text) {
  std::vector<unsigned long> Numbers;
  const std::regex Hex("0x([0-9A-Fa-f]+)");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Hex); It != std::sregex_iterator();
       ++It) {
    Numbers.push_back(std::stoul((*It)[1], nullptr, 16));
  }
  if (Numbers.size() != 11) {
    return "not a GUID: " + Text;
  }
  EFI_GUID Guid{static_cast<UINT32>(Numbers[0]),
                static_cast<UINT16>(Numbers[1]),
                static_cast<UINT16>(Numbers[2]),
                {}};
  for (int Index = 0; Index < 8; ++Index) {
    Guid.Data4[Index] = static_cast<UINT8>(Numbers[3 + Index]);
  }
  return GuidText(Guid);
}

// Every name the driver meets its platform by, with the value its code uses.
const std::map<std::string, std::string> &DriverGuids() {
  static const std::map<std::string, std::string> Guids = {
      {"gPcdProtocolGuid", GuidText(gPcdProtocolGuid)},
      {"gEfiPcdProtocolGuid", GuidText(gEfiPcdProtocolGuid)},
      {"DebugPrintProtocolGuid", GuidText(DebugPrintProtocolGuid)},
      {"BusMapServiceProtocolGuid", GuidText(BusMapServiceProtocolGuid)},
      {"DisplaySelectProtocolGuid", GuidText(DisplaySelectProtocolGuid)},
      {"DeviceNotifyProtocolGuid", GuidText(DeviceNotifyProtocolGuid)},
      {"ScanNotifyProtocolGuid", GuidText(ScanNotifyProtocolGuid)},
      {"gEfiFirmwareVolume2ProtocolGuid", GuidText(gEfiFirmwareVolume2ProtocolGuid)},
      {"NicRomFileGuid", sim::kNicRomFileGuid},  // private to the option-ROM hook
      {"NicRomSectionGuid", sim::kNicRomSectionGuid},
      {"SetupVariableGuid", GuidText(SetupVariableGuid)},
      {"gEfiDxeSmmReadyToLockProtocolGuid", GuidText(gEfiDxeSmmReadyToLockProtocolGuid)},
      {"gEfiEventReadyToBootGuid", GuidText(gEfiEventReadyToBootGuid)},
      {"gEfiSmmCommunicationProtocolGuid", GuidText(gEfiSmmCommunicationProtocolGuid)},
      {"S3TableSmmHandlerGuid", GuidText(S3TableSmmHandlerGuid)},
      {"BoardPciInitProtocolGuid", GuidText(BoardPciInitProtocolGuid)},
      {"TscInfoTableGuid", GuidText(TscInfoTableGuid)},
      {"S3CommBufferTokenSpaceGuid", GuidText(S3CommBufferTokenSpaceGuid)},
  };
  return Guids;
}

TEST(ModuleDescription, DefinesAndBinariesAreTheFirmwareFiles) {
  auto Inf = Sections(Beside("BoardPciInit.inf"));
  ASSERT_FALSE(Inf.empty()) << "missing: " << Beside("BoardPciInit.inf");
  auto Values = Defines(Inf["Defines"]);
  EXPECT_EQ(Values["BASE_NAME"], "BoardPciInit");
  EXPECT_EQ(Values["MODULE_TYPE"], "DXE_DRIVER");
  EXPECT_EQ(Values["ENTRY_POINT"], "DriverEntry");
  EXPECT_EQ(Values["VERSION_STRING"], BOARD_FFS_VERSION);

  const Bytes File = ReadFile(Beside("BoardPciInit.ffs"));
  ASSERT_GT(File.size(), 24u);
  EFI_GUID Name;
  std::memcpy(&Name, File.data(), sizeof(Name));
  EXPECT_EQ(Values["FILE_GUID"], GuidText(Name));

  // Each binary is the body of the section of its type in the firmware file.
  const std::map<std::string, uint8_t> SectionOf = {
      {"PE32", 0x10}, {"DXE_DEPEX", 0x13}, {"UI", 0x15}, {"VER", 0x14}};
  auto Bodies = FileSections(File);
  std::vector<std::string> Types;
  for (const std::string &Line : Inf["Binaries.X64"]) {
    const auto Fields = Split(Line, '|');
    ASSERT_EQ(Fields.size(), 3u) << Line;
    SCOPED_TRACE(Line);
    Types.push_back(Fields[0]);
    ASSERT_EQ(SectionOf.count(Fields[0]), 1u);
    EXPECT_EQ(ReadFile(Beside(Fields[1])), Bodies[SectionOf.at(Fields[0])]);
  }
  EXPECT_EQ(Types, (std::vector<std::string>{"PE32", "DXE_DEPEX", "UI", "VER"}));
  EXPECT_EQ(ReadFile(Beside("BoardPciInit.efi")), Bodies[0x10]);
}

// Every protocol and GUID the module description names is declared by the
// package with the value the driver's code uses, and the driver uses no name
// the description leaves out.
TEST(ModuleDescription, EveryNameIsDeclaredWithTheDriversValue) {
  auto Inf = Sections(Beside("BoardPciInit.inf"));
  auto Dec = Sections(Beside("BoardPciInitPkg.dec"));
  ASSERT_FALSE(Dec.empty()) << "missing: " << Beside("BoardPciInitPkg.dec");
  EXPECT_EQ(Inf["Packages"], (std::vector<std::string>{"BoardPciInitPkg/BoardPciInitPkg.dec"}));

  std::map<std::string, std::string> Declared;
  for (const char *Kind : {"Guids", "Protocols"}) {
    for (const auto &[Name, Value] : Defines(Dec[Kind])) {
      Declared[Name] = GuidOfStruct(Value);
    }
  }
  std::map<std::string, std::string> Named;
  for (const char *Kind : {"Guids", "Protocols"}) {
    for (const std::string &Line : Inf[Kind]) {
      Named[Line.substr(0, Line.find(' '))] = Declared.count(Line.substr(0, Line.find(' ')))
                                                  ? Declared[Line.substr(0, Line.find(' '))]
                                                  : "undeclared";
    }
  }
  for (const auto &[Name, Value] : DriverGuids()) {
    SCOPED_TRACE(Name);
    ASSERT_EQ(Named.count(Name), 1u) << "the module description leaves it out";
    EXPECT_EQ(Named[Name], Value);
  }
  EXPECT_EQ(Named.count("BoardPciInitTokenSpaceGuid"), 1u);
  EXPECT_EQ(Named.size(), DriverGuids().size() + 1) << "a name the driver does not use";
}

// Each PCD the driver reads or writes, with its token, type and token space.
TEST(ModuleDescription, PcdsCarryTheDriversTokens) {
  auto Inf = Sections(Beside("BoardPciInit.inf"));
  auto Dec = Sections(Beside("BoardPciInitPkg.dec"));
  std::map<std::string, std::vector<std::string>> Declared;  // name -> default, type, token
  for (const std::string &Line : Dec["PcdsDynamic, PcdsDynamicEx"]) {
    const auto Fields = Split(Line, '|');
    ASSERT_EQ(Fields.size(), 4u) << Line;
    Declared[Fields[0]] = {Fields[1], Fields[2], Fields[3]};
  }
  struct Pcd {
    const char *Name;  // token space . PCD
    UINTN Token;       // as the driver reads it
    const char *Type;
    const char *Section;  // of the module description
  };
  const Pcd Expected[] = {
      {"BoardPciInitTokenSpaceGuid.PcdConfigWordB", PcdConfigWordB, "UINT32", "Pcd"},
      {"BoardPciInitTokenSpaceGuid.PcdConfigWordA", PcdConfigWordA, "UINT32", "Pcd"},
      {"BoardPciInitTokenSpaceGuid.PcdDisplayLocation", PcdDisplayLocation, "UINT32", "Pcd"},
      {"BoardPciInitTokenSpaceGuid.PcdS3LibPrivateDataAddress", PcdS3LibPrivateDataAddress,
       "UINT64", "Pcd"},
      {"BoardPciInitTokenSpaceGuid.PcdS3LibTableAddress", PcdS3LibTableAddress, "UINT64", "Pcd"},
      {"BoardPciInitTokenSpaceGuid.PcdS3LibTableSize", PcdS3LibTableSize, "UINT64", "Pcd"},
      {"S3CommBufferTokenSpaceGuid.PcdS3CommBufferAddress", PcdS3CommBufferAddress, "UINT64",
       "PcdEx"},
  };
  EXPECT_EQ(Declared.size(), std::size(Expected));
  for (const Pcd &P : Expected) {
    SCOPED_TRACE(P.Name);
    ASSERT_EQ(Declared.count(P.Name), 1u);
    EXPECT_EQ(std::stoul(Declared[P.Name][2], nullptr, 16), P.Token);
    EXPECT_EQ(Declared[P.Name][1], P.Type);
    const auto &Listed = Inf[P.Section];
    EXPECT_NE(std::find_if(Listed.begin(), Listed.end(),
                           [&](const std::string &Line) { return Line.rfind(P.Name, 0) == 0; }),
              Listed.end())
        << "not listed under [" << P.Section << "]";
  }
  EXPECT_EQ(std::stoul(Declared["BoardPciInitTokenSpaceGuid.PcdS3LibTableSize"][0], nullptr, 16),
            0x4000u)
      << "the smallest table the S3 library makes";
}

}  // namespace

#endif
