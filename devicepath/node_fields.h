// Laying out and filling a node under construction, shared by the builders of
// every node family.
//
// Every node layout is a packed struct as the node stands in the path: the
// 4-byte header, then its fields at their fixed offsets without alignment,
// each offset checked by a static_assert beside the struct. A layout names
// its type and subtype as static members when they are fixed. Builders write
// integer fields as members (little-endian, as the path keeps them) and hand
// the byte fields (addresses, byte strings, text, values kept most
// significant byte first) to the routines below.
//
// The node length is a 16-bit count, so every node whose length grows with
// its text is measured against MaxNodeLength before it is made.
#pragma once

#include "devicepath/text_nodes.h"

constexpr UINTN MaxNodeLength = 0xFFFF;

// The length of Text, counted only as far as needed to tell that a node
// holding it (at half a byte per character or more) cannot fit: a result of
// NodeTextLengthLimit means "at least that long".
constexpr UINTN NodeTextLengthLimit = 2 * (MaxNodeLength + 1);
inline UINTN NodeTextLength(const CHAR16 *Text) {
  return BoundedTextLength(Text, NodeTextLengthLimit);
}

// A zero-filled node whose length grows with its text; refused (null) when
// Length passes MaxNodeLength.
EFI_DEVICE_PATH_PROTOCOL *CreateGrowingNode(UINT8 Type, UINT8 SubType, UINTN Length);

inline UINT8 *NodeBytes(EFI_DEVICE_PATH_PROTOCOL *Node) { return reinterpret_cast<UINT8 *>(Node); }

// ---- Node layouts ----------------------------------------------------------------------

template <typename Layout>
EFI_DEVICE_PATH_PROTOCOL *AsDevicePath(Layout *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
}

template <typename Layout>
Layout *NodeAs(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<Layout *>(Node);
}

// A zero-filled node of the layout's type and subtype. Length defaults to
// the layout's size and covers any part of the node that follows the fixed
// fields; a length past 16 bits is refused.
template <typename Layout>
Layout *CreateNode(UINTN Length = sizeof(Layout)) {
  return NodeAs<Layout>(CreateGrowingNode(Layout::Type, Layout::SubType, Length));
}

// The first byte after the fixed fields of a node whose length grows with
// its text or data.
template <typename Layout>
UINT8 *TrailingBytes(Layout *Node) {
  return reinterpret_cast<UINT8 *>(Node) + sizeof(Layout);
}

// A node of one GUID after its header. The vendor-defined node of the
// hardware, messaging and media families (each under a subtype of its own)
// is one, its GUID naming the kind of node and data following it; so are the
// media protocol, firmware-file and firmware-volume nodes.
struct __attribute__((packed)) GuidNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(offsetof(GuidNode, Guid) == 4 && sizeof(GuidNode) == 20);
using VendorNode = GuidNode;
constexpr UINT8 HwVendorSubType = 4;
constexpr UINT8 MsgVendorSubType = 10;
constexpr UINT8 MediaVendorSubType = 3;

// ---- Storing byte fields -------------------------------------------------------------------

// The low Width bytes of Value, most significant byte first.
VOID StoreBigEndian(UINT8 *Field, UINTN Width, UINT64 Value);
// Count code units of Text as narrow text: the low 8 bits of each, in order.
VOID StoreNarrowText(UINT8 *Field, const CHAR16 *Text, UINTN Count);
// Hex bytes, two digits a byte, high digit first: the field stays zero unless
// all the digits it needs are there.
inline VOID StoreHexBytes(const CHAR16 *Param, UINT8 *Field, UINTN FieldSize) {
  ParseHexBytes(Param, FieldSize * 2, Field, FieldSize);
}

// ---- Reading parameters ----------------------------------------------------------------------

// A parameter read as a 64-bit number.
inline UINT64 Param64(const CHAR16 *Param) {
  UINT64 Value = 0;
  ParamToUint64(Param, &Value);
  return Value;
}

inline BOOLEAN IsEmpty(const CHAR16 *Param) { return Param[0] == 0; }

// The field's "any" value for an empty parameter, else the number.
inline UINTN NumberOrAny(const CHAR16 *Param, UINTN Any) {
  return IsEmpty(Param) ? Any : ParamToUintn(Param);
}

// A parameter read as a GUID; a malformed GUID gives the zero GUID, which
// leaves a zero-filled field as it is.
EFI_GUID GuidParam(const CHAR16 *Text);

// An option word of a parameter and the value it stands for.
struct OptionWord {
  const CHAR16 *Word;
  UINT64 Value;
};
// TRUE with the value of the first word equal to the whole of Text
// (case-sensitive); FALSE when Text is none of the Count words.
BOOLEAN FindOptionWord(const CHAR16 *Text, const OptionWord *Words, UINTN Count, UINT64 *Value);

// An option word, or a number when the parameter is none of the words.
template <UINTN Count>
UINT64 OptionOrNumber(const CHAR16 *Param, const OptionWord (&Words)[Count]) {
  UINT64 Value = 0;
  return FindOptionWord(Param, Words, Count, &Value) ? Value : ParamToUintn(Param);
}

// An option word, or a fixed value when the parameter is none of the words.
template <UINTN Count>
UINT64 OptionOrDefault(const CHAR16 *Param, const OptionWord (&Words)[Count], UINT64 Default) {
  UINT64 Value = Default;
  FindOptionWord(Param, Words, Count, &Value);
  return Value;
}

// ---- Nodes of numbers alone ----------------------------------------------------------------
// A node whose parameters are all numbers, each filling one field of its
// layout: the parameters are taken from Cursor in the order of Fields, and
// Cursor is left after the last one taken for a builder that reads more.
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

// One field of a layout, for NumberNodeOf.
#define NODE_NUMBER_FIELD(Layout, Field) \
  NumberField { offsetof(Layout, Field), sizeof(Layout::Field) }

// The number fields of Layout, in the order the parameters fill them.
template <typename Layout, typename... Fields>
constexpr NumberNodeLayout NumberNodeOf(Fields... List) {
  static_assert(sizeof...(List) <= 6 && sizeof(Layout) <= MaxNodeLength);
  return {Layout::Type, Layout::SubType, sizeof(Layout), sizeof...(List), {List...}};
}

EFI_DEVICE_PATH_PROTOCOL *BuildNumberNode(CHAR16 **Cursor, const NumberNodeLayout &Layout);
