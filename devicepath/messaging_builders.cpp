// Builders of the messaging nodes (type 3) of the device-path text form: the
// storage buses (ATA, SCSI, Fibre Channel, SAS, SATA, NVMe, UFS, SD, eMMC),
// the serial and terminal nodes, USB, and the network nodes (MAC, IP, iSCSI,
// VLAN, DNS, URI, Bluetooth, Wi-Fi).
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
// Packed as on the wire: offsets count from the start of the node, header
// included. Each layout carries its messaging subtype.

struct __attribute__((packed)) AtaNode {
  static constexpr UINT8 SubType = 1;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
static_assert(offsetof(AtaNode, PrimarySecondary) == 4 && offsetof(AtaNode, SlaveMaster) == 5 &&
              offsetof(AtaNode, Lun) == 6 && sizeof(AtaNode) == 8);

struct __attribute__((packed)) ScsiNode {
  static constexpr UINT8 SubType = 2;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 TargetId;
  UINT16 Lun;
};
static_assert(offsetof(ScsiNode, TargetId) == 4 && offsetof(ScsiNode, Lun) == 6 &&
              sizeof(ScsiNode) == 8);

struct __attribute__((packed)) FibreNode {
  static constexpr UINT8 SubType = 3;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WorldWideName;
  UINT64 Lun;
};
static_assert(offsetof(FibreNode, WorldWideName) == 8 && offsetof(FibreNode, Lun) == 16 &&
              sizeof(FibreNode) == 24);

// The extended Fibre Channel node keeps both values in wire order, most
// significant byte first.
struct __attribute__((packed)) FibreExNode {
  static constexpr UINT8 SubType = 21;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WorldWideName[8];
  UINT8 Lun[8];
};
static_assert(offsetof(FibreExNode, WorldWideName) == 8 && offsetof(FibreExNode, Lun) == 16 &&
              sizeof(FibreExNode) == 24);

struct __attribute__((packed)) I1394Node {
  static constexpr UINT8 SubType = 4;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};
static_assert(offsetof(I1394Node, Guid) == 8 && sizeof(I1394Node) == 16);

struct __attribute__((packed)) UsbNode {
  static constexpr UINT8 SubType = 5;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(offsetof(UsbNode, ParentPortNumber) == 4 && offsetof(UsbNode, InterfaceNumber) == 5 &&
              sizeof(UsbNode) == 6);

struct __attribute__((packed)) I2oNode {
  static constexpr UINT8 SubType = 6;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 TargetId;
};
static_assert(offsetof(I2oNode, TargetId) == 4 && sizeof(I2oNode) == 8);

struct __attribute__((packed)) InfinibandNode {
  static constexpr UINT8 SubType = 9;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(offsetof(InfinibandNode, ResourceFlags) == 4 && offsetof(InfinibandNode, PortGid) == 8 &&
              offsetof(InfinibandNode, ServiceId) == 24 && offsetof(InfinibandNode, TargetPortId) == 32 &&
              offsetof(InfinibandNode, DeviceId) == 40 && sizeof(InfinibandNode) == 48);

// Vendor-defined messaging nodes: a GUID names the kind of node.
struct __attribute__((packed)) VendorNode {
  static constexpr UINT8 SubType = 10;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(offsetof(VendorNode, Guid) == 4 && sizeof(VendorNode) == 20);

struct __attribute__((packed)) UartFlowControlNode {
  static constexpr UINT8 SubType = 10;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};
static_assert(offsetof(UartFlowControlNode, FlowControlMap) == 20 && sizeof(UartFlowControlNode) == 24);

struct __attribute__((packed)) SasNode {
  static constexpr UINT8 SubType = 10;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(offsetof(SasNode, Reserved) == 20 && offsetof(SasNode, SasAddress) == 24 &&
              offsetof(SasNode, Lun) == 32 && offsetof(SasNode, DeviceTopology) == 40 &&
              offsetof(SasNode, RelativeTargetPort) == 42 && sizeof(SasNode) == 44);

struct __attribute__((packed)) SasExNode {
  static constexpr UINT8 SubType = 22;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];  // most significant byte first
  UINT8 Lun[8];         // most significant byte first
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(offsetof(SasExNode, SasAddress) == 4 && offsetof(SasExNode, Lun) == 12 &&
              offsetof(SasExNode, DeviceTopology) == 20 && offsetof(SasExNode, RelativeTargetPort) == 22 &&
              sizeof(SasExNode) == 24);

struct __attribute__((packed)) MacNode {
  static constexpr UINT8 SubType = 11;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[32];
  UINT8 InterfaceType;
};
static_assert(offsetof(MacNode, Address) == 4 && offsetof(MacNode, InterfaceType) == 36 &&
              sizeof(MacNode) == 37);

struct __attribute__((packed)) Ipv4Node {
  static constexpr UINT8 SubType = 12;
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
  static constexpr UINT8 SubType = 13;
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

struct __attribute__((packed)) UartNode {
  static constexpr UINT8 SubType = 14;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
static_assert(offsetof(UartNode, BaudRate) == 8 && offsetof(UartNode, DataBits) == 16 &&
              offsetof(UartNode, Parity) == 17 && offsetof(UartNode, StopBits) == 18 &&
              sizeof(UartNode) == 19);

struct __attribute__((packed)) UsbClassNode {
  static constexpr UINT8 SubType = 15;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(offsetof(UsbClassNode, VendorId) == 4 && offsetof(UsbClassNode, ProductId) == 6 &&
              offsetof(UsbClassNode, DeviceClass) == 8 && offsetof(UsbClassNode, DeviceSubClass) == 9 &&
              offsetof(UsbClassNode, DeviceProtocol) == 10 && sizeof(UsbClassNode) == 11);

// Followed by the serial number as 16-bit code units, without a terminator.
struct __attribute__((packed)) UsbWwidNode {
  static constexpr UINT8 SubType = 16;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(offsetof(UsbWwidNode, InterfaceNumber) == 4 && offsetof(UsbWwidNode, VendorId) == 6 &&
              offsetof(UsbWwidNode, ProductId) == 8 && sizeof(UsbWwidNode) == 10);

struct __attribute__((packed)) UnitNode {
  static constexpr UINT8 SubType = 17;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(offsetof(UnitNode, Lun) == 4 && sizeof(UnitNode) == 5);

struct __attribute__((packed)) SataNode {
  static constexpr UINT8 SubType = 18;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HbaPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(offsetof(SataNode, HbaPortNumber) == 4 && offsetof(SataNode, PortMultiplierPortNumber) == 6 &&
              offsetof(SataNode, Lun) == 8 && sizeof(SataNode) == 10);

// Followed by the target name as narrow text and one zero byte.
struct __attribute__((packed)) IscsiNode {
  static constexpr UINT8 SubType = 19;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT8 Lun[8];  // most significant byte first
  UINT16 TargetPortalGroupTag;
};
static_assert(offsetof(IscsiNode, NetworkProtocol) == 4 && offsetof(IscsiNode, LoginOption) == 6 &&
              offsetof(IscsiNode, Lun) == 8 && offsetof(IscsiNode, TargetPortalGroupTag) == 16 &&
              sizeof(IscsiNode) == 18);

struct __attribute__((packed)) VlanNode {
  static constexpr UINT8 SubType = 20;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(offsetof(VlanNode, VlanId) == 4 && sizeof(VlanNode) == 6);

struct __attribute__((packed)) NvmeNode {
  static constexpr UINT8 SubType = 23;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT8 Eui64[8];  // the 64-bit EUI, least significant byte first
};
static_assert(offsetof(NvmeNode, NamespaceId) == 4 && offsetof(NvmeNode, Eui64) == 8 &&
              sizeof(NvmeNode) == 16);

// Followed by the URI as narrow text, without a terminator.
struct __attribute__((packed)) UriNode {
  static constexpr UINT8 SubType = 24;
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(UriNode) == 4);

struct __attribute__((packed)) UfsNode {
  static constexpr UINT8 SubType = 25;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 TargetId;
  UINT8 Lun;
};
static_assert(offsetof(UfsNode, TargetId) == 4 && offsetof(UfsNode, Lun) == 5 && sizeof(UfsNode) == 6);

struct __attribute__((packed)) SdNode {
  static constexpr UINT8 SubType = 26;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(offsetof(SdNode, SlotNumber) == 4 && sizeof(SdNode) == 5);

struct __attribute__((packed)) EmmcNode {
  static constexpr UINT8 SubType = 29;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(offsetof(EmmcNode, SlotNumber) == 4 && sizeof(EmmcNode) == 5);

constexpr UINTN BluetoothAddressSize = 6;

struct __attribute__((packed)) BluetoothNode {
  static constexpr UINT8 SubType = 27;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[BluetoothAddressSize];
};
static_assert(offsetof(BluetoothNode, Address) == 4 && sizeof(BluetoothNode) == 10);

constexpr UINTN SsidSize = 32;

struct __attribute__((packed)) WiFiNode {
  static constexpr UINT8 SubType = 28;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Ssid[SsidSize];
};
static_assert(offsetof(WiFiNode, Ssid) == 4 && sizeof(WiFiNode) == 36);

struct __attribute__((packed)) BluetoothLeNode {
  static constexpr UINT8 SubType = 30;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[BluetoothAddressSize];
  UINT8 AddressType;
};
static_assert(offsetof(BluetoothLeNode, Address) == 4 && offsetof(BluetoothLeNode, AddressType) == 10 &&
              sizeof(BluetoothLeNode) == 11);

// Followed by one 16-byte slot per server address.
struct __attribute__((packed)) DnsNode {
  static constexpr UINT8 SubType = 31;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIpv6;
};
static_assert(offsetof(DnsNode, IsIpv6) == 4 && sizeof(DnsNode) == 5);

constexpr UINTN DnsAddressSlotSize = 16;

// ---- Vendor GUIDs of the fixed vendor-defined messaging nodes -------------------
constexpr EFI_GUID gPcAnsiTerminalGuid = {
    0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID gVt100TerminalGuid = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID gVt100PlusTerminalGuid = {
    0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID gVtUtf8TerminalGuid = {
    0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
constexpr EFI_GUID gDebugPortGuid = {
    0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
constexpr EFI_GUID gUartFlowControlGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
constexpr EFI_GUID gSasDeviceGuid = {
    0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// The URI is cut to the longest text a node length can hold; the other nodes
// that grow with their text are refused once they would pass it.
constexpr UINTN MaxUriLength = MaxNodeLength - sizeof(UriNode);  // 65,531

// ---- Nodes of numbers alone ---------------------------------------------------------
// Each parameter a number filling one field, in the order of the fields.
#define NUMBER_FIELD(Layout, Field) {offsetof(Layout, Field), sizeof(Layout::Field)}

constexpr NumberNodeLayout ScsiNumbers = {MESSAGING_DEVICE_PATH, ScsiNode::SubType, sizeof(ScsiNode), 2,
                                          {NUMBER_FIELD(ScsiNode, TargetId), NUMBER_FIELD(ScsiNode, Lun)}};
constexpr NumberNodeLayout FibreNumbers = {
    MESSAGING_DEVICE_PATH, FibreNode::SubType, sizeof(FibreNode), 2,
    {NUMBER_FIELD(FibreNode, WorldWideName), NUMBER_FIELD(FibreNode, Lun)}};
constexpr NumberNodeLayout UsbNumbers = {
    MESSAGING_DEVICE_PATH, UsbNode::SubType, sizeof(UsbNode), 2,
    {NUMBER_FIELD(UsbNode, ParentPortNumber), NUMBER_FIELD(UsbNode, InterfaceNumber)}};
constexpr NumberNodeLayout I2oNumbers = {MESSAGING_DEVICE_PATH, I2oNode::SubType, sizeof(I2oNode), 1,
                                         {NUMBER_FIELD(I2oNode, TargetId)}};
constexpr NumberNodeLayout UnitNumbers = {MESSAGING_DEVICE_PATH, UnitNode::SubType, sizeof(UnitNode), 1,
                                          {NUMBER_FIELD(UnitNode, Lun)}};
constexpr NumberNodeLayout VlanNumbers = {MESSAGING_DEVICE_PATH, VlanNode::SubType, sizeof(VlanNode), 1,
                                          {NUMBER_FIELD(VlanNode, VlanId)}};
constexpr NumberNodeLayout UfsNumbers = {MESSAGING_DEVICE_PATH, UfsNode::SubType, sizeof(UfsNode), 2,
                                         {NUMBER_FIELD(UfsNode, TargetId), NUMBER_FIELD(UfsNode, Lun)}};
constexpr NumberNodeLayout SdNumbers = {MESSAGING_DEVICE_PATH, SdNode::SubType, sizeof(SdNode), 1,
                                        {NUMBER_FIELD(SdNode, SlotNumber)}};
constexpr NumberNodeLayout EmmcNumbers = {MESSAGING_DEVICE_PATH, EmmcNode::SubType, sizeof(EmmcNode), 1,
                                          {NUMBER_FIELD(EmmcNode, SlotNumber)}};

#undef NUMBER_FIELD

EFI_DEVICE_PATH_PROTOCOL *BuildNumbers(CHAR16 *ParamText, const NumberNodeLayout &Layout) {
  CHAR16 *Cursor = ParamText;
  return BuildNumberNode(&Cursor, Layout);
}

// ---- Option words ---------------------------------------------------------------
constexpr OptionWord AtaChannelWords[] = {{u"Primary", 0}, {u"Secondary", 1}};
constexpr OptionWord AtaDriveWords[] = {{u"Master", 0}, {u"Slave", 1}};
constexpr OptionWord FlowControlWords[] = {{u"XonXoff", 2}, {u"Hardware", 1}};
constexpr OptionWord NetworkProtocolWords[] = {{u"UDP", 17}, {u"TCP", 6}};
constexpr OptionWord Ipv4StaticWords[] = {{u"Static", 1}};
constexpr OptionWord Ipv6OriginWords[] = {{u"Static", 0}, {u"StatelessAutoConfigure", 1}};
constexpr OptionWord UartDefaultBaudWords[] = {{u"DEFAULT", 115200}};
constexpr OptionWord UartDefaultDataBitsWords[] = {{u"DEFAULT", 8}};
constexpr OptionWord UartStopBitsWords[] = {{u"D", 0}, {u"1", 1}, {u"1.5", 2}, {u"2", 3}};
constexpr OptionWord SasLocationWords[] = {{u"External", 1}, {u"Internal", 0}};
constexpr OptionWord SasConnectWords[] = {{u"Expanded", 1}, {u"Direct", 0}};
// iSCSI login options: one bit each for a CRC32C header digest and data
// digest, and the authentication method.
constexpr OptionWord IscsiHeaderDigestWords[] = {{u"CRC32C", 0x0002}};
constexpr OptionWord IscsiDataDigestWords[] = {{u"CRC32C", 0x0008}};
constexpr OptionWord IscsiAuthenticationWords[] = {{u"None", 0x0800}, {u"CHAP_UNI", 0x1000}};
// The empty parameter counts as TCP; any other text is another protocol.
constexpr OptionWord IscsiProtocolWords[] = {{u"", 0}, {u"TCP", 0}};

// Parity is told by the parameter's first character alone.
struct ParityLetter {
  CHAR16 Letter;
  UINT8 Value;
};
constexpr ParityLetter UartParityLetters[] = {{u'D', 0}, {u'N', 1}, {u'E', 2}, {u'O', 3}, {u'M', 4}, {u'S', 5}};

// Default, None, Even, Odd, Mark, Space by the first letter; else a number.
UINT8 UartParity(const CHAR16 *Param) {
  for (const ParityLetter &Entry : UartParityLetters) {
    if (Param[0] == Entry.Letter) {
      return Entry.Value;
    }
  }
  return (UINT8)ParamToUintn(Param);
}

// ---- Reading parameters -----------------------------------------------------------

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

UINT64 Param64(const CHAR16 *Param) {
  UINT64 Value = 0;
  ParamToUint64(Param, &Value);
  return Value;
}

BOOLEAN IsEmpty(const CHAR16 *Param) { return Param[0] == 0; }

// The field's "any" value for an empty parameter, else the number.
UINTN NumberOrAny(const CHAR16 *Param, UINTN Any) { return IsEmpty(Param) ? Any : ParamToUintn(Param); }

// Hex bytes, two digits a byte, high digit first: the field stays zero unless
// all the digits it needs are there.
VOID StoreHexBytes(const CHAR16 *Param, UINT8 *Field, UINTN FieldSize) {
  ParseHexBytes(Param, FieldSize * 2, Field, FieldSize);
}

// ---- Making nodes ---------------------------------------------------------------------

// A zero-filled messaging node of the layout's subtype. Length defaults to the
// layout's size and covers any trailing part of the node; a length past 16
// bits is refused.
template <typename Layout>
Layout *CreateMessagingNode(UINTN Length = sizeof(Layout)) {
  return reinterpret_cast<Layout *>(CreateGrowingNode(MESSAGING_DEVICE_PATH, Layout::SubType, Length));
}

template <typename Layout>
EFI_DEVICE_PATH_PROTOCOL *AsDevicePath(Layout *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
}

// A vendor-defined messaging node that carries only its GUID.
EFI_DEVICE_PATH_PROTOCOL *BuildFixedVendorNode(const EFI_GUID &Guid) {
  VendorNode *Node = CreateMessagingNode<VendorNode>();
  if (Node != nullptr) {
    Node->Guid = Guid;
  }
  return AsDevicePath(Node);
}

// ---- USB class presets ---------------------------------------------------------------
// The class and subclass that each USB class keyword fixes; the rest come from
// the parameters.
enum UsbClassKeyword : UINTN {
  UsbClassAny,
  UsbClassAudio,
  UsbClassCdcControl,
  UsbClassHid,
  UsbClassImage,
  UsbClassPrinter,
  UsbClassMassStorage,
  UsbClassHub,
  UsbClassCdcData,
  UsbClassSmartCard,
  UsbClassVideo,
  UsbClassDiagnostic,
  UsbClassWireless,
  UsbClassDeviceFirmwareUpdate,
  UsbClassIrdaBridge,
  UsbClassTestAndMeasurement,
  UsbClassKeywordCount
};

constexpr UsbClassPreset UsbClassPresets[UsbClassKeywordCount] = {
    {TRUE, 0, TRUE, 0},       // "UsbClass": class and subclass from the text
    {FALSE, 0x01, TRUE, 0},   // "UsbAudio"
    {FALSE, 0x02, TRUE, 0},   // "UsbCDCControl"
    {FALSE, 0x03, TRUE, 0},   // "UsbHID"
    {FALSE, 0x06, TRUE, 0},   // "UsbImage"
    {FALSE, 0x07, TRUE, 0},   // "UsbPrinter"
    {FALSE, 0x08, TRUE, 0},   // "UsbMassStorage"
    {FALSE, 0x09, TRUE, 0},   // "UsbHub"
    {FALSE, 0x0A, TRUE, 0},   // "UsbCDCData"
    {FALSE, 0x0B, TRUE, 0},   // "UsbSmartCard"
    {FALSE, 0x0E, TRUE, 0},   // "UsbVideo"
    {FALSE, 0xDC, TRUE, 0},   // "UsbDiagnostic"
    {FALSE, 0xE0, TRUE, 0},   // "UsbWireless"
    {FALSE, 0xFE, FALSE, 0x01},  // "UsbDeviceFirmwareUpdate": application-specific class
    {FALSE, 0xFE, FALSE, 0x02},  // "UsbIrdaBridge"
    {FALSE, 0xFE, FALSE, 0x03},  // "UsbTestAndMeasurement"
};

EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassKeywordNode(CHAR16 *ParamText, UsbClassKeyword Keyword) {
  return BuildUsbClassNode(ParamText, &UsbClassPresets[Keyword]);
}

}  // namespace

// ---- Shared routines -----------------------------------------------------------------------

// Parameters: vendor id, product id, the class and the subclass where the
// preset leaves them to the text, then the protocol. An empty parameter
// matches any value.
EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(CHAR16 *ParamText, const UsbClassPreset *Preset) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *VendorId = TakeParam(&Cursor);
  CHAR16 *ProductId = TakeParam(&Cursor);
  CHAR16 *Class = Preset->ClassFromText ? TakeParam(&Cursor) : nullptr;
  CHAR16 *SubClass = Preset->SubClassFromText ? TakeParam(&Cursor) : nullptr;
  CHAR16 *Protocol = TakeParam(&Cursor);

  UsbClassNode *Node = CreateMessagingNode<UsbClassNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->VendorId = (UINT16)NumberOrAny(VendorId, 0xFFFF);
  Node->ProductId = (UINT16)NumberOrAny(ProductId, 0xFFFF);
  Node->DeviceClass = Preset->ClassFromText ? (UINT8)NumberOrAny(Class, 0xFF) : Preset->Class;
  Node->DeviceSubClass = Preset->SubClassFromText ? (UINT8)NumberOrAny(SubClass, 0xFF) : Preset->SubClass;
  Node->DeviceProtocol = (UINT8)NumberOrAny(Protocol, 0xFF);
  return AsDevicePath(Node);
}

// "UDP" and "TCP" by name, any other protocol by its number.
UINTN ParseNetworkProtocol(const CHAR16 *Text) { return OptionOrNumber(Text, NetworkProtocolWords); }

// The device-topology word of the SAS nodes: bits 0-3 say how much topology
// follows (1 without a drive bay, 2 with one), bit 4 SATA rather than SAS,
// bit 5 an external device, bits 6-7 the connection (1 through an expander),
// bits 8-15 the drive bay less one.
UINT16 SasDeviceTopology(const CHAR16 *SasSata, const CHAR16 *Location, const CHAR16 *Connect,
                         const CHAR16 *DriveBay) {
  if (CompareText(SasSata, u"NoTopology") == 0) {
    return 0;
  }
  const BOOLEAN IsSata = CompareText(SasSata, u"SATA") == 0;
  if (!IsSata && CompareText(SasSata, u"SAS") != 0) {
    return (UINT16)ParamToUintn(SasSata);
  }

  UINT16 Topology = 0;
  const UINT16 Bay = (UINT16)ParamToUintn(DriveBay);
  if (Bay == 0) {
    Topology |= 0x1;
  } else {
    Topology |= 0x2;
    Topology |= (UINT16)(((Bay - 1) & 0xFF) << 8);
  }
  if (IsSata) {
    Topology |= 0x10;
  }
  Topology |= (UINT16)((OptionOrNumber(Location, SasLocationWords) & 0x1) << 5);
  Topology |= (UINT16)((OptionOrNumber(Connect, SasConnectWords) & 0x3) << 6);
  return Topology;
}

// ---- Storage and bus nodes -------------------------------------------------------------

// Ata(channel, drive, LUN)
EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Channel = TakeParam(&Cursor);
  CHAR16 *Drive = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);

  AtaNode *Node = CreateMessagingNode<AtaNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->PrimarySecondary = (UINT8)OptionOrNumber(Channel, AtaChannelWords);
  Node->SlaveMaster = (UINT8)OptionOrNumber(Drive, AtaDriveWords);
  Node->Lun = (UINT16)ParamToUintn(Lun);
  return AsDevicePath(Node);
}

// Scsi(target, LUN)
EFI_DEVICE_PATH_PROTOCOL *ScsiFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, ScsiNumbers); }

// Fibre(world-wide name, LUN)
EFI_DEVICE_PATH_PROTOCOL *FibreFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, FibreNumbers); }

// FibreEx(world-wide name, LUN), both stored most significant byte first.
EFI_DEVICE_PATH_PROTOCOL *FibreExFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *WorldWideName = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);

