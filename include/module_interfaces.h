// Every name by which this driver meets its platform, one row each: the
// protocols and GUIDs it consumes and produces, and the dynamic PCDs it reads
// and writes. The driver's own constants are taken from these rows
// (MODULE_GUID, MODULE_PCD); the build's module description, package
// declaration, dependency expression and the README's platform table are
// written from them by tools/module_description.cpp. A GUID or token number
// stands here and nowhere else in the driver.
#pragma once

#include "efi_types.h"

// How the driver uses a name, in the words of a module description's usage
// comments.
enum class ModuleUsage : UINT8 {
  Consumes,           // needed whenever the driver runs
  SometimesConsumes,  // used when present, or at some steps only
  Produces,
  SometimesProduces,
  Notify,  // the driver waits for it to be installed
};

// What the name is.
enum class ModuleRole : UINT8 {
  Protocol,
  EventGroup,
  ConfigurationTable,
  Variable,        // the GUID of a UEFI variable (VariableName names it)
  FirmwareFile,    // the name of a firmware file the driver reads
  SectionSubtype,  // the sub-type GUID of a freeform section
  SmmHandler,      // the handler a communicate message is sent to
  TokenSpace,      // a PCD token space
};

struct ModuleGuidRow {
  const char *CName;
  EFI_GUID Value;
  ModuleRole Role;
  ModuleUsage Usage;
  BOOLEAN InDependency;  // named in the driver's DXE dependency expression
  BOOLEAN Board;         // the board's own name, declared in the board's package
  const char *Purpose;   // one line, for the module description and the README
};

enum class PcdAccess : UINT8 {
  ByToken,       // the PCD protocol, by token number alone
  ByTokenSpace,  // the PI PCD protocol, by token space and number
};

struct ModulePcdRow {
  const char *CName;
  UINTN Token;
  const char *TokenSpace;  // CName of the token space's row
  PcdAccess Access;
  UINT8 Width;  // bytes: 4 (UINT32) or 8 (UINT64)
  UINT64 Default;
  ModuleUsage Usage;
  const char *Purpose;
};

