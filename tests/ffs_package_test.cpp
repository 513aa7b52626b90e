// Reads BoardPciInit.ffs as an integrator's volume tool would and checks it
// against the PI firmware-file layout: the header with its name, type, size,
// state and both checksums, then the sections one by one. Then reads
// BoardPciInit.fv as a DXE firmware reads a volume from flash, and runs the
// volume tool on files of its own for the layouts the driver's volume does
// not need (a file whose data asks for an alignment, erase polarity 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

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
  EXPECT_EQ(File[19], 0x40)
      << "attributes: FFS_ATTRIB_CHECKSUM only (no large file, no fixed place)";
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

// The dependency expression "every one of these GUIDs is installed", as the
// DXE dispatcher evaluates it: PUSH of each, AND after each but the first, END.
Bytes DependencyOn(const std::vector<Bytes> &Guids) {
  Bytes Expression;
  for (size_t Index = 0; Index < Guids.size(); ++Index) {
    Expression.push_back(0x02);  // PUSH
    Expression.insert(Expression.end(), Guids[Index].begin(), Guids[Index].end());
    if (Index > 0) {
      Expression.push_back(0x03);  // AND
    }
  }
  Expression.push_back(0x08);  // END
  return Expression;
}

// gPcdProtocolGuid 11B34006-D85B-4D0A-A290-D5A571310EF7 and gEfiPcdProtocolGuid
// 13A3F0F6-264A-3EF0-F2E0-DEC512342F34, in EFI_GUID byte order: the entry
// point reads the board's configuration through both.
const Bytes PcdProtocol = {0x06, 0x40, 0xB3, 0x11, 0x5B, 0xD8, 0x0A, 0x4D,
                           0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7};
const Bytes PiPcdProtocol = {0xF6, 0xF0, 0xA3, 0x13, 0x4A, 0x26, 0xF0, 0x3E,
                             0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34};
// The protocol that stands for the QEMU harness's platform stand-ins,
// 18D32228-1D17-4336-BD86-DF030DD0878E: only the test-only file waits for it.
const Bytes HarnessPlatform = {0x28, 0x22, 0xD3, 0x18, 0x17, 0x1D, 0x36, 0x43,
                               0xBD, 0x86, 0xDF, 0x03, 0x0D, 0xD0, 0x87, 0x8E};

std::string TestOnly(const std::string &Path) {
  const size_t Dot = Path.rfind('.');
  return Path.substr(0, Dot) + "-qemu-test-only" + Path.substr(Dot);
}

TEST(FfsPackage, HoldsItsDependencyTheImageItsNameAndItsVersion) {
  struct Case {
    std::string Ffs, Image, Ui, Version;
    Bytes Dependency;
  };
  const Case Cases[] = {
      {FfsPath(), BOARD_IMAGE_PATH, "BoardPciInit", BOARD_FFS_VERSION,
       DependencyOn({PcdProtocol, PiPcdProtocol})},
      {TestOnly(FfsPath()), TestOnly(BOARD_IMAGE_PATH), "BoardPciInit-qemu-test-only",
       std::string(BOARD_FFS_VERSION) + "-qemu-test-only",
       DependencyOn({PcdProtocol, PiPcdProtocol, HarnessPlatform})},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Ffs);
    const Bytes File = ReadFile(C.Ffs);
    ASSERT_GT(File.size(), 24u) << "missing: " << C.Ffs;
    const std::vector<Section> Found = Sections(File);
    ASSERT_EQ(Found.size(), 4u);

    EXPECT_EQ(Found[0].Type, 0x13) << "EFI_SECTION_DXE_DEPEX, first";
    EXPECT_EQ(Found[0].Data, C.Dependency);

    EXPECT_EQ(Found[1].Type, 0x10) << "EFI_SECTION_PE32";
    EXPECT_EQ(Found[1].Data, ReadFile(C.Image)) << "the PE32 section is the built image";

    EXPECT_EQ(Found[2].Type, 0x15) << "EFI_SECTION_USER_INTERFACE";
    EXPECT_EQ(Found[2].Data, Ucs2(C.Ui));

    EXPECT_EQ(Found[3].Type, 0x14) << "EFI_SECTION_VERSION";
    ASSERT_GE(Found[3].Data.size(), 2u);
    EXPECT_EQ(Found[3].Data[0] | (Found[3].Data[1] << 8), BOARD_FFS_BUILD_NUMBER);
    EXPECT_EQ(Bytes(Found[3].Data.begin() + 2, Found[3].Data.end()), Ucs2(C.Version));
  }
}

// ---- The firmware volume ------------------------------------------------------------------

std::string FvPath() {
  std::string Path = BOARD_IMAGE_PATH;
  return Path.substr(0, Path.size() - 4) + ".fv";
}