  FibreExNode *Node = CreateMessagingNode<FibreExNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreBigEndian(AsDevicePath(Node), offsetof(FibreExNode, WorldWideName), 8, Param64(WorldWideName));
  StoreBigEndian(AsDevicePath(Node), offsetof(FibreExNode, Lun), 8, Param64(Lun));
  return AsDevicePath(Node);
}

// I1394(GUID): the 64-bit bus GUID, always hexadecimal.
EFI_DEVICE_PATH_PROTOCOL *I1394FromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Guid = TakeParam(&Cursor);

  I1394Node *Node = CreateMessagingNode<I1394Node>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Guid = ParseHexNumber(Guid);
  return AsDevicePath(Node);
}

// USB(parent port, interface)
EFI_DEVICE_PATH_PROTOCOL *USBFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, UsbNumbers); }

// I2O(target id)
EFI_DEVICE_PATH_PROTOCOL *I2OFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, I2oNumbers); }

// Infiniband(resource flags, port GID, service id, target port id, device id)
EFI_DEVICE_PATH_PROTOCOL *InfinibandFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *ResourceFlags = TakeParam(&Cursor);
  CHAR16 *PortGid = TakeParam(&Cursor);
  CHAR16 *ServiceId = TakeParam(&Cursor);
  CHAR16 *TargetPortId = TakeParam(&Cursor);
  CHAR16 *DeviceId = TakeParam(&Cursor);

