// The framework of the text conversion shared by the keyword builders: how a
// node's parameters are taken and read, the keyword table and one builder per
// keyword. Internal to the device-path library.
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

constexpr UINTN NodeKeywordCount = 86;
extern const NodeKeyword NodeKeywordTable[NodeKeywordCount + 1];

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

// ---- Builders: generic, hardware, ACPI, media and BIOS boot specification nodes -------------
EFI_DEVICE_PATH_PROTOCOL *PathFromText(CHAR16 *ParamText);  // "Path"
EFI_DEVICE_PATH_PROTOCOL *HardwarePathFromText(CHAR16 *ParamText);  // "HardwarePath"
EFI_DEVICE_PATH_PROTOCOL *PciFromText(CHAR16 *ParamText);  // "Pci"
EFI_DEVICE_PATH_PROTOCOL *PcCardFromText(CHAR16 *ParamText);  // "PcCard"
EFI_DEVICE_PATH_PROTOCOL *MemoryMappedFromText(CHAR16 *ParamText);  // "MemoryMapped"
EFI_DEVICE_PATH_PROTOCOL *VenHwFromText(CHAR16 *ParamText);  // "VenHw"
EFI_DEVICE_PATH_PROTOCOL *CtrlFromText(CHAR16 *ParamText);  // "Ctrl"
EFI_DEVICE_PATH_PROTOCOL *BMCFromText(CHAR16 *ParamText);  // "BMC"
EFI_DEVICE_PATH_PROTOCOL *AcpiPathFromText(CHAR16 *ParamText);  // "AcpiPath"
EFI_DEVICE_PATH_PROTOCOL *AcpiFromText(CHAR16 *ParamText);  // "Acpi"
EFI_DEVICE_PATH_PROTOCOL *PciRootFromText(CHAR16 *ParamText);  // "PciRoot"
EFI_DEVICE_PATH_PROTOCOL *PcieRootFromText(CHAR16 *ParamText);  // "PcieRoot"
EFI_DEVICE_PATH_PROTOCOL *FloppyFromText(CHAR16 *ParamText);  // "Floppy"
EFI_DEVICE_PATH_PROTOCOL *KeyboardFromText(CHAR16 *ParamText);  // "Keyboard"
EFI_DEVICE_PATH_PROTOCOL *SerialFromText(CHAR16 *ParamText);  // "Serial"
EFI_DEVICE_PATH_PROTOCOL *ParallelPortFromText(CHAR16 *ParamText);  // "ParallelPort"
EFI_DEVICE_PATH_PROTOCOL *AcpiExFromText(CHAR16 *ParamText);  // "AcpiEx"
EFI_DEVICE_PATH_PROTOCOL *AcpiExpFromText(CHAR16 *ParamText);  // "AcpiExp"
EFI_DEVICE_PATH_PROTOCOL *AcpiAdrFromText(CHAR16 *ParamText);  // "AcpiAdr"
EFI_DEVICE_PATH_PROTOCOL *MsgFromText(CHAR16 *ParamText);  // "Msg"
EFI_DEVICE_PATH_PROTOCOL *VenMsgFromText(CHAR16 *ParamText);  // "VenMsg"
EFI_DEVICE_PATH_PROTOCOL *MediaPathFromText(CHAR16 *ParamText);  // "MediaPath"
EFI_DEVICE_PATH_PROTOCOL *HDFromText(CHAR16 *ParamText);  // "HD"
EFI_DEVICE_PATH_PROTOCOL *CDROMFromText(CHAR16 *ParamText);  // "CDROM"
EFI_DEVICE_PATH_PROTOCOL *VenMediaFromText(CHAR16 *ParamText);  // "VenMedia"
EFI_DEVICE_PATH_PROTOCOL *MediaFromText(CHAR16 *ParamText);  // "Media"
EFI_DEVICE_PATH_PROTOCOL *FvFromText(CHAR16 *ParamText);  // "Fv"
EFI_DEVICE_PATH_PROTOCOL *FvFileFromText(CHAR16 *ParamText);  // "FvFile"
EFI_DEVICE_PATH_PROTOCOL *OffsetFromText(CHAR16 *ParamText);  // "Offset"
EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *ParamText);  // "RamDisk"
EFI_DEVICE_PATH_PROTOCOL *VirtualDiskFromText(CHAR16 *ParamText);  // "VirtualDisk"
EFI_DEVICE_PATH_PROTOCOL *VirtualCDFromText(CHAR16 *ParamText);  // "VirtualCD"
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualDiskFromText(CHAR16 *ParamText);  // "PersistentVirtualDisk"
EFI_DEVICE_PATH_PROTOCOL *PersistentVirtualCDFromText(CHAR16 *ParamText);  // "PersistentVirtualCD"
EFI_DEVICE_PATH_PROTOCOL *BbsPathFromText(CHAR16 *ParamText);  // "BbsPath"
EFI_DEVICE_PATH_PROTOCOL *BBSFromText(CHAR16 *ParamText);  // "BBS"

