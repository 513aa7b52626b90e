// The fixture of every driver test: a fresh simulated machine and firmware,
// the driver's module state put back to its load-time values, and at the end
// a check that the pool holds nothing the test did not account for.
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "driver/driver_entry.h"
#include "frame/config_record.h"
#include "frame/firmware_volume.h"
#include "frame/memory.h"
#include "frame/pcd.h"
#include "frame/pool.h"
#include "frame/processor.h"
#include "frame/services.h"
#include "sim/firmware.h"
#include "sim/host_records.h"
#include "sim/machine.h"

namespace sim {
// Puts every module global of the driver back to the value it had when the
// test program was loaded, as if the image were loaded anew.
void ReloadDriverImage();
}  // namespace sim

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() { sim::ReloadDriverImage(); }

  // The standard platform: debug output and both PCD protocols. The call log
  // starts empty after it.
  void SetUp() override {
    fw.InstallStandardPlatform();
    fw.ClearCalls();
  }

  // Blocks the driver keeps for its life must have been released by the test
  // (Pool::ExpectHeldAndRelease); anything else left is a leak.
  void TearDown() override {
    EXPECT_EQ(fw.pool.Outstanding(), 0u) << "leak: " << fw.pool.Describe();
  }

  // The DXE dispatcher's call of the image entry point.
  EFI_STATUS StartDriver() { return DriverEntry(fw.ImageHandle(), fw.SystemTable()); }

  // Makes the firmware reachable to single routines without the entry point.
  void UseFirmwareTables() { CacheFirmwareTables(fw.SystemTable()); }

  // A cold start inside one test: a new machine and firmware (the old pool is
  // released without a leak report) and the driver reloaded. For sweeps that
  // run one flow many times.
  void Reboot() {
    fw.~Firmware();
    machine.~Machine();
    new (&machine) sim::Machine();
    new (&fw) sim::Firmware();
    sim::ReloadDriverImage();
    SetUp();
  }

  sim::Machine machine;
  sim::Firmware fw;
};
