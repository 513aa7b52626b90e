#include "sim/firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/debug_print_protocol.h"

namespace sim {

namespace {
// The service table entries are plain function pointers with no room for an object, so the
// trampolines find their Firmware here. The constructor sets it and the destructor clears it,
// which limits a process to one simulated firmware at a time.
Firmware *gCurrent = nullptr;

// ---- EFIAPI trampolines: what the driver calls -----------------------------------------
Firmware &Fw() { return Firmware::Current(); }

EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL NewTpl) { return Fw().DoRaiseTpl(NewTpl); }
VOID EFIAPI RestoreTplThunk(EFI_TPL OldTpl) { Fw().DoRestoreTpl(OldTpl); }
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Fw().DoAllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return Fw().DoFreePool(Buffer); }
EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                   EFI_EVENT *Event) {
  return Fw().DoCreateEvent(Type, Tpl, Notify, Context, nullptr, Event, Service::CreateEvent);
}
EFI_STATUS EFIAPI CreateEventExThunk(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                     const VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  return Fw().DoCreateEvent(Type, Tpl, Notify, const_cast<VOID *>(Context), Group, Event,
                            Service::CreateEventEx);
}
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) { return Fw().DoSignalEvent(Event); }
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) { return Fw().DoCloseEvent(Event); }
EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE Type, VOID *Interface) {
  if (Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return Fw().DoInstallProtocolInterface(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                  VOID *OldInterface, VOID *NewInterface) {
  return Fw().DoReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                  VOID *Interface) {
  return Fw().DoUninstallProtocolInterface(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                      VOID **Interface) {
  return Fw().DoHandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID *Protocol, EFI_EVENT Event,
                                              VOID **Registration) {
  return Fw().DoRegisterProtocolNotify(Protocol, Event, Registration);
}
EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID *Guid, VOID *Table) {
  return Fw().DoInstallConfigurationTable(Guid, Table);
}
EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE SearchType,
                                          const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return Fw().DoLocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}
EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID *Protocol, VOID *Registration,
                                      VOID **Interface) {
  return Fw().DoLocateProtocol(Protocol, Registration, Interface);
}
EFI_STATUS EFIAPI InstallMultipleThunk(EFI_HANDLE *Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  const EFI_STATUS Status = Fw().DoInstallMultiple(Handle, Marker);
  VA_END(Marker);
  return Status;
}
EFI_STATUS EFIAPI UninstallMultipleThunk(EFI_HANDLE Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  const EFI_STATUS Status = Fw().DoUninstallMultiple(Handle, Marker);
  VA_END(Marker);
  return Status;
}
VOID EFIAPI CopyMemThunk(VOID *Destination, const VOID *Source, UINTN Length) {
  Fw().CallsForCopyMem(Length);
  std::memmove(Destination, Source, Length);
}
VOID EFIAPI SetMemThunk(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }
EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  return Fw().DoGetVariable(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                   UINTN DataSize, const VOID *Data) {
  return Fw().DoSetVariable(Name, Guid, Attributes, DataSize, Data);
}

const char *ServiceName(Service Which) {
  switch (Which) {
    case Service::InstallProtocolInterface:
      return "InstallProtocolInterface";
    case Service::InstallMultipleProtocolInterfaces:
      return "InstallMultipleProtocolInterfaces";
    case Service::UninstallProtocolInterface:
      return "UninstallProtocolInterface";
    case Service::LocateProtocol:
      return "LocateProtocol";
    case Service::LocateHandleBuffer:
      return "LocateHandleBuffer";
    case Service::HandleProtocol:
      return "HandleProtocol";
    case Service::CreateEvent:
      return "CreateEvent";
    case Service::CreateEventEx:
      return "CreateEventEx";
    case Service::SignalEvent:
      return "SignalEvent";
    case Service::CloseEvent:
      return "CloseEvent";
    case Service::RegisterProtocolNotify:
      return "RegisterProtocolNotify";
    case Service::InstallConfigurationTable:
      return "InstallConfigurationTable";
    case Service::GetVariable:
      return "GetVariable";
  }
  return "?";
}

std::string PointerText(const VOID *Pointer) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "%p", Pointer);
  return Buffer;
}
}  // namespace

