#include "sim/board_protocols.h"

#include <gtest/gtest.h>

namespace sim {

// ---- Bus-number map
// ------------------------------------------------------------------------------
BusMapService::BusMapService(std::vector<Entry> Entries) {
  interface_.GetEntry = GetEntryThunk;
  // Owner points back into this same object, and Install hands out the address of interface_, so
  // the object has to stay where it is while the protocol is in use.
  interface_.Owner = this;
  SetEntries(std::move(Entries));
}

EFI_GUID BusMapService::Guid() { return GuidFromText("125CCFCE-34AF-422C-B3B3-7123A31EC861"); }

void BusMapService::Install(Firmware &Fw) { Fw.InstallProtocol(Guid(), &interface_); }

void BusMapService::SetEntries(std::vector<Entry> Entries) {
  entries_ = std::move(Entries);
  // This also overrides a count set through ClaimEntryCount, or the 0 left by the request limit.
  interface_.EntryCount = entries_.size();
}

EFI_STATUS EFIAPI BusMapService::GetEntryThunk(VOID *This, UINTN Index, UINT64 *Value) {
  return static_cast<Layout *>(This)->Owner->GetEntry(This, Index, Value);
}

EFI_STATUS BusMapService::GetEntry(VOID *This, UINTN Index, UINT64 *Value) {
  EXPECT_EQ(This, &interface_) << "GetEntry called without the service's own interface";
  requests_.push_back(Index);
  // The test is for equality, so the failure is reported once, at request 4097, and not again for
  // later ones. ClearRequests starts the count anew.
  if (requests_.size() == kRequestLimit + 1) {
    ADD_FAILURE() << "GetEntry asked for more than " << kRequestLimit
                  << " entries: the caller walks the service for ever";
    interface_.EntryCount = 0;
  }
  // Stands for indexes past the table: with 3 entries and a claimed count of 5, indexes 3 and 4
  // end here.
  EFI_STATUS Status = EFI_NOT_FOUND;  // no such entry
  if (Value == nullptr) {
    ADD_FAILURE() << "GetEntry without a place for the value";
    Status = EFI_INVALID_PARAMETER;
  } else if (Index < entries_.size()) {
    Status = entries_[Index].Status;
    // An entry with an error status leaves the caller's variable as it was. A warning status is
    // not an error to EFI_ERROR, so its value is still written.
    if (!EFI_ERROR(Status)) {
      *Value = entries_[Index].Value;
    }
  }
  // Status and the value are settled by now, so a hook that calls SetEntries changes only the
  // answers to later requests.
  if (AfterGetEntry) {
    AfterGetEntry(*this, Index);
  }
  return Status;
}

// ---- Display-device choice
// ------------------------------------------------------------------------
DisplaySelect::DisplaySelect() {
  interface_.SelectBus = SelectBusThunk;
  interface_.Owner = this;
}

EFI_GUID DisplaySelect::Guid() { return GuidFromText("AF96F126-64B6-43DC-9E6D-763FF19BF396"); }

void DisplaySelect::Install(Firmware &Fw) { Fw.InstallProtocol(Guid(), &interface_); }

EFI_STATUS EFIAPI DisplaySelect::SelectBusThunk(VOID *This, UINT32 Bus) {
  return static_cast<Layout *>(This)->Owner->SelectBus(This, Bus);
}

EFI_STATUS DisplaySelect::SelectBus(VOID *This, UINT32 Bus) {
  EXPECT_EQ(This, &interface_) << "SelectBus called without the protocol's own interface";
  // Recorded whatever Answer is, so refused calls show up in Buses() too.
  buses_.push_back(Bus);
  return Answer;
}

// ---- Device notification
// -------------------------------------------------------------------------
DeviceNotify::DeviceNotify() {
  interface_.Notify = NotifyThunk;
  interface_.Owner = this;
}

EFI_GUID DeviceNotify::Guid() { return GuidFromText("72F8E409-0D2A-4B91-886F-BA13449FD778"); }

void DeviceNotify::Install(Firmware &Fw) { Fw.InstallProtocol(Guid(), &interface_); }

EFI_STATUS EFIAPI DeviceNotify::NotifyThunk(VOID *This, UINTN *Output) {
  return static_cast<Layout *>(This)->Owner->Notify(This, Output);
}

EFI_STATUS DeviceNotify::Notify(VOID *This, UINTN *Out) {
  EXPECT_EQ(This, &interface_) << "Notify called without the protocol's own interface";
  // Counted before the argument check: a call with a null pointer is included in Calls().
  ++calls_;
  if (Out == nullptr) {
    ADD_FAILURE() << "Notify without an output variable";
    return EFI_INVALID_PARAMETER;
  }
  *Out = Output;
  // Output has been written even when Answer is an error.
  return Answer;
}

// ---- Scan notification
// ---------------------------------------------------------------------------
namespace {
// Set by the constructor and cleared by the destructor, because the thunk receives no interface
// pointer to find its object by.
ScanNotify *gScanNotify = nullptr;
}

ScanNotify::ScanNotify() {
  interface_.Notify = NotifyThunk;
  gScanNotify = this;
}

ScanNotify::~ScanNotify() { gScanNotify = nullptr; }

EFI_GUID ScanNotify::Guid() { return GuidFromText("0DE50221-FAAA-45BA-90B9-7BCC26EC60CF"); }

void ScanNotify::Install(Firmware &Fw) { Fw.InstallProtocol(Guid(), &interface_); }

EFI_STATUS EFIAPI ScanNotify::NotifyThunk(UINT8 *Value) {
  if (gScanNotify == nullptr) {
    ADD_FAILURE() << "scan notification without its stand-in";
    return EFI_NOT_READY;
  }
  EXPECT_NE(Value, nullptr);
  // EXPECT_NE reports a null pointer but does not leave the function, so the read needs its own
  // guard.
  if (Value != nullptr) {
    EXPECT_EQ(*Value, 1) << "the scan notification's byte holds 1";
  }
  // Raised before the hook runs, so OnNotify sees the current call in Calls(): 1 during the first.
  ++gScanNotify->calls_;
  if (gScanNotify->OnNotify) {
    gScanNotify->OnNotify();
  }
  return EFI_SUCCESS;
}

// ---- Setup variable
// --------------------------------------------------------------------------------
EFI_GUID SetupGuid() { return GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"); }

std::vector<uint8_t> SetupBytes(uint8_t ChoiceA, uint8_t ChoiceB, size_t Size) {
  std::vector<uint8_t> Data(Size, 0);
  // A choice byte beyond the end is dropped: with Size 480, offset 477 is stored and offset 486 is
  // not.
  if (kSetupChoiceA < Size) {
    Data[kSetupChoiceA] = ChoiceA;
  }
  if (kSetupChoiceB < Size) {
    Data[kSetupChoiceB] = ChoiceB;
  }
  return Data;
}

void SetSetupVariable(Firmware &Fw, std::vector<uint8_t> Data) {
  Fw.SetVariable(u"Setup", SetupGuid(), std::move(Data));
}

}  // namespace sim
