#include <cstring>
#include <vector>

#include "sim/driver_test.h"

// Bounds of the driver's module-state section, provided by the linker.
extern "C" {
extern char __start_board_module_state[] __attribute__((weak));
extern char __stop_board_module_state[] __attribute__((weak));
}

namespace sim {

namespace {
std::vector<char> &LoadImage() {
  static std::vector<char> Image;
  return Image;
}

// Taken before main runs, while the section still holds its load-time values.
struct Snapshot {
  Snapshot() {
    if (__start_board_module_state != nullptr) {
      LoadImage().assign(__start_board_module_state, __stop_board_module_state);
    }
  }
} gSnapshot;
}  // namespace

void ReloadDriverImage() {
  if (!LoadImage().empty()) {
    std::memcpy(__start_board_module_state, LoadImage().data(), LoadImage().size());
  }
}

}  // namespace sim