  InfinibandNode *Node = CreateMessagingNode<InfinibandNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->ResourceFlags = (UINT32)ParamToUintn(ResourceFlags);
  StoreGuidParam(AsDevicePath(Node), offsetof(InfinibandNode, PortGid), PortGid);
  Node->ServiceId = Param64(ServiceId);
  Node->TargetPortId = Param64(TargetPortId);
  Node->DeviceId = Param64(DeviceId);
  return AsDevicePath(Node);
}

// SAS(address, LUN, relative target port, SAS/SATA, location, connection,
//     drive bay, reserved)
EFI_DEVICE_PATH_PROTOCOL *SASFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);
  CHAR16 *RelativeTargetPort = TakeParam(&Cursor);
  CHAR16 *SasSata = TakeParam(&Cursor);
  CHAR16 *Location = TakeParam(&Cursor);
  CHAR16 *Connect = TakeParam(&Cursor);
  CHAR16 *DriveBay = TakeParam(&Cursor);
  CHAR16 *Reserved = TakeParam(&Cursor);

  SasNode *Node = CreateMessagingNode<SasNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Guid = gSasDeviceGuid;
  Node->SasAddress = Param64(Address);
  Node->Lun = Param64(Lun);
  Node->RelativeTargetPort = (UINT16)ParamToUintn(RelativeTargetPort);
  Node->DeviceTopology = SasDeviceTopology(SasSata, Location, Connect, DriveBay);
  Node->Reserved = (UINT32)ParamToUintn(Reserved);
  return AsDevicePath(Node);
}

// SasEx(address, LUN, relative target port, SAS/SATA, location, connection,
//       drive bay): address and LUN most significant byte first.
EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);
  CHAR16 *RelativeTargetPort = TakeParam(&Cursor);
  CHAR16 *SasSata = TakeParam(&Cursor);
  CHAR16 *Location = TakeParam(&Cursor);
  CHAR16 *Connect = TakeParam(&Cursor);
  CHAR16 *DriveBay = TakeParam(&Cursor);

  SasExNode *Node = CreateMessagingNode<SasExNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreBigEndian(AsDevicePath(Node), offsetof(SasExNode, SasAddress), 8, Param64(Address));
  StoreBigEndian(AsDevicePath(Node), offsetof(SasExNode, Lun), 8, Param64(Lun));
  Node->RelativeTargetPort = (UINT16)ParamToUintn(RelativeTargetPort);
  Node->DeviceTopology = SasDeviceTopology(SasSata, Location, Connect, DriveBay);
  return AsDevicePath(Node);
}