// Formats a GUID as fixed-width uppercase hex, 36 characters plus the terminator, which fits the
// 40-byte buffer. Equal GUIDs give equal text, and the variable store relies on that by using this
// text as part of its key.
std::string GuidText(const EFI_GUID &Guid) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof(Buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
                Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Buffer;
}

EFI_GUID GuidFromText(const char *Text) {
  unsigned D1, D2, D3, B[8];
  EFI_GUID Guid{};
  if (std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0], &B[1], &B[2],
                  &B[3], &B[4], &B[5], &B[6], &B[7]) != 11) {
    ADD_FAILURE() << "malformed GUID text " << Text;
    return Guid;
  }
  Guid.Data1 = D1;
  Guid.Data2 = static_cast<UINT16>(D2);
  Guid.Data3 = static_cast<UINT16>(D3);
  for (int Index = 0; Index < 8; ++Index) {
    Guid.Data4[Index] = static_cast<UINT8>(B[Index]);
  }
  return Guid;
}

// Registers this object as the current one and wires up the three tables. Table members not
// assigned here stay null from their initializers in the class, so a driver that starts using
// another service needs a trampoline and an assignment here first.
Firmware::Firmware() {
  if (gCurrent != nullptr) {
    ADD_FAILURE() << "two simulated firmwares at once";
  }
  gCurrent = this;

  boot_services_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_services_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  boot_services_.RaiseTPL = RaiseTplThunk;
  boot_services_.RestoreTPL = RestoreTplThunk;
  boot_services_.AllocatePool = AllocatePoolThunk;
  boot_services_.FreePool = FreePoolThunk;
  boot_services_.CreateEvent = CreateEventThunk;
  boot_services_.SignalEvent = SignalEventThunk;
  boot_services_.CloseEvent = CloseEventThunk;
  boot_services_.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  boot_services_.ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  boot_services_.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  boot_services_.HandleProtocol = HandleProtocolThunk;
  boot_services_.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  boot_services_.InstallConfigurationTable = InstallConfigurationTableThunk;
  boot_services_.LocateHandleBuffer = LocateHandleBufferThunk;
  boot_services_.LocateProtocol = LocateProtocolThunk;
  boot_services_.InstallMultipleProtocolInterfaces = InstallMultipleThunk;
  boot_services_.UninstallMultipleProtocolInterfaces = UninstallMultipleThunk;
  boot_services_.CopyMem = CopyMemThunk;
  boot_services_.SetMem = SetMemThunk;
  boot_services_.CreateEventEx = CreateEventExThunk;

  runtime_services_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_services_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  runtime_services_.GetVariable = GetVariableThunk;
  runtime_services_.SetVariable = SetVariableThunk;

  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  system_table_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system_table_.BootServices = &boot_services_;
  system_table_.RuntimeServices = &runtime_services_;
  // With no entries yet, this publishes a count of zero and a null table pointer.
  PublishConfigurationTable();

  // The image handle carries no protocol at first. DropHandleIfEmpty makes an exception for it, so
  // it stays live for the whole run.
  image_handle_ = NewHandle();
}

Firmware::~Firmware() { gCurrent = nullptr; }

// Aborts the process when no Firmware exists, since a trampoline has no object to work on and some
// of them have no status to return.
Firmware &Firmware::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "no simulated firmware is running\n");
    std::abort();
  }
  return *gCurrent;
}

// Each protocol gets a new handle of its own. The installs go through the ordinary service path,
// so they add three entries to the call log and would use up a forced InstallProtocolInterface
// status; a test that checks the log exactly may want to call ClearCalls afterwards.
void Firmware::InstallStandardPlatform() {
  InstallProtocol(DebugPrintProtocolGuid, debug.Protocol());
  InstallProtocol(gPcdProtocolGuid, pcd.Protocol());
  InstallProtocol(gEfiPcdProtocolGuid, pcd.PiProtocol());
}

// Services call this before looking for a forced status, so calls that are made to fail still show
// up in the log. RaiseTPL, RestoreTPL and SetMem leave no entry.
void Firmware::Log(const char *Name, std::string Detail) {
  calls_.push_back({Name, std::move(Detail)});
}

// Records only the length; the trampoline does the copying.
void Firmware::CallsForCopyMem(UINTN Length) { Log("CopyMem", std::to_string(Length)); }

