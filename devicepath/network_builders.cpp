// Builders of the messaging nodes of networks: the MAC address, IPv4 and
// IPv6, iSCSI, VLAN, DNS servers, URIs, Bluetooth, Wi-Fi and Bluetooth LE.
//
// Each builder takes its parameters in order with TakeParam, creates a
// zero-filled node of its fixed layout and fills the fields the parameters
// name; fields no parameter names stay 0. A malformed parameter leaves its
// field as the reading rules give it; only an exhausted pool (and a node that
// would not fit a 16-bit length, or "Dns" without addresses) yields no node.
#include "devicepath/node_fields.h"
#include "frame/pool.h"

namespace {

// ---- Node layouts ---------------------------------------------------------------

struct __attribute__((packed)) MacNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 11;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[32];
  UINT8 InterfaceType;
};
static_assert(offsetof(MacNode, Address) == 4 && offsetof(MacNode, InterfaceType) == 36 &&
              sizeof(MacNode) == 37);

struct __attribute__((packed)) Ipv4Node {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 12;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalAddress[4];
  UINT8 RemoteAddress[4];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 StaticAddress;
  UINT8 Gateway[4];
  UINT8 SubnetMask[4];
};
static_assert(offsetof(Ipv4Node, LocalAddress) == 4 && offsetof(Ipv4Node, RemoteAddress) == 8 &&
              offsetof(Ipv4Node, LocalPort) == 12 && offsetof(Ipv4Node, RemotePort) == 14 &&
              offsetof(Ipv4Node, Protocol) == 16 && offsetof(Ipv4Node, StaticAddress) == 18 &&
              offsetof(Ipv4Node, Gateway) == 19 && offsetof(Ipv4Node, SubnetMask) == 23 &&
              sizeof(Ipv4Node) == 27);

struct __attribute__((packed)) Ipv6Node {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 13;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalAddress[16];
  UINT8 RemoteAddress[16];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 AddressOrigin;
  UINT8 PrefixLength;
  UINT8 Gateway[16];
};
static_assert(offsetof(Ipv6Node, LocalAddress) == 4 && offsetof(Ipv6Node, RemoteAddress) == 20 &&
              offsetof(Ipv6Node, LocalPort) == 36 && offsetof(Ipv6Node, RemotePort) == 38 &&
              offsetof(Ipv6Node, Protocol) == 40 && offsetof(Ipv6Node, AddressOrigin) == 42 &&
              offsetof(Ipv6Node, PrefixLength) == 43 && offsetof(Ipv6Node, Gateway) == 44 &&
              sizeof(Ipv6Node) == 60);

// Followed by the target name as narrow text and one zero byte.
struct __attribute__((packed)) IscsiNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 19;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT8 Lun[8];  // most significant byte first
  UINT16 TargetPortalGroupTag;
};
static_assert(offsetof(IscsiNode, NetworkProtocol) == 4 && offsetof(IscsiNode, LoginOption) == 6 &&
              offsetof(IscsiNode, Lun) == 8 && offsetof(IscsiNode, TargetPortalGroupTag) == 16 &&
              sizeof(IscsiNode) == 18);
constexpr UINTN IscsiNameEnd = 1;  // the zero byte after the target name

struct __attribute__((packed)) VlanNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 20;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(offsetof(VlanNode, VlanId) == 4 && sizeof(VlanNode) == 6);

// Followed by the URI as narrow text, without a terminator.
struct __attribute__((packed)) UriNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 24;
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(UriNode) == 4);

constexpr UINTN BluetoothAddressSize = 6;

struct __attribute__((packed)) BluetoothNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 27;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[BluetoothAddressSize];
};
static_assert(offsetof(BluetoothNode, Address) == 4 && sizeof(BluetoothNode) == 10);

constexpr UINTN SsidSize = 32;

