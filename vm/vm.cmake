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
file(GLOB_RECURSE VM_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/vm/app/*.cpp)
# The print formatter the host tests' simulated firmware uses too (testkit/, freestanding).
list(APPEND VM_APP_SOURCES ${CMAKE_SOURCE_DIR}/testkit/uefi_print.cpp)
# Its debug copy is named by its debug directory too, for gdb's backtraces
# from the driver into the host's calls.
add_efi_image(vm_host_app
  OUTPUT ${CMAKE_BINARY_DIR}/vm/BoardVmHost.efi
  SUBSYSTEM efi_application
  ENTRY VmHostMain
  DEBUG_FILE
  OBJECT_DIR vm-app
  SOURCES ${VM_APP_SOURCES}
  DEFINES -DBOARD_PLATFORM_READY_GUID="${BOARD_PLATFORM_READY_GUID}"
  OBJECTS ${CMAKE_BINARY_DIR}/efi-objects/driver/x64/memory_routines.cpp.obj
          ${CMAKE_BINARY_DIR}/efi-objects/driver/x64/debug_directory.cpp.obj)

# The board platform companion (vm/companion/): a test-only DXE driver that
# stands in for the board's firmware when the VM firmware's DXE core
# dispatches the driver from flash. It links the application's stand-ins
# (their objects above) and is packaged as a firmware file of its own name.
set(VM_APP_OBJECTS ${CMAKE_BINARY_DIR}/efi-objects/vm-app/vm/app)
add_efi_image(vm_companion
  OUTPUT ${CMAKE_BINARY_DIR}/vm/BoardPlatformCompanion-test-only.efi
  SUBSYSTEM efi_boot_service_driver
  ENTRY CompanionEntry
  OBJECT_DIR vm-companion
  SOURCES ${CMAKE_SOURCE_DIR}/vm/companion/companion.cpp
  DEFINES -DBOARD_PLATFORM_READY_GUID="${BOARD_PLATFORM_READY_GUID}"
  OBJECTS ${VM_APP_OBJECTS}/base/console.cpp.obj ${VM_APP_OBJECTS}/base/firmware.cpp.obj
          ${VM_APP_OBJECTS}/base/memory.cpp.obj ${VM_APP_OBJECTS}/base/text.cpp.obj
          ${VM_APP_OBJECTS}/platform/interpose.cpp.obj
          ${VM_APP_OBJECTS}/platform/pcd_standin.cpp.obj
          ${VM_APP_OBJECTS}/platform/platform_standins.cpp.obj
          ${CMAKE_BINARY_DIR}/efi-objects/vm-app/testkit/uefi_print.cpp.obj
          ${CMAKE_BINARY_DIR}/efi-objects/driver/x64/memory_routines.cpp.obj)
set(VM_COMPANION_FFS ${CMAKE_BINARY_DIR}/vm/BoardPlatformCompanion-test-only.ffs)
# It wraps the firmware's PCD protocols, so it waits for them as the driver does.
board_depex(${CMAKE_BINARY_DIR}/vm/BoardPlatformCompanion-test-only.depex)
board_ffs_package(vm_companion_ffs IMAGE ${CMAKE_BINARY_DIR}/vm/BoardPlatformCompanion-test-only.efi
  NAME 33DCAB5B-D412-412D-A51C-4610E5031C1B UI BoardPlatformCompanion-test-only
  VERSION "${BOARD_FFS_VERSION}-test-only"
  DEPEX ${CMAKE_BINARY_DIR}/vm/BoardPlatformCompanion-test-only.depex
  FFS ${VM_COMPANION_FFS} FV ${CMAKE_BINARY_DIR}/vm/BoardPlatformCompanion-test-only.fv)

# The VM firmware's code images with the companion and a driver file added to
# the volume its DXE core dispatches (tools/make_flash.cpp), built once with
# the images: the shipped driver and the test-only one in the plain code
# image, the test-only one in the SMM-capable (Secure Boot) build too. The
# companion goes first, so that the DXE core meets it before the driver.
set(BOARD_OVMF_DIR /usr/share/OVMF CACHE PATH "Where the VM firmware's code images are")
set(VM_FLASH_IMAGES)
function(board_flash_image name code driver_ffs)
  if(NOT EXISTS ${BOARD_OVMF_DIR}/${code})
    return()
  endif()
  set(output ${CMAKE_BINARY_DIR}/flash/${name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/flash
    COMMAND make_flash --code ${BOARD_OVMF_DIR}/${code} --out ${output} ${VM_COMPANION_FFS}
            ${driver_ffs}
    DEPENDS make_flash ${BOARD_OVMF_DIR}/${code} ${VM_COMPANION_FFS} ${driver_ffs}
    COMMENT "Flash image ${output}"
    VERBATIM)
  set(VM_FLASH_IMAGES ${VM_FLASH_IMAGES} ${output} PARENT_SCOPE)
endfunction()
board_flash_image(BoardPciInit.fd OVMF_CODE_4M.fd ${BOARD_FFS})
board_flash_image(BoardPciInit-qemu-test-only.fd OVMF_CODE_4M.fd
  ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.ffs)
board_flash_image(BoardPciInit-qemu-test-only.smm.fd OVMF_CODE_4M.secboot.fd
  ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.ffs)
add_custom_target(vm_flash_images ALL DEPENDS ${VM_FLASH_IMAGES})

# The runner's judgement, without QEMU.
if(BOARD_PYTHON3)
  add_test(NAME vm_runner COMMAND ${BOARD_PYTHON3} ${CMAKE_SOURCE_DIR}/vm/run_vm_test.py)
  # The one table of scenario keys, as the runner and the harness document read it.
  add_test(NAME vm_scenario_keys COMMAND ${BOARD_PYTHON3} ${CMAKE_SOURCE_DIR}/vm/scenario_keys_test.py)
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
  vm_host_app vm_probe_close_in_notify_protocol vm_probe_close_in_notify_group vm_companion_ffs
  vm_flash_images)

# make_flash through its command line, on the installed code images and on
# small images of its own (tests/flash_image_test.py).
if(BOARD_PYTHON3)
  add_test(NAME flash_image COMMAND ${BOARD_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/flash_image_test.py
    --make-flash $<TARGET_FILE:make_flash> --make-fv $<TARGET_FILE:make_fv>
    --code-dir ${BOARD_OVMF_DIR}
    --ffs ${VM_COMPANION_FFS} ${CMAKE_BINARY_DIR}/BoardPciInit-qemu-test-only.ffs)
endif()
