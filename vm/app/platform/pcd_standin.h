// The platform's two PCD protocols as the driver finds them in the VM: token
// stores of the harness, every access shown on the console. The VM
// firmware's own PCD database knows none of the board's tokens; the harness
// hides it from the driver (see interpose.h).
#pragma once

#include "protocol/pcd.h"

// Token spaces: NULL is the default space, reached by the calls without a
// GUID; the PI protocol and the Ex calls name theirs.
VOID DefinePcd(const EFI_GUID *TokenSpace, UINTN Token, UINT64 Value);
// The board's tokens as the platform defines them before the driver starts:
// the configuration words 1419 0x01020304 and 1420 0x0A0B0C0D, 1610 and the
// S3 PCDs 1636 to 1638 at 0, PI token 0x27001 naming CommBuffer.
VOID DefineBoardPcdDefaults(const VOID *CommBuffer);
// The current value; FALSE for a token the harness never defined.
BOOLEAN ReadPcd(const EFI_GUID *TokenSpace, UINTN Token, UINT64 *Value);
// The number of writes the driver made to a token.
UINTN PcdWrites(const EFI_GUID *TokenSpace, UINTN Token);

// A read or write of a token the board defines, shown on the console as
// "pcd MEMBER(TOKEN ...)"; FALSE, with nothing shown or changed, for a token
// the board does not define (the board platform companion passes those on to
// the firmware's own PCD database).
BOOLEAN EFIAPI AnswerPcdGet(const CHAR8 *Member, const EFI_GUID *TokenSpace, UINTN Token,
                            UINT64 *Value);
BOOLEAN EFIAPI AnswerPcdSet(const CHAR8 *Member, const EFI_GUID *TokenSpace, UINTN Token,
                            UINT64 Value);

// The board's tokens with their values and write counts; another image (the
// application after the companion) goes on from a copy.
struct PcdToken {
  EFI_GUID Space;
  BOOLEAN HasSpace;
  UINTN Number;
  UINT64 Value;
  UINTN Writes;
};
struct PcdStore {
  static constexpr UINTN Capacity = 16;
  PcdToken Tokens[Capacity];
  UINTN Count;
};
const PcdStore *BoardPcds();
VOID AdoptBoardPcds(const PcdStore &Store);

PCD_PROTOCOL *PcdStandIn();
EFI_PCD_PROTOCOL *PiPcdStandIn();
