// Stores into the unaligned fields of a node under construction.
#include "devicepath/node_fields.h"

#include "frame/memory.h"

EFI_DEVICE_PATH_PROTOCOL *CreateGrowingNode(UINT8 Type, UINT8 SubType, UINTN Length) {
  if (Length > MaxNodeLength) {
    return nullptr;  // the length field cannot hold it
  }
  return DevicePathCreateNode(Type, SubType, static_cast<UINT16>(Length));
}

namespace {
// The low Width bytes of Value, least significant byte first: a number field
// of any width.
VOID StoreLittleEndian(UINT8 *Field, UINTN Width, UINT64 Value) {
  for (UINTN Index = 0; Index < Width; ++Index, Value >>= 8) {
    Field[Index] = static_cast<UINT8>(Value);
  }
}
}  // namespace

VOID StoreBigEndian(UINT8 *Field, UINTN Width, UINT64 Value) {
  for (UINTN Index = Width; Index != 0; --Index, Value >>= 8) {
    Field[Index - 1] = static_cast<UINT8>(Value);
  }
}

VOID StoreNarrowText(UINT8 *Field, const CHAR16 *Text, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    Field[Index] = static_cast<UINT8>(Text[Index]);
  }
}

EFI_GUID GuidParam(const CHAR16 *Text) {
  EFI_GUID Guid = {};
  ParseGuidText(Text, &Guid);  // writes nothing unless the GUID is well formed
  return Guid;
}

BOOLEAN FindOptionWord(const CHAR16 *Text, const OptionWord *Words, UINTN Count, UINT64 *Value) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (CompareText(Text, Words[Index].Word) == 0) {
      *Value = Words[Index].Value;
      return TRUE;
    }
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *BuildNumberNode(CHAR16 **Cursor, const NumberNodeLayout &Layout) {
  EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathCreateNode(Layout.Type, Layout.SubType, Layout.Length);
  for (UINTN Index = 0; Index < Layout.FieldCount; ++Index) {
    const CHAR16 *Param = TakeParam(Cursor);
    if (Node != nullptr) {
      StoreLittleEndian(NodeBytes(Node) + Layout.Fields[Index].Offset, Layout.Fields[Index].Width,
                        Param64(Param));
    }
  }
  return Node;
}
