# The NOR flash boot ROM's command decoder.
add_library(dravenna_nor nor.cpp)
target_include_directories(dravenna_nor PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_nor PUBLIC dravenna_common)

if(VELMORA_TESTS)
  add_executable(dravenna_nor_test tests/nor_test.cpp)
  target_link_libraries(dravenna_nor_test PRIVATE dravenna_nor GTest::gtest_main)
  gtest_discover_tests(dravenna_nor_test)

  # Through the machine's bus, as the boot ROM's flash driver makes its stores.
  add_executable(dravenna_nor_bus_test tests/nor_bus_test.cpp)
  target_link_libraries(dravenna_nor_bus_test PRIVATE dravenna_machine GTest::gtest_main)
  gtest_discover_tests(dravenna_nor_bus_test)
endif()