// NVMe(namespace id, EUI-64): the EUI is up to eight hex groups separated by
// '-', the first group its most significant byte.
EFI_DEVICE_PATH_PROTOCOL *NVMeFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *NamespaceId = TakeParam(&Cursor);
  CHAR16 *Eui = TakeParam(&Cursor);

  NvmeNode *Node = CreateMessagingNode<NvmeNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->NamespaceId = (UINT32)ParamToUintn(NamespaceId);

  CHAR16 *GroupCursor = Eui;
  for (UINTN Group = 0; Group < sizeof(Node->Eui64) && *GroupCursor != 0; ++Group) {
    CHAR16 *GroupText = GroupCursor;
    while (*GroupCursor != 0 && *GroupCursor != u'-') {
      ++GroupCursor;
    }
    if (*GroupCursor == u'-') {
      *GroupCursor++ = 0;
    }
    UINT64 Value = 0;
    ParseHexNumberEx(GroupText, nullptr, &Value);
    Node->Eui64[sizeof(Node->Eui64) - 1 - Group] = (UINT8)Value;
  }
  return AsDevicePath(Node);
}

// UFS(target, LUN)
EFI_DEVICE_PATH_PROTOCOL *UFSFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, UfsNumbers); }

// SD(slot)
EFI_DEVICE_PATH_PROTOCOL *SDFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, SdNumbers); }

