// Room in the image for its debug directory: one CodeView entry naming the
// debug copy that belongs to the image (its GUID, its age and its file name).
// Firmware debuggers and load messages find a module's symbols through this
// entry. The linker writes no such entry into an image without debug
// information, so the image carries the room itself and the post-link step
// (tools/stamp_image) fills it in and points the header's debug directory at
// it. Until then the room holds a marker by which the step finds it.
#include <stdint.h>

namespace {

struct ImageDebugDirectoryEntry {  // IMAGE_DEBUG_DIRECTORY
  uint32_t Characteristics;
  uint32_t TimeDateStamp;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint32_t Type;  // 2: CodeView
  uint32_t SizeOfData;
  uint32_t AddressOfRawData;
  uint32_t PointerToRawData;
};
static_assert(sizeof(ImageDebugDirectoryEntry) == 28);

struct CodeViewRecord {  // "RSDS", GUID, age, NUL-terminated file name
  uint32_t Signature;
  uint8_t Guid[16];
  uint32_t Age;
  char FileName[64];
};
static_assert(__builtin_offsetof(CodeViewRecord, Guid) == 4);
static_assert(__builtin_offsetof(CodeViewRecord, Age) == 20);
static_assert(__builtin_offsetof(CodeViewRecord, FileName) == 24);

struct DebugDirectoryRoom {
  ImageDebugDirectoryEntry Entry;
  CodeViewRecord Record;
};
static_assert(__builtin_offsetof(DebugDirectoryRoom, Record) == 28);

}  // namespace

// Kept by the linker although no code refers to it.
extern "C" __attribute__((used, aligned(4)))
const DebugDirectoryRoom ImageDebugDirectory = {{},
                                                {0,
                                                 {},
                                                 0,
                                                 "\x7F"
                                                 "debug directory room: filled in after the link"}};

#ifdef BOARD_EFI_DEBUG_BUILD
// What `strings` shows of an image built without optimisation for a debugger.
extern "C" __attribute__((used)) const char DebugBuildMarker[] =
    "BoardPciInit debug build: without optimisation, for stepping in a debugger; not for production";
#endif
