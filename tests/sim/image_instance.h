// Several drivers that carry the same library, side by side in one firmware.
// Each loaded image has module state of its own; the tests have one copy of
// the driver's code, so an instance is its saved module state: load it to act
// as that driver (its notify functions run with it too), save it after.
#pragma once

#include <vector>

namespace sim {

class ImageInstance {
 public:
  // The module state as the image was loaded: a driver that has not started.
  static ImageInstance Fresh();
  // The module state as it stands now.
  static ImageInstance Current();
  // Puts this instance's module state in place.
  void Load() const;

 private:
  std::vector<char> state_;
};

}  // namespace sim
