// Host build tool: wraps a PE32+ driver image in a PI firmware file (FFS) of
// type DRIVER with its sections: the DXE dependency expression (when one is
// given, first, where the dispatcher looks before it loads anything), the
// image (PE32), a user-interface name and a version. The file header carries
// the header and file checksums, so a firmware-volume tool can take the file
// as it is.
//
//   make_ffs --name GUID --pe32 IMAGE --ui NAME --version TEXT --build NUMBER
//            [--depex EXPRESSION-FILE] --out FILE
#include "pi_layout.h"

namespace {

using pi::Bytes;

// Appends one section, starting on a 4-byte boundary of the file.
bool AppendSection(Bytes &File, uint8_t Type, const Bytes &Data) {
  while (File.size() % 4 != 0) {
    File.push_back(0);
  }
  const size_t Size = 4 + Data.size();
  if (Size > pi::MaxSize24) {
    std::fprintf(stderr, "make_ffs: section of type 0x%02X is too large (%zu bytes)\n", Type, Size);
    return false;
  }
  const size_t At = File.size();
  File.resize(At + 4);
  pi::PutSize24(&File[At], static_cast<uint32_t>(Size));
  File[At + 3] = Type;
  File.insert(File.end(), Data.begin(), Data.end());
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_ffs --name GUID --pe32 IMAGE --ui NAME --version TEXT "
               "--build NUMBER [--depex EXPRESSION-FILE] --out FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::map<std::string, std::string> Options;
  if (!pi::ParseOptions(argc, argv, {"--name", "--pe32", "--ui", "--version", "--build", "--out"},
                        Options)) {
    return Usage();
  }

  pi::FileHeader Header{};
  if (!pi::ParseGuid(Options["--name"], Header.Name)) {
    std::fprintf(stderr, "make_ffs: not a GUID: %s\n", Options["--name"].c_str());
    return 2;
  }
  char *End = nullptr;
  const unsigned long Build = std::strtoul(Options["--build"].c_str(), &End, 0);
  if (End == nullptr || *End != 0 || Build > 0xFFFF) {
    std::fprintf(stderr, "make_ffs: build number must be 0 to 65535\n");
    return 2;
  }
  Bytes Image;
  if (!pi::ReadWhole(Options["--pe32"], Image)) {
    std::fprintf(stderr, "make_ffs: cannot read %s\n", Options["--pe32"].c_str());
    return 1;
  }
  if (Image.size() < 2 || Image[0] != 'M' || Image[1] != 'Z') {
    std::fprintf(stderr, "make_ffs: %s is not a PE image\n", Options["--pe32"].c_str());
    return 1;
  }

  Bytes File(sizeof(pi::FileHeader), 0);
  if (Options.count("--depex") != 0) {
    Bytes Depex;
    if (!pi::ReadWhole(Options["--depex"], Depex) || Depex.empty() ||
        Depex.back() != pi::DepexEnd) {
      std::fprintf(stderr, "make_ffs: %s holds no dependency expression\n",
                   Options["--depex"].c_str());
      return 1;
    }
    if (!AppendSection(File, pi::SectionDxeDepex, Depex)) {
      return 1;
    }
  }
  if (!AppendSection(File, pi::SectionPe32, Image) ||
      !AppendSection(File, pi::SectionUserInterface, pi::Ucs2(Options["--ui"])) ||
      !AppendSection(File, pi::SectionVersion,
                     pi::VersionSectionBody(static_cast<uint16_t>(Build), Options["--version"]))) {
    return 1;
  }
  if (File.size() > pi::MaxSize24) {
    std::fprintf(stderr, "make_ffs: the file would be %zu bytes, above the 24-bit size\n",
                 File.size());
    return 1;
  }

  Header.Type = pi::FileTypeDriver;
  Header.Attributes = pi::AttributeChecksum;
  pi::PutSize24(Header.Size, static_cast<uint32_t>(File.size()));
  Header.HeaderChecksum = pi::FileHeaderChecksum(Header);
  Header.FileChecksum = pi::Checksum8(File.data() + sizeof(Header), File.size() - sizeof(Header));
  Header.State = pi::StateComplete;
  std::memcpy(File.data(), &Header, sizeof(Header));

  if (!pi::WriteWhole(Options["--out"], File)) {
    std::fprintf(stderr, "make_ffs: cannot write %s\n", Options["--out"].c_str());
    return 1;
  }
  return 0;
}
