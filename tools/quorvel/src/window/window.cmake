# The window of velmora. Its logic (input, gestures, setup state, texts,
# screenshots, the icon, the desktop's dialogs) builds without a window or a
# GPU in quorvel_window_core; quorvel_window adds GLFW and Dear ImGui over
# OpenGL 3.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_IMGUI REQUIRED IMPORTED_TARGET imgui glfw3)
find_package(OpenGL REQUIRED)

set(WINDOW_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(quorvel_window_core
  ${WINDOW_DIR}/controls.cpp
  ${WINDOW_DIR}/device.cpp
  ${WINDOW_DIR}/dialog.cpp
  ${WINDOW_DIR}/format.cpp
  ${WINDOW_DIR}/icon.cpp
  ${WINDOW_DIR}/keymap.cpp
  ${WINDOW_DIR}/reclaim.cpp
  ${WINDOW_DIR}/screenshot.cpp
  ${WINDOW_DIR}/setup.cpp
  ${WINDOW_DIR}/texts.cpp)
target_include_directories(quorvel_window_core PUBLIC ${WINDOW_DIR})
target_link_libraries(quorvel_window_core
  PUBLIC quorvel_emu quorvel_png quorvel_update dravenna_images dravenna_settings dravenna_clickwheel dravenna_text fmt::fmt
  PRIVATE quorvel_cache dravenna_platform)

add_library(quorvel_window
  ${WINDOW_DIR}/app.cpp
  ${WINDOW_DIR}/app_device.cpp
  ${WINDOW_DIR}/app_panels.cpp
  ${WINDOW_DIR}/app_setup.cpp
  ${WINDOW_DIR}/paint.cpp
  ${WINDOW_DIR}/panel_texture.cpp
  ${WINDOW_DIR}/theme.cpp
  ${WINDOW_DIR}/widgets.cpp
  ${WINDOW_DIR}/window.cpp)
target_include_directories(quorvel_window PUBLIC ${WINDOW_DIR})
target_link_libraries(quorvel_window
  PUBLIC quorvel_window_core
  PRIVATE quorvel_cache PkgConfig::VELMORA_IMGUI OpenGL::GL fmt::fmt)

if(VELMORA_TESTS)
  set(window_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_executable(quorvel_window_test
    ${window_tests}/window_controls_test.cpp
    ${window_tests}/window_device_test.cpp
    ${window_tests}/window_dialog_test.cpp
    ${window_tests}/window_format_test.cpp
    ${window_tests}/window_icon_test.cpp
    ${window_tests}/window_keymap_test.cpp
    ${window_tests}/window_reclaim_test.cpp
    ${window_tests}/window_screenshot_test.cpp
    ${window_tests}/window_setup_test.cpp
    ${window_tests}/window_texts_test.cpp
    ${window_tests}/window_wrap_row_test.cpp)
  # The image fixtures of the checks' own tests build our NOR dumps and drives.
  target_include_directories(quorvel_window_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/dravenna/tests)
  target_link_libraries(quorvel_window_test PRIVATE quorvel_window_core GTest::gtest_main)
  gtest_discover_tests(quorvel_window_test TEST_PREFIX window.)

  # The real window under Xvfb, driven with xdotool; it skips itself when no X
  # server can be started. Its frames are counted by a stand-in for GLFW's
  # buffer swap, preloaded into velmora.
  add_library(quorvel_window_frame_counter MODULE ${window_tests}/window_frame_counter.cpp)
  add_executable(quorvel_window_smoke_test ${window_tests}/window_smoke_test.cpp ${window_tests}/window_frames_test.cpp)
  target_include_directories(quorvel_window_smoke_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/dravenna/tests)
  target_link_libraries(quorvel_window_smoke_test PRIVATE quorvel_window_core GTest::gtest_main)
  target_compile_definitions(quorvel_window_smoke_test PRIVATE VELMORA_PROGRAM="$<TARGET_FILE:velmora>"
                             FRAME_COUNTER="$<TARGET_FILE:quorvel_window_frame_counter>")
  add_dependencies(quorvel_window_smoke_test velmora quorvel_window_frame_counter)
  gtest_discover_tests(quorvel_window_smoke_test TEST_PREFIX window.)
endif()
