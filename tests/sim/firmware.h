// The simulated UEFI firmware: a system table with boot and runtime services
// whose members are EFIAPI functions, a handle database, events with groups
// and task priorities, the configuration table, variables and the pool. The
// driver under test cannot tell it from firmware.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi_system_table.h"
#include "sim/debug_output.h"
#include "sim/pcd_store.h"
#include "sim/pool.h"

namespace sim {

// Services whose answer a test can force (see Firmware::ForceStatus).
enum class Service {
  InstallProtocolInterface,
  InstallMultipleProtocolInterfaces,
  UninstallProtocolInterface,
  LocateProtocol,
  LocateHandleBuffer,
  HandleProtocol,
  CreateEvent,
  CreateEventEx,
  SignalEvent,
  CloseEvent,
  RegisterProtocolNotify,
  InstallConfigurationTable,
  GetVariable,
};

// One entry of the boot-service call log.
struct ServiceCall {
  std::string Name;    // the boot- or runtime-service member, e.g. "LocateProtocol"
  std::string Detail;  // its main argument: a GUID, an event, a size
};

std::string GuidText(const EFI_GUID &Guid);
EFI_GUID GuidFromText(const char *Text);  // "8-4-4-4-12" form; aborts the test when malformed

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  static Firmware &Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &system_table_; }
  EFI_BOOT_SERVICES *BootServices() { return &boot_services_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &runtime_services_; }
  EFI_HANDLE ImageHandle() const { return image_handle_; }

  Pool pool;
  PcdStore pcd;
  DebugOutput debug;

  // Installs the platform pieces the driver normally finds: the debug-print
  // protocol and both PCD protocols, in that order.
  void InstallStandardPlatform();

  // ---- Handle database --------------------------------------------------------
  // Installs Interface under Guid on Handle (a new handle when null) as
  // InstallProtocolInterface would, protocol notifications included.
  EFI_HANDLE InstallProtocol(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr);
  // Removes the first installation of Guid, wherever it is.
  void RemoveProtocol(const EFI_GUID &Guid);
  VOID *FindProtocol(const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;

  // The next Count calls of Service answer Status and do nothing else.
  void ForceStatus(Service Which, EFI_STATUS Status, int Count = 1);

  // A service that does its work and then misreports it, as broken firmware
  // may: it answers Answer instead of its own status and leaves in its
  // outputs what the other members say (unset: what the work left there).
  struct Misreport {
    EFI_STATUS Answer;
    // LocateProtocol: the interface pointer it leaves behind.
    std::optional<VOID *> Interface = std::nullopt;
    // GetVariable: the data size it reports; LocateHandleBuffer: the count.
    std::optional<UINTN> Size = std::nullopt;
    // LocateHandleBuffer: the buffer is taken back, the pointer left NULL.
    bool WithholdBuffer = false;
  };
  // The next Count calls of Which (LocateProtocol, GetVariable or
  // LocateHandleBuffer) misreport as What says.
  void MisreportNext(Service Which, Misreport What, int Count = 1);

  // ---- Events -------------------------------------------------------------------
  struct EventInfo {
    UINT32 Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    std::optional<EFI_GUID> Group;
    uint64_t NotifyCount;
  };
  bool EventIsLive(EFI_EVENT Event) const { return events_.count(Event) != 0; }
  EventInfo Event(EFI_EVENT Event) const;
  std::vector<EFI_EVENT> LiveEvents() const;
  // Signals every event of the group, as the firmware does for its own groups
  // (ready-to-boot, for one).
  void SignalEventGroup(const EFI_GUID &Group);
  EFI_TPL CurrentTpl() const { return current_tpl_; }

  // ---- Configuration table -------------------------------------------------------
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTable() const { return config_table_; }
  // Replaces the table with raw entries (duplicates allowed), for situations
  // InstallConfigurationTable cannot make.
  void SetConfigurationTable(std::vector<EFI_CONFIGURATION_TABLE> Entries);

  // ---- Variables -------------------------------------------------------------------
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                   UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS);
  void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid);

  // ---- Call log -------------------------------------------------------------------------
  const std::vector<ServiceCall> &Calls() const { return calls_; }
  std::vector<std::string> CallNames() const;
  void ClearCalls() { calls_.clear(); }

  // ---- Members behind the EFIAPI trampolines ------------------------------------------
  EFI_STATUS DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  EFI_STATUS DoFreePool(VOID *Buffer);
  EFI_STATUS DoCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                           const EFI_GUID *Group, EFI_EVENT *Event, Service Which);
  EFI_STATUS DoSignalEvent(EFI_EVENT Event);
  EFI_STATUS DoCloseEvent(EFI_EVENT Event);
  EFI_STATUS DoInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                        VOID *Interface);
  EFI_STATUS DoInstallMultiple(EFI_HANDLE *Handle, VA_LIST Marker);
  EFI_STATUS DoUninstallMultiple(EFI_HANDLE Handle, VA_LIST Marker);
  EFI_STATUS DoReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS DoUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID *Interface);
  EFI_STATUS DoHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS DoRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                      VOID **Registration);
  EFI_STATUS DoLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                  VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS DoLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS DoInstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  EFI_STATUS DoGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                           UINTN *DataSize, VOID *Data);
  EFI_STATUS DoSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                           UINTN DataSize, const VOID *Data);
  void CallsForCopyMem(UINTN Length);
  EFI_TPL DoRaiseTpl(EFI_TPL NewTpl);
  VOID DoRestoreTpl(EFI_TPL OldTpl);

 private:
  struct HandleRecord {
    uint64_t Serial;
  };
  struct ProtocolEntry {
    HandleRecord *Handle;
    EFI_GUID Guid;
    VOID *Interface;
  };
  struct EventRecord {
    EventInfo Info;
    bool Pending = false;
    uint64_t PendingSince = 0;
  };
  struct NotifyRegistration {
    EFI_GUID Guid;
    EFI_EVENT Event;
  };
  struct VariableKey {
    std::u16string Name;
    std::string Guid;
    bool operator<(const VariableKey &Other) const {
      return Name != Other.Name ? Name < Other.Name : Guid < Other.Guid;
    }
  };
  struct Variable {
    UINT32 Attributes;
    std::vector<uint8_t> Data;
  };

  void Log(const char *Name, std::string Detail = {});
  std::optional<EFI_STATUS> Forced(Service Which);
  std::optional<Misreport> TakeMisreport(Service Which);
  EFI_STATUS LocateProtocolAsItIs(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS LocateHandleBufferAsItIs(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                      VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS GetVariableAsItIs(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                               UINTN *DataSize, VOID *Data);
  bool HandleIsLive(EFI_HANDLE Handle) const;
  bool HandleHas(HandleRecord *Handle, const EFI_GUID &Guid) const;
  HandleRecord *NewHandle();
  void DropHandleIfEmpty(HandleRecord *Handle);
  void AddProtocol(HandleRecord *Handle, const EFI_GUID &Guid, VOID *Interface);
  void NotifyInstalled(const EFI_GUID &Guid);
  void MarkPending(EFI_EVENT Event);
  void DispatchPending();
  void PublishConfigurationTable();

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  EFI_HANDLE image_handle_ = nullptr;

  uint64_t next_serial_ = 1;
  std::vector<std::unique_ptr<HandleRecord>> handles_;
  std::vector<ProtocolEntry> protocols_;  // in installation order
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> events_;
  std::vector<NotifyRegistration> notifies_;
  std::vector<EFI_CONFIGURATION_TABLE> config_table_;
  std::map<VariableKey, Variable> variables_;
  std::map<Service, std::pair<EFI_STATUS, int>> forced_;
  std::map<Service, std::pair<Misreport, int>> misreports_;
  std::vector<ServiceCall> calls_;
  EFI_TPL current_tpl_ = TPL_APPLICATION;
  uint64_t signal_clock_ = 0;
};

}  // namespace sim