// eMMC(slot)
EFI_DEVICE_PATH_PROTOCOL *eMMCFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, EmmcNumbers); }

// Unit(LUN)
EFI_DEVICE_PATH_PROTOCOL *UnitFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, UnitNumbers); }

// Sata(HBA port, port-multiplier port, LUN): no port multiplier when the
// second parameter is empty.
EFI_DEVICE_PATH_PROTOCOL *SataFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *HbaPort = TakeParam(&Cursor);
  CHAR16 *MultiplierPort = TakeParam(&Cursor);
  CHAR16 *Lun = TakeParam(&Cursor);

  SataNode *Node = CreateMessagingNode<SataNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->HbaPortNumber = (UINT16)ParamToUintn(HbaPort);
  Node->PortMultiplierPortNumber = (UINT16)NumberOrAny(MultiplierPort, 0xFFFF);
  Node->Lun = (UINT16)ParamToUintn(Lun);
  return AsDevicePath(Node);
}

// ---- Terminals, debug port and serial lines ------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *VenPcAnsiFromText(CHAR16 *) { return BuildFixedVendorNode(gPcAnsiTerminalGuid); }
EFI_DEVICE_PATH_PROTOCOL *VenVt100FromText(CHAR16 *) { return BuildFixedVendorNode(gVt100TerminalGuid); }
EFI_DEVICE_PATH_PROTOCOL *VenVt100PlusFromText(CHAR16 *) {
  return BuildFixedVendorNode(gVt100PlusTerminalGuid);
}
EFI_DEVICE_PATH_PROTOCOL *VenUtf8FromText(CHAR16 *) { return BuildFixedVendorNode(gVtUtf8TerminalGuid); }
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *) { return BuildFixedVendorNode(gDebugPortGuid); }