// clang-format off
inline constexpr ModuleGuidRow ModuleGuids[] = {
  // ---- Looked up at the entry point: the dependency expression names these
  {"gPcdProtocolGuid", {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}},
   ModuleRole::Protocol, ModuleUsage::Consumes, TRUE, FALSE,
   "PCD protocol: the board's dynamic PCDs by token number"},
  {"gEfiPcdProtocolGuid", {0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}},
   ModuleRole::Protocol, ModuleUsage::Consumes, TRUE, FALSE,
   "PI PCD protocol: the SMM communicate buffer's address by token space"},
  // ---- Used when present
  {"DebugPrintProtocolGuid", {0x669ED5B1, 0x49A3, 0x4C59, {0x9D, 0x2D, 0x04, 0x32, 0xAD, 0x6C, 0xDB, 0x61}},
   ModuleRole::Protocol, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "debug-print protocol: the driver's messages (optional)"},
  {"BusMapServiceProtocolGuid", {0x125CCFCE, 0x34AF, 0x422C, {0xB3, 0xB3, 0x71, 0x23, 0xA3, 0x1E, 0xC8, 0x61}},
   ModuleRole::Protocol, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "bus-map service: bus numbers (bits 27:20) and groups (bits 31:28) of root bridges, steps 13 and 14"},
  {"DisplaySelectProtocolGuid", {0xAF96F126, 0x64B6, 0x43DC, {0x9E, 0x6D, 0x76, 0x3F, 0xF1, 0x9B, 0xF3, 0x96}},
   ModuleRole::Protocol, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "display-select protocol: told the bus of the chosen display device, step 1"},
  {"DeviceNotifyProtocolGuid", {0x72F8E409, 0x0D2A, 0x4B91, {0x88, 0x6F, 0xBA, 0x13, 0x44, 0x9F, 0xD7, 0x78}},
   ModuleRole::Protocol, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "device-notify protocol: called for every device at step 1"},
  {"ScanNotifyProtocolGuid", {0x0DE50221, 0xFAAA, 0x45BA, {0x90, 0xB9, 0x7B, 0xCC, 0x26, 0xEC, 0x60, 0xCF}},
   ModuleRole::Protocol, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "scan-notify protocol: called at every record the step-9 scan visits (optional)"},
  {"gEfiFirmwareVolume2ProtocolGuid", {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}},
   ModuleRole::Protocol, ModuleUsage::SometimesConsumes, FALSE, FALSE,
   "firmware volumes: searched for the network controller's option ROM, step 8"},
  {"NicRomFileGuid", {0x601F27E3, 0xBE16, 0x4B1A, {0xA6, 0x9C, 0x9C, 0x76, 0x0C, 0xFC, 0xE8, 0xD2}},
   ModuleRole::FirmwareFile, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "firmware file holding the network controller's option ROM, step 8"},
  {"NicRomSectionGuid", {0xD63CB75B, 0x56DB, 0x4832, {0xAA, 0xD3, 0xE0, 0x2B, 0x73, 0x08, 0xC9, 0xFB}},
   ModuleRole::SectionSubtype, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "sub-type of that file's freeform section that holds the option ROM"},
  {"SetupVariableGuid", {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}},
   ModuleRole::Variable, ModuleUsage::SometimesConsumes, FALSE, TRUE,
   "\"Setup\" variable: the display policy applies when byte 477 is 1 and byte 486 is 2"},
  {"gEfiDxeSmmReadyToLockProtocolGuid", {0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}},
   ModuleRole::Protocol, ModuleUsage::Notify, FALSE, FALSE,
   "SMM ready-to-lock: noted by the S3 library"},
  {"gEfiEventReadyToBootGuid", {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}},
   ModuleRole::EventGroup, ModuleUsage::Consumes, FALSE, FALSE,
   "ready-to-boot event group: the S3 table is closed and handed to SMM"},
  {"gEfiSmmCommunicationProtocolGuid", {0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}},
   ModuleRole::Protocol, ModuleUsage::SometimesConsumes, FALSE, FALSE,
   "SMM communication: carries the closed S3 table to its handler at ready-to-boot"},
  {"S3TableSmmHandlerGuid", {0x5C4061F0, 0xD051, 0x4F43, {0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0}},
   ModuleRole::SmmHandler, ModuleUsage::SometimesProduces, FALSE, TRUE,
   "SMM handler of the closed S3 table (command 1, the shared record's address)"},
  // ---- Produced
  {"BoardPciInitProtocolGuid", {0xEC63428D, 0x66CA, 0x4BF9, {0x82, 0xAE, 0x84, 0x0F, 0x6D, 0x5C, 0x23, 0x05}},
   ModuleRole::Protocol, ModuleUsage::SometimesProduces, FALSE, TRUE,
   "board PCI init protocol: the seven init functions, on this board's processor only"},
  {"TscInfoTableGuid", {0x614FACF7, 0x1AC6, 0x4B15, {0xA8, 0x8C, 0x2C, 0x1A, 0x70, 0xD7, 0x77, 0xEC}},
   ModuleRole::ConfigurationTable, ModuleUsage::SometimesProduces, FALSE, TRUE,
   "TSC table, 24 bytes in ACPI NVS memory: TSC frequency, P-state definition and index, power flags"},
  // ---- PCD token spaces
  {"BoardPciInitTokenSpaceGuid", {0xDC7FE470, 0xB63E, 0x43B3, {0x8A, 0x75, 0x18, 0x83, 0x68, 0x9C, 0x23, 0x29}},
   ModuleRole::TokenSpace, ModuleUsage::Consumes, FALSE, TRUE,
   "token space of the board's PCDs read by token number"},
  {"S3CommBufferTokenSpaceGuid", {0x7788ADF0, 0x9788, 0x4A3F, {0x83, 0xFA, 0xCB, 0x51, 0x2E, 0x7C, 0xF8, 0xDD}},
   ModuleRole::TokenSpace, ModuleUsage::Consumes, FALSE, TRUE,
   "token space of the SMM communicate buffer's address"},
};