uint16_t Read16(const Bytes &Data, size_t Offset) { return Data[Offset] | (Data[Offset + 1] << 8); }
uint32_t Read32(const Bytes &Data, size_t Offset) {
  return Read16(Data, Offset) | (Read16(Data, Offset + 2) << 16);
}
uint64_t Read64(const Bytes &Data, size_t Offset) {
  return Read32(Data, Offset) | (static_cast<uint64_t>(Read32(Data, Offset + 4)) << 32);
}

// What a firmware checks of a volume header before it trusts the volume.
void ExpectSoundVolumeHeader(const Bytes &Volume, bool ErasePolarity) {
  ASSERT_GE(Volume.size(), 72u);
  EXPECT_EQ(Bytes(Volume.begin(), Volume.begin() + 16), Bytes(16, 0)) << "zero vector";
  // EFI_FIRMWARE_FILE_SYSTEM2_GUID 8C8CE578-8A3D-4F1C-9935-896185C32DD3.
  const Bytes FileSystem2 = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                             0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
  EXPECT_EQ(Bytes(Volume.begin() + 16, Volume.begin() + 32), FileSystem2);
  EXPECT_EQ(Read64(Volume, 32), Volume.size()) << "FvLength";
  EXPECT_EQ(Read32(Volume, 40), 0x4856465Fu) << "signature _FVH";
  const uint32_t Attributes = Read32(Volume, 44);
  EXPECT_EQ((Attributes & 0x800) != 0, ErasePolarity) << "EFI_FVB2_ERASE_POLARITY";
  EXPECT_NE(Attributes & 0x400, 0u) << "EFI_FVB2_MEMORY_MAPPED";
  EXPECT_EQ(Attributes & 0x6, 0x6u) << "readable, and read enabled";
  EXPECT_EQ(Read16(Volume, 48), 72u) << "header length: 56 bytes, one block run, the terminator";
  uint16_t Sum = 0;
  for (size_t Offset = 0; Offset < 72; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + Read16(Volume, Offset));
  }
  EXPECT_EQ(Sum, 0) << "header checksum";
  EXPECT_EQ(Read16(Volume, 52), 0u) << "no extended header";
  EXPECT_EQ(Volume[55], 2) << "revision";
  const uint32_t Blocks = Read32(Volume, 56), BlockLength = Read32(Volume, 60);
  EXPECT_EQ(static_cast<uint64_t>(Blocks) * BlockLength, Volume.size()) << "block map";
  EXPECT_EQ(Read64(Volume, 64), 0u) << "block map terminator";
}

struct VolumeFile {
  size_t Offset;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t State;  // as stored
  Bytes Whole;
};

// The files of a volume in order, as a firmware walks them: each on an
// 8-byte boundary, its header checksum valid, up to free space (a header of
// erased bytes); the gaps and free space must be erased bytes.
std::vector<VolumeFile> Files(const Bytes &Volume, uint8_t Erased) {
  std::vector<VolumeFile> Found;
  size_t At = Read16(Volume, 48);
  while (At + 24 <= Volume.size()) {
    if (Bytes(Volume.begin() + At, Volume.begin() + At + 24) == Bytes(24, Erased)) {
      break;
    }
    EXPECT_EQ(At % 8, 0u) << "file at " << At;
    Bytes Header(Volume.begin() + At, Volume.begin() + At + 24);
    const uint32_t Size = Size24(Header, 20);
    Header[17] = 0;
    Header[23] = 0;
    EXPECT_EQ(Sum8(Header, 0, 24), 0) << "header checksum of the file at " << At;
    if (Size < 24 || At + Size > Volume.size()) {
      ADD_FAILURE() << "file at " << At << " of size " << Size << " leaves the volume";
      break;
    }
    Found.push_back({At, Volume[At + 18], Volume[At + 19], Volume[At + 23],
                     Bytes(Volume.begin() + At, Volume.begin() + At + Size)});
    At += Size;
    for (; At % 8 != 0 && At < Volume.size(); ++At) {
      EXPECT_EQ(Volume[At], Erased) << "gap at " << At;
    }
  }
  for (; At < Volume.size(); ++At) {
    if (Volume[At] != Erased) {
      ADD_FAILURE() << "free space not erased at " << At;
      break;
    }
  }
  return Found;
}

