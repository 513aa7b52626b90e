// The framework of the text conversion shared by the keyword builders: how a
// node's parameters are taken and read, the keyword table and how a builder
// family writes its rows of it. Internal to the device-path library.
#pragma once

#include "devicepath/device_path.h"
#include "devicepath/text_scalars.h"

// A builder takes the node's modifiable parameter text (the characters
// between the keyword's '(' and the first ')'), which it may cut in place, and
// returns a new node that the caller frees, or null.
typedef EFI_DEVICE_PATH_PROTOCOL *(*NodeBuilder)(CHAR16 *ParamText);

struct NodeKeyword {
  const CHAR16 *Keyword;
  NodeBuilder Builder;  // null ends the table
};

// The keywords and their builders, ended by a row without a builder.
extern const NodeKeyword NodeKeywordTable[];

// A row of the keyword table, written in the source of its builder's family
// as NODE_KEYWORD(place, "keyword", builder), one line each: the build gathers
// the rows of every family (tools/node_keywords.cmake) into NodeKeywordTable
// in the order of their places (devicepath/keyword_table.cpp). In the family's
// source the row checks that its builder is one.
constexpr BOOLEAN IsNodeBuilder(NodeBuilder) { return TRUE; }
#define NODE_KEYWORD(Place, Keyword, Builder) \
  static_assert(Place > 0 && IsNodeBuilder(Builder), Keyword);

// ---- Cutting the text -------------------------------------------------------------------
CHAR16 *TakeNodeText(CHAR16 **Cursor, BOOLEAN *IsInstanceEnd);
EFI_DEVICE_PATH_PROTOCOL *DeviceNodeParseText(const CHAR16 *NodeText);
CHAR16 *TakeParam(CHAR16 **Cursor);

// ---- Reading parameters -------------------------------------------------------------------
UINTN ParamToUintn(const CHAR16 *Text);
VOID ParamToUint64(const CHAR16 *Text, UINT64 *Out);

// A media file-path node holding Text and its terminating NUL.
EFI_DEVICE_PATH_PROTOCOL *BuildFilePathNode(const CHAR16 *Text);

// ---- Shared builder routines ------------------------------------------------------------------
EFI_DEVICE_PATH_PROTOCOL *BuildGenericNode(UINT8 Type, CHAR16 *ParamText);
EFI_DEVICE_PATH_PROTOCOL *BuildVendorNode(CHAR16 *ParamText, UINT8 Type, UINT8 SubType);
EFI_DEVICE_PATH_PROTOCOL *BuildPnpAcpiNode(CHAR16 *ParamText, UINT32 PnpId);
UINT32 ParseEisaId(const CHAR16 *Text);

// ---- Routines of the builder families ---------------------------------------------------------
// storage_builders.cpp: the device-topology word of "SAS" and "SasEx".
UINT16 SasDeviceTopology(const CHAR16 *SasSata, const CHAR16 *Location, const CHAR16 *Connect,
                         const CHAR16 *DriveBay);

// serial_usb_builders.cpp: the class and subclass a USB class keyword fixes;
// a field "from text" is read from the parameters instead.
struct UsbClassPreset {
  BOOLEAN ClassFromText;
  UINT8 Class;
  BOOLEAN SubClassFromText;
  UINT8 SubClass;
};
EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(CHAR16 *ParamText, const UsbClassPreset *Preset);

// network_builders.cpp: "UDP" 17, "TCP" 6, any other text read as a number.
UINTN ParseNetworkProtocol(const CHAR16 *Text);
