# The emulator thread's library: machine assembly, thread, link, window-less runs.
set(EMU_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(quorvel_emu
  ${EMU_DIR}/build.cpp
  ${EMU_DIR}/collect.cpp
  ${EMU_DIR}/digest.cpp
  ${EMU_DIR}/drain.cpp
  ${EMU_DIR}/files.cpp
  ${EMU_DIR}/framebuffer.cpp
  ${EMU_DIR}/headless.cpp
  ${EMU_DIR}/host.cpp
  ${EMU_DIR}/link.cpp
  ${EMU_DIR}/measurement.cpp
  ${EMU_DIR}/power_cycle.cpp
  ${EMU_DIR}/probe.cpp
  ${EMU_DIR}/selftest.cpp
  ${EMU_DIR}/session.cpp
  ${EMU_DIR}/snapshot_file.cpp
  ${EMU_DIR}/workdisk_lock.cpp
  ${EMU_DIR}/worker.cpp)
target_include_directories(quorvel_emu PUBLIC ${EMU_DIR})
find_package(Threads REQUIRED)
target_link_libraries(quorvel_emu PUBLIC dravenna_machine dravenna_file_clone dravenna_platform dravenna_text quorvel_png fmt::fmt
                      Threads::Threads)

if(VELMORA_TESTS)
  set(emu_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_arm_fixture(quorvel_boot_rom SOURCES ${emu_tests}/programs/boot.S ADDRESS 0x00000000)
  add_executable(quorvel_emu_test ${emu_tests}/build_test.cpp ${emu_tests}/session_test.cpp
                 ${emu_tests}/worker_test.cpp ${emu_tests}/link_test.cpp ${emu_tests}/reports_test.cpp
                 ${emu_tests}/snapshot_file_test.cpp ${emu_tests}/workdisk_lock_test.cpp)
  target_link_libraries(quorvel_emu_test PRIVATE quorvel_emu arm_fixture_support GTest::gtest_main)
  target_use_arm_fixtures(quorvel_emu_test quorvel_boot_rom)
  gtest_discover_tests(quorvel_emu_test)
endif()
