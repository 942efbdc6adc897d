# The click wheel's transceiver model.
add_library(dravenna_clickwheel clickwheel.cpp)
target_include_directories(dravenna_clickwheel PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_clickwheel PUBLIC dravenna_common)

# A wheel driver of ours in the boot ROM, for the tests through the machine's bus.
add_arm_fixture(clickwheel_driver SOURCES tests/programs/wheel_driver.S ADDRESS 0x00000000)

if(VELMORA_TESTS)
  add_executable(dravenna_clickwheel_test tests/clickwheel_test.cpp)
  target_link_libraries(dravenna_clickwheel_test PRIVATE dravenna_clickwheel GTest::gtest_main)
  gtest_discover_tests(dravenna_clickwheel_test)

  add_executable(dravenna_clickwheel_bus_test tests/clickwheel_bus_test.cpp)
  target_link_libraries(dravenna_clickwheel_bus_test PRIVATE dravenna_machine arm_fixture_support GTest::gtest_main)
  target_use_arm_fixtures(dravenna_clickwheel_bus_test clickwheel_driver)
  gtest_discover_tests(dravenna_clickwheel_bus_test)
endif()