// ---- Builders: messaging nodes of storage and its buses ------------------------------------
// The device-topology word of "SAS" and "SasEx".
UINT16 SasDeviceTopology(const CHAR16 *SasSata, const CHAR16 *Location, const CHAR16 *Connect,
                         const CHAR16 *DriveBay);
EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *ParamText);  // "Ata"
EFI_DEVICE_PATH_PROTOCOL *ScsiFromText(CHAR16 *ParamText);  // "Scsi"
EFI_DEVICE_PATH_PROTOCOL *FibreFromText(CHAR16 *ParamText);  // "Fibre"
EFI_DEVICE_PATH_PROTOCOL *FibreExFromText(CHAR16 *ParamText);  // "FibreEx"
EFI_DEVICE_PATH_PROTOCOL *I1394FromText(CHAR16 *ParamText);  // "I1394"
EFI_DEVICE_PATH_PROTOCOL *I2OFromText(CHAR16 *ParamText);  // "I2O"
EFI_DEVICE_PATH_PROTOCOL *InfinibandFromText(CHAR16 *ParamText);  // "Infiniband"
EFI_DEVICE_PATH_PROTOCOL *SASFromText(CHAR16 *ParamText);  // "SAS"
EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *ParamText);  // "SasEx"
EFI_DEVICE_PATH_PROTOCOL *NVMeFromText(CHAR16 *ParamText);  // "NVMe"
EFI_DEVICE_PATH_PROTOCOL *UFSFromText(CHAR16 *ParamText);  // "UFS"
EFI_DEVICE_PATH_PROTOCOL *SDFromText(CHAR16 *ParamText);  // "SD"
EFI_DEVICE_PATH_PROTOCOL *eMMCFromText(CHAR16 *ParamText);  // "eMMC"
EFI_DEVICE_PATH_PROTOCOL *UnitFromText(CHAR16 *ParamText);  // "Unit"
EFI_DEVICE_PATH_PROTOCOL *SataFromText(CHAR16 *ParamText);  // "Sata"

