// The firmware-file and firmware-volume layouts the build tools write, and the
// small routines both tools share. Runs on the build machine, not in
// firmware, so it uses the C++ library.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace pi {

using Bytes = std::vector<uint8_t>;

// ---- Firmware file (FFS) -------------------------------------------------------------
struct FileHeader {
  uint8_t Name[16];
  uint8_t HeaderChecksum;
  uint8_t FileChecksum;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t Size[3];
  uint8_t State;
};
static_assert(sizeof(FileHeader) == 24);
static_assert(offsetof(FileHeader, HeaderChecksum) == 16);
static_assert(offsetof(FileHeader, FileChecksum) == 17);
static_assert(offsetof(FileHeader, Type) == 18);
static_assert(offsetof(FileHeader, Attributes) == 19);
static_assert(offsetof(FileHeader, Size) == 20);
static_assert(offsetof(FileHeader, State) == 23);

constexpr uint8_t FileTypeDriver = 0x07;
constexpr uint8_t FileTypePad = 0xF0;
constexpr uint8_t AttributeLargeFile = 0x01;
constexpr uint8_t AttributeDataAlignment2 = 0x02;
constexpr uint8_t AttributeDataAlignment = 0x38;  // bits 5:3, an index into DataAlignments
constexpr uint8_t AttributeChecksum = 0x40;       // the file checksum covers the data
// The file checksum of a file without AttributeChecksum.
constexpr uint8_t FixedFileChecksum = 0xAA;
// Header construction, header valid and data valid, in positive logic: a
// volume with erase polarity 1 stores the complement.
constexpr uint8_t StateComplete = 0x07;
constexpr uint32_t MaxSize24 = 0xFFFFFF;  // larger files and sections need the extended headers
// The alignment of a file's data, by the three bits of AttributeDataAlignment.
constexpr uint32_t DataAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

// Section types of a driver's firmware file.
constexpr uint8_t SectionPe32 = 0x10;
constexpr uint8_t SectionDxeDepex = 0x13;
constexpr uint8_t SectionVersion = 0x14;
constexpr uint8_t SectionUserInterface = 0x15;

// Opcodes of a DXE dependency expression.
constexpr uint8_t DepexPush = 0x02;  // followed by the 16 bytes of a GUID
constexpr uint8_t DepexAnd = 0x03;
constexpr uint8_t DepexTrue = 0x06;
constexpr uint8_t DepexEnd = 0x08;

// ---- Firmware volume ----------------------------------------------------------------
struct BlockMapEntry {
  uint32_t NumBlocks;
  uint32_t Length;
};
static_assert(sizeof(BlockMapEntry) == 8);

struct VolumeHeader {
  uint8_t ZeroVector[16];
  uint8_t FileSystemGuid[16];
  uint64_t FvLength;
  uint32_t Signature;
  uint32_t Attributes;
  uint16_t HeaderLength;
  uint16_t Checksum;
  uint16_t ExtHeaderOffset;
  uint8_t Reserved;
  uint8_t Revision;
  BlockMapEntry BlockMap[2];  // one run of equal blocks and the terminating entry
};
static_assert(offsetof(VolumeHeader, FileSystemGuid) == 16);
static_assert(offsetof(VolumeHeader, FvLength) == 32);
static_assert(offsetof(VolumeHeader, Signature) == 40);
static_assert(offsetof(VolumeHeader, Attributes) == 44);
static_assert(offsetof(VolumeHeader, HeaderLength) == 48);
static_assert(offsetof(VolumeHeader, Checksum) == 50);
static_assert(offsetof(VolumeHeader, ExtHeaderOffset) == 52);
static_assert(offsetof(VolumeHeader, Revision) == 55);
static_assert(offsetof(VolumeHeader, BlockMap) == 56);
static_assert(sizeof(VolumeHeader) == 72);

constexpr uint32_t VolumeSignature = 0x4856465F;  // "_FVH"
constexpr uint8_t VolumeRevision = 2;
constexpr const char *FileSystem2Guid = "8C8CE578-8A3D-4F1C-9935-896185C32DD3";
constexpr size_t FileAlignment = 8;  // every file starts on an 8-byte boundary of the volume

