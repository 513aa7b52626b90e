// The port writes as the simulated machine prints them when it ends a stop
// that never returns ("port 0xPP <- 0xVVVVVVVV", one per line), for the
// expected output of death tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "efi_types.h"

namespace sim {

inline std::string PortLines(const std::vector<std::pair<int, UINT32>> &Writes) {
  std::string Text;
  char Line[40];
  for (const auto &[Port, Value] : Writes) {
    std::snprintf(Line, sizeof(Line), "port 0x%02X <- 0x%08X\n", Port, Value);
    Text += Line;
  }
  return Text;
}

// The same lines as Machine::PortLinesShowPauses prints them: each write with
// the number of pause hints before it.
inline std::string PortLines(const std::vector<std::pair<int, UINT32>> &Writes,
                             const std::vector<uint64_t> &PausesBefore) {
  std::string Text;
  char Line[64];
  for (size_t Index = 0; Index < Writes.size(); ++Index) {
    std::snprintf(Line, sizeof(Line), "port 0x%02X <- 0x%08X after %llu pauses\n",
                  Writes[Index].first, Writes[Index].second,
                  static_cast<unsigned long long>(PausesBefore.at(Index)));
    Text += Line;
  }
  return Text;
}

}  // namespace sim
