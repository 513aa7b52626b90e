// Placement of the driver's writable module globals.
//
// In the image every module global is ordinary data. In the host build they are
// gathered in one named section so that the test fixture can put them back to
// their load-time values before each test, as if the image were loaded anew.
#pragma once

#if defined(_WIN64)
#define MODULE_STATE
#else
#define MODULE_STATE __attribute__((section("board_module_state")))
#endif