// ---- Builders: messaging nodes of serial lines and USB -------------------------------------
// The class and subclass a USB class keyword fixes; a field "from text" is
// read from the parameters instead.
struct UsbClassPreset {
  BOOLEAN ClassFromText;
  UINT8 Class;
  BOOLEAN SubClassFromText;
  UINT8 SubClass;
};
EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(CHAR16 *ParamText, const UsbClassPreset *Preset);
EFI_DEVICE_PATH_PROTOCOL *VenPcAnsiFromText(CHAR16 *ParamText);  // "VenPcAnsi"
EFI_DEVICE_PATH_PROTOCOL *VenVt100FromText(CHAR16 *ParamText);  // "VenVt100"
EFI_DEVICE_PATH_PROTOCOL *VenVt100PlusFromText(CHAR16 *ParamText);  // "VenVt100Plus"
EFI_DEVICE_PATH_PROTOCOL *VenUtf8FromText(CHAR16 *ParamText);  // "VenUtf8"
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *ParamText);  // "DebugPort"
EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *ParamText);  // "UartFlowCtrl"
EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *ParamText);  // "Uart"
EFI_DEVICE_PATH_PROTOCOL *USBFromText(CHAR16 *ParamText);  // "USB"
EFI_DEVICE_PATH_PROTOCOL *UsbClassFromText(CHAR16 *ParamText);  // "UsbClass"
EFI_DEVICE_PATH_PROTOCOL *UsbAudioFromText(CHAR16 *ParamText);  // "UsbAudio"
EFI_DEVICE_PATH_PROTOCOL *UsbCDCControlFromText(CHAR16 *ParamText);  // "UsbCDCControl"
EFI_DEVICE_PATH_PROTOCOL *UsbHIDFromText(CHAR16 *ParamText);  // "UsbHID"
EFI_DEVICE_PATH_PROTOCOL *UsbImageFromText(CHAR16 *ParamText);  // "UsbImage"
EFI_DEVICE_PATH_PROTOCOL *UsbPrinterFromText(CHAR16 *ParamText);  // "UsbPrinter"
EFI_DEVICE_PATH_PROTOCOL *UsbMassStorageFromText(CHAR16 *ParamText);  // "UsbMassStorage"
EFI_DEVICE_PATH_PROTOCOL *UsbHubFromText(CHAR16 *ParamText);  // "UsbHub"
EFI_DEVICE_PATH_PROTOCOL *UsbCDCDataFromText(CHAR16 *ParamText);  // "UsbCDCData"
EFI_DEVICE_PATH_PROTOCOL *UsbSmartCardFromText(CHAR16 *ParamText);  // "UsbSmartCard"
EFI_DEVICE_PATH_PROTOCOL *UsbVideoFromText(CHAR16 *ParamText);  // "UsbVideo"
EFI_DEVICE_PATH_PROTOCOL *UsbDiagnosticFromText(CHAR16 *ParamText);  // "UsbDiagnostic"
EFI_DEVICE_PATH_PROTOCOL *UsbWirelessFromText(CHAR16 *ParamText);  // "UsbWireless"
EFI_DEVICE_PATH_PROTOCOL *UsbDeviceFirmwareUpdateFromText(CHAR16 *ParamText);  // "UsbDeviceFirmwareUpdate"
EFI_DEVICE_PATH_PROTOCOL *UsbIrdaBridgeFromText(CHAR16 *ParamText);  // "UsbIrdaBridge"
EFI_DEVICE_PATH_PROTOCOL *UsbTestAndMeasurementFromText(CHAR16 *ParamText);  // "UsbTestAndMeasurement"
EFI_DEVICE_PATH_PROTOCOL *UsbWwidFromText(CHAR16 *ParamText);  // "UsbWwid"

// ---- Builders: messaging nodes of networks -------------------------------------------------
// "UDP" 17, "TCP" 6, any other text read as a number.
UINTN ParseNetworkProtocol(const CHAR16 *Text);
EFI_DEVICE_PATH_PROTOCOL *MACFromText(CHAR16 *ParamText);  // "MAC"
EFI_DEVICE_PATH_PROTOCOL *IPv4FromText(CHAR16 *ParamText);  // "IPv4"
EFI_DEVICE_PATH_PROTOCOL *IPv6FromText(CHAR16 *ParamText);  // "IPv6"
EFI_DEVICE_PATH_PROTOCOL *iSCSIFromText(CHAR16 *ParamText);  // "iSCSI"
EFI_DEVICE_PATH_PROTOCOL *VlanFromText(CHAR16 *ParamText);  // "Vlan"
EFI_DEVICE_PATH_PROTOCOL *DnsFromText(CHAR16 *ParamText);  // "Dns"
EFI_DEVICE_PATH_PROTOCOL *UriFromText(CHAR16 *ParamText);  // "Uri"
EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *ParamText);  // "Bluetooth"
EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *ParamText);  // "Wi-Fi"
EFI_DEVICE_PATH_PROTOCOL *BluetoothLEFromText(CHAR16 *ParamText);  // "BluetoothLE"
