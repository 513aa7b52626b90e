// Host build tool: wraps a PE32+ driver image in a PI firmware file (FFS) of
// type DRIVER with three sections: the image (PE32), a user-interface name and
// a version. The file header carries the header and file checksums, so a
// firmware-volume tool can take the file as it is.
//
//   make_ffs --name GUID --pe32 IMAGE --ui NAME --version TEXT --build NUMBER --out FILE
//
// Runs on the build machine, not in firmware, so it uses the C++ library.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Firmware-file header, 24 bytes.
constexpr size_t FileHeaderSize = 24;
constexpr size_t OffsetHeaderChecksum = 16;
constexpr size_t OffsetFileChecksum = 17;
constexpr size_t OffsetType = 18;
constexpr size_t OffsetAttributes = 19;
constexpr size_t OffsetSize = 20;
constexpr size_t OffsetState = 23;

constexpr uint8_t FileTypeDriver = 0x07;
constexpr uint8_t AttributeChecksum = 0x40;  // the file checksum covers the data
// Header construction, header valid and data valid, in positive logic: a
// volume with erase polarity 1 stores the complement.
constexpr uint8_t StateComplete = 0x07;
constexpr uint32_t MaxSize24 = 0xFFFFFF;  // larger files and sections need the extended headers

constexpr uint8_t SectionPe32 = 0x10;
constexpr uint8_t SectionVersion = 0x14;
constexpr uint8_t SectionUserInterface = 0x15;

using Bytes = std::vector<uint8_t>;

bool ParseGuid(const std::string &Text, uint8_t Out[16]) {
  // 8-4-4-4-12 hexadecimal digits; the first three groups are stored
  // little-endian, the last eight bytes in order.
  static const size_t Dashes[] = {8, 13, 18, 23};
  if (Text.size() != 36) {
    return false;
  }
  std::string Hex;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const bool DashHere = Index == Dashes[0] || Index == Dashes[1] || Index == Dashes[2] ||
                          Index == Dashes[3];
    if (DashHere != (Text[Index] == '-')) {
      return false;
    }
    if (!DashHere) {
      if (!std::isxdigit(static_cast<unsigned char>(Text[Index]))) {
        return false;
      }
      Hex += Text[Index];
    }
  }
  uint8_t Raw[16];
  for (int Index = 0; Index < 16; ++Index) {
    Raw[Index] = static_cast<uint8_t>(std::stoul(Hex.substr(2 * Index, 2), nullptr, 16));
  }
  static const int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int Index = 0; Index < 16; ++Index) {
    Out[Index] = Raw[Order[Index]];
  }
  return true;
}

void PutSize24(Bytes &Buffer, size_t Offset, uint32_t Size) {
  Buffer[Offset] = static_cast<uint8_t>(Size);
  Buffer[Offset + 1] = static_cast<uint8_t>(Size >> 8);
  Buffer[Offset + 2] = static_cast<uint8_t>(Size >> 16);
}

Bytes Ucs2(const std::string &Text) {
  Bytes Out;
  for (unsigned char Character : Text) {
    Out.push_back(Character);
    Out.push_back(0);
  }
  Out.push_back(0);  // terminating null character
  Out.push_back(0);
  return Out;
}

// Appends one section, starting on a 4-byte boundary of the file.
bool AppendSection(Bytes &File, uint8_t Type, const Bytes &Data) {
  while (File.size() % 4 != 0) {
    File.push_back(0);
  }
  const size_t Size = 4 + Data.size();
  if (Size > MaxSize24) {
    std::fprintf(stderr, "make_ffs: section of type 0x%02X is too large (%zu bytes)\n", Type,
                 Size);
    return false;
  }
  const size_t At = File.size();
  File.resize(At + 4);
  PutSize24(File, At, static_cast<uint32_t>(Size));
  File[At + 3] = Type;
  File.insert(File.end(), Data.begin(), Data.end());
  return true;
}

// The value that makes the 8-bit sum of Bytes plus the value zero.
uint8_t Checksum8(const uint8_t *Data, size_t Length) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Length; ++Index) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return static_cast<uint8_t>(0x100 - Sum);
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_ffs --name GUID --pe32 IMAGE --ui NAME --version TEXT "
               "--build NUMBER --out FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::map<std::string, std::string> Options;
  for (int Index = 1; Index + 1 < argc; Index += 2) {
    Options[argv[Index]] = argv[Index + 1];
  }
  for (const char *Required : {"--name", "--pe32", "--ui", "--version", "--build", "--out"}) {
    if (Options.count(Required) == 0) {
      return Usage();
    }
  }
  if (argc % 2 != 1) {
    return Usage();
  }

  uint8_t Name[16];
  if (!ParseGuid(Options["--name"], Name)) {
    std::fprintf(stderr, "make_ffs: not a GUID: %s\n", Options["--name"].c_str());
    return 2;
  }
  char *End = nullptr;
  const unsigned long Build = std::strtoul(Options["--build"].c_str(), &End, 0);
  if (End == nullptr || *End != 0 || Build > 0xFFFF) {
    std::fprintf(stderr, "make_ffs: build number must be 0 to 65535\n");
    return 2;
  }
  std::ifstream In(Options["--pe32"], std::ios::binary);
  const Bytes Image{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  if (!In.good() && !In.eof()) {
    std::fprintf(stderr, "make_ffs: cannot read %s\n", Options["--pe32"].c_str());
    return 1;
  }
  if (Image.size() < 2 || Image[0] != 'M' || Image[1] != 'Z') {
    std::fprintf(stderr, "make_ffs: %s is not a PE image\n", Options["--pe32"].c_str());
    return 1;
  }

  Bytes File(FileHeaderSize, 0);
  Bytes Version = {static_cast<uint8_t>(Build), static_cast<uint8_t>(Build >> 8)};
  const Bytes VersionText = Ucs2(Options["--version"]);
  Version.insert(Version.end(), VersionText.begin(), VersionText.end());
  if (!AppendSection(File, SectionPe32, Image) ||
      !AppendSection(File, SectionUserInterface, Ucs2(Options["--ui"])) ||
      !AppendSection(File, SectionVersion, Version)) {
    return 1;
  }
  if (File.size() > MaxSize24) {
    std::fprintf(stderr, "make_ffs: the file would be %zu bytes, above the 24-bit size\n",
                 File.size());
    return 1;
  }

  std::memcpy(File.data(), Name, sizeof(Name));
  File[OffsetType] = FileTypeDriver;
  File[OffsetAttributes] = AttributeChecksum;
  PutSize24(File, OffsetSize, static_cast<uint32_t>(File.size()));
  // The header checksum is taken with the file checksum and the state at 0.
  File[OffsetHeaderChecksum] = 0;
  File[OffsetFileChecksum] = 0;
  File[OffsetState] = 0;
  File[OffsetHeaderChecksum] = Checksum8(File.data(), FileHeaderSize);
  File[OffsetFileChecksum] = Checksum8(File.data() + FileHeaderSize, File.size() - FileHeaderSize);
  File[OffsetState] = StateComplete;

  std::ofstream Out(Options["--out"], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(File.data()), static_cast<std::streamsize>(File.size()));
  if (!Out) {
    std::fprintf(stderr, "make_ffs: cannot write %s\n", Options["--out"].c_str());
    return 1;
  }
  return 0;
}
