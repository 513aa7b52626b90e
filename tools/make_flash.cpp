// Host build tool: writes a copy of a firmware code image with PI firmware
// files (FFS) added to the volume its DXE core dispatches, so that the DXE
// core finds and starts them at boot as it does the firmware's own drivers.
//
// The image this knows is a run of firmware volumes, one of which holds a
// firmware-volume-image file whose only section is GUID-defined and
// compressed with LZMA; decompressed, that section holds volume-image
// sections, and the volume among them with the DXE core file is the one the
// files go into. The tool
//   - decompresses the section (a 13-byte header: 5 property bytes, the
//     8-byte little-endian size after decompression; then the raw stream),
//   - places the files in the DXE volume's free space as make_fv does (each
//     on an 8-byte boundary, a pad file before one whose data asks for an
//     alignment, state bits stored as the volume's erase polarity asks),
//   - compresses the section's contents again with the same properties, the
//     header naming the real size,
//   - writes back the sizes and checksums that change: the GUID-defined
//     section's size, the compressed file's size and header checksum (and
//     file checksum where its attributes ask for one), the outer volume's
//     free space erased behind the file.
// An image of another layout, files that would not fit, or a file name the
// volume already holds are refused with a message and nothing is written.
//
//   make_flash --code IMAGE --out FILE FFS...
#include "pi_layout.h"

#include <lzma.h>

#include <cstdarg>
#include <optional>

