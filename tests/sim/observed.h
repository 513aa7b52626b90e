// What a test reads back from the simulated firmware and machine as plain
// values that compare and print well: the debug lines with their levels, the
// service calls of some kinds, the PCD accesses, the port writes. And the
// GUIDs and debug levels the driver is built to, written out as the platform
// publishes them, so that a test compares with them and not with the driver's
// own definitions.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sim/firmware.h"
#include "sim/machine.h"

namespace sim {

constexpr UINTN kConfigLevel = 0x80000000;
constexpr UINTN kS3Level = 0x0004000000000000;

inline const char *const kPcdGuid = "11B34006-D85B-4D0A-A290-D5A571310EF7";
inline const char *const kPiPcdGuid = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34";
inline const char *const kDebugPrintGuid = "669ED5B1-49A3-4C59-9D2D-0432AD6CDB61";
inline const char *const kInitProtocolGuid = "EC63428D-66CA-4BF9-82AE-840F6D5C2305";
inline const char *const kTscTableGuid = "614FACF7-1AC6-4B15-A88C-2C1A70D777EC";
inline const char *const kReadyToLockGuid = "60FF8964-E906-41D0-AFED-F241E974E08E";
inline const char *const kReadyToBootGuid = "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B";
inline const char *const kSmmCommunicationGuid = "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332";
inline const char *const kFv2Guid = "220E73B6-6BDB-4413-8405-B974B108619A";
inline const char *const kNicRomFileGuid = "601F27E3-BE16-4B1A-A69C-9C760CFCE8D2";
inline const char *const kNicRomSectionGuid = "D63CB75B-56DB-4832-AAD3-E02B7308C9FB";

// One debug line with its level, and the lines printed so far.
using Message = DebugMessage;
inline const std::vector<Message> &Printed(const Firmware &Fw) { return Fw.debug.Messages(); }

// The firmware calls of the listed kinds, as "Name Detail".
inline std::vector<std::string> CallsOf(const Firmware &Fw,
                                        std::initializer_list<const char *> Names) {
  std::vector<std::string> Out;
  for (const auto &Call : Fw.Calls()) {
    for (const char *Name : Names) {
      if (Call.Name == Name) {
        Out.push_back(Call.Detail.empty() ? Call.Name : Call.Name + " " + Call.Detail);
      }
    }
  }
  return Out;
}

inline size_t CountCalls(const Firmware &Fw, const char *Name, const std::string &Detail) {
  size_t Count = 0;
  for (const auto &Call : Fw.Calls()) {
    Count += Call.Name == Name && Call.Detail == Detail;
  }
  return Count;
}

// The PCD accesses as (operation, token) pairs.
inline std::vector<std::pair<std::string, UINTN>> PcdAccesses(const Firmware &Fw) {
  std::vector<std::pair<std::string, UINTN>> Out;
  for (const auto &Access : Fw.pcd.Log()) {
    Out.push_back({Access.Op, Access.Token});
  }
  return Out;
}

// The port writes as (port, value) pairs.
inline std::vector<std::pair<int, UINT32>> Ports(const Machine &Machine) {
  std::vector<std::pair<int, UINT32>> Out;
  for (const auto &Write : Machine.PortWrites()) {
    Out.push_back({Write.Port, Write.Value});
  }
  return Out;
}

// What an answered stop leaves on the ports: 0xDEAD on 0xE0, the code on 0x80.
inline std::vector<std::pair<int, UINT32>> AnsweredStop(UINT32 Code) {
  return {{0xE0, 0xDEAD}, {0x80, Code}};
}

// A value of type T at a byte offset, whatever its alignment there, read and
// written as the bytes of a layout.
template <typename T>
T ReadAt(const void *Base, size_t Offset) {
  T Value;
  std::memcpy(&Value, static_cast<const uint8_t *>(Base) + Offset, sizeof(T));
  return Value;
}
template <typename T>
void WriteAt(void *Base, size_t Offset, T Value) {
  std::memcpy(static_cast<uint8_t *>(Base) + Offset, &Value, sizeof(T));
}

}  // namespace sim
