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

template <typename T>
T At(const std::vector<uint8_t> &Image, size_t Offset) {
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
    const size_t Strings =
        At<uint32_t>(Image, Coff + 8) + 18 * size_t{At<uint32_t>(Image, Coff + 12)};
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
  // The file offset of an RVA, through the section that holds it (0: none).
  size_t FileOffsetOf(uint32_t Rva) const {
    for (uint16_t Index = 0; Index < SectionCount; ++Index) {
      const size_t Entry = Sections + 40 * Index;
      const uint32_t Address = At<uint32_t>(Image, Entry + 12),
                     RawSize = At<uint32_t>(Image, Entry + 16);
      if (Rva >= Address && Rva < Address + RawSize) {
        return At<uint32_t>(Image, Entry + 20) + (Rva - Address);
      }
    }
    return 0;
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
  EXPECT_EQ(At<uint16_t>(Pe.Image, 0), 0x5A4D);                 // "MZ"
  EXPECT_EQ(At<uint32_t>(Pe.Image, Pe.Coff - 4), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(At<uint16_t>(Pe.Image, Pe.Coff), 0x8664);           // machine x86-64
  EXPECT_NE(At<uint16_t>(Pe.Image, Pe.Coff + 18) & 0x0002, 0);  // executable image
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

std::string TestOnlyImagePath() {
  const std::string Shipped = BOARD_IMAGE_PATH;
  return Shipped.substr(0, Shipped.size() - 4) + "-qemu-test-only.efi";
}

// No link time and no build path in the header: the same sources give the
// same image at any time. The image version is the project's (VERSION).
TEST(ImageHeader, CarriesNoTimeAndTheProjectsVersion) {
  for (const std::string &Path : {std::string(BOARD_IMAGE_PATH), TestOnlyImagePath()}) {
    SCOPED_TRACE(Path);
    const PeView Pe(Path);
    ASSERT_GT(Pe.Image.size(), 0x200u);
    EXPECT_EQ(At<uint32_t>(Pe.Image, Pe.Coff + 4), 0u) << "TimeDateStamp";
    EXPECT_EQ(At<uint16_t>(Pe.Image, Pe.Optional + 44), BOARD_VERSION_MAJOR) << "MajorImageVersion";
    EXPECT_EQ(At<uint16_t>(Pe.Image, Pe.Optional + 46), BOARD_VERSION_MINOR) << "MinorImageVersion";
    EXPECT_LE(Pe.Image.size(), 32768u) << "both images stay within 32 KiB";
    const std::string Folder = Path.substr(0, Path.rfind('/'));
    const std::string Bytes(Pe.Image.begin(), Pe.Image.end());
    EXPECT_EQ(Bytes.find(Folder.substr(0, Folder.rfind('/'))), std::string::npos) << "a build path";
  }
}

// The runs of four or more printable bytes, as `strings` shows them.
std::vector<std::string> Strings(const std::vector<uint8_t> &Image) {
  std::vector<std::string> Found;
  std::string Run;
  for (const uint8_t Byte : Image) {
    if (Byte >= 0x20 && Byte < 0x7F) {
      Run += static_cast<char>(Byte);
      continue;
    }
    if (Run.size() >= 4) {
      Found.push_back(Run);
    }
    Run.clear();
  }
  return Found;
}

// The test-only image says what it is to anyone who reads its strings; the
// shipped image carries no trace of it.
TEST(ImageHeader, OnlyTheTestOnlyImageIsMarkedNotForProduction) {
  const auto Mentions = [](const std::vector<std::string> &Texts, const std::string &Word) {
    return std::any_of(Texts.begin(), Texts.end(), [&](const std::string &Text) {
      return Text.find(Word) != std::string::npos;
    });
  };
  const auto TestOnly = Strings(PeView(TestOnlyImagePath()).Image);
  const auto Shipped = Strings(PeView(BOARD_IMAGE_PATH).Image);
  ASSERT_FALSE(Shipped.empty());
  for (const char *Word : {"not for production", "test-only", "qemu"}) {
    SCOPED_TRACE(Word);
    EXPECT_TRUE(Mentions(TestOnly, Word));
    EXPECT_FALSE(Mentions(Shipped, Word));
  }
}

TEST(ImageHeader, EntryPointIsDriverEntry) {
  const PeView Pe(BOARD_IMAGE_PATH);
  const uint64_t ImageBase = At<uint64_t>(Pe.Image, Pe.Optional + 24);
  const uint32_t Entry = At<uint32_t>(Pe.Image, Pe.Optional + 16);
  const uint64_t DriverEntry = MapAddressOf("DriverEntry");
  ASSERT_NE(DriverEntry, 0u) << "DriverEntry not in the link map";
  EXPECT_EQ(ImageBase + Entry, DriverEntry);
}

// The CodeView entry of an image's debug directory, as a debugger reads it
// from the loaded image: by RVA.
struct CodeView {
  uint32_t Type = 0;
  size_t EntryOffset = 0;  // of the directory entry in the file
  std::vector<uint8_t> Guid;
  uint32_t Age = 0;
  std::string FileName;
};

CodeView CodeViewOf(const PeView &Pe) {
  CodeView Found;
  const auto [Rva, Size] = Pe.Directory(6);
  if (Size < 28) {
    ADD_FAILURE() << "no debug directory";
    return Found;
  }
  Found.EntryOffset = Pe.FileOffsetOf(Rva);
  Found.Type = At<uint32_t>(Pe.Image, Found.EntryOffset + 12);
  const uint32_t DataSize = At<uint32_t>(Pe.Image, Found.EntryOffset + 16);
  const size_t Record = Pe.FileOffsetOf(At<uint32_t>(Pe.Image, Found.EntryOffset + 20));
  EXPECT_EQ(At<uint32_t>(Pe.Image, Found.EntryOffset + 24), Record) << "file pointer of the record";
  if (Record == 0 || DataSize < 25 || Record + DataSize > Pe.Image.size()) {
    ADD_FAILURE() << "CodeView record outside the image";
    return Found;
  }
  EXPECT_EQ(At<uint32_t>(Pe.Image, Record), 0x53445352u) << "RSDS";
  Found.Guid.assign(Pe.Image.begin() + Record + 4, Pe.Image.begin() + Record + 20);
  Found.Age = At<uint32_t>(Pe.Image, Record + 20);
  const char *Name = reinterpret_cast<const char *>(Pe.Image.data() + Record + 24);
  Found.FileName = std::string(Name, strnlen(Name, DataSize - 24));
  EXPECT_EQ(DataSize, 24 + Found.FileName.size() + 1) << "the record ends with the name's NUL";
  return Found;
}

// Both images name their own debug copy in a CodeView entry; the copy carries
// the same entry, so a debugger that reads the entry at the load address
// finds the copy and can tell that it matches. The GUID is the image's own:
// the two images, built from nearly the same objects, do not share it.
TEST(ImageHeader, DebugDirectoryNamesTheDebugCopy) {
  std::vector<uint8_t> ShippedGuid;
  for (const std::string &Path : {std::string(BOARD_IMAGE_PATH), TestOnlyImagePath()}) {
    SCOPED_TRACE(Path);
    const PeView Pe(Path);
    const PeView Debug(Path + ".debug");
    ASSERT_GT(Pe.Image.size(), 0x200u);
    ASSERT_GT(Debug.Image.size(), Pe.Image.size());
    const CodeView Image = CodeViewOf(Pe), Copy = CodeViewOf(Debug);
    EXPECT_EQ(Image.Type, 2u) << "IMAGE_DEBUG_TYPE_CODEVIEW";
    EXPECT_EQ(Image.FileName, Path.substr(Path.rfind('/') + 1) + ".debug");
    EXPECT_EQ(Image.Age, 1u);
    ASSERT_EQ(Image.Guid.size(), 16u);
    EXPECT_NE(Image.Guid, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(Image.Guid[7] >> 4, 8) << "a GUID of version 8, derived from the image";
    EXPECT_EQ(Image.Guid[8] & 0xC0, 0x80) << "RFC variant";
    EXPECT_EQ(Copy.Guid, Image.Guid);
    EXPECT_EQ(Copy.FileName, Image.FileName);
    EXPECT_EQ(Copy.Age, Image.Age);
    EXPECT_EQ(Pe.Directory(6), Debug.Directory(6)) << "the same entry at the same address";
    if (ShippedGuid.empty()) {
      ShippedGuid = Image.Guid;
    } else {
      EXPECT_NE(Image.Guid, ShippedGuid);
    }
  }
}

// The debug copy beside the image is what a debugger loads at the image's load
// address, so it must hold the image's code and data at the same addresses:
// the same entry point and sections with the same bytes (its .rdata may end
// in a debug directory entry of the linker's own that nothing points at; the
// file pointer of the CodeView entry differs, the copy's headers being
// longer), and DWARF. The image carries none.
TEST(ImageHeader, DebugCopyHoldsTheImageAtTheSameAddresses) {
  PeView Pe(BOARD_IMAGE_PATH);
  PeView Debug(std::string(BOARD_IMAGE_PATH) + ".debug");
  for (PeView *View : {&Pe, &Debug}) {
    const size_t FilePointer = CodeViewOf(*View).EntryOffset + 24;
    ASSERT_LE(FilePointer + 4, View->Image.size());
    std::fill(View->Image.begin() + FilePointer, View->Image.begin() + FilePointer + 4, 0);
  }
  ASSERT_GT(Debug.Image.size(), Pe.Image.size()) << "debug copy missing beside the image";
  EXPECT_EQ(At<uint64_t>(Debug.Image, Debug.Optional + 24),
            At<uint64_t>(Pe.Image, Pe.Optional + 24));
  EXPECT_EQ(At<uint32_t>(Debug.Image, Debug.Optional + 16),
            At<uint32_t>(Pe.Image, Pe.Optional + 16));

  const auto Copy = Debug.SectionTable();
  for (const PeView::Section &Shipped : Pe.SectionTable()) {
    SCOPED_TRACE(Shipped.Name);
    EXPECT_EQ(Shipped.Name.rfind(".debug", 0), std::string::npos) << "debug information shipped";
    const auto Same = std::find_if(
        Copy.begin(), Copy.end(), [&](const PeView::Section &S) { return S.Name == Shipped.Name; });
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