std::vector<std::string> Firmware::CallNames() const {
  std::vector<std::string> Names;
  for (const auto &Call : calls_) {
    Names.push_back(Call.Name);
  }
  return Names;
}

// Replaces whatever was queued for the same service instead of adding to it, so the latest status
// and count win.
void Firmware::ForceStatus(Service Which, EFI_STATUS Status, int Count) {
  forced_[Which] = {Status, Count};
}

void Firmware::MisreportNext(Service Which, Misreport What, int Count) {
  if (Which != Service::LocateProtocol && Which != Service::GetVariable &&
      Which != Service::LocateHandleBuffer) {
    ADD_FAILURE() << "misreports are simulated for LocateProtocol, GetVariable and "
                     "LocateHandleBuffer only";
    return;
  }
  misreports_[Which] = {What, Count};
}

std::optional<Firmware::Misreport> Firmware::TakeMisreport(Service Which) {
  auto It = misreports_.find(Which);
  if (It == misreports_.end()) {
    return std::nullopt;
  }
  Misreport What = It->second.first;
  if (--It->second.second <= 0) {
    misreports_.erase(It);
  }
  return What;
}

// Takes one forced answer from the queue, or returns nothing when the service should behave
// normally. With a count of 2, the first two calls take the count to 1 and then 0, and the third
// finds 0 and goes on to the real work.
std::optional<EFI_STATUS> Firmware::Forced(Service Which) {
  auto It = forced_.find(Which);
  if (It == forced_.end() || It->second.second <= 0) {
    return std::nullopt;
  }
  --It->second.second;
  return It->second.first;
}

// ---- Pool -------------------------------------------------------------------------------
EFI_STATUS Firmware::DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Log("AllocatePool", std::string(MemoryTypeName(Type)) + " " + std::to_string(Size));
  return pool.Allocate(Type, Size, Buffer);
}

EFI_STATUS Firmware::DoFreePool(VOID *Buffer) {
  // The block is looked up before it is freed, because its type and size are needed for the log. A
  // pointer the pool does not own is logged as foreign and still passed to the pool, whose status
  // is returned.
  const PoolBlock *Block = pool.Owns(Buffer) ? &pool.Info(Buffer) : nullptr;
  Log("FreePool", Block != nullptr
                      ? std::string(MemoryTypeName(Block->Type)) + " " + std::to_string(Block->Size)
                      : "foreign " + PointerText(Buffer));
  return pool.Free(Buffer);
}

// ---- Handles and protocols -------------------------------------------------------------
Firmware::HandleRecord *Firmware::NewHandle() {
  handles_.push_back(std::make_unique<HandleRecord>(HandleRecord{next_serial_++}));
  return handles_.back().get();
}

// Compares addresses without dereferencing the argument, so it can be asked about a stale or
// made-up handle.
bool Firmware::HandleIsLive(EFI_HANDLE Handle) const {
  return std::any_of(handles_.begin(), handles_.end(),
                     [&](const auto &Record) { return Record.get() == Handle; });
}

bool Firmware::HandleHas(HandleRecord *Handle, const EFI_GUID &Guid) const {
  return std::any_of(protocols_.begin(), protocols_.end(), [&](const ProtocolEntry &Entry) {
    return Entry.Handle == Handle && GuidEquals(Entry.Guid, Guid);
  });
}

// A handle exists only as long as it carries a protocol, as in UEFI, so this runs after each
// protocol removal. Once the record is erased the handle value is dead, and later calls that check
// it return EFI_INVALID_PARAMETER.
void Firmware::DropHandleIfEmpty(HandleRecord *Handle) {
  if (Handle == image_handle_) {
    return;
  }
  const bool Used = std::any_of(protocols_.begin(), protocols_.end(),
                                [&](const ProtocolEntry &Entry) { return Entry.Handle == Handle; });
  if (!Used) {
    handles_.erase(std::remove_if(handles_.begin(), handles_.end(),
                                  [&](const auto &Record) { return Record.get() == Handle; }),
                   handles_.end());
  }
}

void Firmware::AddProtocol(HandleRecord *Handle, const EFI_GUID &Guid, VOID *Interface) {
  protocols_.push_back({Handle, Guid, Interface});
}

