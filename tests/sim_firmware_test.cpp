// The simulated firmware behaves as firmware does where the driver relies on
// it: events and their groups, protocol notifications, the handle database
// and the pool's checks. Every driver test stands on these.
#include <gtest/gtest-spi.h>

#include "sim/driver_test.h"

namespace {

using SimFirmwareTest = DriverTest;

const EFI_GUID kGroup = sim::GuidFromText("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
const EFI_GUID kProtocolA = sim::GuidFromText("11111111-2222-3333-4444-555555555555");
const EFI_GUID kProtocolB = sim::GuidFromText("11111111-2222-3333-4444-666666666666");

// Notification functions are plain function pointers and cannot capture a test's locals, so they
// report here. Tests that use it clear it first.
std::vector<std::string> gOrder;

VOID EFIAPI NoteA(EFI_EVENT, VOID *) {
  gOrder.push_back("A@" + std::to_string(sim::Firmware::Current().CurrentTpl()));
}
VOID EFIAPI NoteB(EFI_EVENT, VOID *) { gOrder.push_back("B"); }
VOID EFIAPI CloseSelf(EFI_EVENT Event, VOID *) {
  gOrder.push_back("close");
  sim::Firmware::Current().BootServices()->CloseEvent(Event);
}

// B is created after A and A is the one signalled, yet B must run first: the order comes from the
// TPL, not from creation or from the signalled event.
TEST_F(SimFirmwareTest, SignallingOneGroupMemberRunsTheWholeGroupAtItsTpl) {
  gOrder.clear();
  auto *Bs = fw.BootServices();
  EFI_EVENT A = nullptr, B = nullptr, Loner = nullptr;
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteA, nullptr, &kGroup, &A),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NoteB, nullptr, &kGroup, &B),
            EFI_SUCCESS);
  // Belongs to no group but shares NoteB, so a wrong notification would show as a second "B" in
  // gOrder.
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteB, nullptr, &Loner), EFI_SUCCESS);

  EXPECT_EQ(Bs->SignalEvent(A), EFI_SUCCESS);
  // Higher TPL first; each notification runs at its own TPL.
  EXPECT_EQ(gOrder, (std::vector<std::string>{"B", "A@8"}));
  // The raised level has to be restored once the last notification returns.
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);

  EXPECT_EQ(Bs->CloseEvent(A), EFI_SUCCESS);
  EXPECT_EQ(Bs->CloseEvent(A), EFI_INVALID_PARAMETER);  // already closed
  // A closed event must be refused, not merely ignored.
  EXPECT_EQ(Bs->SignalEvent(A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CloseEvent(B), EFI_SUCCESS);
  EXPECT_EQ(Bs->CloseEvent(Loner), EFI_SUCCESS);
}

TEST_F(SimFirmwareTest, ProtocolNotificationRunsOnInstallAndMayCloseItsEvent) {
  gOrder.clear();
  auto *Bs = fw.BootServices();
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelf, nullptr, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&kProtocolA, Event, &Registration), EFI_SUCCESS);
  int Interface = 0;
  // Another protocol's installation must leave the registration on kProtocolA untouched.
  fw.InstallProtocol(kProtocolB, &Interface);
  EXPECT_TRUE(gOrder.empty());
  fw.InstallProtocol(kProtocolA, &Interface);
  EXPECT_EQ(gOrder, std::vector<std::string>{"close"});
  // The notification closed the event itself, so the test has no CloseEvent of its own.
  EXPECT_FALSE(fw.EventIsLive(Event));
  fw.InstallProtocol(kProtocolA, &Interface);  // a second handle: nothing left to notify
  EXPECT_EQ(gOrder.size(), 1u);
}

TEST_F(SimFirmwareTest, HandleDatabaseRefusesAProtocolTwiceOnOneHandle) {
  auto *Bs = fw.BootServices();
  // Only the addresses of these two matter: they stand for interfaces, and their values are not
  // read.
  int First = 1, Second = 2;
  EFI_HANDLE Handle = nullptr;
  // A null handle asks for a new one, which then carries both protocols.
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &kProtocolA, &First, &kProtocolB,
                                                  &Second, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  // The handle already has kProtocolA, so even a different interface pointer is refused.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &kProtocolA, &Second, nullptr),
            EFI_INVALID_PARAMETER);
  EFI_HANDLE Other = nullptr;
  // The same protocol is accepted on a new handle, which gives the lookups below two candidates.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Other, &kProtocolA, &Second, nullptr),
            EFI_SUCCESS);

  VOID *Found = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&kProtocolA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &First);  // the first installed
  // Other carries only kProtocolA. Having kProtocolB on the first handle must not help it.
  EXPECT_EQ(Bs->HandleProtocol(Other, &kProtocolB, &Found), EFI_UNSUPPORTED);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // Handles come back in the order they were created.
  EXPECT_EQ(Handles[0], Handle);
  EXPECT_EQ(Handles[1], Other);
  EXPECT_EQ(fw.pool.Info(Handles).Type, EfiBootServicesData);  // the caller frees it
  EXPECT_EQ(Bs->FreePool(Handles), EFI_SUCCESS);
}

TEST_F(SimFirmwareTest, PoolCatchesDoubleAndForeignFrees) {
  auto *Bs = fw.BootServices();
  VOID *Block = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &Block), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  // The expected text is part of the message in Pool::Free. That one message names both causes, so
  // this check and the next depend on the same wording.
  EXPECT_NONFATAL_FAILURE(Bs->FreePool(Block), "double free");
  int NotPool = 0;
  // The address of a local was never a pool block, so the free is refused before any memory is
  // touched.
  EXPECT_NONFATAL_FAILURE(Bs->FreePool(&NotPool), "foreign pointer");
}

TEST_F(SimFirmwareTest, PoolFailsTheChosenAllocation) {
  auto *Bs = fw.BootServices();
  // Counted from the start of the test, so this relies on the fixture having allocated nothing
  // before A.
  fw.pool.FailAllocationNumber(2);
  VOID *A = nullptr, *B = nullptr, *C = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 1, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 1, &B), EFI_OUT_OF_RESOURCES);
  // The failed request was number 2, so this one is number 3 and succeeds without the fault being
  // turned off.
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 1, &C), EFI_SUCCESS);
  // A and C remain, hence the pair listed twice. Releasing them here keeps them from counting as
  // leaks.
  fw.pool.ExpectHeldAndRelease({{EfiBootServicesData, 1}, {EfiBootServicesData, 1}});
}

}  // namespace
