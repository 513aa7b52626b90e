# BoardPciInit.ffs: the driver image as a PI firmware file of type DRIVER,
# ready to be placed in a DXE firmware volume. The file name (GUID) is the
# driver's identity in every volume it goes into; README documents it.
# BoardPciInit.fv: a firmware volume holding that file, as a platform's flash
# would, which the QEMU harness hands to the VM firmware's DXE dispatcher.
set(BOARD_FFS_FILE_GUID 139FBC84-DC03-41A0-9B87-C214AFA6825C)
set(BOARD_FFS_VERSION "1.0")
set(BOARD_FFS_BUILD_NUMBER 1)
set(BOARD_FFS ${CMAKE_BINARY_DIR}/BoardPciInit.ffs)
set(BOARD_FV ${CMAKE_BINARY_DIR}/BoardPciInit.fv)

add_executable(make_ffs ${CMAKE_SOURCE_DIR}/tools/make_ffs.cpp)
target_compile_options(make_ffs PRIVATE ${BOARD_WARNINGS})
add_executable(make_fv ${CMAKE_SOURCE_DIR}/tools/make_fv.cpp)
target_compile_options(make_fv PRIVATE ${BOARD_WARNINGS})
# The firmware files added to a code image's DXE volume (vm/vm.cmake builds
# the VM firmware's images with the driver in its flash).
find_package(LibLZMA REQUIRED)
add_executable(make_flash ${CMAKE_SOURCE_DIR}/tools/make_flash.cpp)
target_compile_options(make_flash PRIVATE ${BOARD_WARNINGS})
target_link_libraries(make_flash PRIVATE LibLZMA::LibLZMA)

# board_ffs_package(<target> IMAGE <file.efi> NAME <guid> UI <name> FFS <file.ffs> FV <file.fv>)
# The image as a firmware file, and a volume that holds it.
function(board_ffs_package target)
  cmake_parse_arguments(P "" "IMAGE;NAME;UI;FFS;FV" "" ${ARGN})
  add_custom_command(
    OUTPUT ${P_FFS}
    COMMAND make_ffs --name ${P_NAME} --pe32 ${P_IMAGE} --ui ${P_UI}
            --version ${BOARD_FFS_VERSION} --build ${BOARD_FFS_BUILD_NUMBER} --out ${P_FFS}
    DEPENDS make_ffs ${P_IMAGE}
    COMMENT "FFS package ${P_FFS}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${P_FV}
    COMMAND make_fv --out ${P_FV} ${P_FFS}
    DEPENDS make_fv ${P_FFS}
    COMMENT "Firmware volume ${P_FV}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${P_FFS} ${P_FV})
endfunction()

board_ffs_package(board_ffs IMAGE ${CMAKE_BINARY_DIR}/BoardPciInit.efi
  NAME ${BOARD_FFS_FILE_GUID} UI BoardPciInit FFS ${BOARD_FFS} FV ${BOARD_FV})

# The package tests read the files beside the image and run the volume tool
# on files of their own.
add_dependencies(host_tests board_ffs make_fv)
target_compile_definitions(host_tests PRIVATE
  BOARD_FFS_VERSION="${BOARD_FFS_VERSION}" BOARD_FFS_BUILD_NUMBER=${BOARD_FFS_BUILD_NUMBER}
  BOARD_MAKE_FV="$<TARGET_FILE:make_fv>")
