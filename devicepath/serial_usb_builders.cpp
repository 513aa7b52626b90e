// Builders of the messaging nodes of serial lines and USB: the terminal
// kinds and the debug port (vendor-defined nodes named by a fixed GUID), UART
// flow control, the UART itself, the USB port, the USB class keywords and
// the USB world-wide id.
//
// Each builder takes its parameters in order with TakeParam, creates a
// zero-filled node of its fixed layout and fills the fields the parameters
// name; fields no parameter names stay 0. A malformed parameter leaves its
// field as the reading rules give it; only an exhausted pool (and a node that
// would not fit a 16-bit length) yields no node.
#include "devicepath/node_fields.h"
#include "frame/memory.h"

namespace {

// ---- Node layouts ---------------------------------------------------------------

struct __attribute__((packed)) UsbNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 5;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(offsetof(UsbNode, ParentPortNumber) == 4 && offsetof(UsbNode, InterfaceNumber) == 5 &&
              sizeof(UsbNode) == 6);

// A vendor-defined messaging node named by the UART flow-control GUID.
struct __attribute__((packed)) UartFlowControlNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = MsgVendorSubType;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};
static_assert(offsetof(UartFlowControlNode, Guid) == 4 &&
              offsetof(UartFlowControlNode, FlowControlMap) == 20 &&
              sizeof(UartFlowControlNode) == 24);

struct __attribute__((packed)) UartNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 14;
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
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 15;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(offsetof(UsbClassNode, VendorId) == 4 && offsetof(UsbClassNode, ProductId) == 6 &&
              offsetof(UsbClassNode, DeviceClass) == 8 &&
              offsetof(UsbClassNode, DeviceSubClass) == 9 &&
              offsetof(UsbClassNode, DeviceProtocol) == 10 && sizeof(UsbClassNode) == 11);

