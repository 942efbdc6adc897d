# The click wheel's transceiver model.
add_library(dravenna_clickwheel clickwheel.cpp)
target_include_directories(dravenna_clickwheel PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_clickwheel PUBLIC dravenna_common)

if(VELMORA_TESTS)
  add_executable(dravenna_clickwheel_test tests/clickwheel_test.cpp)
  target_link_libraries(dravenna_clickwheel_test PRIVATE dravenna_clickwheel GTest::gtest_main)
  gtest_discover_tests(dravenna_clickwheel_test)
endif()
