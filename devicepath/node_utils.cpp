// Binary device-path utilities: the validity rule, the size of a path, the
// comparison of two paths, and the pool blocks nodes and paths are built in.
#include "devicepath/device_path.h"
#include "frame/frame.h"

EFI_DEVICE_PATH_PROTOCOL *DevicePathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  auto *Node = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroedPool(EfiBootServicesData, Length));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Type = Type;
  Node->SubType = SubType;
  SetDevicePathNodeLength(Node, Length);
  return Node;
}