TEST(FvPackage, HoldsTheDriverFileAsFlashDoes) {
  const Bytes Volume = ReadFile(FvPath());
  const Bytes File = ReadFile(FfsPath());
  ASSERT_FALSE(Volume.empty()) << "missing: " << FvPath();
  ExpectSoundVolumeHeader(Volume, true);
  EXPECT_EQ((Read32(Volume, 44) >> 16) & 0x1F, 3u) << "volume alignment 8: no file asks for more";
  EXPECT_EQ(Read32(Volume, 60), 0x1000u) << "4 KiB blocks";

  const std::vector<VolumeFile> Found = Files(Volume, 0xFF);
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0].Offset, 72u) << "the first file follows the header";
  EXPECT_EQ(Found[0].State, 0xF8) << "complete, stored complemented for erase polarity 1";
  Bytes Stored = Found[0].Whole;
  Stored[23] = File[23];
  EXPECT_EQ(Stored, File) << "the file as packaged, its state apart";
}

// Two files, the second asking for its data on a 4 KiB boundary, in a volume
// of erase polarity 0: a pad file fills the gap, the volume's alignment is
// that of the file, and states are stored as they are.
TEST(FvPackage, PadsToTheAlignmentAFileAsksFor) {
  const std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("fv-package-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  auto MakeFile = [&](const std::string &Name, uint8_t NameByte, uint8_t Attributes,
                      size_t DataSize) {
    Bytes File(24, 0);
    File[0] = NameByte;
    File[18] = 0x01;  // EFI_FV_FILETYPE_RAW
    File[19] = Attributes;
    File[20] = static_cast<uint8_t>(24 + DataSize);
    File[21] = static_cast<uint8_t>((24 + DataSize) >> 8);
    File[17] = 0xAA;  // no file checksum
    for (size_t Index = 0; Index < DataSize; ++Index) {
      File.push_back(static_cast<uint8_t>(Index * 7 + NameByte));
    }
    Bytes Header(File.begin(), File.begin() + 24);
    Header[17] = 0;
    File[16] = static_cast<uint8_t>(0x100 - Sum8(Header, 0, 24));
    File[23] = 0x07;
    std::ofstream(Dir / Name, std::ios::binary)
        .write(reinterpret_cast<const char *>(File.data()), File.size());
    return File;
  };
  const Bytes First = MakeFile("first.ffs", 1, 0x00, 100);
  const Bytes Aligned = MakeFile("aligned.ffs", 2, 0x28, 300);  // data alignment 5: 4 KiB
  const std::string Command = std::string(BOARD_MAKE_FV) +
                              " --erase-polarity 0 --block-size 512 --out " +
                              (Dir / "test.fv").string() + " " + (Dir / "first.ffs").string() +
                              " " + (Dir / "aligned.ffs").string();
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
  const Bytes Volume = ReadFile((Dir / "test.fv").string());
  std::filesystem::remove_all(Dir);

  ExpectSoundVolumeHeader(Volume, false);
  EXPECT_EQ((Read32(Volume, 44) >> 16) & 0x1F, 12u) << "volume alignment 4 KiB";
  const std::vector<VolumeFile> Found = Files(Volume, 0x00);
  ASSERT_EQ(Found.size(), 3u);
  EXPECT_EQ(Found[0].Whole, First);
  EXPECT_EQ(Found[1].Type, 0xF0) << "EFI_FV_FILETYPE_FFS_PAD";
  EXPECT_EQ(Found[1].Whole[17], 0xAA) << "a pad file carries the fixed file checksum";
  EXPECT_EQ(Found[1].State, 0x07);
  EXPECT_EQ(Found[2].Whole, Aligned);
  EXPECT_EQ((Found[2].Offset + 24) % 4096, 0u) << "the file's data on a 4 KiB boundary";
}

// A file the volume tool must not take: it would put a file in flash that
// the firmware then skips or refuses.
TEST(FvPackage, RefusesADamagedFile) {
  const std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("fv-refuse-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  struct Case {
    const char *Name;
    size_t Offset;  // the byte of BoardPciInit.ffs that is changed
    uint8_t Flip;
  };
  const Case Cases[] = {
      {"header checksum", 16, 0x01},
      {"type, under the header checksum", 18, 0x01},
      {"size", 20, 0x08},
      {"state: not complete", 23, 0x04},
  };
  for (const Case &C : Cases) {
    Bytes File = ReadFile(FfsPath());
    ASSERT_GT(File.size(), C.Offset);
    File[C.Offset] ^= C.Flip;
    std::ofstream((Dir / "bad.ffs"), std::ios::binary)
        .write(reinterpret_cast<const char *>(File.data()), File.size());
    const std::string Command = std::string(BOARD_MAKE_FV) + " --out " + (Dir / "bad.fv").string() +
                                " " + (Dir / "bad.ffs").string() + " 2>/dev/null";
    EXPECT_NE(std::system(Command.c_str()), 0) << C.Name;
  }
  std::filesystem::remove_all(Dir);
}

}  // namespace

#endif
