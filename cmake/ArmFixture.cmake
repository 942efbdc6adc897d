# Builds ARM7TDMI test programs from our own sources into raw binaries.
#
#   add_arm_fixture(<name>
#     SOURCES <file>...        .c, .s or .S sources of ours
#     ADDRESS <address>        where the first byte of the image is linked
#     [THUMB]                  compile C as Thumb with interworking (else ARM)
#     [FLAGS <flag>...])       extra compiler flags
#
# Produces ${ARM_FIXTURE_DIR}/<name>.bin (the image, loadable at ADDRESS) and
# ${ARM_FIXTURE_DIR}/<name>.syms (`nm -n` of the linked program: "address type
# name" per line), and a target fixture_<name>. The image starts with the
# section .text.start, so the entry point goes there; everything else follows
# in link order. libgcc is linked (64-bit division and the like); there is no
# C library, so a program that needs memcpy brings its own. A source finds the
# .inc files beside it by name (`.include "x.inc"`), and the fixture is built
# again when one of them changes.
#
#   target_use_arm_fixtures(<target> <name>...)
# makes <target> depend on the fixtures and defines ARM_FIXTURE_DIR for it.

find_program(ARM_CC arm-none-eabi-gcc REQUIRED)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(ARM_NM arm-none-eabi-nm REQUIRED)

set(ARM_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
file(MAKE_DIRECTORY ${ARM_FIXTURE_DIR})

function(add_arm_fixture name)
  cmake_parse_arguments(FX "THUMB" "ADDRESS" "SOURCES;FLAGS" ${ARGN})
  if(NOT FX_SOURCES OR NOT FX_ADDRESS)
    message(FATAL_ERROR "add_arm_fixture(${name}): SOURCES and ADDRESS are required")
  endif()

  set(ldscript ${ARM_FIXTURE_DIR}/${name}.ld)
  file(WRITE ${ldscript}
"
SECTIONS
{
  . = ${FX_ADDRESS};
  .text : { KEEP(*(.text.start)) *(.text .text.*) *(.glue_7 .glue_7t .vfp11_veneer .v4_bx) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
")

  set(state -marm)
  if(FX_THUMB)
    set(state -mthumb -mthumb-interwork)
  endif()
  set(flags -mcpu=arm7tdmi -mfloat-abi=soft ${state} -O2 -ffreestanding -fno-builtin
            -fno-exceptions -fno-unwind-tables -fno-asynchronous-unwind-tables
            -nostdlib -nostartfiles ${FX_FLAGS})

  set(sources)
  set(dirs)
  foreach(src ${FX_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${abs})
    get_filename_component(dir ${abs} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(includes)
  foreach(dir ${dirs})
    file(GLOB beside CONFIGURE_DEPENDS ${dir}/*.inc)
    list(APPEND includes ${beside})
    list(APPEND flags -Wa,-I${dir})
  endforeach()

  set(elf ${ARM_FIXTURE_DIR}/${name}.elf)
  set(bin ${ARM_FIXTURE_DIR}/${name}.bin)
  set(syms ${ARM_FIXTURE_DIR}/${name}.syms)
  add_custom_command(
    OUTPUT ${bin} ${syms}
    COMMAND ${ARM_CC} ${flags} -T ${ldscript} -Wl,-e,${FX_ADDRESS} -Wl,--no-warn-rwx-segments -o ${elf} ${sources} -lgcc
    COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND ${ARM_NM} -n ${elf} > ${syms}
    DEPENDS ${sources} ${includes} ${ldscript}
    COMMENT "ARM fixture ${name} at ${FX_ADDRESS}"
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS ${bin} ${syms})
endfunction()

function(target_use_arm_fixtures target)
  foreach(name ${ARGN})
    add_dependencies(${target} fixture_${name})
  endforeach()
  target_compile_definitions(${target} PRIVATE ARM_FIXTURE_DIR="${ARM_FIXTURE_DIR}")
endfunction()
