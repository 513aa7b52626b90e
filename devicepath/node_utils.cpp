// Binary device-path utilities: the validity rule, the size of a path, the
// comparison of two paths, and the pool blocks nodes and paths are built in.
#include "devicepath/device_path.h"
#include "devicepath/node_utils.h"
#include "frame/memory.h"
#include "frame/pool.h"

namespace {

constexpr UINTN EndNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN MaxPathTotal = 0xFFFFFFFFFFFFFFFFULL;

const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}

BOOLEAN IsEndEntire(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// (Type 0 is refused twice over: by the first test, and by its entry of 0 in
// MaxSubTypeByType, which no sub-type stays within.)
BOOLEAN IsKnownFamily(UINT8 Type) {
  return Type >= HARDWARE_DEVICE_PATH && Type <= BBS_DEVICE_PATH;
}

// A file-path node ends in a null UCS-2 character: its last two bytes, read as
// they stand in the node.
BOOLEAN FilePathEndsInNull(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
  const UINTN Length = DevicePathNodeLength(Node);
  return Bytes[Length - 2] == 0 && Bytes[Length - 1] == 0;
}

}  // namespace

extern const EFI_DEVICE_PATH_PROTOCOL EndEntireNode = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

extern const UINT8 MaxSubTypeByType[6] = {0, 6, 4, 0x20, 9, 1};

BOOLEAN DevicePathIsValid(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return FALSE;
  }
  UINTN Total = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path;; Node = NextNode(Node)) {
    const UINTN Length = DevicePathNodeLength(Node);
    if (IsEndEntire(Node)) {
      return Length == EndNodeLength;
    }
    // The running total against 64 bits: a path that lies in memory is far
    // shorter than that, so on this machine neither overflow test fails; they
    // keep the rule whole for any size of address.
    if (Length < EndNodeLength || Length > MaxPathTotal - Total) {
      return FALSE;
    }
    Total += Length;
    if (Total > MaxPathTotal - EndNodeLength) {
      return FALSE;  // no room left for the end node
    }
    if (Node->Type == END_DEVICE_PATH_TYPE) {
      // End of one instance: the only other end node, always a bare header.
      if (Node->SubType != END_INSTANCE_DEVICE_PATH_SUBTYPE || Length != EndNodeLength) {
        return FALSE;
      }
      continue;
    }
    if (!IsKnownFamily(Node->Type) || Node->SubType < 1 ||
        Node->SubType > MaxSubTypeByType[Node->Type]) {
      return FALSE;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP &&
        !FilePathEndsInNull(Node)) {
      return FALSE;
    }
  }
}

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!DevicePathIsValid(Path)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsEndEntire(Node)) {
    Node = NextNode(Node);
  }
  return static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Node) -
                            reinterpret_cast<const UINT8 *>(Path)) +
         DevicePathNodeLength(Node);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Base = Path != nullptr ? Path : &EndEntireNode;
  const UINTN BaseSize = DevicePathSize(Base);

  // No node, or an end of the entire path: a copy of the path as it is.
  if (Node == nullptr || IsEndEntire(Node)) {
    if (BaseSize == 0) {
      return nullptr;
    }
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyBootPool(BaseSize, Base));
  }
  if (BaseSize == 0) {
    return nullptr;
  }

  // The node must be one the validity rule knows; the file-path and
  // end-of-instance length rules are not applied here. (The overflow test
  // never fails for a path in memory, as in DevicePathIsValid; type 0 is
  // refused here and again by IsKnownFamily below.)
  const UINTN Length = DevicePathNodeLength(Node);
  if (Length < EndNodeLength || Length > MaxPathTotal - BaseSize || Node->Type == 0 ||
      Node->SubType == 0) {
    return nullptr;
  }
  if (Node->Type == END_DEVICE_PATH_TYPE) {
    if (Node->SubType != END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      return nullptr;
    }
  } else if (!IsKnownFamily(Node->Type) || Node->SubType > MaxSubTypeByType[Node->Type]) {
    return nullptr;
  }

  UINT8 *NewPath = static_cast<UINT8 *>(AllocateBootPool(BaseSize + Length));
  if (NewPath == nullptr) {
    return nullptr;
  }
  const UINTN Body = BaseSize - EndNodeLength;
  CopyBuffer(NewPath, Base, Body);
  CopyBuffer(NewPath + Body, Node, Length);
  CopyBuffer(NewPath + Body + Length, &EndEntireNode, EndNodeLength);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(NewPath);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathCreateNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < EndNodeLength) {
    return nullptr;
  }
  auto *Node =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroedPool(EfiBootServicesData, Length));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Type = Type;
  Node->SubType = SubType;
  SetDevicePathNodeLength(Node, Length);
  return Node;
}

INTN DevicePathCompare(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  // The null paths first. (The size tests below would answer them the same,
  // a null path having size 0, except two nulls, which are equal.)
  if (A == nullptr || B == nullptr) {
    return A == B ? 0 : -1;
  }
  const UINTN Size = DevicePathSize(A);
  if (Size == 0 || DevicePathSize(B) != Size) {
    return -1;
  }
  if (A == B) {
    return 0;
  }
  return CompareBuffer(A, B, Size);
}

VOID *PoolReallocate(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = AllocateZeroedPool(EfiBootServicesData, NewSize);
  if (NewBuffer == nullptr) {
    return nullptr;
  }
  if (OldBuffer != nullptr) {
    CopyBuffer(NewBuffer, OldBuffer, MinValue(OldSize, NewSize));
    FreePool(OldBuffer);
  }
  return NewBuffer;
}
