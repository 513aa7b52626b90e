# BoardPciInit.ffs: the driver image as a PI firmware file of type DRIVER,
# ready to be placed in a DXE firmware volume. The file name (GUID) is the
# driver's identity in every volume it goes into; README documents it.
set(BOARD_FFS_FILE_GUID 139FBC84-DC03-41A0-9B87-C214AFA6825C)
set(BOARD_FFS_VERSION "1.0")
set(BOARD_FFS_BUILD_NUMBER 1)
set(BOARD_FFS ${CMAKE_BINARY_DIR}/BoardPciInit.ffs)

add_executable(make_ffs ${CMAKE_SOURCE_DIR}/tools/make_ffs.cpp)
target_compile_options(make_ffs PRIVATE ${BOARD_WARNINGS})

add_custom_command(
  OUTPUT ${BOARD_FFS}
  COMMAND make_ffs --name ${BOARD_FFS_FILE_GUID} --pe32 ${CMAKE_BINARY_DIR}/BoardPciInit.efi
          --ui BoardPciInit --version ${BOARD_FFS_VERSION} --build ${BOARD_FFS_BUILD_NUMBER}
          --out ${BOARD_FFS}
  DEPENDS make_ffs ${CMAKE_BINARY_DIR}/BoardPciInit.efi
  COMMENT "FFS package ${BOARD_FFS}"
  VERBATIM)
add_custom_target(board_ffs ALL DEPENDS ${BOARD_FFS})

# The package test reads the file beside the image.
add_dependencies(host_tests board_ffs)
target_compile_definitions(host_tests PRIVATE
  BOARD_FFS_VERSION="${BOARD_FFS_VERSION}" BOARD_FFS_BUILD_NUMBER=${BOARD_FFS_BUILD_NUMBER})
