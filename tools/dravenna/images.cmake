# Firmware images: the zip reader and inflate, the image directories, the
# drive-image builder and the checks of the user's files.

set(IMAGES_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(dravenna_images
  ${IMAGES_DIR}/crc32.cpp
  ${IMAGES_DIR}/directory.cpp
  ${IMAGES_DIR}/file_io.cpp
  ${IMAGES_DIR}/inflate.cpp
  ${IMAGES_DIR}/inspect.cpp
  ${IMAGES_DIR}/ipsw.cpp
  ${IMAGES_DIR}/zip.cpp)
target_include_directories(dravenna_images PUBLIC ${IMAGES_DIR})
target_link_libraries(dravenna_images PUBLIC dravenna_text fmt::fmt)

if(VELMORA_TESTS)
  find_package(ZLIB REQUIRED)
  # The system's Python, not a per-user shim, writes the zipfile archives.
  find_program(DRAVENNA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(DRAVENNA_PYTHON3 python3)
  if(NOT DRAVENNA_PYTHON3)
    set(DRAVENNA_PYTHON3 python3)
    dravenna_images_test(dravenna_inspect_test ${IMAGES_DIR}/tests/inspect_test.cpp)
endif()

  function(dravenna_images_test name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${IMAGES_DIR}/tests)
    target_link_libraries(${name} PRIVATE dravenna_images ZLIB::ZLIB GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endfunction()

  dravenna_images_test(dravenna_inflate_test ${IMAGES_DIR}/tests/inflate_test.cpp
                       ${IMAGES_DIR}/tests/inflate_zlib_test.cpp)
  dravenna_images_test(dravenna_zip_test ${IMAGES_DIR}/tests/zip_test.cpp ${IMAGES_DIR}/tests/zip_tools_test.cpp)
  target_compile_definitions(dravenna_zip_test PRIVATE PYTHON3="${DRAVENNA_PYTHON3}")
  dravenna_images_test(dravenna_ipsw_test ${IMAGES_DIR}/tests/ipsw_test.cpp ${IMAGES_DIR}/tests/ipsw_tools_test.cpp)
  dravenna_images_test(dravenna_inspect_test ${IMAGES_DIR}/tests/inspect_test.cpp)
endif()