// UartFlowCtrl(flow control): a word only; anything else means none.
EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *FlowControl = TakeParam(&Cursor);

  UartFlowControlNode *Node = CreateMessagingNode<UartFlowControlNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Guid = gUartFlowControlGuid;
  Node->FlowControlMap = (UINT32)OptionOrDefault(FlowControl, FlowControlWords, 0);
  return AsDevicePath(Node);
}

// Uart(baud rate, data bits, parity, stop bits)
EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *BaudRate = TakeParam(&Cursor);
  CHAR16 *DataBits = TakeParam(&Cursor);
  CHAR16 *Parity = TakeParam(&Cursor);
  CHAR16 *StopBits = TakeParam(&Cursor);

  UartNode *Node = CreateMessagingNode<UartNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  UINT64 DefaultBaudRate = 0;
  Node->BaudRate = FindOptionWord(BaudRate, UartDefaultBaudWords, 1, &DefaultBaudRate) ? DefaultBaudRate
                                                                                      : Param64(BaudRate);
  Node->DataBits = (UINT8)OptionOrNumber(DataBits, UartDefaultDataBitsWords);

  Node->Parity = UartParity(Parity);
  Node->StopBits = (UINT8)OptionOrNumber(StopBits, UartStopBitsWords);
  return AsDevicePath(Node);
}

