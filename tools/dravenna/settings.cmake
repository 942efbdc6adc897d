# The platform layer (the process's places, inputs, atomic writes, file
# locks) and the settings file with its data-folder rules.

add_library(dravenna_platform platform.cpp input_file.cpp atomic_file.cpp file_lock.cpp)
target_include_directories(dravenna_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_platform PUBLIC dravenna_common PRIVATE dravenna_text fmt::fmt)

add_library(dravenna_settings settings.cpp)
target_include_directories(dravenna_settings PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_settings PUBLIC dravenna_platform dravenna_common dravenna_text fmt::fmt)

if(VELMORA_TESTS)
  add_executable(dravenna_platform_test tests/platform_test.cpp tests/atomic_file_test.cpp)
  target_link_libraries(dravenna_platform_test PRIVATE dravenna_platform fmt::fmt GTest::gtest_main)
  gtest_discover_tests(dravenna_platform_test)

  # Prints the repository root and the data folder as a copied executable
  # sees them.
  add_executable(dravenna_settings_probe tests/settings_probe.cpp)
  target_link_libraries(dravenna_settings_probe PRIVATE dravenna_settings fmt::fmt)

  add_executable(dravenna_settings_test tests/settings_test.cpp)
  target_link_libraries(dravenna_settings_test PRIVATE dravenna_settings GTest::gtest_main)
  target_compile_definitions(dravenna_settings_test
    PRIVATE SETTINGS_PROBE="$<TARGET_FILE:dravenna_settings_probe>")
  add_dependencies(dravenna_settings_test dravenna_settings_probe)
  gtest_discover_tests(dravenna_settings_test)
endif()
