#include "sim/device_path_bytes.h"

#include <cstring>

namespace dp {

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Result;
  for (const Bytes &Part : Parts) {
    Result.insert(Result.end(), Part.begin(), Part.end());
  }
  return Result;
}

Bytes Le(uint64_t Value, size_t Width) {
  Bytes Result(Width);
  // The lowest byte is taken first and the rest shifted down: 0x0A0341D0 in 4 bytes gives D0 41 03
  // 0A. A smaller Width drops the high bytes.
  for (size_t Index = 0; Index < Width; ++Index, Value >>= 8) {
    Result[Index] = static_cast<uint8_t>(Value);
  }
  return Result;
}

Bytes Be(uint64_t Value, size_t Width) {
  Bytes Result = Le(Value, Width);
  return Bytes(Result.rbegin(), Result.rend());
}

Bytes Zeros(size_t Count) { return Bytes(Count, 0); }

Bytes Guid(const char *Text) {
  const EFI_GUID Value = sim::GuidFromText(Text);
  Bytes Result(sizeof(Value));
  std::memcpy(Result.data(), &Value, sizeof(Value));
  return Result;
}

Bytes Narrow(const std::string &Text, bool Terminated) {
  Bytes Result(Text.begin(), Text.end());
  if (Terminated) {
    Result.push_back(0);
  }
  return Result;
}

Bytes FromHex(const char *Text) {
  Bytes Result;
  const std::string S(Text);
  size_t Index = 0;
  while (Index < S.size()) {
    // Separators are skipped only between items; a '*' has to follow its hex pair directly.
    if (S[Index] == ' ' || S[Index] == '|') {
      ++Index;
      continue;
    }
    const uint8_t Byte = static_cast<uint8_t>(std::stoul(S.substr(Index, 2), nullptr, 16));
    Index += 2;
    size_t Count = 1;
    if (Index < S.size() && S[Index] == '*') {
      size_t Used = 0;
      Count = std::stoul(S.substr(Index + 1), &Used);
      // Used is the number of decimal digits read, and the 1 is for the '*'. In "00*16|7F" the
      // index goes from 2 to 5, the '|'.
      Index += 1 + Used;
    }
    Result.insert(Result.end(), Count, Byte);
  }
  return Result;
}

Bytes Node(uint8_t Type, uint8_t SubType, const Bytes &Data) {
  const size_t Length = 4 + Data.size();
  return Cat(
      {{Type, SubType, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)}, Data});
}

Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Result;
  for (const Bytes &N : Nodes) {
    Result.insert(Result.end(), N.begin(), N.end());
  }
  // Added even when there are no nodes, so an empty list gives the 4-byte end node alone.
  Result.insert(Result.end(), EndEntire.begin(), EndEntire.end());
  return Result;
}

Bytes PciRootNode(uint32_t Uid) { return Node(2, 1, Cat({Le(0x0A0341D0, 4), Le(Uid, 4)})); }

// The function byte comes before the device byte: PciNode(7, 1) is 01 01 06 00 01 07.
Bytes PciNode(uint8_t Device, uint8_t Function) { return Node(1, 1, {Function, Device}); }

Bytes PciPath(uint32_t Uid, const std::vector<Bytes> &Nodes) {
  Bytes Result = PciRootNode(Uid);
  for (const Bytes &N : Nodes) {
    Result.insert(Result.end(), N.begin(), N.end());
  }
  Result.insert(Result.end(), EndEntire.begin(), EndEntire.end());
  return Result;
}

const std::vector<BoardSlot> &BoardSlots() {
  // The position in this list is the index BoardSlotPath takes, so reordering it changes which
  // path each index means.
  static const std::vector<BoardSlot> Slots = {
      {0, {PciNode(7, 1), PciNode(0, 0)}},
      {2, {PciNode(7, 1), PciNode(0, 0)}},
      {2, {PciNode(7, 2), PciNode(0, 0)}},
      {2, {PciNode(7, 2), PciNode(0, 1)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0, 0), PciNode(0, 0)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0xB, 0), PciNode(0, 0)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0xC, 0), PciNode(0, 0)}},
      {3, {PciNode(1, 3), PciNode(0, 0), PciNode(0xD, 0), PciNode(0, 0)}},
      {5, {PciNode(7, 1), PciNode(0, 0)}},
      {7, {PciNode(7, 1), PciNode(0, 0)}},
      {7, {PciNode(7, 2), PciNode(0, 0)}},
      {7, {PciNode(7, 2), PciNode(0, 1)}},
  };
  return Slots;
}

Bytes BoardSlotPath(size_t Index) {
  return PciPath(BoardSlots().at(Index).Root, BoardSlots().at(Index).Nodes);
}

// "abc" takes 4 units with the terminator and 3 without, leaving no spare room in the block.
ExactText::ExactText(const std::u16string &Text, bool Terminated)
    : units_(new CHAR16[Text.size() + (Terminated ? 1 : 0)]) {
  std::memcpy(units_.get(), Text.data(), Text.size() * sizeof(CHAR16));
  if (Terminated) {
    units_[Text.size()] = 0;
  }
}

ExactPath::ExactPath(const Bytes &Value) : bytes_(new uint8_t[Value.size()]) {
  // An empty vector may have a null data(), which must not be passed to memcpy.
  if (!Value.empty()) {
    std::memcpy(bytes_.get(), Value.data(), Value.size());
  }
}

std::string Hex(const Bytes &Value) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  for (uint8_t Byte : Value) {
    if (!Result.empty()) {
      Result += ' ';
    }
    Result += Digits[Byte >> 4];
    Result += Digits[Byte & 15];
  }
  return Result;
}

std::string Narrow(const std::u16string &Text) {
  std::string Result;
  for (char16_t Unit : Text) {
    // Each unit outside ASCII becomes one '?', so a surrogate pair shows as two.
    Result += Unit < 0x80 ? static_cast<char>(Unit) : '?';
  }
  return Result.size() > 200 ? Result.substr(0, 200) + "..." : Result;
}

}  // namespace dp

dp::Bytes DevicePathTest::TakeBlock(VOID *Block) {
  if (Block == nullptr) {
    return {};
  }
  const auto *Start = static_cast<const uint8_t *>(Block);
  // The size comes from the pool's record, not from the path's own length fields. The copy must be
  // made before FreePool.
  dp::Bytes Result(Start, Start + fw.pool.Info(Block).Size);
  EXPECT_EQ(fw.pool.Info(Block).Type, EfiBootServicesData);
  FreePool(Block);
  return Result;
}

dp::Bytes DevicePathTest::Convert(const std::u16string &Text) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathParseText(Text.c_str());
  if (Path != nullptr) {
    EXPECT_EQ(fw.pool.Outstanding(), 1u)
        << "conversion of " << dp::Narrow(Text) << " left " << fw.pool.Describe();
  }
  return TakeBlock(Path);
}

dp::Bytes DevicePathTest::BuildNode(const std::u16string &NodeText) {
  EFI_DEVICE_PATH_PROTOCOL *Node = DeviceNodeParseText(NodeText.c_str());
  if (Node != nullptr) {
    // Must run before TakeBlock, which releases the node.
    EXPECT_EQ(DevicePathNodeLength(Node), fw.pool.Info(Node).Size) << dp::Narrow(NodeText);
    EXPECT_EQ(fw.pool.Outstanding(), 1u) << dp::Narrow(NodeText) << " left " << fw.pool.Describe();
  }
  return TakeBlock(Node);
}