namespace {

using pi::Bytes;

constexpr uint8_t FileTypeDxeCore = 0x05;
constexpr uint8_t FileTypeVolumeImage = 0x0B;
constexpr uint8_t SectionGuidDefined = 0x02;
constexpr uint8_t SectionVolumeImage = 0x17;
constexpr uint32_t ExtendedSectionSize = 0xFFFFFF;  // the size follows the header
constexpr const char *LzmaSectionGuid = "EE4E5898-3914-4259-9D6E-DC7BD79403CF";
constexpr const char *FileSystem3Guid = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A";
constexpr size_t LzmaHeaderSize = 13;             // 5 property bytes, the 64-bit size
constexpr uint64_t MaxUncompressed = 256u << 20;  // no code image holds more

// Where a refusal is reported: "make_flash: IMAGE: what".
std::string gImage;
bool Refuse(const char *Format, ...) __attribute__((format(printf, 1, 2)));
bool Refuse(const char *Format, ...) {
  std::fprintf(stderr, "make_flash: %s: ", gImage.c_str());
  va_list Arguments;
  va_start(Arguments, Format);
  std::vfprintf(stderr, Format, Arguments);
  va_end(Arguments);
  std::fputc('\n', stderr);
  return false;
}

uint16_t Le16(const Bytes &Data, size_t At) { return Data[At] | (Data[At + 1] << 8); }
uint32_t Le32(const Bytes &Data, size_t At) {
  return Data[At] | (Data[At + 1] << 8) | (Data[At + 2] << 16) | (uint32_t{Data[At + 3]} << 24);
}
uint64_t Le64(const Bytes &Data, size_t At) {
  return Le32(Data, At) | (uint64_t{Le32(Data, At + 4)} << 32);
}
void PutLe32(Bytes &Data, size_t At, uint32_t Value) {
  for (int Index = 0; Index < 4; ++Index) {
    Data[At + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

bool GuidAt(const Bytes &Data, size_t At, const char *Text) {
  uint8_t Guid[16];
  pi::ParseGuid(Text, Guid);
  return std::memcmp(&Data[At], Guid, 16) == 0;
}

bool AllErased(const Bytes &Data, size_t Begin, size_t End, uint8_t Erased) {
  return std::all_of(Data.begin() + Begin, Data.begin() + End,
                     [Erased](uint8_t Byte) { return Byte == Erased; });
}

// ---- Volumes, files and sections as they lie in the bytes ---------------------------------
struct File {
  size_t Offset;      // of the header, from the volume's start
  size_t Size;        // header included
  size_t HeaderSize;  // 24, or 32 for a large file
  uint8_t Type;
};

struct Volume {
  size_t Offset;  // in the bytes it was read from
  size_t Length;
  pi::Polarity Use;
  std::vector<File> Files;
  size_t FreeBegin;  // from the volume's start: the erased space after the last file
};

// A volume at Offset: its header, then files on 8-byte boundaries up to
// space that is erased to the volume's end. nullopt (with the reason
// given) when the bytes are not such a volume.
std::optional<Volume> ReadVolume(const Bytes &Data, size_t Offset, const char *What) {
  if (Offset + sizeof(pi::VolumeHeader) > Data.size() ||
      Le32(Data, Offset + offsetof(pi::VolumeHeader, Signature)) != pi::VolumeSignature) {
    Refuse("%s: no firmware volume header at offset 0x%zx", What, Offset);
    return std::nullopt;
  }
  Volume Found{};
  Found.Offset = Offset;
  Found.Length = Le64(Data, Offset + offsetof(pi::VolumeHeader, FvLength));
  const size_t HeaderLength = Le16(Data, Offset + offsetof(pi::VolumeHeader, HeaderLength));
  const size_t ExtHeader = Le16(Data, Offset + offsetof(pi::VolumeHeader, ExtHeaderOffset));
  if (Found.Length < HeaderLength || Found.Length > Data.size() - Offset ||
      HeaderLength < sizeof(pi::VolumeHeader) || HeaderLength % 2 != 0) {
    Refuse("%s: the volume at offset 0x%zx has a length or header length that does not fit", What,
           Offset);
    return std::nullopt;
  }
  if (pi::Checksum16(&Data[Offset], HeaderLength) != 0) {
    Refuse("%s: the volume header at offset 0x%zx has a bad checksum", What, Offset);
    return std::nullopt;
  }
  if (!GuidAt(Data, Offset + offsetof(pi::VolumeHeader, FileSystemGuid), pi::FileSystem2Guid) &&
      !GuidAt(Data, Offset + offsetof(pi::VolumeHeader, FileSystemGuid), FileSystem3Guid)) {
    Refuse("%s: the volume at offset 0x%zx has a file system other than FFS2 or FFS3", What,
           Offset);
    return std::nullopt;
  }
  const uint32_t Attributes = Le32(Data, Offset + offsetof(pi::VolumeHeader, Attributes));
  Found.Use.ErasePolarity = (Attributes & pi::VolumeErasePolarity) != 0;
  size_t At = HeaderLength;
  if (ExtHeader != 0) {
    // The extended header: the volume's name (16 bytes), then its size.
    if (ExtHeader < HeaderLength || ExtHeader + 20 > Found.Length) {
      Refuse("%s: the volume at offset 0x%zx has an extended header outside it", What, Offset);
      return std::nullopt;
    }
    At = ExtHeader + Le32(Data, Offset + ExtHeader + 16);
  }
  const uint8_t Erased = Found.Use.Erased();
  for (;;) {
    At = (At + pi::FileAlignment - 1) / pi::FileAlignment * pi::FileAlignment;
    if (At + sizeof(pi::FileHeader) > Found.Length ||
        AllErased(Data, Offset + At, Offset + At + sizeof(pi::FileHeader), Erased)) {
      break;
    }
    pi::FileHeader Header;
    std::memcpy(&Header, &Data[Offset + At], sizeof(Header));
    File Entry{At, pi::Size24(Header.Size), sizeof(pi::FileHeader), Header.Type};
    if ((Header.Attributes & pi::AttributeLargeFile) != 0) {
      Entry.HeaderSize = sizeof(pi::FileHeader) + 8;
      Entry.Size = At + Entry.HeaderSize <= Found.Length ? Le64(Data, Offset + At + 24) : 0;
    }
    // The header checksum is taken with both checksums and the state at 0; a
    // large file's covers its extended size too.
    Bytes Raw(Data.begin() + Offset + At,
              Data.begin() + Offset + At + std::min(Entry.HeaderSize, Found.Length - At));
    Raw[offsetof(pi::FileHeader, HeaderChecksum)] = 0;
    Raw[offsetof(pi::FileHeader, FileChecksum)] = 0;
    Raw[offsetof(pi::FileHeader, State)] = 0;
    if (Entry.Size < Entry.HeaderSize || Entry.Size > Found.Length - At ||
        pi::Checksum8(Raw.data(), Raw.size()) != Header.HeaderChecksum) {
      Refuse(
          "%s: the file at offset 0x%zx of the volume at 0x%zx has a bad size or header "
          "checksum",
          What, At, Offset);
      return std::nullopt;
    }
    Found.Files.push_back(Entry);
    At += Entry.Size;
  }
  Found.FreeBegin = std::min(At, Found.Length);
  if (!AllErased(Data, Offset + Found.FreeBegin, Offset + Found.Length, Erased)) {
    Refuse("%s: the volume at offset 0x%zx holds data after its free space begins (0x%zx)", What,
           Offset, Found.FreeBegin);
    return std::nullopt;
  }
  return Found;
}

struct Section {
  size_t Offset;  // of the header
  size_t Size;    // header included
  size_t HeaderSize;
  uint8_t Type;
};

// The sections of [Begin, End): each on a 4-byte boundary of Data.
std::optional<std::vector<Section>> ReadSections(const Bytes &Data, size_t Begin, size_t End,
                                                 const char *What) {
  std::vector<Section> Found;
  for (size_t At = Begin; At + 4 <= End;) {
    Section Entry{At, pi::Size24(&Data[At]), 4, Data[At + 3]};
    if (Entry.Size == ExtendedSectionSize && At + 8 <= End) {
      Entry.Size = Le32(Data, At + 4);
      Entry.HeaderSize = 8;
    }
    if (Entry.Size < Entry.HeaderSize || Entry.Size > End - At) {
      Refuse("%s: the section at offset 0x%zx has a size that does not fit", What, At);
      return std::nullopt;
    }
    Found.push_back(Entry);
    At = (At + Entry.Size + 3) / 4 * 4;
  }
  return Found;
}

// ---- LZMA -------------------------------------------------------------------------------------
// The section's properties: lc, lp and pb in one byte, then the dictionary size.
struct LzmaProperties {
  uint8_t Bytes[5];
};

lzma_options_lzma OptionsOf(const LzmaProperties &Properties, uint64_t Size) {
  lzma_options_lzma Options{};
  lzma_lzma_preset(&Options, 9);
  uint8_t Packed = Properties.Bytes[0];
  Options.lc = Packed % 9;
  Packed /= 9;
  Options.lp = Packed % 5;
  Options.pb = Packed / 5;
  Options.dict_size = Properties.Bytes[1] | (Properties.Bytes[2] << 8) |
                      (Properties.Bytes[3] << 16) | (uint32_t{Properties.Bytes[4]} << 24);
  // The size is known, so the stream ends there; no end marker is written,
  // and one is accepted when reading.
  Options.ext_size_low = static_cast<uint32_t>(Size);
  Options.ext_size_high = static_cast<uint32_t>(Size >> 32);
  return Options;
}

bool Decompress(const Bytes &Body, Bytes &Out, LzmaProperties &Properties) {
  if (Body.size() < LzmaHeaderSize) {
    return Refuse("the LZMA section is shorter than its 13-byte header");
  }
  std::memcpy(Properties.Bytes, Body.data(), sizeof(Properties.Bytes));
  const uint64_t Size = Le64(Body, 5);
  if (Properties.Bytes[0] >= 9 * 5 * 5 || Size == 0 || Size > MaxUncompressed) {
    return Refuse("the LZMA header (properties 0x%02x, size 0x%llx) is not one this tool knows",
                  Properties.Bytes[0], static_cast<unsigned long long>(Size));
  }
  lzma_options_lzma Options = OptionsOf(Properties, Size);
  Options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  const lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Out.assign(Size, 0);
  size_t InAt = LzmaHeaderSize;
  size_t OutAt = 0;
  const lzma_ret Result = lzma_raw_buffer_decode(Filters, nullptr, Body.data(), &InAt, Body.size(),
                                                 Out.data(), &OutAt, Out.size());
  if (Result != LZMA_OK || OutAt != Size) {
    return Refuse(
        "the LZMA stream does not decompress to the 0x%llx bytes its header names "
        "(liblzma %d after 0x%zx bytes)",
        static_cast<unsigned long long>(Size), static_cast<int>(Result), OutAt);
  }
  return true;
}

bool Compress(const Bytes &In, const LzmaProperties &Properties, Bytes &Body) {
  lzma_options_lzma Options = OptionsOf(Properties, In.size());
  const lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Body.assign(LzmaHeaderSize + In.size() + In.size() / 2 + 4096, 0);
  std::memcpy(Body.data(), Properties.Bytes, sizeof(Properties.Bytes));
  for (int Index = 0; Index < 8; ++Index) {
    Body[5 + Index] = static_cast<uint8_t>(static_cast<uint64_t>(In.size()) >> (8 * Index));
  }
  size_t OutAt = LzmaHeaderSize;
  const lzma_ret Result = lzma_raw_buffer_encode(Filters, nullptr, In.data(), In.size(),
                                                 Body.data(), &OutAt, Body.size());
  if (Result != LZMA_OK) {
    return Refuse("compressing the volume again failed (liblzma %d)", static_cast<int>(Result));
  }
  Body.resize(OutAt);
  return true;
}

// ---- The image --------------------------------------------------------------------------------
// The firmware-volume-image file whose only section is LZMA-compressed.
struct Compressed {
  Volume Outer;
  File Holder;
  Section Guided;
  size_t DataOffset;  // of the compressed body, from the section's start
};

std::optional<Compressed> FindCompressedVolume(const Bytes &Image) {
  std::vector<Compressed> Found;
  for (size_t At = 0; At < Image.size();) {
    std::optional<Volume> Outer = ReadVolume(Image, At, "the image");
    if (!Outer) {
      Refuse("not a run of firmware volumes: a layout this tool does not know");
      return std::nullopt;
    }
    for (const File &Holder : Outer->Files) {
      if (Holder.Type != FileTypeVolumeImage) {
        continue;
      }
      const size_t Begin = At + Holder.Offset + Holder.HeaderSize;
      std::optional<std::vector<Section>> Sections =
          ReadSections(Image, Begin, At + Holder.Offset + Holder.Size, "the image");
      if (!Sections) {
        return std::nullopt;
      }
      if (Sections->size() != 1 || (*Sections)[0].Type != SectionGuidDefined) {
        continue;
      }
      const Section &Guided = (*Sections)[0];
      const size_t GuidAtOffset = Guided.Offset + Guided.HeaderSize;
      if (Guided.Size < Guided.HeaderSize + 20 || !GuidAt(Image, GuidAtOffset, LzmaSectionGuid)) {
        continue;
      }
      const size_t DataOffset = Le16(Image, GuidAtOffset + 16);
      if (DataOffset < Guided.HeaderSize + 20 || DataOffset > Guided.Size) {
        Refuse("the LZMA section at 0x%zx names its data outside itself", Guided.Offset);
        return std::nullopt;
      }
      Found.push_back({*Outer, Holder, Guided, DataOffset});
    }
    At += Outer->Length;
  }
  if (Found.size() != 1) {
    Refuse("%s: a layout this tool does not know",
           Found.empty() ? "no firmware-volume file with an LZMA-compressed section"
                         : "more than one LZMA-compressed volume file");
    return std::nullopt;
  }
  const Compressed &Only = Found[0];
  if (Only.Holder.HeaderSize != sizeof(pi::FileHeader)) {
    Refuse("the compressed volume's file is a large file: a layout this tool does not know");
    return std::nullopt;
  }
  if (Only.Outer.Files.back().Offset != Only.Holder.Offset) {
    Refuse("files follow the compressed volume's file in its volume, so it cannot change size");
    return std::nullopt;
  }
  return Only;
}

// The volume-image section whose volume holds the DXE core.
std::optional<Volume> FindDxeVolume(const Bytes &Contents) {
  std::optional<std::vector<Section>> Sections =
      ReadSections(Contents, 0, Contents.size(), "the compressed volume");
  if (!Sections) {
    return std::nullopt;
  }
  std::vector<Volume> Found;
  for (const Section &Entry : *Sections) {
    if (Entry.Type != SectionVolumeImage) {
      continue;
    }
    std::optional<Volume> Inner =
        ReadVolume(Contents, Entry.Offset + Entry.HeaderSize, "the compressed volume");
    if (!Inner) {
      return std::nullopt;
    }
    if (Inner->Length != Entry.Size - Entry.HeaderSize) {
      Refuse("the compressed volume: a volume-image section at 0x%zx is not one whole volume",
             Entry.Offset);
      return std::nullopt;
    }
    if (std::any_of(Inner->Files.begin(), Inner->Files.end(),
                    [](const File &Each) { return Each.Type == FileTypeDxeCore; })) {
      Found.push_back(*Inner);
    }
  }
  if (Found.size() != 1) {
    Refuse("the compressed volume holds %s: a layout this tool does not know",
           Found.empty() ? "no volume with a DXE core" : "more than one volume with a DXE core");
    return std::nullopt;
  }
  return Found[0];
}

// The files placed in the DXE volume's free space, the volume's bytes
// written back into Contents.
bool AddFiles(Bytes &Contents, const Volume &Dxe, const std::vector<std::string> &Paths) {
  Bytes Placed(Contents.begin() + Dxe.Offset, Contents.begin() + Dxe.Offset + Dxe.FreeBegin);
  std::vector<std::string> Names;
  for (const File &Existing : Dxe.Files) {
    Names.emplace_back(reinterpret_cast<const char *>(&Contents[Dxe.Offset + Existing.Offset]), 16);
  }
  for (const std::string &Path : Paths) {
    Bytes File;
    uint32_t Alignment = 1;
    if (!pi::ReadWhole(Path, File)) {
      return Refuse("cannot read %s", Path.c_str());
    }
    if (!pi::CheckFile("make_flash", Path, File, Alignment)) {
      return false;
    }
    const std::string Name(reinterpret_cast<const char *>(File.data()), 16);
    if (std::find(Names.begin(), Names.end(), Name) != Names.end()) {
      return Refuse("%s: the DXE volume already holds a file of that name", Path.c_str());
    }
    Names.push_back(Name);
    pi::PlaceFile(Placed, File, Alignment, Dxe.Use);
  }
  if (Placed.size() > Dxe.Length) {
    return Refuse(
        "the files do not fit: they need 0x%zx bytes of the DXE volume's 0x%zx free "
        "bytes",
        Placed.size() - Dxe.FreeBegin, Dxe.Length - Dxe.FreeBegin);
  }
  pi::FillTo(Placed, Dxe.Length, Dxe.Use.Erased());
  std::copy(Placed.begin(), Placed.end(), Contents.begin() + Dxe.Offset);
  return true;
}

// The compressed section and its file written anew at the file's place; the
// outer volume's space behind them erased.
bool WriteBack(Bytes &Image, const Compressed &Where, const Bytes &Body) {
  const size_t FileAt = Where.Outer.Offset + Where.Holder.Offset;
  const size_t SectionAt = Where.Guided.Offset;
  Bytes Section(Image.begin() + SectionAt, Image.begin() + SectionAt + Where.DataOffset);
  Section.insert(Section.end(), Body.begin(), Body.end());
  if (Where.Guided.HeaderSize == 8) {
    PutLe32(Section, 4, static_cast<uint32_t>(Section.size()));
  } else if (Section.size() >= ExtendedSectionSize) {
    return Refuse("the compressed section would be 0x%zx bytes, past its 24-bit size",
                  Section.size());
  } else {
    pi::PutSize24(&Section[0], static_cast<uint32_t>(Section.size()));
  }
  const size_t FileSize = sizeof(pi::FileHeader) + Section.size();
  const size_t Room = Where.Outer.Length - Where.Holder.Offset;
  if (FileSize > Room || FileSize > pi::MaxSize24) {
    return Refuse(
        "the compressed volume does not fit: its file would be 0x%zx bytes, its "
        "volume has room for 0x%zx",
        FileSize, Room);
  }
  pi::FileHeader Header;
  std::memcpy(&Header, &Image[FileAt], sizeof(Header));
  pi::PutSize24(Header.Size, static_cast<uint32_t>(FileSize));
  Header.HeaderChecksum = pi::FileHeaderChecksum(Header);
  if ((Header.Attributes & pi::AttributeChecksum) != 0) {
    Header.FileChecksum = pi::Checksum8(Section.data(), Section.size());
  }
  const size_t VolumeEnd = Where.Outer.Offset + Where.Outer.Length;
  std::fill(Image.begin() + FileAt, Image.begin() + VolumeEnd, Where.Outer.Use.Erased());
  std::memcpy(&Image[FileAt], &Header, sizeof(Header));
  std::copy(Section.begin(), Section.end(), Image.begin() + FileAt + sizeof(Header));
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: make_flash --code IMAGE --out FILE FFS...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::map<std::string, std::string> Options;
  std::vector<std::string> Files;
  if (!pi::ParseOptions(argc, argv, {"--code", "--out"}, Options, &Files) || Files.empty()) {
    return Usage();
  }
  gImage = Options["--code"];
  Bytes Image;
  if (!pi::ReadWhole(gImage, Image)) {
    Refuse("cannot read the image");
    return 1;
  }
  const std::optional<Compressed> Where = FindCompressedVolume(Image);
  if (!Where) {
    return 1;
  }
  const Bytes Body(Image.begin() + Where->Guided.Offset + Where->DataOffset,
                   Image.begin() + Where->Guided.Offset + Where->Guided.Size);
  Bytes Contents;
  LzmaProperties Properties;
  if (!Decompress(Body, Contents, Properties)) {
    return 1;
  }
  const std::optional<Volume> Dxe = FindDxeVolume(Contents);
  Bytes NewBody;
  if (!Dxe || !AddFiles(Contents, *Dxe, Files) || !Compress(Contents, Properties, NewBody) ||
      !WriteBack(Image, *Where, NewBody)) {
    return 1;
  }
  if (!pi::WriteWhole(Options["--out"], Image)) {
    std::fprintf(stderr, "make_flash: cannot write %s\n", Options["--out"].c_str());
    return 1;
  }
  return 0;
}
