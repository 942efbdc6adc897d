#include "window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "icon.h"
#include "theme.h"

namespace velmora {
namespace {

constexpr int INNER_W = 980;
constexpr int INNER_H = 800;
constexpr int MIN_W = 620;
constexpr int MIN_H = 520;
constexpr const char* TITLE = "velmora";
constexpr const char* GLSL_VERSION = "#version 130";
// While a machine exists a frame begins at most this long after the last one
// began; input starts one sooner.
constexpr auto REPAINT = std::chrono::milliseconds(16);
// After input the window draws a few frames more, so that ImGui's hover and
// click state settles before it waits again.
constexpr int FRAMES_AFTER_INPUT = 3;
// Points of vertical scroll per line of a mouse wheel: one notch is one
// rotation step of the click wheel.
constexpr float POINTS_PER_SCROLL_LINE = 40.0f;

// What the window system's callbacks collect between two frames.
struct Pending {
  std::vector<KeyEvent> keys;
  float scroll_dy = 0;
  std::vector<std::string> dropped;
  int frames = FRAMES_AFTER_INPUT;
};

Pending& pending_of(GLFWwindow* window) { return *static_cast<Pending*>(glfwGetWindowUserPointer(window)); }

std::optional<Key> key_of(int glfw_key) {
  switch (glfw_key) {
    case GLFW_KEY_RIGHT: return Key::Right;
    case GLFW_KEY_DOWN: return Key::Down;
    case GLFW_KEY_LEFT: return Key::Left;
    case GLFW_KEY_UP: return Key::Up;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return Key::Enter;
    case GLFW_KEY_SPACE: return Key::Space;
    case GLFW_KEY_M: return Key::M;
    case GLFW_KEY_P: return Key::P;
    case GLFW_KEY_PERIOD: return Key::Period;
    case GLFW_KEY_COMMA: return Key::Comma;
    case GLFW_KEY_H: return Key::H;
    case GLFW_KEY_D: return Key::D;
    case GLFW_KEY_S: return Key::S;
    default: return std::nullopt;
  }
}

void on_key(GLFWwindow* window, int key, int, int action, int) {
  Pending& pending = pending_of(window);
  pending.frames = FRAMES_AFTER_INPUT;
  if (const auto k = key_of(key)) pending.keys.push_back({*k, action != GLFW_RELEASE});
}

void on_scroll(GLFWwindow* window, double, double dy) {
  Pending& pending = pending_of(window);
  pending.frames = FRAMES_AFTER_INPUT;
  pending.scroll_dy += float(dy) * POINTS_PER_SCROLL_LINE;
}

void on_drop(GLFWwindow* window, int count, const char** paths) {
  Pending& pending = pending_of(window);
  pending.frames = FRAMES_AFTER_INPUT;
  for (int i = 0; i < count; ++i) pending.dropped.emplace_back(paths[i]);
}

void on_other_input(GLFWwindow* window, double, double) { pending_of(window).frames = FRAMES_AFTER_INPUT; }
void on_scale(GLFWwindow* window, float, float) { pending_of(window).frames = FRAMES_AFTER_INPUT; }
void on_button(GLFWwindow* window, int, int, int) { pending_of(window).frames = FRAMES_AFTER_INPUT; }
void on_char(GLFWwindow* window, unsigned int) { pending_of(window).frames = FRAMES_AFTER_INPUT; }
void on_refresh(GLFWwindow* window) { pending_of(window).frames = FRAMES_AFTER_INPUT; }

std::string glfw_error() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description ? description : "the window system gave no reason";
}

bool key_down(GLFWwindow* window, int key) { return glfwGetKey(window, key) == GLFW_PRESS; }

// The desktop's physical pixels per point.
float pixels_per_point(GLFWwindow* window) {
  float x = 1, y = 1;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0 ? x : 1;
}

// Window-system units per point: the pixels per point over the framebuffer
// pixels per unit, which is 1 where units are pixels (X11, Windows) and the
// scale itself where they are points already (macOS).
float units_per_point(GLFWwindow* window, float ppp) {
  int w = 0, h = 0, fb_w = 0, fb_h = 0;
  glfwGetWindowSize(window, &w, &h);
  glfwGetFramebufferSize(window, &fb_w, &fb_h);
  return w > 0 && fb_w > 0 ? ppp * float(w) / float(fb_w) : ppp;
}

// The minimum inner size, 620 x 520 points, in window units.
void set_minimum_size(GLFWwindow* window, float units) {
  glfwSetWindowSizeLimits(window, int(std::lround(MIN_W * units)), int(std::lround(MIN_H * units)), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
}

// ImGui lays the window out in points and renders at `ppp` pixels a point;
// the GLFW backend hands it window units.
void frame_in_points(ImGuiIO& io, float units, float ppp) {
  io.DisplaySize = {io.DisplaySize.x / units, io.DisplaySize.y / units};
  io.DisplayFramebufferScale = {ppp, ppp};
  if (ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = {io.MousePos.x / units, io.MousePos.y / units};
}

// Owns the window system for the loop's lifetime.
struct Session {
  GLFWwindow* window = nullptr;
  bool imgui = false;
  ~Session() {
    if (imgui) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
      ImGui::DestroyContext();
    }
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

int fail() {
  fmt::print(stderr, "Error: {:?}\n", glfw_error());
  return 1;
}

}  // namespace

int open_window(const emu::Config& config, settings::Settings settings, std::string ipsw_text) {
  if (!glfwInit()) return fail();
  Session session;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // Sizes are points: where window units are pixels the window is scaled by
  // the desktop's pixels per point.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  session.window = glfwCreateWindow(INNER_W, INNER_H, TITLE, nullptr, nullptr);
  if (!session.window) return fail();
  GLFWwindow* window = session.window;
  float ppp = pixels_per_point(window);
  set_minimum_size(window, units_per_point(window, ppp));
  std::vector<uint8_t> icon_pixels = window_icon();
  const GLFWimage icon{ICON_SIZE, ICON_SIZE, icon_pixels.data()};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  Pending pending;
  glfwSetWindowUserPointer(window, &pending);
  // Installed before ImGui's, which chain to them.
  glfwSetKeyCallback(window, on_key);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetCursorPosCallback(window, on_other_input);
  glfwSetMouseButtonCallback(window, on_button);
  glfwSetCharCallback(window, on_char);
  glfwSetDropCallback(window, on_drop);
  glfwSetWindowRefreshCallback(window, on_refresh);
  glfwSetWindowContentScaleCallback(window, on_scale);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  session.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  apply_theme(ImGui::GetStyle());
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init(GLSL_VERSION);

  App app(config, std::move(settings), std::move(ipsw_text), load_fonts(io, ppp));
  Clock::time_point frame_began = Clock::now();
  while (!glfwWindowShouldClose(window)) {
    if (pending.frames > 0) {
      --pending.frames;
      glfwPollEvents();
    } else if (app.animating()) {
      const std::chrono::duration<double> left = frame_began + REPAINT - Clock::now();
      if (left.count() > 0) {
        glfwWaitEventsTimeout(left.count());
      } else {
        glfwPollEvents();
      }
    } else {
      glfwWaitEvents();
    }
    frame_began = Clock::now();
    // The desktop's scale changed (the window moved to another monitor, or
    // the setting changed): the fonts are baked again for it.
    if (const float now = pixels_per_point(window); now != ppp) {
      ppp = now;
      set_minimum_size(window, units_per_point(window, ppp));
      app.set_fonts(load_fonts(io, ppp));
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    FrameInput input;
    input.keys = std::exchange(pending.keys, {});
    input.dropped = std::exchange(pending.dropped, {});
    input.scroll_dy = std::exchange(pending.scroll_dy, 0.0f);
    input.arrows = {key_down(window, GLFW_KEY_RIGHT) || key_down(window, GLFW_KEY_DOWN),
                    key_down(window, GLFW_KEY_LEFT) || key_down(window, GLFW_KEY_UP)};
    input.now = frame_began;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    frame_in_points(io, units_per_point(window, ppp), ppp);
    ImGui::NewFrame();
    app.ui(input);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(18 / 255.0f, 18 / 255.0f, 18 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
  }
  app.on_exit();
  return 0;
}

}  // namespace velmora