// Volume attributes (the firmware-volume-block attribute bits).
constexpr uint32_t VolumeReadDisabledCap = 0x00000001;
constexpr uint32_t VolumeReadEnabledCap = 0x00000002;
constexpr uint32_t VolumeReadStatus = 0x00000004;
constexpr uint32_t VolumeStickyWrite = 0x00000200;
constexpr uint32_t VolumeMemoryMapped = 0x00000400;
constexpr uint32_t VolumeErasePolarity = 0x00000800;
constexpr uint32_t VolumeAlignmentShift = 16;  // bits 20:16: log2 of the volume's alignment

// ---- Shared routines -----------------------------------------------------------------------

// 8-4-4-4-12 hexadecimal digits; the first three groups are stored
// little-endian, the last eight bytes in order.
inline bool ParseGuid(const std::string &Text, uint8_t Out[16]) {
  static const size_t Dashes[] = {8, 13, 18, 23};
  if (Text.size() != 36) {
    return false;
  }
  std::string Hex;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const bool DashHere =
        Index == Dashes[0] || Index == Dashes[1] || Index == Dashes[2] || Index == Dashes[3];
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

// A NUL-terminated UCS-2 copy of ASCII text: the body of a user-interface
// section, and the text of a version section.
inline Bytes Ucs2(const std::string &Text) {
  Bytes Out;
  for (unsigned char Character : Text) {
    Out.push_back(Character);
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

// The body of a version section: the build number, then the text.
inline Bytes VersionSectionBody(uint16_t Build, const std::string &Text) {
  Bytes Out = {static_cast<uint8_t>(Build), static_cast<uint8_t>(Build >> 8)};
  const Bytes Wide = Ucs2(Text);
  Out.insert(Out.end(), Wide.begin(), Wide.end());
  return Out;
}

// The dependency expression "every one of these protocols is installed":
// PUSH of each GUID, an AND after each but the first, END (TRUE, END for
// none).
inline Bytes DependencyAll(const std::vector<std::array<uint8_t, 16>> &Guids) {
  Bytes Out;
  if (Guids.empty()) {
    Out.push_back(DepexTrue);
  }
  for (size_t Index = 0; Index < Guids.size(); ++Index) {
    Out.push_back(DepexPush);
    Out.insert(Out.end(), Guids[Index].begin(), Guids[Index].end());
    if (Index > 0) {
      Out.push_back(DepexAnd);
    }
  }
  Out.push_back(DepexEnd);
  return Out;
}

inline void PutSize24(uint8_t *At, uint32_t Size) {
  At[0] = static_cast<uint8_t>(Size);
  At[1] = static_cast<uint8_t>(Size >> 8);
  At[2] = static_cast<uint8_t>(Size >> 16);
}

inline uint32_t Size24(const uint8_t *At) { return At[0] | (At[1] << 8) | (At[2] << 16); }

// The value that makes the 8-bit sum of the bytes plus the value zero.
inline uint8_t Checksum8(const uint8_t *Data, size_t Length) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Length; ++Index) {
    Sum = static_cast<uint8_t>(Sum + Data[Index]);
  }
  return static_cast<uint8_t>(0x100 - Sum);
}

// The value that makes the 16-bit sum of the little-endian words plus the value zero.
inline uint16_t Checksum16(const uint8_t *Data, size_t Length) {
  uint16_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Length; Index += 2) {
    Sum = static_cast<uint16_t>(Sum + (Data[Index] | (Data[Index + 1] << 8)));
  }
  return static_cast<uint16_t>(0x10000 - Sum);
}

// The header checksum of a file header: taken with the file checksum and the
// state at 0.
inline uint8_t FileHeaderChecksum(FileHeader Header) {
  Header.HeaderChecksum = 0;
  Header.FileChecksum = 0;
  Header.State = 0;
  return Checksum8(reinterpret_cast<const uint8_t *>(&Header), sizeof(Header));
}

inline bool ReadWhole(const std::string &Path, Bytes &Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Out.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return !In.bad();
}

inline bool WriteWhole(const std::string &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return static_cast<bool>(Out);
}

// "--key value" pairs; false when an argument is left without a value or a
// required key is missing.
inline bool ParseOptions(int argc, char **argv, const std::vector<std::string> &Required,
                         std::map<std::string, std::string> &Options,
                         std::vector<std::string> *Positional = nullptr) {
  for (int Index = 1; Index < argc; ++Index) {
    const std::string Argument = argv[Index];
    if (Argument.rfind("--", 0) == 0) {
      if (Index + 1 >= argc) {
        return false;
      }
      Options[Argument] = argv[++Index];
    } else if (Positional != nullptr) {
      Positional->push_back(Argument);
    } else {
      return false;
    }
  }
  for (const std::string &Key : Required) {
    if (Options.count(Key) == 0) {
      return false;
    }
  }
  return true;
}