// Followed by the serial number as 16-bit code units, without a terminator.
struct __attribute__((packed)) UsbWwidNode {
  static constexpr UINT8 Type = MESSAGING_DEVICE_PATH, SubType = 16;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(offsetof(UsbWwidNode, InterfaceNumber) == 4 && offsetof(UsbWwidNode, VendorId) == 6 &&
              offsetof(UsbWwidNode, ProductId) == 8 && sizeof(UsbWwidNode) == 10);

constexpr NumberNodeLayout UsbNumbers = NumberNodeOf<UsbNode>(
    NODE_NUMBER_FIELD(UsbNode, ParentPortNumber), NODE_NUMBER_FIELD(UsbNode, InterfaceNumber));

// ---- Vendor GUIDs of the terminals, the debug port and UART flow control ------------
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

// ---- Option words ---------------------------------------------------------------
constexpr OptionWord FlowControlWords[] = {{u"XonXoff", 2}, {u"Hardware", 1}};
constexpr OptionWord UartDefaultBaudWords[] = {{u"DEFAULT", 115200}};
constexpr OptionWord UartDefaultDataBitsWords[] = {{u"DEFAULT", 8}};
constexpr OptionWord UartStopBitsWords[] = {{u"D", 0}, {u"1", 1}, {u"1.5", 2}, {u"2", 3}};

// Parity is told by the parameter's first character alone.
struct ParityLetter {
  CHAR16 Letter;
  UINT8 Parity;  // the node's parity field
};
constexpr ParityLetter UartParityLetters[] = {{u'D', 0}, {u'N', 1}, {u'E', 2},
                                              {u'O', 3}, {u'M', 4}, {u'S', 5}};

// Default, None, Even, Odd, Mark, Space by the first letter; else a number.
UINT8 UartParity(const CHAR16 *Param) {
  for (const ParityLetter &Entry : UartParityLetters) {
    if (Param[0] == Entry.Letter) {
      return Entry.Parity;
    }
  }
  return static_cast<UINT8>(ParamToUintn(Param));
}

// A vendor-defined messaging node that carries only its GUID.
EFI_DEVICE_PATH_PROTOCOL *BuildFixedVendorNode(const EFI_GUID &Guid) {
  VendorNode *Node = NodeAs<VendorNode>(
      CreateGrowingNode(MESSAGING_DEVICE_PATH, MsgVendorSubType, sizeof(VendorNode)));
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
    {TRUE, 0, TRUE, 0},          // "UsbClass": class and subclass from the text
    {FALSE, 0x01, TRUE, 0},      // "UsbAudio"
    {FALSE, 0x02, TRUE, 0},      // "UsbCDCControl"
    {FALSE, 0x03, TRUE, 0},      // "UsbHID"
    {FALSE, 0x06, TRUE, 0},      // "UsbImage"
    {FALSE, 0x07, TRUE, 0},      // "UsbPrinter"
    {FALSE, 0x08, TRUE, 0},      // "UsbMassStorage"
    {FALSE, 0x09, TRUE, 0},      // "UsbHub"
    {FALSE, 0x0A, TRUE, 0},      // "UsbCDCData"
    {FALSE, 0x0B, TRUE, 0},      // "UsbSmartCard"
    {FALSE, 0x0E, TRUE, 0},      // "UsbVideo"
    {FALSE, 0xDC, TRUE, 0},      // "UsbDiagnostic"
    {FALSE, 0xE0, TRUE, 0},      // "UsbWireless"
    {FALSE, 0xFE, FALSE, 0x01},  // "UsbDeviceFirmwareUpdate": application-specific class
    {FALSE, 0xFE, FALSE, 0x02},  // "UsbIrdaBridge"
    {FALSE, 0xFE, FALSE, 0x03},  // "UsbTestAndMeasurement"
};

EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassKeywordNode(CHAR16 *ParamText, UsbClassKeyword Keyword) {
  return BuildUsbClassNode(ParamText, &UsbClassPresets[Keyword]);
}

}  // namespace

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

  UsbClassNode *Node = CreateNode<UsbClassNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->VendorId = static_cast<UINT16>(NumberOrAny(VendorId, 0xFFFF));
  Node->ProductId = static_cast<UINT16>(NumberOrAny(ProductId, 0xFFFF));
  Node->DeviceClass =
      Preset->ClassFromText ? static_cast<UINT8>(NumberOrAny(Class, 0xFF)) : Preset->Class;
  Node->DeviceSubClass =
      Preset->SubClassFromText ? static_cast<UINT8>(NumberOrAny(SubClass, 0xFF)) : Preset->SubClass;
  Node->DeviceProtocol = static_cast<UINT8>(NumberOrAny(Protocol, 0xFF));
  return AsDevicePath(Node);
}

// ---- Terminals, debug port and serial lines ------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *VenPcAnsiFromText(CHAR16 *) {
  return BuildFixedVendorNode(gPcAnsiTerminalGuid);
}
EFI_DEVICE_PATH_PROTOCOL *VenVt100FromText(CHAR16 *) {
  return BuildFixedVendorNode(gVt100TerminalGuid);
}
EFI_DEVICE_PATH_PROTOCOL *VenVt100PlusFromText(CHAR16 *) {
  return BuildFixedVendorNode(gVt100PlusTerminalGuid);
}
EFI_DEVICE_PATH_PROTOCOL *VenUtf8FromText(CHAR16 *) {
  return BuildFixedVendorNode(gVtUtf8TerminalGuid);
}
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *) {
  return BuildFixedVendorNode(gDebugPortGuid);
}

// UartFlowCtrl(flow control): a word only; anything else means none.
EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *FlowControl = TakeParam(&Cursor);

  UartFlowControlNode *Node = CreateNode<UartFlowControlNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Guid = gUartFlowControlGuid;
  Node->FlowControlMap = static_cast<UINT32>(OptionOrDefault(FlowControl, FlowControlWords, 0));
  return AsDevicePath(Node);
}

