// The application object of velmora's window: everything the window knows
// (the configuration the next machine starts with, the setup screen, the
// running machine's link, the panel texture, the input state, the settings
// and the message log) and the per-frame function that draws it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cell.h"
#include "config.h"
#include "controls.h"
#include "device.h"
#include "keymap.h"
#include "link.h"
#include "panel_texture.h"
#include "settings.h"
#include "setup.h"
#include "widgets.h"

namespace velmora {

// What the window system hands the frame besides ImGui's own input.
struct FrameInput {
  std::vector<KeyEvent> keys;         // this frame's key events, in order
  Arrows arrows;                      // arrow keys held now
  float scroll_dy = 0;                // vertical scroll this frame, points, up positive
  std::vector<std::string> dropped;   // paths dropped on the window this frame
  Clock::time_point now = Clock::now();
};

class App {
 public:
  App(const emu::Config& config, settings::Settings settings, std::string ipsw_text, const Fonts& fonts);

  // One frame: the release note, the setup screen or the running machine.
  void ui(const FrameInput& input);
  // The window closes: the running machine is told to quit.
  void on_exit();
  // Starts a machine with the setup's files, unless one exists.
  void start();
  // A machine exists: the window repaints every 16 ms.
  bool animating() const { return link_ != nullptr; }
  // The fonts were baked again, for another pixels-per-point.
  void set_fonts(const Fonts& fonts) { ui_ = Widgets(fonts); }

 private:
  void apply_release_check();
  void running(const FrameInput& input);
  void upload_panel(const emu::Out& out);
  void push_events();
  void screenshot();
  void toggle_mode();

  // The panels around the device.
  void footer(const emu::Out& out);
  void instrument(const emu::Out& out);
  void power_controls(const emu::Out& out);
  void updates();
  void back_to_setup();

  // The device drawing and its pointer gesture.
  void device(const emu::Out& out, const Rect& area);
  void legend(const Rect& area) const;

  // The setup screen.
  void setup_screen(const FrameInput& input);
  void wizard();
  void step_rom(const FrameInput& input);
  void step_firmware(const FrameInput& input);
  void step_ready();
  void nav(std::optional<uint8_t> back, std::optional<uint8_t> next, bool enabled, const char* label);
  void centred(std::string_view s, ImFont* font, std::optional<ImU32> colour = std::nullopt);
  bool slot(const FrameInput& input, const char* title, const char* hint, const std::vector<std::string>& extensions,
            std::string& text, const std::optional<inspect::Verdict>& status);
  // A help link: opens the page, or says why it cannot.
  void help_link(const char* label, const char* url);

  emu::Config cfg_;
  settings::Settings settings_;
  Widgets ui_;
  PanelTexture panel_;
  Setup setup_;
  Controls controls_;
  std::filesystem::path shots_;
  std::optional<std::string> last_shot_;
  std::optional<std::string> update_note_;
  std::shared_ptr<update::Cell> update_ = std::make_shared<update::Cell>();
  std::shared_ptr<emu::Link> link_;
  uint64_t last_fb_seq_ = 0;
  DeviceLayout layout_;
  float column_x_ = 0;  // the setup screen's column, window coordinates
  float column_w_ = 0;
  bool back_buffer_ = false;
  bool manual_check_ = false;
  // Why the last machine could not be built, shown on the setup screen.
  std::optional<std::string> start_failure_;
  bool no_dialog_ = false;                // Choose… found no dialog program
  std::optional<std::string> link_note_;  // a help link found no browser
};

}  // namespace velmora
