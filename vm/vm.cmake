# The QEMU harness (included from the top-level image build, so that it can
# link the driver's shared objects).

# BoardPciInit-qemu-test-only.efi: the shipped image's objects with the
# processor identity of the emulated processor, so that the processor gate
# lets the driver install its protocol under QEMU. Never ship it.
add_efi_image(board_image_qemu
  OUTPUT ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.efi
  SUBSYSTEM efi_boot_service_driver
  ENTRY DriverEntry
  SIZE_LIMIT 32768
  DEBUG_FILE
  OBJECT_DIR driver-qemu
  SOURCES ${CMAKE_SOURCE_DIR}/vm/qemu_processor_identity.cpp
  OBJECTS ${BOARD_SHARED_OBJECTS})

# A protocol that only the QEMU harness installs, standing for "the board's
# platform is in place": the test-only image's dependency expression names it
# beside the driver's own, so that the VM firmware's dispatcher holds the
# test-only driver back until the harness (the test application, or the
# board-platform companion driver) has put its stand-ins in place.
set(BOARD_PLATFORM_READY_GUID 18D32228-1D17-4336-BD86-DF030DD0878E)

# The test-only image as a firmware file of its own name (never the driver's)
# and its own version text, in a volume of its own, for the scenarios in which
# the VM firmware's DXE dispatcher starts it.
board_depex(${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.depex ALSO ${BOARD_PLATFORM_READY_GUID})
board_ffs_package(board_ffs_qemu IMAGE ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.efi
  NAME 806A340A-66AC-474C-925E-71ACB39F4D34 UI BoardPciInit-qemu-test-only
  VERSION "${BOARD_FFS_VERSION}-qemu-test-only"
  DEPEX ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.depex
  FFS ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.ffs
  FV ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.fv)
add_dependencies(host_tests board_ffs_qemu)

# The test application that plays the host PCI bus driver and the platform.
file(GLOB VM_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/vm/app/*.cpp)
# The print formatter the host tests' simulated firmware uses too (testkit/, freestanding).
list(APPEND VM_APP_SOURCES ${CMAKE_SOURCE_DIR}/testkit/uefi_print.cpp)
add_efi_image(vm_host_app
  OUTPUT ${CMAKE_BINARY_DIR}/vm/BoardVmHost.efi
  SUBSYSTEM efi_application
  ENTRY VmHostMain
  OBJECT_DIR vm-app
  SOURCES ${VM_APP_SOURCES}
  DEFINES -DBOARD_PLATFORM_READY_GUID="${BOARD_PLATFORM_READY_GUID}"
  OBJECTS ${CMAKE_BINARY_DIR}/efi-objects/driver/x64/memory_routines.cpp.obj)

# The runner's judgement, without QEMU.
if(BOARD_PYTHON3)
  add_test(NAME vm_runner COMMAND ${BOARD_PYTHON3} ${CMAKE_SOURCE_DIR}/vm/run_vm_test.py)
endif()

# The smallest applications that show how a firmware treats a notify function
# closing its own event inside the call that signalled it (the close-in-notify
# scenario).
foreach(probe protocol group)
  set(probe_defines)
  if(probe STREQUAL group)
    set(probe_defines -DCLOSE_IN_GROUP_SIGNAL)
  endif()
  add_efi_image(vm_probe_close_in_notify_${probe}
    OUTPUT ${CMAKE_BINARY_DIR}/vm/close-in-notify-${probe}.efi
    SUBSYSTEM efi_application
    ENTRY ProbeMain
    OBJECT_DIR vm-probe-${probe}
    SOURCES ${CMAKE_SOURCE_DIR}/vm/probes/close_in_notify.cpp
    DEFINES ${probe_defines}
    OBJECTS ${CMAKE_BINARY_DIR}/efi-objects/driver/x64/memory_routines.cpp.obj)
endforeach()

# Everything the QEMU runs read from the build directory: ./board run and
# ./board vm build this target alone.
add_custom_target(vm_images DEPENDS board_image board_ffs board_image_qemu board_ffs_qemu
  vm_host_app vm_probe_close_in_notify_protocol vm_probe_close_in_notify_group)
