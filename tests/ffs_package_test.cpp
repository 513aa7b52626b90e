// Reads BoardPciInit.ffs as an integrator's volume tool would and checks it
// against the PI firmware-file layout: the header with its name, type, size,
// state and both checksums, then the sections one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(BOARD_IMAGE_PATH) && defined(BOARD_FFS_VERSION)

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::string FfsPath() {
  std::string Path = BOARD_IMAGE_PATH;
  return Path.substr(0, Path.size() - 4) + ".ffs";  // beside BoardPciInit.efi
}

uint32_t Size24(const Bytes &File, size_t Offset) {
  return File[Offset] | (File[Offset + 1] << 8) | (File[Offset + 2] << 16);
}

uint8_t Sum8(const Bytes &File, size_t Begin, size_t End) {
  uint8_t Sum = 0;
  for (size_t Index = Begin; Index < End; ++Index) {
    Sum = static_cast<uint8_t>(Sum + File[Index]);
  }
  return Sum;
}

Bytes Ucs2(const std::string &Text) {
  Bytes Out;
  for (unsigned char Character : Text) {
    Out.insert(Out.end(), {Character, 0});
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

struct Section {
  size_t Offset;  // of the section header in the file
  uint8_t Type;
  Bytes Data;
};

// Walks the sections after the 24-byte file header. Each starts on a 4-byte
// boundary; the bytes skipped to reach it must be zero padding.
std::vector<Section> Sections(const Bytes &File) {
  std::vector<Section> Found;
  size_t At = 24;
  while (At < File.size()) {
    while (At % 4 != 0) {
      EXPECT_EQ(File[At], 0) << "padding at " << At;
      ++At;
    }
    if (At + 4 > File.size()) {
      ADD_FAILURE() << "section header cut off at " << At;
      break;
    }
    const uint32_t Size = Size24(File, At);
    if (Size < 4 || At + Size > File.size()) {
      ADD_FAILURE() << "section at " << At << " of size " << Size << " leaves the file";
      break;
    }
    Found.push_back({At, File[At + 3], Bytes(File.begin() + At + 4, File.begin() + At + Size)});
    At += Size;
  }
  EXPECT_EQ(At, File.size()) << "the last section must end the file";
  return Found;
}

TEST(FfsPackage, HeaderNamesADriverWithValidChecksums) {
  const Bytes File = ReadFile(FfsPath());
  ASSERT_GT(File.size(), 24u) << "missing: " << FfsPath();

  // Name 139FBC84-DC03-41A0-9B87-C214AFA6825C in EFI_GUID byte order.
  const Bytes Name = {0x84, 0xBC, 0x9F, 0x13, 0x03, 0xDC, 0xA0, 0x41,
                      0x9B, 0x87, 0xC2, 0x14, 0xAF, 0xA6, 0x82, 0x5C};
  EXPECT_EQ(Bytes(File.begin(), File.begin() + 16), Name);
  EXPECT_EQ(File[18], 0x07) << "type EFI_FV_FILETYPE_DRIVER";
  EXPECT_EQ(File[19], 0x40) << "attributes: FFS_ATTRIB_CHECKSUM only (no large file, no fixed place)";
  EXPECT_EQ(Size24(File, 20), File.size());
  EXPECT_EQ(File[23], 0x07) << "state: header construction, header valid, data valid";

  // Header checksum: the 24 header bytes sum to 0 when the file checksum and
  // the state are taken as 0.
  Bytes Header(File.begin(), File.begin() + 24);
  Header[17] = 0;
  Header[23] = 0;
  EXPECT_EQ(Sum8(Header, 0, 24), 0) << "header checksum";
  // File checksum (FFS_ATTRIB_CHECKSUM set): the data after the header plus
  // the checksum byte sum to 0.
  EXPECT_EQ(static_cast<uint8_t>(Sum8(File, 24, File.size()) + File[17]), 0) << "file checksum";
}

TEST(FfsPackage, HoldsTheImageItsNameAndItsVersion) {
  const Bytes File = ReadFile(FfsPath());
  ASSERT_GT(File.size(), 24u) << "missing: " << FfsPath();
  const std::vector<Section> Found = Sections(File);
  ASSERT_EQ(Found.size(), 3u);

  EXPECT_EQ(Found[0].Type, 0x10) << "EFI_SECTION_PE32";
  EXPECT_EQ(Found[0].Data, ReadFile(BOARD_IMAGE_PATH)) << "the PE32 section is the built image";

  EXPECT_EQ(Found[1].Type, 0x15) << "EFI_SECTION_USER_INTERFACE";
  EXPECT_EQ(Found[1].Data, Ucs2("BoardPciInit"));

  EXPECT_EQ(Found[2].Type, 0x14) << "EFI_SECTION_VERSION";
  ASSERT_GE(Found[2].Data.size(), 2u);
  EXPECT_EQ(Found[2].Data[0] | (Found[2].Data[1] << 8), BOARD_FFS_BUILD_NUMBER);
  EXPECT_EQ(Bytes(Found[2].Data.begin() + 2, Found[2].Data.end()), Ucs2(BOARD_FFS_VERSION));
}

}  // namespace

#endif
