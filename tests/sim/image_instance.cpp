/*
 * Copies the driver's whole module-state section out to a vector and back into place.
 */
#include "sim/image_instance.h"

#include <cstring>

#include "sim/driver_test.h"

// Bounds of the driver's module-state section, provided by the linker.
extern "C" {
// Weak, so without such a section the bounds are null: Current then returns an empty state and
// Load copies nothing.
extern char __start_board_module_state[] __attribute__((weak));
extern char __stop_board_module_state[] __attribute__((weak));
}

namespace sim {

ImageInstance ImageInstance::Current() {
  ImageInstance Instance;
  if (__start_board_module_state != nullptr) {
    Instance.state_.assign(__start_board_module_state, __stop_board_module_state);
  }
  return Instance;
}

ImageInstance ImageInstance::Fresh() {
  const ImageInstance Now = Current();
  // The live state is saved before the reload and put back once the reloaded state is captured.
  ReloadDriverImage();
  ImageInstance Loaded = Current();
  Now.Load();
  return Loaded;
}

void ImageInstance::Load() const {
  if (!state_.empty()) {
    std::memcpy(__start_board_module_state, state_.data(), state_.size());
  }
}

}  // namespace sim
