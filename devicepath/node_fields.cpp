// Stores into the unaligned fields of a node under construction.
#include "devicepath/node_fields.h"

#include "frame/memory.h"

EFI_DEVICE_PATH_PROTOCOL *CreateGrowingNode(UINT8 Type, UINT8 SubType, UINTN Length) {
  if (Length > MaxNodeLength) {
    return nullptr;  // the length field cannot hold it
  }
  return DevicePathCreateNode(Type, SubType, static_cast<UINT16>(Length));
}

VOID StoreLittleEndian(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Width, UINT64 Value) {
  UINT8 *Field = NodeBytes(Node) + Offset;
  for (UINTN Index = 0; Index < Width; ++Index, Value >>= 8) {
    Field[Index] = static_cast<UINT8>(Value);
  }
}

VOID StoreBigEndian(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Width, UINT64 Value) {
  UINT8 *Field = NodeBytes(Node) + Offset;
  for (UINTN Index = Width; Index != 0; --Index, Value >>= 8) {
    Field[Index - 1] = static_cast<UINT8>(Value);
  }
}

VOID StoreNumberParam(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Width, const CHAR16 *Text) {
  UINT64 Value = 0;
  ParamToUint64(Text, &Value);
  StoreLittleEndian(Node, Offset, Width, Value);
}

VOID StoreGuid(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const EFI_GUID &Guid) {
  CopyBuffer(NodeBytes(Node) + Offset, &Guid, sizeof(Guid));
}

VOID StoreGuidParam(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const CHAR16 *Text) {
  EFI_GUID Guid;
  if (ParseGuidText(Text, &Guid) == EFI_SUCCESS) {
    StoreGuid(Node, Offset, Guid);
  }
}

VOID StoreNarrowText(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const CHAR16 *Text, UINTN Count) {
  UINT8 *Field = NodeBytes(Node) + Offset;
  for (UINTN Index = 0; Index < Count; ++Index) {
    Field[Index] = static_cast<UINT8>(Text[Index]);
  }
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
      StoreNumberParam(Node, Layout.Fields[Index].Offset, Layout.Fields[Index].Width, Param);
    }
  }
  return Node;
}
