# The machine: address space and dispatch, construction, run loop, interrupt tick.
add_library(dravenna_machine memory.cpp machine.cpp page_gate.cpp interrupts.cpp snapshot.cpp zeroed.cpp)
target_include_directories(dravenna_machine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_machine PUBLIC arm7tdmi dravenna_common dravenna_nor dravenna_pcf50605 dravenna_ata
                      dravenna_bcm dravenna_clickwheel dravenna_text fmt::fmt)

if(VELMORA_TESTS)
  add_executable(dravenna_machine_test tests/memory_test.cpp tests/machine_test.cpp tests/snapshot_test.cpp
                                      tests/fast_paths_test.cpp tests/idle_ticks_test.cpp tests/code_change_test.cpp
                                      tests/zeroed_test.cpp)
  target_link_libraries(dravenna_machine_test PRIVATE dravenna_machine arm_fixture_support GTest::gtest_main)
  gtest_discover_tests(dravenna_machine_test)
endif()

add_arm_fixture(machine_rom SOURCES tests/programs/rom.S ADDRESS 0x00000000)
add_arm_fixture(machine_sum_arm SOURCES tests/programs/sum.c ADDRESS 0x10000000)
add_arm_fixture(machine_sum_thumb SOURCES tests/programs/sum.c ADDRESS 0x10000000 THUMB)
add_arm_fixture(machine_batch SOURCES tests/programs/batch.S ADDRESS 0x10000000)
add_arm_fixture(machine_devices SOURCES tests/programs/devices.S ADDRESS 0x00000000)
add_arm_fixture(machine_ticks SOURCES tests/programs/ticks.S ADDRESS 0x00000000)
add_arm_fixture(machine_fast_timers SOURCES tests/programs/fast_timers.S ADDRESS 0x00000000)
if(VELMORA_TESTS)
  target_use_arm_fixtures(dravenna_machine_test machine_rom machine_sum_arm machine_sum_thumb machine_batch
                          machine_devices machine_ticks machine_fast_timers)
endif()

# Speed of the machine against the bare core (a program, not a test).
set(workload_dir ${CMAKE_SOURCE_DIR}/tools/arm7tdmi/workloads)
set(machine_workload_flags -mthumb-interwork -fno-tree-loop-distribute-patterns -I${workload_dir})
add_arm_fixture(machine_workloads_arm SOURCES ${workload_dir}/start.c ${workload_dir}/workloads.c
                ADDRESS 0x10008000 FLAGS ${machine_workload_flags})
add_arm_fixture(machine_workloads_thumb SOURCES ${workload_dir}/start.c ${workload_dir}/workloads.c
                ADDRESS 0x10008000 THUMB FLAGS ${machine_workload_flags})
add_executable(dravenna_machine_bench bench/machine_bench.cpp)
target_include_directories(dravenna_machine_bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/arm7tdmi/testing)
target_link_libraries(dravenna_machine_bench PRIVATE dravenna_machine arm_fixture_support arm7tdmi_workloads_native fmt::fmt)
target_use_arm_fixtures(dravenna_machine_bench machine_rom machine_workloads_arm machine_workloads_thumb workloads_arm
                        workloads_thumb)
target_compile_definitions(dravenna_machine_bench PRIVATE ARM7TDMI_WORKLOAD_ADDRESS=0x8000)
