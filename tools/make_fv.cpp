// Host build tool: lays PI firmware files (FFS) out in a PI firmware volume
// with the FFS2 file system, the way a platform's flash holds its DXE
// drivers: the volume header with its block map and checksum, then the files,
// each on an 8-byte boundary and with its data at the alignment its
// attributes ask for (a pad file fills the gap), then free space. With erase
// polarity 1 (the flash default) free space and gaps read 0xFF and every
// file's state bits are stored complemented.
//
//   make_fv --out FILE [--block-size BYTES] [--erase-polarity 0|1] FFS...
#include "pi_layout.h"

namespace {

using pi::Bytes;

struct Layout {
  uint32_t BlockSize = 0x1000;
  bool ErasePolarity = true;
  uint8_t Erased() const { return ErasePolarity ? 0xFF : 0x00; }
  uint8_t Stored(uint8_t State) const {
    return ErasePolarity ? static_cast<uint8_t>(~State) : State;
  }
};

// Checks one input file as make_ffs writes it: a whole file of 24-bit size,
// a valid header checksum, the state bits of a complete file.
bool CheckFile(const std::string &Path, const Bytes &File, uint32_t &Alignment) {
  pi::FileHeader Header;
  if (File.size() < sizeof(Header)) {
    std::fprintf(stderr, "make_fv: %s is shorter than a file header\n", Path.c_str());
    return false;
  }
  std::memcpy(&Header, File.data(), sizeof(Header));
  if ((Header.Attributes & (pi::AttributeLargeFile | pi::AttributeDataAlignment2)) != 0) {
    std::fprintf(stderr, "make_fv: %s: large files and extended alignments are not supported\n",
                 Path.c_str());
    return false;
  }
  if (pi::Size24(Header.Size) != File.size()) {
    std::fprintf(stderr, "make_fv: %s: the header's size is not the file's\n", Path.c_str());
    return false;
  }
  if (Header.HeaderChecksum != pi::FileHeaderChecksum(Header) ||
      Header.State != pi::StateComplete) {
    std::fprintf(stderr, "make_fv: %s: not a complete file with a valid header\n", Path.c_str());
    return false;
  }
  Alignment = pi::DataAlignments[(Header.Attributes & pi::AttributeDataAlignment) >> 3];
  return true;
}

void FillTo(Bytes &Volume, size_t Size, uint8_t Value) { Volume.resize(Size, Value); }

// A pad file of Size bytes (at least a header) at the end of Volume.
void AppendPadFile(Bytes &Volume, size_t Size, const Layout &Use) {
  pi::FileHeader Header{};  // a pad file's name is not looked at; all zero
  Header.Type = pi::FileTypePad;
  Header.Attributes = 0;
  pi::PutSize24(Header.Size, static_cast<uint32_t>(Size));
  Header.HeaderChecksum = pi::FileHeaderChecksum(Header);
  Header.FileChecksum = pi::FixedFileChecksum;
  Header.State = Use.Stored(pi::StateComplete);
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Header);
  Volume.insert(Volume.end(), Raw, Raw + sizeof(Header));
  FillTo(Volume, Volume.size() + Size - sizeof(Header), Use.Erased());
}

// The size of the pad file that puts the data of a file placed after it on an
// Alignment boundary, or 0 when the file's data is aligned where it stands.
size_t PadBefore(size_t Offset, uint32_t Alignment) {
  const size_t Misplaced = (Offset + sizeof(pi::FileHeader)) % Alignment;
  if (Misplaced == 0) {
    return 0;
  }
  size_t Pad = Alignment - Misplaced;
  while (Pad < sizeof(pi::FileHeader)) {
    Pad += Alignment;
  }
  return Pad;
}

void AppendFile(Bytes &Volume, Bytes File, const Layout &Use) {
  File[offsetof(pi::FileHeader, State)] = Use.Stored(pi::StateComplete);
  Volume.insert(Volume.end(), File.begin(), File.end());
}

uint32_t Log2(uint32_t PowerOfTwo) {
  uint32_t Bits = 0;
  while ((1u << Bits) < PowerOfTwo) {
    ++Bits;
  }
  return Bits;
}

void WriteHeader(Bytes &Volume, uint32_t VolumeAlignment, const Layout &Use) {
  pi::VolumeHeader Header{};
  pi::ParseGuid(pi::FileSystem2Guid, Header.FileSystemGuid);
  Header.FvLength = Volume.size();
  Header.Signature = pi::VolumeSignature;
  Header.Attributes = pi::VolumeReadDisabledCap | pi::VolumeReadEnabledCap | pi::VolumeReadStatus |
                      pi::VolumeStickyWrite | pi::VolumeMemoryMapped |
                      (Use.ErasePolarity ? pi::VolumeErasePolarity : 0) |
                      (Log2(VolumeAlignment) << pi::VolumeAlignmentShift);
  Header.HeaderLength = sizeof(Header);
  Header.Revision = pi::VolumeRevision;
  Header.BlockMap[0] = {static_cast<uint32_t>(Volume.size() / Use.BlockSize), Use.BlockSize};
  Header.BlockMap[1] = {0, 0};
  Header.Checksum = pi::Checksum16(reinterpret_cast<const uint8_t *>(&Header), sizeof(Header));
  std::memcpy(Volume.data(), &Header, sizeof(Header));
}

int Usage() {
  std::fprintf(stderr, "usage: make_fv --out FILE [--block-size BYTES] [--erase-polarity 0|1] FFS...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::map<std::string, std::string> Options;
  std::vector<std::string> Files;
  if (!pi::ParseOptions(argc, argv, {"--out"}, Options, &Files) || Files.empty()) {
    return Usage();
  }
  Layout Use;
  if (Options.count("--block-size") != 0) {
    Use.BlockSize = static_cast<uint32_t>(std::strtoul(Options["--block-size"].c_str(), nullptr, 0));
  }
  if (Options.count("--erase-polarity") != 0) {
    Use.ErasePolarity = Options["--erase-polarity"] != "0";
  }
  if (Use.BlockSize < sizeof(pi::VolumeHeader) || (Use.BlockSize & (Use.BlockSize - 1)) != 0) {
    std::fprintf(stderr, "make_fv: the block size must be a power of two of at least 72 bytes\n");
    return 2;
  }

  // The header's room first; it is written once the volume's length is known.
  Bytes Volume(sizeof(pi::VolumeHeader), 0);
  uint32_t VolumeAlignment = pi::FileAlignment;
  for (const std::string &Path : Files) {
    Bytes File;
    uint32_t Alignment = 1;
    if (!pi::ReadWhole(Path, File)) {
      std::fprintf(stderr, "make_fv: cannot read %s\n", Path.c_str());
      return 1;
    }
    if (!CheckFile(Path, File, Alignment)) {
      return 1;
    }
    FillTo(Volume, (Volume.size() + pi::FileAlignment - 1) / pi::FileAlignment * pi::FileAlignment,
           Use.Erased());
    if (const size_t Pad = PadBefore(Volume.size(), Alignment); Pad != 0) {
      AppendPadFile(Volume, Pad, Use);
    }
    AppendFile(Volume, File, Use);
    VolumeAlignment = std::max(VolumeAlignment, Alignment);
  }
  FillTo(Volume, (Volume.size() + Use.BlockSize - 1) / Use.BlockSize * Use.BlockSize, Use.Erased());
  WriteHeader(Volume, VolumeAlignment, Use);

  if (!pi::WriteWhole(Options["--out"], Volume)) {
    std::fprintf(stderr, "make_fv: cannot write %s\n", Options["--out"].c_str());
    return 1;
  }
  return 0;
}
