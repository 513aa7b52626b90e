# Builds a PE32+ UEFI image from C++ sources with clang (target
# x86_64-unknown-windows) and lld-link, beside the host build of the same
# sources. CMake knows one C++ compiler per project, so the image is built
# with custom commands.

find_program(EFI_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(EFI_LLVM_SIZE NAMES llvm-size-14 llvm-size)
find_program(EFI_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)

# The post-link step that fills in an image's debug directory (host tool).
add_executable(stamp_image ${CMAKE_SOURCE_DIR}/tools/stamp_image.cpp)
target_compile_options(stamp_image PRIVATE ${BOARD_WARNINGS})

# Smallest code, optimised across the whole image at link time; or, for a
# debug build (BOARD_EFI_DEBUG_BUILD, ./board run --debug-build), no
# optimisation at all, so that a debugger steps line by line and sees every
# argument. A debug build's images are marked as such and never shipped.
if(BOARD_EFI_DEBUG_BUILD)
  # (Code is made at compile time here, not at the link: name functions by
  # their DWARF names there, as the link does for the optimised images.)
  set(EFI_OPTIMISATION -O0 -DBOARD_EFI_DEBUG_BUILD -mllvm -dwarf-linkage-names=Abstract)
else()
  set(EFI_OPTIMISATION -Oz -flto)
endif()

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows
  -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
  -mno-red-zone -mno-stack-arg-probe -mgeneral-regs-only -fno-threadsafe-statics
  # The x64 unwind tables (.pdata, and .xdata in .rdata) of the image's ABI,
  # so that a debugger, or firmware that dumps a stack, can walk from any of
  # the image's functions to its caller (about 2 KiB of the image).
  -fasynchronous-unwind-tables
  -ffunction-sections -fdata-sections
  ${EFI_OPTIMISATION}
  # DWARF for the debug copy of an image (add_efi_image DEBUG_FILE); the
  # image itself is linked without it and comes out byte for byte the same.
  # The build folder is written as a fixed name and every source is named
  # relative to it (efi_compile), so that a debug copy is the same from any
  # checkout with its build folder at the same place (the gdb script maps
  # the name back).
  -g -gdwarf
  -fdebug-prefix-map=${CMAKE_BINARY_DIR}=/board-build
  -Wall -Wextra -Werror -Wglobal-constructors -Wexit-time-destructors)

