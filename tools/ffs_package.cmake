# BoardPciInit.ffs: the driver image as a PI firmware file of type DRIVER,
# ready to be placed in a DXE firmware volume. The file name (GUID) is the
# driver's identity in every volume it goes into; README documents it.
# BoardPciInit.fv: a firmware volume holding that file, as a platform's flash
# would, which the QEMU harness hands to the VM firmware's DXE dispatcher.
set(BOARD_FFS_FILE_GUID 139FBC84-DC03-41A0-9B87-C214AFA6825C)
# The version section: the project's version (VERSION) and its build number.
set(BOARD_FFS_VERSION "${BOARD_VERSION}")
if(BOARD_EFI_DEBUG_BUILD)
  set(BOARD_FFS_VERSION "${BOARD_VERSION}-debug-build")
endif()
set(BOARD_FFS_BUILD_NUMBER ${BOARD_VERSION_BUILD})
set(BOARD_FFS ${CMAKE_BINARY_DIR}/BoardPciInit.ffs)
set(BOARD_FV ${CMAKE_BINARY_DIR}/BoardPciInit.fv)

add_executable(make_ffs ${CMAKE_SOURCE_DIR}/tools/make_ffs.cpp)
target_compile_options(make_ffs PRIVATE ${BOARD_WARNINGS})
add_executable(make_fv ${CMAKE_SOURCE_DIR}/tools/make_fv.cpp)
target_compile_options(make_fv PRIVATE ${BOARD_WARNINGS})
# Reads the driver's table of platform names (include/module_interfaces.h).
add_executable(module_description ${CMAKE_SOURCE_DIR}/tools/module_description.cpp)
target_compile_options(module_description PRIVATE ${BOARD_WARNINGS})
target_include_directories(module_description PRIVATE ${CMAKE_SOURCE_DIR}/include)
# The firmware files added to a code image's DXE volume (vm/vm.cmake builds
# the VM firmware's images with the driver in its flash).
find_package(LibLZMA REQUIRED)
add_executable(make_flash ${CMAKE_SOURCE_DIR}/tools/make_flash.cpp)
target_compile_options(make_flash PRIVATE ${BOARD_WARNINGS})
target_link_libraries(make_flash PRIVATE LibLZMA::LibLZMA)

# The dependency expression of a firmware file: the protocols the entry point
# needs, and for a test image the GUIDs given after ALSO.
function(board_depex out)
  cmake_parse_arguments(D "" "" "ALSO" ${ARGN})
  set(also)
  foreach(guid ${D_ALSO})
    list(APPEND also --also ${guid})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND module_description depex ${also} --out ${out}
    DEPENDS module_description
    COMMENT "Dependency expression ${out}"
    VERBATIM)
endfunction()

# board_ffs_package(<target> IMAGE <file.efi> NAME <guid> UI <name> VERSION <text>
#                   DEPEX <file.depex> FFS <file.ffs> FV <file.fv>)
# The image as a firmware file, and a volume that holds it.
function(board_ffs_package target)
  cmake_parse_arguments(P "" "IMAGE;NAME;UI;VERSION;DEPEX;FFS;FV" "" ${ARGN})
  add_custom_command(
    OUTPUT ${P_FFS}
    COMMAND make_ffs --name ${P_NAME} --pe32 ${P_IMAGE} --ui ${P_UI} --depex ${P_DEPEX}
            --version ${P_VERSION} --build ${BOARD_FFS_BUILD_NUMBER} --out ${P_FFS}
    DEPENDS make_ffs ${P_IMAGE} ${P_DEPEX}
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

board_depex(${CMAKE_BINARY_DIR}/BoardPciInit.depex)
board_ffs_package(board_ffs IMAGE ${CMAKE_BINARY_DIR}/BoardPciInit.efi
  NAME ${BOARD_FFS_FILE_GUID} UI BoardPciInit VERSION ${BOARD_FFS_VERSION}
  DEPEX ${CMAKE_BINARY_DIR}/BoardPciInit.depex FFS ${BOARD_FFS} FV ${BOARD_FV})

# What a platform's build takes beside the image: the binary module
# description with the section bodies it names, the package declaration of
# the board's names and PCDs, and README.md's table of platform names.
set(BOARD_INF ${CMAKE_BINARY_DIR}/BoardPciInit.inf)
set(BOARD_DEC ${CMAKE_BINARY_DIR}/BoardPciInitPkg.dec)
set(BOARD_PLATFORM_TABLE ${CMAKE_BINARY_DIR}/BoardPciInit.platform.md)
add_custom_command(
  OUTPUT ${BOARD_INF} ${CMAKE_BINARY_DIR}/BoardPciInit.ui ${CMAKE_BINARY_DIR}/BoardPciInit.ver
  COMMAND module_description inf --base-name BoardPciInit --file-guid ${BOARD_FFS_FILE_GUID}
          --version ${BOARD_FFS_VERSION} --out ${BOARD_INF}
  DEPENDS module_description
  COMMENT "Module description ${BOARD_INF}"
  VERBATIM)
add_custom_command(
  OUTPUT ${BOARD_DEC}
  COMMAND module_description dec --version ${BOARD_FFS_VERSION} --out ${BOARD_DEC}
  DEPENDS module_description
  COMMENT "Package declaration ${BOARD_DEC}"
  VERBATIM)
add_custom_command(
  OUTPUT ${BOARD_PLATFORM_TABLE}
  COMMAND module_description readme --out ${BOARD_PLATFORM_TABLE}
  DEPENDS module_description
  COMMENT "README platform table ${BOARD_PLATFORM_TABLE}"
  VERBATIM)
add_custom_target(board_module_description ALL DEPENDS ${BOARD_INF} ${BOARD_DEC} ${BOARD_PLATFORM_TABLE})

# The package tests read the files beside the image and run the volume tool
# on files of their own.
add_dependencies(host_tests board_ffs board_module_description make_fv)
target_compile_definitions(host_tests PRIVATE
  BOARD_FFS_VERSION="${BOARD_FFS_VERSION}" BOARD_FFS_BUILD_NUMBER=${BOARD_FFS_BUILD_NUMBER}
  BOARD_MAKE_FV="$<TARGET_FILE:make_fv>")
