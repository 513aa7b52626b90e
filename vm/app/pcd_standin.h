// The platform's two PCD protocols as the driver finds them in the VM: token
// stores of the harness, every access shown on the console. The VM
// firmware's own PCD database knows none of the board's tokens; the harness
// hides it from the driver (see interpose.h).
#pragma once

#include "harness.h"
#include "protocol/pcd.h"

// Token spaces: NULL is the default space, reached by the calls without a
// GUID; the PI protocol and the Ex calls name theirs.
VOID DefinePcd(const EFI_GUID *TokenSpace, UINTN Token, UINT64 Value);
// The current value; FALSE for a token the harness never defined.
BOOLEAN ReadPcd(const EFI_GUID *TokenSpace, UINTN Token, UINT64 *Value);
// The number of writes the driver made to a token.
UINTN PcdWrites(const EFI_GUID *TokenSpace, UINTN Token);

PCD_PROTOCOL *PcdStandIn();
EFI_PCD_PROTOCOL *PiPcdStandIn();
