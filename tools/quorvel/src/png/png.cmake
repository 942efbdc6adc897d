# The PNG writer: stored deflate blocks, no compression library.
add_library(quorvel_png ${CMAKE_CURRENT_LIST_DIR}/png.cpp)
target_include_directories(quorvel_png PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvel_png PUBLIC dravenna_common PRIVATE dravenna_crc32 fmt::fmt)

if(VELMORA_TESTS)
  # zlib and pngcheck only judge the writer's output.
  find_package(ZLIB REQUIRED)
  find_program(QUORVEL_PNGCHECK pngcheck REQUIRED)
  add_executable(quorvel_png_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/png_test.cpp)
  target_link_libraries(quorvel_png_test PRIVATE quorvel_png ZLIB::ZLIB GTest::gtest_main)
  target_compile_definitions(quorvel_png_test PRIVATE PNGCHECK="${QUORVEL_PNGCHECK}")
  gtest_discover_tests(quorvel_png_test)
endif()
