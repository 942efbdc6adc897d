# The PCF50605 power-management chip on the I2C bus.
add_library(dravenna_pcf50605 pcf50605.cpp)
target_include_directories(dravenna_pcf50605 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_pcf50605 PUBLIC dravenna_common)

if(VELMORA_TESTS)
  add_executable(dravenna_pcf50605_test tests/pcf50605_test.cpp)
  target_link_libraries(dravenna_pcf50605_test PRIVATE dravenna_pcf50605 GTest::gtest_main)
  gtest_discover_tests(dravenna_pcf50605_test)

  # Through the I2C controller's registers on the machine's bus.
  add_executable(dravenna_pcf50605_bus_test tests/pcf50605_bus_test.cpp)
  target_link_libraries(dravenna_pcf50605_bus_test PRIVATE dravenna_machine GTest::gtest_main)
  gtest_discover_tests(dravenna_pcf50605_bus_test)
endif()
