# The BCM2722 video co-processor's host port and internal memory.
add_library(dravenna_bcm bcm.cpp bcm_gencmd.cpp bcm_memory.cpp)
target_include_directories(dravenna_bcm PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_bcm PUBLIC dravenna_common)

# Streams a full panel redraw through the host port; prints halfwords per second.
add_executable(dravenna_bcm_bench bench/bcm_bench.cpp)
target_link_libraries(dravenna_bcm_bench PRIVATE dravenna_bcm fmt::fmt)

if(VELMORA_TESTS)
  add_executable(dravenna_bcm_test tests/bcm_memory_test.cpp tests/bcm_test.cpp)
  target_link_libraries(dravenna_bcm_test PRIVATE dravenna_bcm GTest::gtest_main)
  gtest_discover_tests(dravenna_bcm_test)
endif()

# Through the assembled machine's bus and its PP DMA controllers.
if(VELMORA_TESTS)
  add_executable(dravenna_bcm_bus_test tests/bcm_bus_test.cpp)
  target_link_libraries(dravenna_bcm_bus_test PRIVATE dravenna_machine GTest::gtest_main)
  gtest_discover_tests(dravenna_bcm_bus_test)
endif()