struct __attribute__((packed)) WiFiNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 28;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Ssid[SsidSize];
};
static_assert(offsetof(WiFiNode, Ssid) == 4 && sizeof(WiFiNode) == 36);

struct __attribute__((packed)) BluetoothLeNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 30;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[BluetoothAddressSize];
  UINT8 AddressType;
};
static_assert(offsetof(BluetoothLeNode, Address) == 4 &&
              offsetof(BluetoothLeNode, AddressType) == 10 && sizeof(BluetoothLeNode) == 11);

// Followed by one 16-byte slot per server address.
struct __attribute__((packed)) DnsNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 31;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIpv6;
};
static_assert(offsetof(DnsNode, IsIpv6) == 4 && sizeof(DnsNode) == 5);

constexpr UINTN DnsAddressSlotSize = 16;

// The URI is cut to the longest text a node length can hold; the other nodes
// that grow with their text are refused once they would pass it.
constexpr UINTN MaxUriLength = MaxNodeLength - sizeof(UriNode);  // 65,531

constexpr NumberNodeLayout VlanNumbers =
    NumberNodeOf<VlanNode>(NODE_NUMBER_FIELD(VlanNode, VlanId));

// ---- Option words ---------------------------------------------------------------
constexpr OptionWord NetworkProtocolWords[] = {{u"UDP", 17}, {u"TCP", 6}};
constexpr OptionWord Ipv4StaticWords[] = {{u"Static", 1}};
constexpr OptionWord Ipv6OriginWords[] = {{u"Static", 0}, {u"StatelessAutoConfigure", 1}};
// iSCSI login options: one bit each for a CRC32C header digest and data
// digest, and the authentication method.
constexpr OptionWord IscsiHeaderDigestWords[] = {{u"CRC32C", 0x0002}};
constexpr OptionWord IscsiDataDigestWords[] = {{u"CRC32C", 0x0008}};
constexpr OptionWord IscsiAuthenticationWords[] = {{u"None", 0x0800}, {u"CHAP_UNI", 0x1000}};
// The empty parameter counts as TCP; any other text is another protocol.
constexpr OptionWord IscsiProtocolWords[] = {{u"", 0}, {u"TCP", 0}};

}  // namespace

// "UDP" and "TCP" by name, any other protocol by its number.
UINTN ParseNetworkProtocol(const CHAR16 *Text) {
  return OptionOrNumber(Text, NetworkProtocolWords);
}

// MAC(address, interface type): 6 address bytes for the interface types 0 and
// 1, the whole 32-byte field for any other. The type is stored first and the
// stored 8-bit value decides.
EFI_DEVICE_PATH_PROTOCOL *MACFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *InterfaceType = TakeParam(&Cursor);

  MacNode *Node = CreateNode<MacNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->InterfaceType = static_cast<UINT8>(ParamToUintn(InterfaceType));
  const UINTN AddressSize =
      Node->InterfaceType == 0 || Node->InterfaceType == 1 ? 6 : sizeof(Node->Address);
  StoreHexBytes(Address, Node->Address, AddressSize);
  return AsDevicePath(Node);
}

// IPv4(remote, protocol, Static/other, local, gateway, subnet mask): gateway
// and mask only as a pair.
EFI_DEVICE_PATH_PROTOCOL *IPv4FromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *RemoteAddress = TakeParam(&Cursor);
  CHAR16 *Protocol = TakeParam(&Cursor);
  CHAR16 *AddressKind = TakeParam(&Cursor);
  CHAR16 *LocalAddress = TakeParam(&Cursor);
  CHAR16 *Gateway = TakeParam(&Cursor);
  CHAR16 *SubnetMask = TakeParam(&Cursor);

  Ipv4Node *Node = CreateNode<Ipv4Node>();
  if (Node == nullptr) {
    return nullptr;
  }
  ParseIpv4Address(LocalAddress, Node->LocalAddress);
  ParseIpv4Address(RemoteAddress, Node->RemoteAddress);
  Node->Protocol = static_cast<UINT16>(ParseNetworkProtocol(Protocol));
  Node->StaticAddress = static_cast<UINT8>(OptionOrDefault(AddressKind, Ipv4StaticWords, 0));
  if (!IsEmpty(Gateway) && !IsEmpty(SubnetMask)) {
    ParseIpv4Address(Gateway, Node->Gateway);
    ParseIpv4Address(SubnetMask, Node->SubnetMask);
  }
  return AsDevicePath(Node);
}

