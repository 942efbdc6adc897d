# The emulator thread's library: machine assembly, thread, link, window-less runs.
add_library(quorvel_emu ${CMAKE_CURRENT_LIST_DIR}/build.cpp)
target_include_directories(quorvel_emu PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvel_emu PUBLIC dravenna_machine dravenna_file_clone dravenna_text fmt::fmt)

if(VELMORA_TESTS)
  set(emu_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_arm_fixture(quorvel_boot_rom SOURCES ${emu_tests}/programs/boot.S ADDRESS 0x00000000)
  add_executable(quorvel_emu_test ${emu_tests}/build_test.cpp)
  target_link_libraries(quorvel_emu_test PRIVATE quorvel_emu arm_fixture_support GTest::gtest_main)
  target_use_arm_fixtures(quorvel_emu_test quorvel_boot_rom)
  gtest_discover_tests(quorvel_emu_test)
endif()