// Marks the events registered for this GUID as pending and then dispatches. An event registered
// twice for the same GUID still runs once, since MarkPending ignores an event that is already
// pending.
void Firmware::NotifyInstalled(const EFI_GUID &Guid) {
  // Copy first: a notification may close its event or register new ones.
  std::vector<EFI_EVENT> ToSignal;
  for (const auto &Registration : notifies_) {
    if (GuidEquals(Registration.Guid, Guid)) {
      ToSignal.push_back(Registration.Event);
    }
  }
  for (EFI_EVENT Event : ToSignal) {
    if (EventIsLive(Event)) {
      MarkPending(Event);
    }
  }
  DispatchPending();
}

// Test-side shortcut that returns the handle used. It shares the service path, so it is logged,
// can be hit by a forced status, and may run notification callbacks before it returns.
EFI_HANDLE Firmware::InstallProtocol(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle) {
  EFI_HANDLE Target = Handle;
  const EFI_STATUS Status = DoInstallProtocolInterface(&Target, &Guid, Interface);
  EXPECT_EQ(Status, EFI_SUCCESS) << "installing " << GuidText(Guid);
  return Target;
}

// Works on the database directly: nothing is logged, no forced status applies and no callback
// runs.
void Firmware::RemoveProtocol(const EFI_GUID &Guid) {
  for (auto It = protocols_.begin(); It != protocols_.end(); ++It) {
    if (GuidEquals(It->Guid, Guid)) {
      // The handle is saved first because erasing invalidates the iterator. Returning at once also
      // keeps the loop from advancing it.
      HandleRecord *Handle = It->Handle;
      protocols_.erase(It);
      DropHandleIfEmpty(Handle);
      return;
    }
  }
  ADD_FAILURE() << "no protocol " << GuidText(Guid) << " to remove";
}

// Returns the earliest installation in installation order, or null. Unlike LocateProtocol, it
// leaves the call log and the forced statuses alone.
VOID *Firmware::FindProtocol(const EFI_GUID &Guid) const {
  for (const auto &Entry : protocols_) {
    if (GuidEquals(Entry.Guid, Guid)) {
      return Entry.Interface;
    }
  }
  return nullptr;
}

// Lists handles in the order the protocol was installed. No handle appears twice, because both
// install services refuse a GUID the handle already has.
std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Handles;
  for (const auto &Entry : protocols_) {
    if (GuidEquals(Entry.Guid, Guid)) {
      Handles.push_back(Entry.Handle);
    }
  }
  return Handles;
}

