// Host build tool, run after the link: fills in the image's debug directory
// (x64/debug_directory.cpp holds its room) with one CodeView entry naming the
// image's debug copy, and writes the same entry into the debug copy.
//
//   stamp_image --image FILE.efi --debug FILE.efi.debug --name DEBUG-FILE-NAME
//
// The entry's GUID is derived from the image's own bytes (the first 16 bytes
// of the SHA-256 of the image with the GUID still zero, marked as a GUID of
// version 8 in the RFC 9562 variant), and its age is 1. So the same sources
// give the same GUID in any folder and at any time, another image gives
// another GUID, and the debug copy that matches an image carries its GUID.
// The header's debug directory (data directory 6) of both files points at the
// filled room; the entry the linker made of its own is cleared.
#include "pi_layout.h"
#include "sha256.h"

namespace {

using pi::Bytes;

constexpr char RoomMarker[] =
    "\x7F"
    "debug directory room: filled in after the link";
constexpr size_t EntrySize = 28;         // IMAGE_DEBUG_DIRECTORY
constexpr size_t RecordHeaderSize = 24;  // "RSDS", GUID, age
constexpr size_t NameRoom = 64;
constexpr uint32_t CodeViewType = 2;
constexpr uint32_t CodeViewSignature = 0x53445352;  // "RSDS"
constexpr int DebugDirectoryIndex = 6;

uint32_t Get32(const Bytes &Data, size_t At) {
  return Data[At] | (Data[At + 1] << 8) | (Data[At + 2] << 16) | (uint32_t{Data[At + 3]} << 24);
}
uint16_t Get16(const Bytes &Data, size_t At) { return Data[At] | (Data[At + 1] << 8); }
void Put32(Bytes &Data, size_t At, uint32_t Value) {
  for (int Byte = 0; Byte < 4; ++Byte) {
    Data[At + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  }
}

// Where the room lies in one PE32+ file: its file offset, its RVA, and the
// offset of the header's debug data-directory entry.
struct Room {
  size_t FileOffset = 0;
  uint32_t Rva = 0;
  size_t DirectoryEntry = 0;
};

bool FindRoom(const Bytes &Image, const std::string &Path, Room &Found) {
  auto Refuse = [&](const char *Why) {
    std::fprintf(stderr, "stamp_image: %s: %s\n", Path.c_str(), Why);
    return false;
  };
  if (Image.size() < 0x40 || Get16(Image, 0) != 0x5A4D) {
    return Refuse("not a PE image");
  }
  const size_t Coff = Get32(Image, 0x3C) + 4;
  if (Coff + 20 + 112 + 8 * 16 > Image.size() || Get32(Image, Coff - 4) != 0x00004550) {
    return Refuse("no PE header");
  }
  const size_t Optional = Coff + 20;
  if (Get16(Image, Optional) != 0x020B || Get32(Image, Optional + 108) <= DebugDirectoryIndex) {
    return Refuse("not PE32+, or no debug data directory");
  }
  Found.DirectoryEntry = Optional + 112 + 8 * DebugDirectoryIndex;

  // The marker stands in the file name, RecordHeaderSize bytes into the
  // record, which follows the entry.
  const std::string Marker(RoomMarker);
  const std::string Text(Image.begin(), Image.end());
  const size_t Name = Text.find(Marker);
  if (Name == std::string::npos || Text.find(Marker, Name + 1) != std::string::npos) {
    return Refuse("no single debug directory room (is x64/debug_directory.cpp linked?)");
  }
  if (Name < EntrySize + RecordHeaderSize || (Name - EntrySize - RecordHeaderSize) % 4 != 0) {
    return Refuse("the debug directory room is misplaced");
  }
  Found.FileOffset = Name - EntrySize - RecordHeaderSize;

  const uint16_t Sections = Get16(Image, Coff + 2);
  const size_t Table = Optional + Get16(Image, Coff + 16);
  for (uint16_t Index = 0; Index < Sections; ++Index) {
    const size_t Entry = Table + 40 * Index;
    if (Entry + 40 > Image.size()) {
      break;
    }
    const uint32_t Rva = Get32(Image, Entry + 12), RawSize = Get32(Image, Entry + 16),
                   RawOffset = Get32(Image, Entry + 20);
    if (Found.FileOffset >= RawOffset &&
        Found.FileOffset + EntrySize + RecordHeaderSize + NameRoom <= RawOffset + RawSize) {
      Found.Rva = static_cast<uint32_t>(Rva + (Found.FileOffset - RawOffset));
      return true;
    }
  }
  return Refuse("the debug directory room lies in no section");
}

// The file offset of an RVA, through the section table (0: in none).
size_t FileOffsetOf(const Bytes &Image, uint32_t Rva) {
  const size_t Coff = Get32(Image, 0x3C) + 4;
  const size_t Table = Coff + 20 + Get16(Image, Coff + 16);
  for (uint16_t Index = 0; Index < Get16(Image, Coff + 2); ++Index) {
    const size_t Entry = Table + 40 * Index;
    const uint32_t Address = Get32(Image, Entry + 12), RawSize = Get32(Image, Entry + 16);
    if (Rva >= Address && Rva < Address + RawSize) {
      return Get32(Image, Entry + 20) + (Rva - Address);
    }
  }
  return 0;
}

// The linker writes a debug directory of its own when it keeps DWARF (an
// entry with an empty CodeView record); the header will point at the room
// instead, and the linker's entries are cleared so that nothing stale stays.
void ClearLinkersEntries(Bytes &Image, const Room &At) {
  const uint32_t Rva = Get32(Image, At.DirectoryEntry), Size = Get32(Image, At.DirectoryEntry + 4);
  const size_t Offset = FileOffsetOf(Image, Rva);
  if (Rva == 0 || Rva == At.Rva || Offset == 0 || Offset + Size > Image.size()) {
    return;
  }
  for (size_t Entry = Offset; Entry + EntrySize <= Offset + Size; Entry += EntrySize) {
    const uint32_t DataSize = Get32(Image, Entry + 16);
    const size_t Data = Get32(Image, Entry + 24);
    if (Data != 0 && Data + DataSize <= Image.size()) {
      std::fill(Image.begin() + Data, Image.begin() + Data + DataSize, 0);
    }
    std::fill(Image.begin() + Entry, Image.begin() + Entry + EntrySize, 0);
  }
}

// The entry, the record with the given GUID, and the header pointing at them.
void Fill(Bytes &Image, const Room &At, const std::string &Name, const uint8_t Guid[16]) {
  const size_t Record = At.FileOffset + EntrySize;
  std::fill(Image.begin() + At.FileOffset, Image.begin() + Record + RecordHeaderSize + NameRoom, 0);
  Put32(Image, At.FileOffset + 12, CodeViewType);
  Put32(Image, At.FileOffset + 16, static_cast<uint32_t>(RecordHeaderSize + Name.size() + 1));
  Put32(Image, At.FileOffset + 20, At.Rva + EntrySize);
  Put32(Image, At.FileOffset + 24, static_cast<uint32_t>(Record));
  Put32(Image, Record, CodeViewSignature);
  std::copy(Guid, Guid + 16, Image.begin() + Record + 4);
  Put32(Image, Record + 20, 1);  // age
  std::copy(Name.begin(), Name.end(), Image.begin() + Record + RecordHeaderSize);
  Put32(Image, At.DirectoryEntry, At.Rva);
  Put32(Image, At.DirectoryEntry + 4, EntrySize);
}

int Usage() {
  std::fprintf(stderr, "usage: stamp_image --image FILE.efi --debug FILE.efi.debug --name NAME\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::map<std::string, std::string> Options;
  if (!pi::ParseOptions(argc, argv, {"--image", "--debug", "--name"}, Options)) {
    return Usage();
  }
  const std::string Name = Options["--name"];
  if (Name.empty() || Name.size() >= NameRoom || Name.find('/') != std::string::npos) {
    std::fprintf(stderr, "stamp_image: the debug file name must be a bare name of 1 to %zu bytes\n",
                 NameRoom - 1);
    return 2;
  }
  Bytes Image, Debug;
  if (!pi::ReadWhole(Options["--image"], Image) || !pi::ReadWhole(Options["--debug"], Debug)) {
    std::fprintf(stderr, "stamp_image: cannot read %s or %s\n", Options["--image"].c_str(),
                 Options["--debug"].c_str());
    return 1;
  }
  Room InImage, InDebug;
  if (!FindRoom(Image, Options["--image"], InImage) ||
      !FindRoom(Debug, Options["--debug"], InDebug)) {
    return 1;
  }
  if (InImage.Rva != InDebug.Rva) {
    std::fprintf(stderr, "stamp_image: the debug copy does not hold the image at its addresses\n");
    return 1;
  }

  ClearLinkersEntries(Image, InImage);
  ClearLinkersEntries(Debug, InDebug);
  uint8_t Guid[16] = {};
  Fill(Image, InImage, Name, Guid);
  const std::array<uint8_t, 32> Digest = pi::Sha256(Image);
  std::copy(Digest.begin(), Digest.begin() + 16, Guid);
  Guid[7] = static_cast<uint8_t>((Guid[7] & 0x0F) | 0x80);  // version 8 (Data3's high nibble)
  Guid[8] = static_cast<uint8_t>((Guid[8] & 0x3F) | 0x80);  // RFC 9562 variant
  Fill(Image, InImage, Name, Guid);
  Fill(Debug, InDebug, Name, Guid);

  if (!pi::WriteWhole(Options["--image"], Image) || !pi::WriteWhole(Options["--debug"], Debug)) {
    std::fprintf(stderr, "stamp_image: cannot write the stamped files\n");
    return 1;
  }
  return 0;
}
