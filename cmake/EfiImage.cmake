# Builds a PE32+ UEFI image from C++ sources with clang (target
# x86_64-unknown-windows) and lld-link, beside the host build of the same
# sources. CMake knows one C++ compiler per project, so the image is built
# with custom commands.

find_program(EFI_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(EFI_LLVM_SIZE NAMES llvm-size-14 llvm-size)

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows
  -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
  -mno-red-zone -mno-stack-arg-probe -mgeneral-regs-only -fno-threadsafe-statics
  -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections -fdata-sections
  # Smallest code, optimised across the whole image at link time.
  -Oz -flto
  # DWARF for the debug copy of an image (add_efi_image DEBUG_FILE); the
  # image itself is linked without it and comes out byte for byte the same.
  -g -gdwarf
  -Wall -Wextra -Werror -Wglobal-constructors -Wexit-time-destructors
  -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR})

# Link options for size: unreferenced code and data dropped, identical
# functions folded, sections packed at 32-byte steps in the file (they keep
# their 4 KiB alignment in memory, so the loader can still protect them page
# by page).
set(EFI_LINK_FLAGS /opt:ref /opt:icf /filealign:32)

# efi_compile(<out-var> OBJECT_DIR <name> SOURCES <files...> [DEFINES <defs...>])
# Compiles each source once for the image target and sets <out-var> to the
# object files, so that several images can be linked from the same objects.
function(efi_compile out_var)
  cmake_parse_arguments(C "" "OBJECT_DIR" "SOURCES;DEFINES" ${ARGN})
  set(objects)
  foreach(src ${C_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    set(obj ${CMAKE_BINARY_DIR}/efi-objects/${C_OBJECT_DIR}/${rel}.obj)
    get_filename_component(obj_dir ${obj} DIRECTORY)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
      COMMAND ${EFI_CLANGXX} ${EFI_CXX_FLAGS} ${C_DEFINES} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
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
# same objects are linked once more with their DWARF kept, into
# <file.efi>.debug: the same code and data at the same addresses, plus the
# debug sections, for a debugger (gdb's add-symbol-file) and nothing else.
function(add_efi_image target)
  cmake_parse_arguments(E "DEBUG_FILE" "OUTPUT;SUBSYSTEM;ENTRY;OBJECT_DIR;SIZE_LIMIT" "SOURCES;DEFINES;OBJECTS" ${ARGN})
  if(NOT E_OBJECT_DIR)
    set(E_OBJECT_DIR ${target})
  endif()
  efi_compile(compiled OBJECT_DIR ${E_OBJECT_DIR} SOURCES ${E_SOURCES} DEFINES ${E_DEFINES})
  set(objects ${E_OBJECTS} ${compiled})
  set(link ${EFI_LLD_LINK} /nologo /nodefaultlib /subsystem:${E_SUBSYSTEM} /entry:${E_ENTRY}
           ${EFI_LINK_FLAGS})
  add_custom_command(
    OUTPUT ${E_OUTPUT} ${E_OUTPUT}.map ${E_OUTPUT}.size.txt ${E_OUTPUT}.sizes.md
    COMMAND ${link} /map:${E_OUTPUT}.map /out:${E_OUTPUT} ${objects}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${E_OUTPUT} -DLIMIT=${E_SIZE_LIMIT}
            -P ${CMAKE_SOURCE_DIR}/cmake/ImageSize.cmake
    DEPENDS ${objects} ${CMAKE_SOURCE_DIR}/cmake/ImageSize.cmake
    COMMENT "EFI link ${E_OUTPUT}"
    VERBATIM)
  set(outputs ${E_OUTPUT})
  if(E_DEBUG_FILE)
    add_custom_command(
      OUTPUT ${E_OUTPUT}.debug
      # Functions named by their DWARF names: gdb reads no Microsoft-style
      # mangled names, which this target's linkage names are.
      COMMAND ${link} /debug:dwarf /mllvm:-dwarf-linkage-names=Abstract
              /out:${E_OUTPUT}.debug ${objects}
      DEPENDS ${objects}
      COMMENT "EFI link ${E_OUTPUT}.debug"
      VERBATIM)
    list(APPEND outputs ${E_OUTPUT}.debug)
  endif()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set_property(TARGET ${target} PROPERTY EFI_OBJECTS ${objects})
endfunction()
