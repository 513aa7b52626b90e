// Steps 13 and 14 of the host's order of work: root-bridge presence, then its
// bus range, through both bus-range functions.
#pragma once

#include "host_records.h"

// Gives the bus map an entry for each of the VM's root bridges, builds the
// stand-in register pairs the scenario asks for, then calls both functions
// at steps 13 and 14 for the VM's root bridges and ExtraRoot (NULL: none),
// and fails the run where an answer is not the board's.
VOID RunBusRanges(HostDevice *ExtraRoot);
