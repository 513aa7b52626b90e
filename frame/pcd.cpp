// The two PCD protocols, each looked up until found and then kept.
#include "frame/pcd.h"

#include "frame/services.h"

namespace {
MODULE_STATE PCD_PROTOCOL *mPcd;
MODULE_STATE EFI_PCD_PROTOCOL *mPiPcd;
}  // namespace

PCD_PROTOCOL *GetPcdProtocol() {
  LocateProtocolCached(gPcdProtocolGuid, &mPcd);
  return mPcd;
}

EFI_PCD_PROTOCOL *GetPiPcdProtocol() {
  LocateProtocolCached(gEfiPcdProtocolGuid, &mPiPcd);
  return mPiPcd;
}