// Uart(baud rate, data bits, parity, stop bits)
EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *ParamText) {
  CHAR16 *Cursor = ParamText;
  CHAR16 *BaudRate = TakeParam(&Cursor);
  CHAR16 *DataBits = TakeParam(&Cursor);
  CHAR16 *Parity = TakeParam(&Cursor);
  CHAR16 *StopBits = TakeParam(&Cursor);

  UartNode *Node = CreateNode<UartNode>();
  if (Node == nullptr) {
    return nullptr;
  }
  UINT64 DefaultBaudRate = 0;
  Node->BaudRate = FindOptionWord(BaudRate, UartDefaultBaudWords, 1, &DefaultBaudRate)
                       ? DefaultBaudRate
                       : Param64(BaudRate);
  Node->DataBits = static_cast<UINT8>(OptionOrNumber(DataBits, UartDefaultDataBitsWords));
  Node->Parity = UartParity(Parity);
  Node->StopBits = static_cast<UINT8>(OptionOrNumber(StopBits, UartStopBitsWords));
  return AsDevicePath(Node);
}

// ---- USB ----------------------------------------------------------------------------------

// USB(parent port, interface)
EFI_DEVICE_PATH_PROTOCOL *USBFromText(CHAR16 *ParamText) {
  return BuildNumberNode(&ParamText, UsbNumbers);
}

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
  UsbWwidNode *Node = CreateNode<UsbWwidNode>(sizeof(UsbWwidNode) + 2 * Length);
  if (Node == nullptr) {
    return nullptr;
  }
  Node->VendorId = static_cast<UINT16>(ParamToUintn(VendorId));
  Node->ProductId = static_cast<UINT16>(ParamToUintn(ProductId));
  Node->InterfaceNumber = static_cast<UINT16>(ParamToUintn(InterfaceNumber));
  UINT8 *Serial = TrailingBytes(Node);
  for (UINTN Index = 0; Index < Length; ++Index) {
    WriteUnaligned16(Serial + 2 * Index, SerialNumber[Index]);
  }
  return AsDevicePath(Node);
}

// ---- This family's keywords -------------------------------------------------------------------
// Each row: its place in the keyword table, the keyword, its builder
// (NODE_KEYWORD, text_nodes.h).
NODE_KEYWORD(260, "USB", USBFromText)
NODE_KEYWORD(300, "VenPcAnsi", VenPcAnsiFromText)
NODE_KEYWORD(310, "VenVt100", VenVt100FromText)
NODE_KEYWORD(320, "VenVt100Plus", VenVt100PlusFromText)
NODE_KEYWORD(330, "VenUtf8", VenUtf8FromText)
NODE_KEYWORD(340, "UartFlowCtrl", UartFlowCtrlFromText)
NODE_KEYWORD(410, "DebugPort", DebugPortFromText)
NODE_KEYWORD(450, "Uart", UartFromText)
NODE_KEYWORD(460, "UsbClass", UsbClassFromText)
NODE_KEYWORD(470, "UsbAudio", UsbAudioFromText)
NODE_KEYWORD(480, "UsbCDCControl", UsbCDCControlFromText)
NODE_KEYWORD(490, "UsbHID", UsbHIDFromText)
NODE_KEYWORD(500, "UsbImage", UsbImageFromText)
NODE_KEYWORD(510, "UsbPrinter", UsbPrinterFromText)
NODE_KEYWORD(520, "UsbMassStorage", UsbMassStorageFromText)
NODE_KEYWORD(530, "UsbHub", UsbHubFromText)
NODE_KEYWORD(540, "UsbCDCData", UsbCDCDataFromText)
NODE_KEYWORD(550, "UsbSmartCard", UsbSmartCardFromText)
NODE_KEYWORD(560, "UsbVideo", UsbVideoFromText)
NODE_KEYWORD(570, "UsbDiagnostic", UsbDiagnosticFromText)
NODE_KEYWORD(580, "UsbWireless", UsbWirelessFromText)
NODE_KEYWORD(590, "UsbDeviceFirmwareUpdate", UsbDeviceFirmwareUpdateFromText)
NODE_KEYWORD(600, "UsbIrdaBridge", UsbIrdaBridgeFromText)
NODE_KEYWORD(610, "UsbTestAndMeasurement", UsbTestAndMeasurementFromText)
NODE_KEYWORD(620, "UsbWwid", UsbWwidFromText)