# Sources and include folders are given to the compiler relative to the build
# folder, where the compiles run: the name of a source picks the hash in the
# Microsoft-style names of its anonymous namespace, which the debug copy
# carries, so an absolute path would make the copy differ between checkouts.
file(RELATIVE_PATH EFI_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
if(EFI_SOURCE_FROM_BUILD STREQUAL "")
  set(EFI_SOURCE_FROM_BUILD .)
endif()
list(APPEND EFI_CXX_FLAGS -I${EFI_SOURCE_FROM_BUILD}/include -I${EFI_SOURCE_FROM_BUILD})
# The sources the build writes (BOARD_GENERATED_SOURCES), in generated/.
file(RELATIVE_PATH EFI_GENERATED_FROM_BUILD ${CMAKE_BINARY_DIR} ${BOARD_GENERATED_DIR})
list(APPEND EFI_CXX_FLAGS -I${EFI_GENERATED_FROM_BUILD})

# Link options for size: unreferenced code and data dropped, identical
# functions folded, sections packed at 32-byte steps in the file (they keep
# their 4 KiB alignment in memory, so the loader can still protect them page
# by page).
set(EFI_LINK_FLAGS /opt:ref /opt:icf /filealign:32)
# No link time in the header: the same sources give the same bytes at any
# time (nothing in firmware reads the stamp; a build is named by its version
# and by the CodeView GUID of its debug directory, which tools/stamp_image
# derives from the image's bytes). The image version is the project's.
list(APPEND EFI_LINK_FLAGS /timestamp:0 /version:${BOARD_VERSION_MAJOR}.${BOARD_VERSION_MINOR})

# efi_compile(<out-var> OBJECT_DIR <name> SOURCES <files...> [DEFINES <defs...>])
# Compiles each source once for the image target and sets <out-var> to the
# object files, so that several images can be linked from the same objects.
function(efi_compile out_var)
  cmake_parse_arguments(C "" "OBJECT_DIR" "SOURCES;DEFINES" ${ARGN})
  set(objects)
  foreach(src ${C_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    file(RELATIVE_PATH src_from_build ${CMAKE_BINARY_DIR} ${src})
    set(obj ${CMAKE_BINARY_DIR}/efi-objects/${C_OBJECT_DIR}/${rel}.obj)
    get_filename_component(obj_dir ${obj} DIRECTORY)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
      COMMAND ${EFI_CLANGXX} ${EFI_CXX_FLAGS} ${C_DEFINES} -MD -MF ${obj}.d -c ${src_from_build} -o ${obj}
      DEPENDS ${src} ${BOARD_GENERATED_SOURCES}
      DEPFILE ${obj}.d
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      COMMENT "EFI compile ${rel}"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# add_efi_image(<target> OUTPUT <file.efi> SUBSYSTEM <subsystem> ENTRY <symbol>
#               [SOURCES <files...>] [OBJECTS <objects...>] [DEFINES <defs...>]
#               [OBJECT_DIR <name>] [SIZE_LIMIT <bytes>] [DEBUG_FILE])
# Links an image from SOURCES (compiled here) and OBJECTS (compiled earlier
# with efi_compile in the same directory scope). After the link the build
# writes the image's size and its sections beside it (ImageSize.cmake); with
# SIZE_LIMIT, an image larger than that fails the build. With DEBUG_FILE the
# objects are linked with their DWARF kept, into <file.efi>.debug, and the
# image is that file stripped: the same code and data at the same addresses,
# the copy adding the debug sections, for a debugger and nothing else; the
# image's debug directory then names that copy (tools/stamp_image.cpp; the
# image must link x64/debug_directory.cpp).
function(add_efi_image target)
  cmake_parse_arguments(E "DEBUG_FILE" "OUTPUT;SUBSYSTEM;ENTRY;OBJECT_DIR;SIZE_LIMIT" "SOURCES;DEFINES;OBJECTS" ${ARGN})
  if(NOT E_OBJECT_DIR)
    set(E_OBJECT_DIR ${target})
  endif()
  efi_compile(compiled OBJECT_DIR ${E_OBJECT_DIR} SOURCES ${E_SOURCES} DEFINES ${E_DEFINES})
  set(objects ${E_OBJECTS} ${compiled})
  if(BOARD_EFI_DEBUG_BUILD)
    set(E_SIZE_LIMIT "")  # unoptimised code is larger; this build is for stepping only
  endif()
  set(link ${EFI_LLD_LINK} /nologo /nodefaultlib /subsystem:${E_SUBSYSTEM} /entry:${E_ENTRY}
           ${EFI_LINK_FLAGS})
  set(outputs ${E_OUTPUT} ${E_OUTPUT}.map ${E_OUTPUT}.size.txt ${E_OUTPUT}.sizes.md)
  if(E_DEBUG_FILE)
    # One link, with the DWARF kept, gives the debug copy; the image is that
    # copy with its debug sections and symbols stripped, so both hold the
    # same code and data at the same addresses by construction. Functions are
    # named by their DWARF names: gdb reads no Microsoft-style mangled names,
    # which this target's linkage names are. Then both files get the debug
    # directory entry that names the copy.
    get_filename_component(debug_name ${E_OUTPUT}.debug NAME)
    list(APPEND outputs ${E_OUTPUT}.debug)
    set(steps
      COMMAND ${link} /debug:dwarf /mllvm:-dwarf-linkage-names=Abstract /map:${E_OUTPUT}.map
              /out:${E_OUTPUT}.debug ${objects}
      COMMAND ${EFI_LLVM_OBJCOPY} --strip-all ${E_OUTPUT}.debug ${E_OUTPUT}
      COMMAND stamp_image --image ${E_OUTPUT} --debug ${E_OUTPUT}.debug --name ${debug_name})
    set(step_depends stamp_image)
  else()
    set(steps COMMAND ${link} /map:${E_OUTPUT}.map /out:${E_OUTPUT} ${objects})
    set(step_depends)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    ${steps}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${E_OUTPUT} -DLIMIT=${E_SIZE_LIMIT}
            -P ${CMAKE_SOURCE_DIR}/cmake/ImageSize.cmake
    DEPENDS ${objects} ${step_depends} ${CMAKE_SOURCE_DIR}/cmake/ImageSize.cmake
    COMMENT "EFI link ${E_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set_property(TARGET ${target} PROPERTY EFI_OBJECTS ${objects})
endfunction()
