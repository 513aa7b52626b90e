// The board-policy protocol that the host PCI bus driver calls at numbered
// steps of its enumeration: its GUID and the interface the driver installs.
// Its layout, and that of the parameter block of each call, are the board
// policies' own (init_protocol.h).
#pragma once

#include "efi_types.h"
#include "module_interfaces.h"

MODULE_GUID(BoardPciInitProtocolGuid);

struct BoardPciInitProtocol;

// The driver's one instance of the protocol, static for the life of the
// driver, to be installed under BoardPciInitProtocolGuid.
extern BoardPciInitProtocol *const BoardPciInitInterface;
