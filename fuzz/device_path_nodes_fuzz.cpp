// The binary device-path utilities on arbitrary bytes: DevicePathIsValid,
// DevicePathSize, DevicePathAppendNode, DevicePathCompare, and the node and
// pool helpers beside them.
//
// A device path carries no size of its own; it ends where its nodes say. So
// that a walk over arbitrary bytes always meets readable memory, each byte
// string is followed by more than 64 KiB of end-of-entire-path nodes (7F FF
// 04 00, over and over): a node of any 16-bit length that starts inside the
// string ends inside that padding, and a walk that lands anywhere in the
// padding stops there after one header. The whole is one heap block of
// exactly its size, so a read beyond it is still caught.
#include <cstring>
#include <memory>
#include <vector>

#include "devicepath/device_path.h"
#include "devicepath/node_utils.h"
#include "frame/pool.h"
#include "fuzz_support.h"

namespace {

constexpr size_t PaddingBytes = 0x10004;  // a 0xFFFF-byte node plus one header
constexpr size_t MaxPathBytes = 0x10000;

// One block per role, made once: the padding stays; each input's bytes are
// copied in right before it. A walk never reads backwards, so what lies
// before the bytes is never looked at.
class PaddedPath {
 public:
  PaddedPath() : block_(new uint8_t[MaxPathBytes + PaddingBytes]) {
    for (size_t At = 0; At < PaddingBytes; At += 4) {
      std::memcpy(block_.get() + MaxPathBytes + At, "\x7F\xFF\x04\x00", 4);
    }
  }
  // Bytes beyond MaxPathBytes are dropped.
  void Set(const std::vector<uint8_t> &Bytes) {
    length_ = Bytes.size() < MaxPathBytes ? Bytes.size() : MaxPathBytes;
    if (length_ != 0) {
      std::memcpy(block_.get() + MaxPathBytes - length_, Bytes.data(), length_);
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *Path() const {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(block_.get() + MaxPathBytes - length_);
  }
  size_t Size() const { return length_ + PaddingBytes; }

 private:
  std::unique_ptr<uint8_t[]> block_;
  size_t length_ = 0;
};

const uint8_t EndEntireBytes[4] = {0x7F, 0xFF, 0x04, 0x00};

bool EndsInEndEntire(const void *Path, size_t Size) {
  return Size >= 4 &&
         std::memcmp(static_cast<const uint8_t *>(Path) + Size - 4, EndEntireBytes, 4) == 0;
}

bool IsEndEntire(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Validity and size agree, and a valid path ends in its end node.
UINTN CheckMeasure(const PaddedPath &Padded) {
  const BOOLEAN Valid = DevicePathIsValid(Padded.Path());
  const UINTN Size = DevicePathSize(Padded.Path());
  FUZZ_REQUIRE((Size != 0) == (Valid != FALSE), "DevicePathSize and DevicePathIsValid disagree");
  if (Valid) {
    FUZZ_REQUIRE(Size <= Padded.Size() && EndsInEndEntire(Padded.Path(), Size),
                 "a valid path that does not end in its end node");
  }
  return Size;
}

void CheckAppend(fuzz::Board &Board, const EFI_DEVICE_PATH_PROTOCOL *Path,
                 const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN BaseSize = Path != nullptr ? DevicePathSize(Path) : 4;
  EFI_DEVICE_PATH_PROTOCOL *Result = DevicePathAppendNode(Path, Node);
  if (Result == nullptr) {
    Board.RequirePoolEmpty("an append that gave nothing");
    return;
  }
  FUZZ_REQUIRE(BaseSize != 0, "an append to a path that is not valid");
  FUZZ_REQUIRE(Board.fw.pool.Outstanding() == 1 && Board.fw.pool.Owns(Result),
               "the pool holds more than the appended path");
  const UINTN Size = Board.fw.pool.Info(Result).Size;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Result);
  const void *Base = Path != nullptr ? static_cast<const void *>(Path) : EndEntireBytes;
  if (Node == nullptr || IsEndEntire(Node)) {
    FUZZ_REQUIRE(Size == BaseSize && std::memcmp(Bytes, Base, Size) == 0,
                 "appending no node is not a copy of the path");
  } else {
    const UINTN Length = DevicePathNodeLength(Node);
    FUZZ_REQUIRE(Size == BaseSize + Length, "an appended path of the wrong size");
    FUZZ_REQUIRE(std::memcmp(Bytes, Base, BaseSize - 4) == 0 &&
                     std::memcmp(Bytes + BaseSize - 4, Node, Length) == 0 &&
                     EndsInEndEntire(Bytes, Size),
                 "an appended path that is not path, node, end node");
  }
  if (DevicePathIsValid(Result)) {
    FUZZ_REQUIRE(DevicePathSize(Result) == Size, "a valid appended path shorter than its block");
  }
  FreePool(Result);
}

void CheckCompare(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  const INTN Result = DevicePathCompare(A, B);
  if (A == nullptr || B == nullptr) {
    FUZZ_REQUIRE((Result == 0) == (A == B), "a comparison with no path");
    return;
  }
  const UINTN SizeA = DevicePathSize(A);
  const UINTN SizeB = DevicePathSize(B);
  const bool Equal = SizeA != 0 && SizeA == SizeB && (A == B || std::memcmp(A, B, SizeA) == 0);
  FUZZ_REQUIRE((Result == 0) == Equal,
               "DevicePathCompare gives 0 for paths that differ, or not for equal ones");
}

void CheckCreateNode(fuzz::Board &Board, UINT8 Type, UINT8 SubType, UINT16 Length) {
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathCreateNode(Type, SubType, Length);
  if (Node == nullptr) {
    Board.RequirePoolEmpty("a node that was not made");
    return;
  }
  FUZZ_REQUIRE(Length >= 4 && Board.fw.pool.Info(Node).Size == Length && Node->Type == Type &&
                   Node->SubType == SubType && DevicePathNodeLength(Node) == Length,
               "a created node with the wrong header or size");
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Node);
  for (UINTN At = 4; At < Length; ++At) {
    FUZZ_REQUIRE(Bytes[At] == 0, "a created node that is not zero-filled");
  }
  FreePool(Node);
}

void CheckReallocate(fuzz::Board &Board, UINTN OldSize, UINTN NewSize) {
  auto *Old = static_cast<uint8_t *>(AllocateBootPool(OldSize));
  if (Old == nullptr) {
    return;
  }
  for (UINTN At = 0; At < OldSize; ++At) {
    Old[At] = static_cast<uint8_t>(At * 13 + 1);
  }
  auto *New = static_cast<uint8_t *>(PoolReallocate(OldSize, NewSize, Old));
  if (New == nullptr) {
    FUZZ_REQUIRE(Board.fw.pool.Outstanding() == 1 && Board.fw.pool.Owns(Old),
                 "a failed reallocation that did not leave the old block to its owner");
    FreePool(Old);
    return;
  }
  FUZZ_REQUIRE(Board.fw.pool.Outstanding() == 1 && Board.fw.pool.Info(New).Size == NewSize,
               "a reallocation that kept the old block or has the wrong size");
  for (UINTN At = 0; At < NewSize; ++At) {
    FUZZ_REQUIRE(New[At] == (At < OldSize ? static_cast<uint8_t>(At * 13 + 1) : 0),
                 "a reallocated block whose bytes are not the old ones, then zeros");
  }
  FreePool(New);
}

}  // namespace

// Input: a flag byte, the failing allocation (0 for none), node-creation and
// reallocation parameters, the length of path A, A, then B (the rest).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Flags = In.U8();
  const uint8_t Failing = In.U8() % 8;
  const UINT8 Type = In.U8(), SubType = In.U8();
  const UINT16 NodeLength = In.U16();
  const UINTN OldSize = In.U16() % 512, NewSize = In.U16() % 512;
  const std::vector<uint8_t> A = In.Bytes(In.U16());
  const std::vector<uint8_t> B = In.Rest();

  fuzz::Board Board;
  Board.fw.pool.FailAllocationNumber(Failing);

  static PaddedPath PathA, PathB, CopyA;
  PathA.Set(A);
  PathB.Set(B);
  CopyA.Set(A);
  CheckMeasure(PathA);
  CheckMeasure(PathB);

  const EFI_DEVICE_PATH_PROTOCOL *Path = (Flags & 1) ? nullptr : PathA.Path();
  const EFI_DEVICE_PATH_PROTOCOL *Node = (Flags & 2) ? nullptr : PathB.Path();
  CheckAppend(Board, Path, Node);
  CheckCompare(Path, Node);
  CheckCompare(Path, (Flags & 4) ? Path : Node);
  // A path against a copy of itself at another address.
  CheckCompare(PathA.Path(), CopyA.Path());

  CheckCreateNode(Board, Type, SubType, NodeLength);
  CheckReallocate(Board, OldSize, NewSize);
  Board.RequirePoolEmpty("the input");
  return 0;
}