// IPv6(remote, protocol, origin, local, prefix length, gateway): prefix
// length and gateway only as a pair.
EFI_DEVICE_PATH_PROTOCOL *IPv6FromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *RemoteAddress = TakeParam(&Cursor);
  CHAR16 *Protocol = TakeParam(&Cursor);
  CHAR16 *Origin = TakeParam(&Cursor);
  CHAR16 *LocalAddress = TakeParam(&Cursor);
  CHAR16 *PrefixLength = TakeParam(&Cursor);
  CHAR16 *Gateway = TakeParam(&Cursor);

  Ipv6Node *Node = CreateNode<Ipv6Node>();
  if (Node == nullptr) {
    return nullptr;
  }
  ParseIpv6Address(LocalAddress, Node->LocalAddress);
  ParseIpv6Address(RemoteAddress, Node->RemoteAddress);
  Node->Protocol = static_cast<UINT16>(ParseNetworkProtocol(Protocol));
  Node->AddressOrigin = static_cast<UINT8>(OptionOrDefault(Origin, Ipv6OriginWords, 2));
  if (!IsEmpty(PrefixLength) && !IsEmpty(Gateway)) {
    Node->PrefixLength = static_cast<UINT8>(ParamToUintn(PrefixLength));
    ParseIpv6Address(Gateway, Node->Gateway);
  }
  return AsDevicePath(Node);
}

// iSCSI(target name, portal group tag, LUN, header digest, data digest,
//       authentication, protocol)
EFI_DEVICE_PATH_PROTOCOL *iSCSIFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *TargetName = TakeParam(&Cursor);
  CHAR16 *PortalGroupTag = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);
  CHAR16 *HeaderDigest = TakeParam(&Cursor);
  CHAR16 *DataDigest = TakeParam(&Cursor);
  CHAR16 *Authentication = TakeParam(&Cursor);
  CHAR16 *Protocol = TakeParam(&Cursor);

  const UINTN NameLength = NodeTextLength(TargetName);
  IscsiNode *Node = CreateNode<IscsiNode>(sizeof(IscsiNode) + NameLength + IscsiNameEnd);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->NetworkProtocol = static_cast<UINT16>(OptionOrDefault(Protocol, IscsiProtocolWords, 1));
  Node->LoginOption =
      static_cast<UINT16>(OptionOrDefault(HeaderDigest, IscsiHeaderDigestWords, 0) |
                          OptionOrDefault(DataDigest, IscsiDataDigestWords, 0) |
                          OptionOrDefault(Authentication, IscsiAuthenticationWords, 0));
  StoreBigEndian(Node->Lun, sizeof(Node->Lun), Param64(Lun));
  Node->TargetPortalGroupTag = static_cast<UINT16>(ParamToUintn(PortalGroupTag));
  // The zero byte after the name is the node's own zero fill.
  StoreNarrowText(TrailingBytes(Node), TargetName, NameLength);
  return AsDevicePath(Node);
}

// Vlan(VLAN id)
EFI_DEVICE_PATH_PROTOCOL *VlanFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, VlanNumbers);
}

