# velmora's start-up (command line, cache names, the window-less dispatch),
# the release check, and the program itself.
set(VELMORA_DIR ${CMAKE_CURRENT_LIST_DIR})
set(UPDATE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/update)

add_library(quorvel_update ${UPDATE_DIR}/update.cpp ${UPDATE_DIR}/capture.cpp ${UPDATE_DIR}/cell.cpp)
target_include_directories(quorvel_update PUBLIC ${UPDATE_DIR})
target_link_libraries(quorvel_update PRIVATE dravenna_platform dravenna_text fmt::fmt)

# The text the cache names hash: the machine model with its devices, and the
# emulator thread, carried in the program and regenerated when any changes.
set(model_files)
foreach(target dravenna_machine dravenna_nor dravenna_pcf50605 dravenna_ata dravenna_bcm dravenna_clickwheel)
  get_target_property(target_sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  foreach(source ${target_sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir})
    list(APPEND model_files ${source})
    cmake_path(REPLACE_EXTENSION source .h OUTPUT_VARIABLE header)
    if(EXISTS ${header})
      list(APPEND model_files ${header})
    endif()
  endforeach()
endforeach()
# The machine's header-only parts.
list(APPEND model_files ${CMAKE_SOURCE_DIR}/tools/dravenna/capped.h ${CMAKE_SOURCE_DIR}/tools/dravenna/xmb.h)
file(GLOB emu_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/emu/*.h ${CMAKE_CURRENT_SOURCE_DIR}/src/emu/*.cpp)
list(APPEND model_files ${emu_files})
list(REMOVE_DUPLICATES model_files)
list(SORT model_files)
list(JOIN model_files "\n" model_list)
set(model_list_file ${CMAKE_CURRENT_BINARY_DIR}/model_files.txt)
file(GENERATE OUTPUT ${model_list_file} CONTENT "${model_list}\n")
set(model_source ${CMAKE_CURRENT_BINARY_DIR}/model_source.cpp)
add_custom_command(OUTPUT ${model_source}
  COMMAND ${CMAKE_COMMAND} -DLIST=${model_list_file} -DROOT=${CMAKE_SOURCE_DIR} -DOUTPUT=${model_source}
          -P ${VELMORA_DIR}/embed_sources.cmake
  DEPENDS ${model_files} ${model_list_file} ${VELMORA_DIR}/embed_sources.cmake
  COMMENT "Embedding the machine model's and the emulator thread's sources"
  VERBATIM)

add_library(quorvel_cache ${VELMORA_DIR}/cache_paths.cpp ${model_source})
target_include_directories(quorvel_cache PUBLIC ${VELMORA_DIR})
target_link_libraries(quorvel_cache PUBLIC dravenna_settings PRIVATE quorvel_emu dravenna_text fmt::fmt)

add_library(quorvel_startup
  ${VELMORA_DIR}/options.cpp
  ${VELMORA_DIR}/usage.cpp
  ${VELMORA_DIR}/missing_images.cpp
  ${VELMORA_DIR}/startup.cpp
  ${VELMORA_DIR}/windowless.cpp)
target_include_directories(quorvel_startup PUBLIC ${VELMORA_DIR})
target_link_libraries(quorvel_startup
  PUBLIC quorvel_emu quorvel_update dravenna_settings dravenna_common
  PRIVATE quorvel_cache dravenna_images dravenna_text fmt::fmt)

add_executable(velmora ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(velmora PRIVATE quorvel_startup quorvel_update quorvel_window)
set_target_properties(velmora PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(VELMORA_TESTS)
  set(velmora_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_executable(quorvel_update_test ${velmora_tests}/update_test.cpp)
  target_include_directories(quorvel_update_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/dravenna/tests)
  target_link_libraries(quorvel_update_test PRIVATE quorvel_update GTest::gtest_main)
  gtest_discover_tests(quorvel_update_test TEST_PREFIX update.)

  add_executable(quorvel_startup_test ${velmora_tests}/startup_test.cpp)
  target_include_directories(quorvel_startup_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/dravenna/tests)
  target_link_libraries(quorvel_startup_test PRIVATE quorvel_startup quorvel_cache fmt::fmt GTest::gtest_main)
  gtest_discover_tests(quorvel_startup_test TEST_PREFIX velmora.)

  # The program itself, started with an environment of its own.
  add_executable(quorvel_velmora_test ${velmora_tests}/velmora_test.cpp)
  target_include_directories(quorvel_velmora_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/dravenna/tests)
  target_link_libraries(quorvel_velmora_test PRIVATE quorvel_startup quorvel_cache dravenna_images arm_fixture_support
                        GTest::gtest_main)
  target_compile_definitions(quorvel_velmora_test PRIVATE VELMORA_EXE="$<TARGET_FILE:velmora>")
  target_use_arm_fixtures(quorvel_velmora_test quorvel_boot_rom)
  add_dependencies(quorvel_velmora_test velmora)
  gtest_discover_tests(quorvel_velmora_test TEST_PREFIX velmora.)
endif()