// ---- USB ----------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *UsbClassFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassAny);
}
EFI_DEVICE_PATH_PROTOCOL *UsbAudioFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassAudio);
}
EFI_DEVICE_PATH_PROTOCOL *UsbCDCControlFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassCdcControl);
}
EFI_DEVICE_PATH_PROTOCOL *UsbHIDFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassHid);
}
EFI_DEVICE_PATH_PROTOCOL *UsbImageFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassImage);
}
EFI_DEVICE_PATH_PROTOCOL *UsbPrinterFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassPrinter);
}
EFI_DEVICE_PATH_PROTOCOL *UsbMassStorageFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassMassStorage);
}
EFI_DEVICE_PATH_PROTOCOL *UsbHubFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassHub);
}
EFI_DEVICE_PATH_PROTOCOL *UsbCDCDataFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassCdcData);
}
EFI_DEVICE_PATH_PROTOCOL *UsbSmartCardFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassSmartCard);
}
EFI_DEVICE_PATH_PROTOCOL *UsbVideoFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassVideo);
}
EFI_DEVICE_PATH_PROTOCOL *UsbDiagnosticFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassDiagnostic);
}
EFI_DEVICE_PATH_PROTOCOL *UsbWirelessFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassWireless);
}
EFI_DEVICE_PATH_PROTOCOL *UsbDeviceFirmwareUpdateFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassDeviceFirmwareUpdate);
}
EFI_DEVICE_PATH_PROTOCOL *UsbIrdaBridgeFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassIrdaBridge);
}
EFI_DEVICE_PATH_PROTOCOL *UsbTestAndMeasurementFromText(CHAR16 *ParamText) {
  return BuildUsbClassKeywordNode(ParamText, UsbClassTestAndMeasurement);
}

// UsbWwid(vendor id, product id, interface number, serial number): the serial
// number may stand in double quotes, which are dropped.
EFI_DEVICE_PATH_PROTOCOL *UsbWwidFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *VendorId = TakeParam(&Cursor);
  CHAR16 *ProductId = TakeParam(&Cursor);
  CHAR16 *InterfaceNumber = TakeParam(&Cursor);
  CHAR16 *SerialNumber = TakeParam(&Cursor);

  // A serial number too long to count in full cannot fit the node either way.
  UINTN Length = NodeTextLength(SerialNumber);
  if (Length >= 2 && SerialNumber[0] == u'"' && SerialNumber[Length - 1] == u'"') {
    ++SerialNumber;
    Length -= 2;
  }
  UsbWwidNode *Node = CreateMessagingNode<UsbWwidNode>(sizeof(UsbWwidNode) + 2 * Length);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->VendorId = (UINT16)ParamToUintn(VendorId);
  Node->ProductId = (UINT16)ParamToUintn(ProductId);
  Node->InterfaceNumber = (UINT16)ParamToUintn(InterfaceNumber);
  UINT8 *Serial = reinterpret_cast<UINT8 *>(Node) + sizeof(UsbWwidNode);
  for (UINTN Index = 0; Index < Length; ++Index) {
    Serial[2 * Index] = (UINT8)SerialNumber[Index];
    Serial[2 * Index + 1] = (UINT8)(SerialNumber[Index] >> 8);
  }
  return AsDevicePath(Node);
}

