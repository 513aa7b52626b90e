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

struct Layout : pi::Polarity {
  uint32_t BlockSize = 0x1000;
};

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
  std::fprintf(stderr,
               "usage: make_fv --out FILE [--block-size BYTES] [--erase-polarity 0|1] FFS...\n");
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
    Use.BlockSize =
        static_cast<uint32_t>(std::strtoul(Options["--block-size"].c_str(), nullptr, 0));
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
    if (!pi::CheckFile("make_fv", Path, File, Alignment)) {
      return 1;
    }
    pi::PlaceFile(Volume, File, Alignment, Use);
    VolumeAlignment = std::max(VolumeAlignment, Alignment);
  }
  pi::FillTo(Volume, (Volume.size() + Use.BlockSize - 1) / Use.BlockSize * Use.BlockSize,
             Use.Erased());
  WriteHeader(Volume, VolumeAlignment, Use);

  if (!pi::WriteWhole(Options["--out"], Volume)) {
    std::fprintf(stderr, "make_fv: cannot write %s\n", Options["--out"].c_str());
    return 1;
  }
  return 0;
}
