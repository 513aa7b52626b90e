// Filling the fields of a node under construction. A node is a byte array
// whose fields sit at fixed offsets without alignment, so every store goes
// byte by byte; the node length is a 16-bit count, so every node whose length
// grows with its text is measured against MaxNodeLength before it is made.
#pragma once

#include "devicepath/text_nodes.h"

constexpr UINTN MaxNodeLength = 0xFFFF;

// The length of Text, counted only as far as needed to tell that a node
// holding it (at half a byte per character or more) cannot fit: a result of
// NodeTextLengthLimit means "at least that long".
constexpr UINTN NodeTextLengthLimit = 2 * (MaxNodeLength + 1);
inline UINTN NodeTextLength(const CHAR16 *Text) { return BoundedTextLength(Text, NodeTextLengthLimit); }

// A zero-filled node whose length grows with its text; refused (null) when
// Length passes MaxNodeLength.
EFI_DEVICE_PATH_PROTOCOL *CreateGrowingNode(UINT8 Type, UINT8 SubType, UINTN Length);

inline UINT8 *NodeBytes(EFI_DEVICE_PATH_PROTOCOL *Node) { return reinterpret_cast<UINT8 *>(Node); }

// The low Width bytes of Value at Offset, least significant byte first.
VOID StoreLittleEndian(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Width, UINT64 Value);
// The low Width bytes of Value at Offset, most significant byte first.
VOID StoreBigEndian(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Width, UINT64 Value);
// A parameter read as a number into a field of Width bytes (its low bits).
VOID StoreNumberParam(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Width, const CHAR16 *Text);
// The 16 bytes of an EFI_GUID at Offset.
VOID StoreGuid(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const EFI_GUID &Guid);
// A parameter read as a GUID; a malformed GUID leaves the field as it is (zero).
VOID StoreGuidParam(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const CHAR16 *Text);
// Count code units of Text as narrow text: the low 8 bits of each, in order.
VOID StoreNarrowText(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, const CHAR16 *Text, UINTN Count);

// An option word of a parameter and the value it stands for.
struct OptionWord {
  const CHAR16 *Word;
  UINT64 Value;
};
// TRUE with the value of the first word equal to the whole of Text
// (case-sensitive); FALSE when Text is none of the Count words.
BOOLEAN FindOptionWord(const CHAR16 *Text, const OptionWord *Words, UINTN Count, UINT64 *Value);

// A node whose parameters are all numbers, each filling one field: the
// parameters are taken from Cursor in the order of Fields, and Cursor is left
// after the last one taken for a builder that reads more.
struct NumberField {
  UINT8 Offset;
  UINT8 Width;  // bytes
};
struct NumberNodeLayout {
  UINT8 Type;
  UINT8 SubType;
  UINT16 Length;
  UINT8 FieldCount;
  NumberField Fields[6];
};
EFI_DEVICE_PATH_PROTOCOL *BuildNumberNode(CHAR16 **Cursor, const NumberNodeLayout &Layout);
