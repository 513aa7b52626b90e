// DevicePathParseText and DeviceNodeParseText on any UCS-2 text. The text is
// handed over NUL-terminated in a block of exactly its size. Whatever the
// text, the conversion must stay inside its buffers, leave the caller's text
// as it was, and leave in the pool only the path it returns, which always
// ends in the end-of-entire-path node.
#include <algorithm>
#include <cstring>

#include "devicepath/text_nodes.h"
#include "frame/pool.h"
#include "fuzz_support.h"

namespace {

constexpr size_t MaxTextBytes = 1 << 16;  // 32,768 characters

const uint8_t EndEntireBytes[4] = {0x7F, 0xFF, 0x04, 0x00};

void CheckPath(fuzz::Board &Board, EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    Board.RequirePoolEmpty("a conversion that gave no path");
    return;
  }
  FUZZ_REQUIRE(Board.fw.pool.Outstanding() == 1 && Board.fw.pool.Owns(Path),
               "the pool holds more than the returned path: " + Board.fw.pool.Describe());
  const UINTN Size = Board.fw.pool.Info(Path).Size;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  FUZZ_REQUIRE(Size >= 4 && std::memcmp(Bytes + Size - 4, EndEntireBytes, 4) == 0,
               "the returned path does not end in the end-of-entire-path node");
  if (DevicePathIsValid(Path)) {
    FUZZ_REQUIRE(DevicePathSize(Path) == Size, "a valid path shorter than its block");
    FUZZ_REQUIRE(DevicePathCompare(Path, Path) == 0, "a valid path unequal to itself");
  }
  FreePool(Path);
}

void CheckNode(fuzz::Board &Board, EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) {
    Board.RequirePoolEmpty("a node text that gave no node");
    return;
  }
  FUZZ_REQUIRE(Board.fw.pool.Outstanding() == 1 && Board.fw.pool.Owns(Node),
               "the pool holds more than the returned node: " + Board.fw.pool.Describe());
  FUZZ_REQUIRE(DevicePathNodeLength(Node) >= 4 &&
                   DevicePathNodeLength(Node) == Board.fw.pool.Info(Node).Size,
               "a node whose length field differs from its block");
  FreePool(Node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::u16string Text =
      fuzz::TextOf(std::vector<uint8_t>(Data, Data + std::min(Size, MaxTextBytes)));
  fuzz::Board Board;

  const auto Exact = fuzz::ExactText(Text);
  CheckPath(Board, DevicePathParseText(Exact.get()));
  FUZZ_REQUIRE(std::equal(Text.begin(), Text.end(), Exact.get()) && Exact[Text.size()] == 0,
               "the conversion wrote to the caller's text");

  CheckNode(Board, DeviceNodeParseText(Exact.get()));
  FUZZ_REQUIRE(std::equal(Text.begin(), Text.end(), Exact.get()),
               "the node conversion wrote to the caller's text");
  return 0;
}