// Dns(address, ...): every address of one kind, IPv6 when the text's first
// '.' or ':' is a ':'. No node without an address.
EFI_DEVICE_PATH_PROTOCOL *DnsFromText(CHAR16 *ParamText) {
  UINT8 IsIpv6 = 0;
  for (const CHAR16 *Scan = ParamText; *Scan != 0; ++Scan) {
    if (*Scan == u'.' || *Scan == u':') {
      IsIpv6 = *Scan == u':' ? 1 : 0;
      break;
    }
  }

  // Count the addresses on a copy, since taking parameters cuts the text.
  UINTN AddressCount = 0;
  {
    const PoolBlock<CHAR16> Copy(
        AllocateCopyBootPool((TextLength(ParamText) + 1) * sizeof(CHAR16), ParamText));
    if (Copy.Get() == nullptr) {
      return nullptr;
    }
    for (CHAR16 *CountCursor = Copy.Get(); *CountCursor != 0; ++AddressCount) {
      TakeParam(&CountCursor);
    }
  }
  if (AddressCount == 0) {
    return nullptr;
  }

  DnsNode *Node = CreateNode<DnsNode>(sizeof(DnsNode) + AddressCount * DnsAddressSlotSize);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->IsIpv6 = IsIpv6;
  UINT8 *Slot = TrailingBytes(Node);
  CHAR16 *Cursor = ParamText;
  for (UINTN Index = 0; Index < AddressCount; ++Index, Slot += DnsAddressSlotSize) {
    CHAR16 *Address = TakeParam(&Cursor);
    if (IsIpv6) {
      ParseIpv6Address(Address, Slot);
    } else {
      ParseIpv4Address(Address, Slot);
    }
  }
  return AsDevicePath(Node);
}

// Uri(text): the text as narrow characters, cut where the node length would
// pass 16 bits.
EFI_DEVICE_PATH_PROTOCOL *UriFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Uri = TakeParam(&Cursor);

  const UINTN Length = BoundedTextLength(Uri, MaxUriLength);
  UriNode *Node = CreateNode<UriNode>(sizeof(UriNode) + Length);
  if (Node == nullptr) {
    return nullptr;
  }
  StoreNarrowText(TrailingBytes(Node), Uri, Length);
  return AsDevicePath(Node);
}

// Bluetooth(device address)
EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);

  BluetoothNode *Node = CreateNode<BluetoothNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreHexBytes(Address, Node->Address, sizeof(Node->Address));
  return AsDevicePath(Node);
}

// Wi-Fi(SSID): at most 32 characters, without a terminator when it fills the
// field.
EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Ssid = TakeParam(&Cursor);

  WiFiNode *Node = CreateNode<WiFiNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreNarrowText(Node->Ssid, Ssid, BoundedTextLength(Ssid, SsidSize));
  return AsDevicePath(Node);
}

// BluetoothLE(device address, address type)
EFI_DEVICE_PATH_PROTOCOL *BluetoothLEFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *AddressType = TakeParam(&Cursor);

  BluetoothLeNode *Node = CreateNode<BluetoothLeNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreHexBytes(Address, Node->Address, sizeof(Node->Address));
  Node->AddressType = static_cast<UINT8>(ParamToUintn(AddressType));
  return AsDevicePath(Node);
}

// ---- This family's keywords -------------------------------------------------------------------
// Each row: its place in the keyword table, the keyword, its builder
// (NODE_KEYWORD, text_nodes.h).
NODE_KEYWORD(420, "MAC", MACFromText)
NODE_KEYWORD(430, "IPv4", IPv4FromText)
NODE_KEYWORD(440, "IPv6", IPv6FromText)
NODE_KEYWORD(640, "iSCSI", iSCSIFromText)
NODE_KEYWORD(650, "Vlan", VlanFromText)
NODE_KEYWORD(660, "Dns", DnsFromText)
NODE_KEYWORD(670, "Uri", UriFromText)
NODE_KEYWORD(680, "Bluetooth", BluetoothFromText)
NODE_KEYWORD(690, "Wi-Fi", WiFiFromText)
NODE_KEYWORD(700, "BluetoothLE", BluetoothLEFromText)
