// Reads the built driver image and checks what firmware requires of it: a
// PE32+ image for x86-64, an EFI boot-service driver entered at DriverEntry,
// nothing imported, and base relocations so that it loads at any address.
#include <gtest/gtest.h>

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
  std::vector<std::string> SectionNames() const {
    std::vector<std::string> Names;
    for (uint16_t Index = 0; Index < SectionCount; ++Index) {
      const char *Name = reinterpret_cast<const char *>(Image.data() + Sections + 40 * Index);
      Names.emplace_back(Name, strnlen(Name, 8));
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

}  // namespace

#endif  // BOARD_IMAGE_PATH