// ---- Placing files in a volume ---------------------------------------------------------
// How a volume's erase polarity shows in its bytes: with polarity 1 (the
// flash default) free space and gaps read 0xFF and every file's state bits
// are stored complemented.
struct Polarity {
  bool ErasePolarity = true;
  uint8_t Erased() const { return ErasePolarity ? 0xFF : 0x00; }
  uint8_t Stored(uint8_t State) const {
    return ErasePolarity ? static_cast<uint8_t>(~State) : State;
  }
};

// Checks one input file as make_ffs writes it: a whole file of 24-bit size,
// a valid header checksum, the state bits of a complete file. Tool names the
// program in its messages.
inline bool CheckFile(const char *Tool, const std::string &Path, const Bytes &File,
                      uint32_t &Alignment) {
  FileHeader Header;
  if (File.size() < sizeof(Header)) {
    std::fprintf(stderr, "%s: %s is shorter than a file header\n", Tool, Path.c_str());
    return false;
  }
  std::memcpy(&Header, File.data(), sizeof(Header));
  if ((Header.Attributes & (AttributeLargeFile | AttributeDataAlignment2)) != 0) {
    std::fprintf(stderr, "%s: %s: large files and extended alignments are not supported\n", Tool,
                 Path.c_str());
    return false;
  }
  if (Size24(Header.Size) != File.size()) {
    std::fprintf(stderr, "%s: %s: the header's size is not the file's\n", Tool, Path.c_str());
    return false;
  }
  if (Header.HeaderChecksum != FileHeaderChecksum(Header) || Header.State != StateComplete) {
    std::fprintf(stderr, "%s: %s: not a complete file with a valid header\n", Tool, Path.c_str());
    return false;
  }
  Alignment = DataAlignments[(Header.Attributes & AttributeDataAlignment) >> 3];
  return true;
}

inline void FillTo(Bytes &Volume, size_t Size, uint8_t Value) { Volume.resize(Size, Value); }

// A pad file of Size bytes (at least a header) at the end of Volume.
inline void AppendPadFile(Bytes &Volume, size_t Size, const Polarity &Use) {
  FileHeader Header{};  // a pad file's name is not looked at; all zero
  Header.Type = FileTypePad;
  Header.Attributes = 0;
  PutSize24(Header.Size, static_cast<uint32_t>(Size));
  Header.HeaderChecksum = FileHeaderChecksum(Header);
  Header.FileChecksum = FixedFileChecksum;
  Header.State = Use.Stored(StateComplete);
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Header);
  Volume.insert(Volume.end(), Raw, Raw + sizeof(Header));
  FillTo(Volume, Volume.size() + Size - sizeof(Header), Use.Erased());
}

// The size of the pad file that puts the data of a file placed after it on an
// Alignment boundary, or 0 when the file's data is aligned where it stands.
inline size_t PadBefore(size_t Offset, uint32_t Alignment) {
  const size_t Misplaced = (Offset + sizeof(FileHeader)) % Alignment;
  if (Misplaced == 0) {
    return 0;
  }
  size_t Pad = Alignment - Misplaced;
  while (Pad < sizeof(FileHeader)) {
    Pad += Alignment;
  }
  return Pad;
}

// Places a checked file at the end of Volume (whose offset 0 is the volume's
// start): on the next 8-byte boundary, behind a pad file where its data asks
// for an alignment, its state bits as the polarity stores them.
inline void PlaceFile(Bytes &Volume, const Bytes &File, uint32_t Alignment, const Polarity &Use) {
  FillTo(Volume, (Volume.size() + FileAlignment - 1) / FileAlignment * FileAlignment, Use.Erased());
  if (const size_t Pad = PadBefore(Volume.size(), Alignment); Pad != 0) {
    AppendPadFile(Volume, Pad, Use);
  }
  const size_t At = Volume.size();
  Volume.insert(Volume.end(), File.begin(), File.end());
  Volume[At + offsetof(FileHeader, State)] = Use.Stored(StateComplete);
}

}  // namespace pi
