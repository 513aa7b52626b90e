// Reads the built driver image and checks what firmware requires of it: a
// PE32+ image for x86-64, an EFI boot-service driver entered at DriverEntry,
// nothing imported, and base relocations so that it loads at any address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#ifdef BOARD_IMAGE_PATH

namespace {

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

template <typename T> T At(const std::vector<uint8_t> &Image, size_t Offset) {
  T Value{};
  if (Offset + sizeof(T) <= Image.size()) {
    std::memcpy(&Value, Image.data() + Offset, sizeof(T));
  } else {
    ADD_FAILURE() << "read beyond the image at " << Offset;
  }
  return Value;
}

struct PeView {
  std::vector<uint8_t> Image;
  size_t Coff = 0;      // COFF file header
  size_t Optional = 0;  // optional header
  size_t Sections = 0;  // section table
  uint16_t SectionCount = 0;

  explicit PeView(const std::string &Path) : Image(ReadFile(Path)) {
    if (Image.size() < 0x40) {
      return;
    }
    const uint32_t PeOffset = At<uint32_t>(Image, 0x3C);
    Coff = PeOffset + 4;
    Optional = Coff + 20;
    SectionCount = At<uint16_t>(Image, Coff + 2);
    Sections = Optional + At<uint16_t>(Image, Coff + 16);
  }
  // Data directory Index: (RVA, size).
  std::pair<uint32_t, uint32_t> Directory(int Index) const {
    const size_t Entry = Optional + 112 + 8 * Index;
    return {At<uint32_t>(Image, Entry), At<uint32_t>(Image, Entry + 4)};
  }
  struct Section {
    std::string Name;
    uint32_t Address = 0;  // relative to the image base
    uint32_t MemorySize = 0;
    std::vector<uint8_t> Bytes;  // what the file holds of it
  };
  // A name longer than eight bytes is "/N": offset N in the COFF string table.
  std::string NameAt(size_t Entry) const {
    const char *Short = reinterpret_cast<const char *>(Image.data() + Entry);
    std::string Name(Short, strnlen(Short, 8));
    if (Name.size() < 2 || Name[0] != '/') {
      return Name;
    }
    const size_t Strings = At<uint32_t>(Image, Coff + 8) + 18 * size_t{At<uint32_t>(Image, Coff + 12)};
    const size_t Offset = Strings + std::stoul(Name.substr(1));
    if (Offset >= Image.size()) {
      return Name;
    }
    const char *Long = reinterpret_cast<const char *>(Image.data() + Offset);
    return std::string(Long, strnlen(Long, Image.size() - Offset));
  }
  std::vector<Section> SectionTable() const {
    std::vector<Section> Table;
    for (uint16_t Index = 0; Index < SectionCount; ++Index) {
      const size_t Entry = Sections + 40 * Index;
      Section S;
      S.Name = NameAt(Entry);
      S.MemorySize = At<uint32_t>(Image, Entry + 8);
      S.Address = At<uint32_t>(Image, Entry + 12);
      const size_t FileSize = std::min(At<uint32_t>(Image, Entry + 16), S.MemorySize);
      const size_t FileOffset = At<uint32_t>(Image, Entry + 20);
      if (FileOffset + FileSize <= Image.size()) {
        S.Bytes.assign(Image.begin() + FileOffset, Image.begin() + FileOffset + FileSize);
      } else {
        ADD_FAILURE() << "section " << S.Name << " beyond the file";
      }
      Table.push_back(S);
    }
    return Table;
  }
  std::vector<std::string> SectionNames() const {
    std::vector<std::string> Names;
    for (const Section &S : SectionTable()) {
      Names.push_back(S.Name);
    }
    return Names;
  }
};

// The entry symbol's address, from the linker's map of the image.
uint64_t MapAddressOf(const std::string &Symbol) {
  std::ifstream Map(std::string(BOARD_IMAGE_PATH) + ".map");
  const std::regex Line("^\\s*[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\\s+" + Symbol +
                        "\\s+([0-9a-fA-F]{16})\\s");
  for (std::string Text; std::getline(Map, Text);) {
    std::smatch Match;
    if (std::regex_search(Text, Match, Line)) {
      return std::stoull(Match[1].str(), nullptr, 16);
    }
  }
  return 0;
}

TEST(ImageHeader, IsAnX64BootServiceDriverWithoutImports) {
  const PeView Pe(BOARD_IMAGE_PATH);
  ASSERT_GT(Pe.Image.size(), 0x200u) << "image missing: " << BOARD_IMAGE_PATH;
  EXPECT_EQ(At<uint16_t>(Pe.Image, 0), 0x5A4D);  // "MZ"
  EXPECT_EQ(At<uint32_t>(Pe.Image, Pe.Coff - 4), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(At<uint16_t>(Pe.Image, Pe.Coff), 0x8664);           // machine x86-64
  EXPECT_NE(At<uint16_t>(Pe.Image, Pe.Coff + 18) & 0x0002, 0);   // executable image
  EXPECT_EQ(At<uint16_t>(Pe.Image, Pe.Optional), 0x020B);       // PE32+
  EXPECT_EQ(At<uint16_t>(Pe.Image, Pe.Optional + 68), 11);      // EFI boot-service driver

  ASSERT_GE(At<uint32_t>(Pe.Image, Pe.Optional + 108), 16u);  // data directories
  EXPECT_EQ(Pe.Directory(1), (std::pair<uint32_t, uint32_t>{0, 0})) << "import directory";
  EXPECT_EQ(Pe.Directory(13), (std::pair<uint32_t, uint32_t>{0, 0})) << "delay imports";
  EXPECT_EQ(Pe.Directory(9), (std::pair<uint32_t, uint32_t>{0, 0})) << "thread-local storage";
  EXPECT_GT(Pe.Directory(5).second, 0u) << "base relocations";

  const auto Names = Pe.SectionNames();
  EXPECT_NE(std::find(Names.begin(), Names.end(), ".reloc"), Names.end());
  EXPECT_EQ(std::find(Names.begin(), Names.end(), ".CRT"), Names.end());
}

TEST(ImageHeader, EntryPointIsDriverEntry) {
  const PeView Pe(BOARD_IMAGE_PATH);
  const uint64_t ImageBase = At<uint64_t>(Pe.Image, Pe.Optional + 24);
  const uint32_t Entry = At<uint32_t>(Pe.Image, Pe.Optional + 16);
  const uint64_t DriverEntry = MapAddressOf("DriverEntry");
  ASSERT_NE(DriverEntry, 0u) << "DriverEntry not in the link map";
  EXPECT_EQ(ImageBase + Entry, DriverEntry);
}

// The debug copy beside the image is what a debugger loads at the image's load
// address, so it must hold the image's code and data at the same addresses:
// the same entry point and sections with the same bytes (its .rdata may end
// in a debug directory the image lacks), and DWARF. The image carries none.
TEST(ImageHeader, DebugCopyHoldsTheImageAtTheSameAddresses) {
  const PeView Pe(BOARD_IMAGE_PATH);
  const PeView Debug(std::string(BOARD_IMAGE_PATH) + ".debug");
  ASSERT_GT(Debug.Image.size(), Pe.Image.size()) << "debug copy missing beside the image";
  EXPECT_EQ(At<uint64_t>(Debug.Image, Debug.Optional + 24), At<uint64_t>(Pe.Image, Pe.Optional + 24));
  EXPECT_EQ(At<uint32_t>(Debug.Image, Debug.Optional + 16), At<uint32_t>(Pe.Image, Pe.Optional + 16));

  const auto Copy = Debug.SectionTable();
  for (const PeView::Section &Shipped : Pe.SectionTable()) {
    SCOPED_TRACE(Shipped.Name);
    EXPECT_EQ(Shipped.Name.rfind(".debug", 0), std::string::npos) << "debug information shipped";
    const auto Same = std::find_if(Copy.begin(), Copy.end(),
                                   [&](const PeView::Section &S) { return S.Name == Shipped.Name; });
    ASSERT_NE(Same, Copy.end());
    EXPECT_EQ(Same->Address, Shipped.Address);
    ASSERT_GE(Same->Bytes.size(), Shipped.Bytes.size());
    EXPECT_TRUE(std::equal(Shipped.Bytes.begin(), Shipped.Bytes.end(), Same->Bytes.begin()));
  }
  const auto Names = Debug.SectionNames();
  EXPECT_NE(std::find(Names.begin(), Names.end(), ".debug_info"), Names.end());
  EXPECT_NE(std::find(Names.begin(), Names.end(), ".debug_line"), Names.end());
}

}  // namespace

#endif  // BOARD_IMAGE_PATH