// ---- Network nodes ---------------------------------------------------------------------------

// MAC(address, interface type): 6 address bytes for the interface types 0 and
// 1, the whole 32-byte field for any other. The type is stored first and the
// stored 8-bit value decides.
EFI_DEVICE_PATH_PROTOCOL *MACFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *InterfaceType = TakeParam(&Cursor);

  MacNode *Node = CreateMessagingNode<MacNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->InterfaceType = (UINT8)ParamToUintn(InterfaceType);
  const UINTN AddressSize = Node->InterfaceType == 0 || Node->InterfaceType == 1 ? 6 : sizeof(Node->Address);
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

  Ipv4Node *Node = CreateMessagingNode<Ipv4Node>();
  if (Node == nullptr) {
    return nullptr;
  }
  ParseIpv4Address(LocalAddress, Node->LocalAddress);
  ParseIpv4Address(RemoteAddress, Node->RemoteAddress);
  Node->Protocol = (UINT16)ParseNetworkProtocol(Protocol);
  Node->StaticAddress = (UINT8)OptionOrDefault(AddressKind, Ipv4StaticWords, 0);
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

  Ipv6Node *Node = CreateMessagingNode<Ipv6Node>();
  if (Node == nullptr) {
    return nullptr;
  }
  ParseIpv6Address(LocalAddress, Node->LocalAddress);
  ParseIpv6Address(RemoteAddress, Node->RemoteAddress);
  Node->Protocol = (UINT16)ParseNetworkProtocol(Protocol);
  Node->AddressOrigin = (UINT8)OptionOrDefault(Origin, Ipv6OriginWords, 2);
  if (!IsEmpty(PrefixLength) && !IsEmpty(Gateway)) {
    Node->PrefixLength = (UINT8)ParamToUintn(PrefixLength);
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
  IscsiNode *Node = CreateMessagingNode<IscsiNode>(sizeof(IscsiNode) + NameLength + 1);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->NetworkProtocol = (UINT16)OptionOrDefault(Protocol, IscsiProtocolWords, 1);

  Node->LoginOption = (UINT16)(OptionOrDefault(HeaderDigest, IscsiHeaderDigestWords, 0) |
                               OptionOrDefault(DataDigest, IscsiDataDigestWords, 0) |
                               OptionOrDefault(Authentication, IscsiAuthenticationWords, 0));

  StoreBigEndian(AsDevicePath(Node), offsetof(IscsiNode, Lun), 8, Param64(Lun));
  Node->TargetPortalGroupTag = (UINT16)ParamToUintn(PortalGroupTag);
  // The zero byte after the name is the node's own zero fill.
  StoreNarrowText(AsDevicePath(Node), sizeof(IscsiNode), TargetName, NameLength);
  return AsDevicePath(Node);
}

// Vlan(VLAN id)
EFI_DEVICE_PATH_PROTOCOL *VlanFromText(CHAR16 *ParamText) { return BuildNumbers(ParamText, VlanNumbers); }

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

  DnsNode *Node = CreateMessagingNode<DnsNode>(sizeof(DnsNode) + AddressCount * DnsAddressSlotSize);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->IsIpv6 = IsIpv6;
  UINT8 *Slot = reinterpret_cast<UINT8 *>(Node) + sizeof(DnsNode);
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
  UriNode *Node = CreateMessagingNode<UriNode>(sizeof(UriNode) + Length);
  if (Node == nullptr) {
    return nullptr;
  }
  StoreNarrowText(AsDevicePath(Node), sizeof(UriNode), Uri, Length);
  return AsDevicePath(Node);
}

// Bluetooth(device address)
EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);

  BluetoothNode *Node = CreateMessagingNode<BluetoothNode>();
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

  WiFiNode *Node = CreateMessagingNode<WiFiNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreNarrowText(AsDevicePath(Node), offsetof(WiFiNode, Ssid), Ssid, BoundedTextLength(Ssid, SsidSize));
  return AsDevicePath(Node);
}

// BluetoothLE(device address, address type)
EFI_DEVICE_PATH_PROTOCOL *BluetoothLEFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *Address = TakeParam(&Cursor);
  CHAR16 *AddressType = TakeParam(&Cursor);

  BluetoothLeNode *Node = CreateMessagingNode<BluetoothLeNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  StoreHexBytes(Address, Node->Address, sizeof(Node->Address));
  Node->AddressType = (UINT8)ParamToUintn(AddressType);
  return AsDevicePath(Node);
}
