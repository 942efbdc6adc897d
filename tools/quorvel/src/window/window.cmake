# The window of velmora: GLFW and Dear ImGui over OpenGL 3.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELMORA_IMGUI REQUIRED IMPORTED_TARGET imgui glfw3)
find_package(OpenGL REQUIRED)

set(WINDOW_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(quorvel_window
  ${WINDOW_DIR}/window.cpp)
target_include_directories(quorvel_window PUBLIC ${WINDOW_DIR})
target_link_libraries(quorvel_window
  PUBLIC quorvel_emu dravenna_settings
  PRIVATE PkgConfig::VELMORA_IMGUI OpenGL::GL fmt::fmt)
