// Counts the frames a window shows. Preloaded into velmora by the window
// tests, it stands in front of GLFW's buffer swap and appends one byte to the
// file named by WINDOW_FRAME_LOG after every swap, so that the file's size is
// the number of frames shown so far.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

struct GLFWwindow;

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
  using Swap = void (*)(GLFWwindow*);
  static const Swap real = reinterpret_cast<Swap>(::dlsym(RTLD_NEXT, "glfwSwapBuffers"));
  static const int log = [] {
    const char* path = std::getenv("WINDOW_FRAME_LOG");
    return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (real) real(window);
  if (log >= 0) {
    const char tick = '.';
    if (::write(log, &tick, 1) != 1) return;  // a lost tick shows as a missing frame
  }
}
