# Firmware images: the zip reader and inflate, the image directories, the
# drive-image builder and the checks of the user's files.

set(IMAGES_DIR ${CMAKE_CURRENT_LIST_DIR})

# CRC-32 alone, for the PNG writer as well as the zip reader.
add_library(dravenna_crc32 ${IMAGES_DIR}/crc32.cpp)
target_include_directories(dravenna_crc32 PUBLIC ${IMAGES_DIR})

add_library(dravenna_images
  ${IMAGES_DIR}/directory.cpp
  ${IMAGES_DIR}/file_io.cpp
  ${IMAGES_DIR}/inflate.cpp
  ${IMAGES_DIR}/inspect.cpp
  ${IMAGES_DIR}/ipsw.cpp
  ${IMAGES_DIR}/zip.cpp)
target_include_directories(dravenna_images PUBLIC ${IMAGES_DIR})
target_link_libraries(dravenna_images PUBLIC dravenna_crc32 dravenna_text fmt::fmt PRIVATE dravenna_platform)

if(VELMORA_TESTS)
  find_package(ZLIB REQUIRED)
  # The system's Python, not a per-user shim, writes the zipfile archives.
  find_program(DRAVENNA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(DRAVENNA_PYTHON3 python3)
  if(NOT DRAVENNA_PYTHON3)
    set(DRAVENNA_PYTHON3 python3)
  endif()

  function(dravenna_images_test name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${IMAGES_DIR}/tests)
    target_link_libraries(${name} PRIVATE dravenna_images ZLIB::ZLIB GTest::gtest_main)
    gtest_discover_tests(${name} TEST_PREFIX images. DISCOVERY_TIMEOUT 60)
  endfunction()

  dravenna_images_test(dravenna_inflate_test ${IMAGES_DIR}/tests/inflate_test.cpp
                       ${IMAGES_DIR}/tests/inflate_zlib_test.cpp)
  dravenna_images_test(dravenna_zip_test ${IMAGES_DIR}/tests/zip_test.cpp ${IMAGES_DIR}/tests/zip_tools_test.cpp)
  target_compile_definitions(dravenna_zip_test PRIVATE PYTHON3="${DRAVENNA_PYTHON3}")
  dravenna_images_test(dravenna_ipsw_test ${IMAGES_DIR}/tests/ipsw_test.cpp ${IMAGES_DIR}/tests/ipsw_tools_test.cpp)
  dravenna_images_test(dravenna_inspect_test ${IMAGES_DIR}/tests/inspect_test.cpp)
endif()

# The inflate fuzzer, built with clang's libFuzzer when clang++ 16 is there,
# and run for a bounded time from a seed corpus that a test program writes.
# clang 16 has the conditionally trivial special members that GCC 12's
# <expected> needs but still announces the older concepts level, which hides
# std::expected; the build announces the level that it does support.
find_program(DRAVENNA_FUZZ_CXX NAMES clang++-16)
if(VELMORA_TESTS AND DRAVENNA_FUZZ_CXX)
  set(INFLATE_FUZZER ${CMAKE_CURRENT_BINARY_DIR}/inflate_fuzzer)
  set(INFLATE_CORPUS ${CMAKE_CURRENT_BINARY_DIR}/inflate_fuzz_corpus)
  add_custom_command(
    OUTPUT ${INFLATE_FUZZER}
    COMMAND ${DRAVENNA_FUZZ_CXX} -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -DFMT_HEADER_ONLY
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${IMAGES_DIR} -I${IMAGES_DIR}/tests
            ${IMAGES_DIR}/fuzz/inflate_fuzz.cpp ${IMAGES_DIR}/inflate.cpp -lz -o ${INFLATE_FUZZER}
    DEPENDS ${IMAGES_DIR}/fuzz/inflate_fuzz.cpp ${IMAGES_DIR}/inflate.cpp ${IMAGES_DIR}/inflate.h
            ${IMAGES_DIR}/fail.h ${IMAGES_DIR}/tests/inflate_zlib.h
    COMMENT "Building the inflate fuzzer with clang++"
    VERBATIM)
  add_custom_target(dravenna_inflate_fuzz ALL DEPENDS ${INFLATE_FUZZER})

  add_executable(dravenna_inflate_seeds ${IMAGES_DIR}/tests/inflate_fuzz_seeds.cpp)
  target_include_directories(dravenna_inflate_seeds PRIVATE ${IMAGES_DIR}/tests)
  target_link_libraries(dravenna_inflate_seeds PRIVATE ZLIB::ZLIB)

  add_test(NAME images.inflate_fuzz_seeds COMMAND dravenna_inflate_seeds ${INFLATE_CORPUS})
  set_tests_properties(images.inflate_fuzz_seeds PROPERTIES FIXTURES_SETUP inflate_fuzz_corpus)
  add_test(NAME images.inflate_fuzz
           COMMAND ${INFLATE_FUZZER} -max_total_time=20 -max_len=8192 -timeout=10 -rss_limit_mb=2048
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/inflate_fuzz_ ${INFLATE_CORPUS})
  set_tests_properties(images.inflate_fuzz PROPERTIES FIXTURES_REQUIRED inflate_fuzz_corpus TIMEOUT 120)
endif()
