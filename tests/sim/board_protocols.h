// Stand-ins for the board's platform protocols that the step-1, 13 and 14
// policies call, and for the platform's "Setup" variable. Each lays out its
// interface at the offsets the platform publishes, written out here apart from
// the driver's own definitions, and records every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/firmware.h"

namespace sim {

// ---- Bus-number map of the root bridges ------------------------------------------------------
// Entry values carry a bus in bits 27:20 and a group in bits 31:28.
class BusMapService {
 public:
  struct Entry {
    UINT64 Value;
    EFI_STATUS Status = EFI_SUCCESS;  // an error: the entry is refused and Value not written
  };

  explicit BusMapService(std::vector<Entry> Entries = {});
  BusMapService(const BusMapService &) = delete;
  BusMapService &operator=(const BusMapService &) = delete;

  static EFI_GUID Guid();
  // Installs the service on a new handle of Fw.
  void Install(Firmware &Fw);

  // Replaces the entries; EntryCount follows.
  void SetEntries(std::vector<Entry> Entries);
  // EntryCount as a broken service may claim it, apart from the entries it
  // has: every index beyond them answers EFI_NOT_FOUND.
  void ClaimEntryCount(UINT64 Count) { interface_.EntryCount = Count; }

  // A caller that asks for more entries than this is taken to walk the
  // service for ever: the request is reported as a test failure and
  // EntryCount drops to 0, which ends any walk that reads it anew.
  static constexpr size_t kRequestLimit = 4096;
  // Runs after every GetEntry with the index asked, for example to change the
  // table while the driver walks it.
  std::function<void(BusMapService &Service, UINTN Index)> AfterGetEntry;

  // The indexes GetEntry was asked for, in order.
  const std::vector<UINTN> &Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

  EFI_STATUS GetEntry(VOID *This, UINTN Index, UINT64 *Value);

 private:
  struct Layout {
    VOID *Slot00;
    UINT64 EntryCount;                                                     // 0x08
    EFI_STATUS(EFIAPI *GetEntry)(VOID *This, UINTN Index, UINT64 *Value);  // 0x10
    BusMapService *Owner;  // beyond the published members
  };
  static_assert(offsetof(Layout, EntryCount) == 0x08);
  static_assert(offsetof(Layout, GetEntry) == 0x10);

  static EFI_STATUS EFIAPI GetEntryThunk(VOID *This, UINTN Index, UINT64 *Value);

  Layout interface_{};
  std::vector<Entry> entries_;
  std::vector<UINTN> requests_;
};

// ---- Display-device choice -------------------------------------------------------------------
class DisplaySelect {
 public:
  DisplaySelect();
  DisplaySelect(const DisplaySelect &) = delete;
  DisplaySelect &operator=(const DisplaySelect &) = delete;

  static EFI_GUID Guid();
  void Install(Firmware &Fw);

  EFI_STATUS Answer = EFI_SUCCESS;  // what SelectBus answers

  // The Bus argument of every SelectBus call, in order.
  const std::vector<UINT32> &Buses() const { return buses_; }

  EFI_STATUS SelectBus(VOID *This, UINT32 Bus);

 private:
  struct Layout {
    VOID *Slots[6];
    EFI_STATUS(EFIAPI *SelectBus)(VOID *This, UINT32 Bus);  // 0x30
    DisplaySelect *Owner;
  };
  static_assert(offsetof(Layout, SelectBus) == 0x30);

  static EFI_STATUS EFIAPI SelectBusThunk(VOID *This, UINT32 Bus);

  Layout interface_{};
  std::vector<UINT32> buses_;
};

// ---- Per-device notification at step 1 ----------------------------------------------------------
class DeviceNotify {
 public:
  DeviceNotify();
  DeviceNotify(const DeviceNotify &) = delete;
  DeviceNotify &operator=(const DeviceNotify &) = delete;

  static EFI_GUID Guid();
  void Install(Firmware &Fw);

  EFI_STATUS Answer = EFI_SUCCESS;       // what Notify answers
  UINTN Output = 0xA5A5A5A5A5A5A5A5ULL;  // written to the caller's whole variable

  size_t Calls() const { return calls_; }

  EFI_STATUS Notify(VOID *This, UINTN *Output);

 private:
  struct Layout {
    VOID *Slot00;
    EFI_STATUS(EFIAPI *Notify)(VOID *This, UINTN *Output);  // 0x08
    DeviceNotify *Owner;
  };
  static_assert(offsetof(Layout, Notify) == 0x08);

  static EFI_STATUS EFIAPI NotifyThunk(VOID *This, UINTN *Output);

  Layout interface_{};
  size_t calls_ = 0;
};

// ---- Notification of the step-9 slot scan
// --------------------------------------------------------- The member is called without an
// interface pointer: its one argument points at a byte that holds 1. One stand-in at a time.
class ScanNotify {
 public:
  ScanNotify();
  ~ScanNotify();
  ScanNotify(const ScanNotify &) = delete;
  ScanNotify &operator=(const ScanNotify &) = delete;

  static EFI_GUID Guid();
  void Install(Firmware &Fw);

  // Runs at every call, for example to see how far a scan has got.
  std::function<void()> OnNotify;
  size_t Calls() const { return calls_; }

 private:
  struct Layout {
    VOID *Slot00;
    EFI_STATUS(EFIAPI *Notify)(UINT8 *Value);  // 0x08
  };
  static_assert(offsetof(Layout, Notify) == 0x08);

  static EFI_STATUS EFIAPI NotifyThunk(UINT8 *Value);

  Layout interface_{};
  size_t calls_ = 0;
};

// ---- The platform's "Setup" variable
// -------------------------------------------------------------
constexpr size_t kSetupSize = 529;
constexpr size_t kSetupChoiceA = 477;  // 1 and
constexpr size_t kSetupChoiceB = 486;  // 2 switch the display policy on

EFI_GUID SetupGuid();
// Size bytes of zeros with the two choice bytes set where they fit.
std::vector<uint8_t> SetupBytes(uint8_t ChoiceA, uint8_t ChoiceB, size_t Size = kSetupSize);
void SetSetupVariable(Firmware &Fw, std::vector<uint8_t> Data);

}  // namespace sim