EFI_STATUS Firmware::DoInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                VOID *Interface) {
  Log("InstallProtocolInterface", Protocol != nullptr ? GuidText(*Protocol) : "null");
  if (auto Status = Forced(Service::InstallProtocolInterface)) {
    return *Status;
  }
  if (Handle == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Target = static_cast<HandleRecord *>(*Handle);
  // A non-null handle must be one this database created and still holds. Null is the request for a
  // new handle.
  if (Target != nullptr && !HandleIsLive(Target)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target != nullptr && HandleHas(Target, *Protocol)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target == nullptr) {
    Target = NewHandle();
  }
  AddProtocol(Target, *Protocol, Interface);
  *Handle = Target;
  // The entry is stored and the handle written back before notifying, so a callback that looks up
  // the protocol finds it. Callbacks above the current TPL finish before this service returns.
  NotifyInstalled(*Protocol);
  return EFI_SUCCESS;
}

// Reads GUID and interface pairs until a null GUID ends the list. The whole list is gathered
// first, so that it can be checked before anything changes.
EFI_STATUS Firmware::DoInstallMultiple(EFI_HANDLE *Handle, VA_LIST Marker) {
  std::vector<std::pair<EFI_GUID, VOID *>> Pairs;
  for (;;) {
    const EFI_GUID *Guid = VA_ARG(Marker, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    VOID *Interface = VA_ARG(Marker, VOID *);
    Pairs.push_back({*Guid, Interface});
  }
  Log("InstallMultipleProtocolInterfaces", Pairs.empty() ? "" : GuidText(Pairs[0].first));
  if (auto Status = Forced(Service::InstallMultipleProtocolInterfaces)) {
    return *Status;
  }
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Target = static_cast<HandleRecord *>(*Handle);
  if (Target != nullptr && !HandleIsLive(Target)) {
    return EFI_INVALID_PARAMETER;
  }
  // All or nothing: refuse the lot when any protocol is already there or
  // appears twice in the list.
  for (size_t Index = 0; Index < Pairs.size(); ++Index) {
    if (Target != nullptr && HandleHas(Target, Pairs[Index].first)) {
      return EFI_INVALID_PARAMETER;
    }
    // Compares each GUID with the ones before it. For the list A, B, A, index 2 matches index 0
    // and nothing is installed.
    for (size_t Other = 0; Other < Index; ++Other) {
      if (GuidEquals(Pairs[Other].first, Pairs[Index].first)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  if (Target == nullptr) {
    Target = NewHandle();
  }
  for (const auto &[Guid, Interface] : Pairs) {
    AddProtocol(Target, Guid, Interface);
  }
  *Handle = Target;
  // Notifications wait until the whole set is in the database, so a callback for the first
  // protocol can already find the last one.
  for (const auto &Pair : Pairs) {
    NotifyInstalled(Pair.first);
  }
  return EFI_SUCCESS;
}

// First checks that each pair matches an entry on this handle, GUID and interface pointer alike,
// and removes nothing if one does not. The removals reuse the single-protocol service, so the log
// shows this call followed by one UninstallProtocolInterface per pair.
EFI_STATUS Firmware::DoUninstallMultiple(EFI_HANDLE Handle, VA_LIST Marker) {
  Log("UninstallMultipleProtocolInterfaces");
  std::vector<std::pair<EFI_GUID, VOID *>> Pairs;
  for (;;) {
    const EFI_GUID *Guid = VA_ARG(Marker, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    Pairs.push_back({*Guid, VA_ARG(Marker, VOID *)});
  }
  for (const auto &Pair : Pairs) {
    const auto It = std::find_if(protocols_.begin(), protocols_.end(), [&](const auto &Entry) {
      return Entry.Handle == Handle && GuidEquals(Entry.Guid, Pair.first) &&
             Entry.Interface == Pair.second;
    });
    if (It == protocols_.end()) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const auto &[Guid, Interface] : Pairs) {
    DoUninstallProtocolInterface(Handle, &Guid, Interface);
  }
  return EFI_SUCCESS;
}

// Swaps the interface pointer in place, so the entry keeps its position in installation order,
// then notifies as a new install would. Handle, GUID and old pointer must all match, otherwise the
// result is EFI_NOT_FOUND.
EFI_STATUS Firmware::DoReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                  VOID *OldInterface, VOID *NewInterface) {
  Log("ReinstallProtocolInterface", GuidText(*Protocol));
  for (auto &Entry : protocols_) {
    if (Entry.Handle == Handle && GuidEquals(Entry.Guid, *Protocol) &&
        Entry.Interface == OldInterface) {
      Entry.Interface = NewInterface;
      // Callbacks may install or remove protocols and so move the vector's elements. Neither the
      // entry reference nor the loop may be used after this call, which is why the function
      // returns straight away.
      NotifyInstalled(*Protocol);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Removes the entry only if the interface pointer matches too. Removing the last protocol also
// destroys the handle, unless it is the image handle.
EFI_STATUS Firmware::DoUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                  VOID *Interface) {
  Log("UninstallProtocolInterface", GuidText(*Protocol));
  if (auto Status = Forced(Service::UninstallProtocolInterface)) {
    return *Status;
  }
  for (auto It = protocols_.begin(); It != protocols_.end(); ++It) {
    if (It->Handle == Handle && GuidEquals(It->Guid, *Protocol) && It->Interface == Interface) {
      protocols_.erase(It);
      DropHandleIfEmpty(static_cast<HandleRecord *>(Handle));
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::DoHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                      VOID **Interface) {
  Log("HandleProtocol", Protocol != nullptr ? GuidText(*Protocol) : "null");
  if (auto Status = Forced(Service::HandleProtocol)) {
    return *Status;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // A dead handle gives EFI_INVALID_PARAMETER, while a live handle without the protocol gives
  // EFI_UNSUPPORTED below. In both cases the output pointer has already been set to null.
  if (!HandleIsLive(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &Entry : protocols_) {
    if (Entry.Handle == Handle && GuidEquals(Entry.Guid, *Protocol)) {
      *Interface = Entry.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Ties an event to a GUID for installs from now on; protocols already present do not signal it.
// The key is the list length after adding, so the first registration gets 1 and the key is never
// null.
EFI_STATUS Firmware::DoRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                              VOID **Registration) {
  Log("RegisterProtocolNotify", Protocol != nullptr ? GuidText(*Protocol) : "null");
  if (auto Status = Forced(Service::RegisterProtocolNotify)) {
    return *Status;
  }
  if (Protocol == nullptr || Registration == nullptr || !EventIsLive(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  notifies_.push_back({*Protocol, Event});
  *Registration = reinterpret_cast<VOID *>(notifies_.size());  // an opaque key
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                          const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Log("LocateHandleBuffer", Protocol != nullptr ? GuidText(*Protocol) : "null");
  if (auto Status = Forced(Service::LocateHandleBuffer)) {
    return *Status;
  }
  const EFI_STATUS Status =
      LocateHandleBufferAsItIs(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  auto What = TakeMisreport(Service::LocateHandleBuffer);
  if (!What) {
    return Status;
  }
  if (What->Size) {
    *NoHandles = *What->Size;
  }
  if (What->WithholdBuffer) {
    if (!EFI_ERROR(Status)) {
      pool.Free(*Buffer);
    }
    *Buffer = nullptr;
  }
  return What->Answer;
}

EFI_STATUS Firmware::LocateHandleBufferAsItIs(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (SearchType != ByProtocol || Protocol == nullptr || SearchKey != nullptr ||
      NoHandles == nullptr || Buffer == nullptr) {
    ADD_FAILURE() << "LocateHandleBuffer is simulated for ByProtocol searches only";
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<EFI_HANDLE> Handles = HandlesWith(*Protocol);
  if (Handles.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Block = nullptr;
  const EFI_STATUS Status =
      pool.Allocate(EfiBootServicesData, Handles.size() * sizeof(EFI_HANDLE), &Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Block, Handles.data(), Handles.size() * sizeof(EFI_HANDLE));
  *NoHandles = Handles.size();
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                      VOID **Interface) {
  Log("LocateProtocol", Protocol != nullptr ? GuidText(*Protocol) : "null");
  if (auto Status = Forced(Service::LocateProtocol)) {
    return *Status;
  }
  const EFI_STATUS Status = LocateProtocolAsItIs(Protocol, Registration, Interface);
  auto What = TakeMisreport(Service::LocateProtocol);
  if (!What) {
    return Status;
  }
  if (What->Interface) {
    *Interface = *What->Interface;
  }
  return What->Answer;
}

EFI_STATUS Firmware::LocateProtocolAsItIs(const EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Registration != nullptr) {
    ADD_FAILURE() << "LocateProtocol with a registration key is not simulated";
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  for (const auto &Entry : protocols_) {
    if (GuidEquals(Entry.Guid, *Protocol)) {
      *Interface = Entry.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// ---- Events -----------------------------------------------------------------------------
EFI_STATUS Firmware::DoCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                   const EFI_GUID *Group, EFI_EVENT *Event, Service Which) {
  Log(ServiceName(Which), Group != nullptr ? GuidText(*Group) : "");
  if (auto Status = Forced(Which)) {
    return *Status;
  }
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Notifies = (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if ((Type & EVT_NOTIFY_SIGNAL) && (Type & EVT_NOTIFY_WAIT)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notifies && (Notify == nullptr || Tpl <= TPL_APPLICATION || Tpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<EventRecord>();
  Record->Info = EventInfo{Type, Tpl, Notify, Context, std::nullopt, 0};
  if (Group != nullptr) {
    Record->Info.Group = *Group;
  }
  EFI_EVENT Handle = Record.get();
  events_[Handle] = std::move(Record);
  *Event = Handle;
  return EFI_SUCCESS;
}

// Returns a snapshot, so a NotifyCount read earlier does not change with later signals. An event
// that is not live records a test failure and gives an empty EventInfo.
Firmware::EventInfo Firmware::Event(EFI_EVENT Event) const {
  auto It = events_.find(Event);
  if (It == events_.end()) {
    ADD_FAILURE() << "event " << Event << " is not live";
    return EventInfo{};
  }
  return It->second->Info;
}

// Events come in map order, that is by handle address, and not in order of creation.
std::vector<EFI_EVENT> Firmware::LiveEvents() const {
  std::vector<EFI_EVENT> Live;
  for (const auto &[Handle, Record] : events_) {
    Live.push_back(Handle);
  }
  return Live;
}

// Queues a notification without running it. The event must be live, because at() throws otherwise.
// Events without the notify-signal type are skipped, and signalling a pending event again changes
// nothing, so two signals at a raised TPL lead to one callback with the earlier place in the
// queue.
void Firmware::MarkPending(EFI_EVENT Event) {
  EventRecord &Record = *events_.at(Event);
  if ((Record.Info.Type & EVT_NOTIFY_SIGNAL) == 0 || Record.Pending) {
    return;
  }
  Record.Pending = true;
  Record.PendingSince = ++signal_clock_;
}

// Runs queued notifications whose TPL lies above the current one, highest TPL
// first and in signal order within a TPL, each at its own TPL.
void Firmware::DispatchPending() {
  for (;;) {
    EventRecord *Next = nullptr;
    EFI_EVENT NextHandle = nullptr;
    // The search starts afresh on each pass because the previous callback may have created, closed
    // or signalled events. With a current TPL of 4 and events pending at 8, 16 and 8, the one at
    // 16 runs first, then the two at 8 by their signal clock.
    for (auto &[Handle, Record] : events_) {
      if (!Record->Pending || Record->Info.NotifyTpl <= current_tpl_) {
        continue;
      }
      if (Next == nullptr || Record->Info.NotifyTpl > Next->Info.NotifyTpl ||
          (Record->Info.NotifyTpl == Next->Info.NotifyTpl &&
           Record->PendingSince < Next->PendingSince)) {
        Next = Record.get();
        NextHandle = Handle;
      }
    }
    if (Next == nullptr) {
      return;
    }
    // Cleared before the callback, so that a callback signalling its own event queues another run.
    // That run waits until the callback returns, since the event's TPL is not above the TPL it is
    // running at.
    Next->Pending = false;
    ++Next->Info.NotifyCount;
    const EFI_TPL Saved = current_tpl_;
    current_tpl_ = Next->Info.NotifyTpl;
    Next->Info.Notify(NextHandle, Next->Info.Context);  // may close its own event
    // Only the saved local is used here, because the event record may already be gone. Restoring
    // the TPL also undoes a raise the callback left behind.
    current_tpl_ = Saved;
  }
}

EFI_STATUS Firmware::DoSignalEvent(EFI_EVENT Event) {
  Log("SignalEvent", PointerText(Event));
  if (auto Status = Forced(Service::SignalEvent)) {
    return *Status;
  }
  auto It = events_.find(Event);
  if (It == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalling one member of a group signals the whole group. All members are marked before any
  // runs, because a callback may close events and so invalidate the iteration over the map.
  if (It->second->Info.Group) {
    const EFI_GUID Group = *It->second->Info.Group;
    for (auto &[Handle, Record] : events_) {
      if (Record->Info.Group && GuidEquals(*Record->Info.Group, Group)) {
        MarkPending(Handle);
      }
    }
  } else {
    MarkPending(Event);
  }
  DispatchPending();
  return EFI_SUCCESS;
}

// Does what SignalEvent does for a grouped event, but needs no member handle, writes no log entry
// and ignores forced statuses. A group without members is simply a no-op.
void Firmware::SignalEventGroup(const EFI_GUID &Group) {
  for (auto &[Handle, Record] : events_) {
    if (Record->Info.Group && GuidEquals(*Record->Info.Group, Group)) {
      MarkPending(Handle);
    }
  }
  DispatchPending();
}

EFI_STATUS Firmware::DoCloseEvent(EFI_EVENT Event) {
  Log("CloseEvent", PointerText(Event));
  if (auto Status = Forced(Service::CloseEvent)) {
    return *Status;
  }
  auto It = events_.find(Event);
  if (It == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Destroying the record also drops a notification still waiting in it. The protocol
  // registrations go with it, so a later install does not try to signal a dead handle.
  events_.erase(It);
  notifies_.erase(std::remove_if(notifies_.begin(), notifies_.end(),
                                 [&](const NotifyRegistration &R) { return R.Event == Event; }),
                  notifies_.end());
  return EFI_SUCCESS;
}

// Raising to the current level is allowed; going lower records a test failure but still takes
// effect. The old level is returned for the matching RestoreTPL.
EFI_TPL Firmware::DoRaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = current_tpl_;
  EXPECT_GE(NewTpl, Old) << "RaiseTPL below the current TPL";
  current_tpl_ = NewTpl;
  return Old;
}

VOID Firmware::DoRestoreTpl(EFI_TPL OldTpl) {
  current_tpl_ = OldTpl;
  // Events signalled while the TPL was raised run here. After a raise to 16, an event at TPL 8
  // stays pending until the level drops below 8.
  DispatchPending();
}

// ---- Configuration table ------------------------------------------------------------------
void Firmware::PublishConfigurationTable() {
  system_table_.NumberOfTableEntries = config_table_.size();
  system_table_.ConfigurationTable = config_table_.empty() ? nullptr : config_table_.data();
}

void Firmware::SetConfigurationTable(std::vector<EFI_CONFIGURATION_TABLE> Entries) {
  config_table_ = std::move(Entries);
  PublishConfigurationTable();
}

// The outcome depends on whether the GUID is present and whether Table is null: present entries
// are replaced or erased, absent ones are added or give EFI_NOT_FOUND. If the table holds
// duplicates, only the first match is affected.
EFI_STATUS Firmware::DoInstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  Log("InstallConfigurationTable", Guid != nullptr ? GuidText(*Guid) : "null");
  if (auto Status = Forced(Service::InstallConfigurationTable)) {
    return *Status;
  }
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(config_table_.begin(), config_table_.end(),
                         [&](const auto &Entry) { return GuidEquals(Entry.VendorGuid, *Guid); });
  if (It != config_table_.end()) {
    if (Table == nullptr) {
      config_table_.erase(It);
    } else {
      It->VendorTable = Table;
    }
  } else if (Table == nullptr) {
    return EFI_NOT_FOUND;
  } else {
    config_table_.push_back({*Guid, Table});
  }
  PublishConfigurationTable();
  return EFI_SUCCESS;
}

// ---- Variables ------------------------------------------------------------------------------
void Firmware::SetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                           std::vector<uint8_t> Data, UINT32 Attributes) {
  variables_[{Name, GuidText(Guid)}] = Variable{Attributes, std::move(Data)};
}

void Firmware::DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid) {
  variables_.erase({Name, GuidText(Guid)});
}

EFI_STATUS Firmware::DoGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  Log("GetVariable");
  if (auto Status = Forced(Service::GetVariable)) {
    return *Status;
  }
  const EFI_STATUS Status = GetVariableAsItIs(Name, Guid, Attributes, DataSize, Data);
  auto What = TakeMisreport(Service::GetVariable);
  if (!What) {
    return Status;
  }
  if (What->Size) {
    *DataSize = *What->Size;
  }
  return What->Answer;
}

EFI_STATUS Firmware::GetVariableAsItIs(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                       UINTN *DataSize, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = variables_.find({std::u16string(Name), GuidText(*Guid)});
  if (It == variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const auto &Value = It->second;
  if (*DataSize < Value.Data.size()) {
    *DataSize = Value.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Value.Data.empty()) {
    std::memcpy(Data, Value.Data.data(), Value.Data.size());
  }
  *DataSize = Value.Data.size();
  if (Attributes != nullptr) {
    *Attributes = Value.Attributes;
  }
  return EFI_SUCCESS;
}

// A DataSize of zero deletes the variable, and reports success even if it did not exist. Otherwise
// the bytes are copied, so the caller may reuse its buffer. This service has no forced status.
EFI_STATUS Firmware::DoSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                   UINTN DataSize, const VOID *Data) {
  Log("SetVariable");
  if (Name == nullptr || Guid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize == 0) {
    variables_.erase({std::u16string(Name), GuidText(*Guid)});
    return EFI_SUCCESS;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  SetVariable(Name, *Guid, std::vector<uint8_t>(Bytes, Bytes + DataSize), Attributes);
  return EFI_SUCCESS;
}

}  // namespace sim