inline constexpr ModulePcdRow ModulePcds[] = {
  {"PcdConfigWordB", 1419, "BoardPciInitTokenSpaceGuid", PcdAccess::ByToken, 4, 0, ModuleUsage::Consumes,
   "configuration word, bytes 21 to 24 of the configuration record"},
  {"PcdConfigWordA", 1420, "BoardPciInitTokenSpaceGuid", PcdAccess::ByToken, 4, 0, ModuleUsage::Consumes,
   "configuration word, bytes 17 to 20 of the configuration record"},
  {"PcdDisplayLocation", 1610, "BoardPciInitTokenSpaceGuid", PcdAccess::ByToken, 4, 0, ModuleUsage::SometimesProduces,
   "display device chosen at step 1 (bus, device, function; 0: none), read back at step 9"},
  {"PcdS3LibPrivateDataAddress", 1636, "BoardPciInitTokenSpaceGuid", PcdAccess::ByToken, 8, 0, ModuleUsage::SometimesProduces,
   "address of the S3 library's shared record"},
  {"PcdS3LibTableAddress", 1637, "BoardPciInitTokenSpaceGuid", PcdAccess::ByToken, 8, 0, ModuleUsage::SometimesProduces,
   "address of the S3 table"},
  {"PcdS3LibTableSize", 1638, "BoardPciInitTokenSpaceGuid", PcdAccess::ByToken, 8, 0x4000, ModuleUsage::Consumes,
   "requested S3 table size, at least 0x4000"},
  {"PcdS3CommBufferAddress", 0x27001, "S3CommBufferTokenSpaceGuid", PcdAccess::ByTokenSpace, 8, 0, ModuleUsage::SometimesConsumes,
   "address of the 40-byte SMM communicate buffer"},
};
// clang-format on

// ---- Lookup by name, at compile time only -----------------------------------------------

// A lookup of a name that has no row ends in these functions, which are not
// constexpr: such a lookup cannot be evaluated at compile time, which fails
// the build. (At run time, in the host tools, they answer an empty row.)
inline constexpr ModuleGuidRow NoModuleGuidRow = {
    "", {}, ModuleRole::Protocol, ModuleUsage::Consumes, FALSE, FALSE, ""};
// Answers the empty GUID row (see above).
inline const ModuleGuidRow &ModuleNameHasNoRow() { return NoModuleGuidRow; }
inline constexpr ModulePcdRow NoModulePcdRow = {
    "", 0, "", PcdAccess::ByToken, 0, 0, ModuleUsage::Consumes, ""};
// Answers the empty PCD row (see above).
inline const ModulePcdRow &ModulePcdHasNoRow() { return NoModulePcdRow; }

// Compares the names A and B; answers whether they are the same.
constexpr bool SameModuleName(const char *A, const char *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}

// Finds the GUID row named CName; answers it (no row: the build fails).
constexpr const ModuleGuidRow &ModuleGuidRowNamed(const char *CName) {
  for (const ModuleGuidRow &Row : ModuleGuids) {
    if (SameModuleName(Row.CName, CName)) {
      return Row;
    }
  }
  return ModuleNameHasNoRow();
}

// Finds the PCD row named CName; answers it (no row: the build fails).
constexpr const ModulePcdRow &ModulePcdRowNamed(const char *CName) {
  for (const ModulePcdRow &Row : ModulePcds) {
    if (SameModuleName(Row.CName, CName)) {
      return Row;
    }
  }
  return ModulePcdHasNoRow();
}

// The GUID constant of a row, under the row's name.
#define MODULE_GUID(CName) inline constexpr EFI_GUID CName = ModuleGuidRowNamed(#CName).Value
// The token number of a PCD row, under the row's name.
#define MODULE_PCD(CName) inline constexpr UINTN CName = ModulePcdRowNamed(#CName).Token
