/*
 * Keeps the window's state and draws one frame at a time, switching between the setup screen and a
 * running machine by whether link_ is set. start turns the setup's two paths into a configuration
 * and spawns the emulator thread; the two sides then talk through the link, with wheel events
 * going in and copies of its output coming back. Each running frame handles keys first, then lays
 * out the side panel, the footer and the device in that order, because each takes its share of the
 * space the next one gets.
 */
#include "app.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "cache_paths.h"
#include "format.h"
#include "reclaim.h"
#include "screenshot.h"
#include "texts.h"
#include "worker.h"

namespace velmora {

namespace {

constexpr float INSTRUMENT_DEFAULT_W = 330;
constexpr float INSTRUMENT_MIN_W = 240;
constexpr float FOOTER_MIN_H = 20;
constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;

}  // namespace

App::App(const emu::Config& config, settings::Settings settings, std::string ipsw_text, const Fonts& fonts)
    : cfg_(config),
      settings_(std::move(settings)),
      ui_(fonts),
      setup_(Setup::initial(config.flash, config.disk, std::move(ipsw_text))),
      shots_(settings::repo_root() / "_out") {
  if (settings_.check_updates_on_start) update::spawn(update_);
  if (setup_.ready()) start();
}

void App::on_exit() {
  if (link_) link_->request_quit();
}

void App::start() {
  if (link_) return;
  start_failure_.reset();
  cfg_.flash = trimmed_path(setup_.flash);
  cfg_.disk = trimmed_path(setup_.disk);
  const CachePaths cache = cache_paths(cfg_.flash, cfg_.disk, cfg_.clock, cfg_.snap_at);
  const uint64_t reclaimed = reclaim_cache(settings::data_dir(), cache.snapshot, cache.workdisk);
  if (reclaimed != 0) controls_.say(fmt::format("reclaimed {} from images no longer in use", human(reclaimed)));
  cfg_.snapshot = cache.snapshot;
  cfg_.workdisk = cache.workdisk;
  settings_.flash = cfg_.flash;
  settings_.disk = cfg_.disk;
  settings_.save();
  auto link = emu::Link::create();
  auto worker = emu::spawn_worker(cfg_, link);
  if (!worker) {
    // The emulator thread could not start: the program cannot go on.
    fmt::print(stderr, "{}\n", worker.error());
    std::exit(1);
  }
  // Set only after the thread has started, since ui and animating take a non-null link_ to mean
  // that a machine exists.
  link_ = std::move(link);
}

void App::apply_release_check() {
  const std::optional<update::Delivery> delivery = update_->take();
  // With nothing delivered, the old note and manual_check_ stay, so a manual request is still
  // known when its answer comes.
  if (!delivery) return;
  update_note_ = update_note(*delivery, manual_check_);
  manual_check_ = false;
}

void App::ui(const FrameInput& input) {
  apply_release_check();
  if (!link_) {
    setup_screen(input);
    return;
  }
  running(input);
}

void App::upload_panel(const emu::Out& out) {
  // last_fb_seq_ starts at 0, so a picture numbered 0 is not uploaded; afterwards the texture
  // changes only when the number does.
  if (out.fb_seq == last_fb_seq_) return;
  last_fb_seq_ = out.fb_seq;
  panel_.upload_rgb(out.fb);
}

void App::push_events() {
  for (const dravenna::WheelEvent& event : controls_.take_events()) {
    if (link_) link_->push(event);
  }
}

void App::screenshot() {
  if (!link_) return;
  // Only the picture and its address are copied out, and the file is written after with() has
  // returned.
  const auto [picture, surface] = link_->out.with([](const emu::Out& out) { return std::pair(out.fb, out.fb_addr); });
  const std::string message = write_screenshot(shots_, picture, surface, wall_clock_seconds());
  last_shot_ = message;
  controls_.say(message);
}

void App::toggle_mode() {
  settings_.mode = settings_.mode == settings::UiMode::Debug ? settings::UiMode::User : settings::UiMode::Debug;
  settings_.save();
}

void App::running(const FrameInput& input) {
  const emu::Out out = link_->out.copy();
  if (out.unbuilt) {
    // No machine: back to the setup screen, which says why.
    start_failure_ = out.phase.reason;
    back_to_setup();
    setup_.step = STEP_READY;
    setup_screen(input);
    return;
  }
  upload_panel(out);

  const KeyFrame keys = key_frame(input.keys, input.arrows, input.scroll_dy);
  controls_.keys(keys, input.now);
  push_events();
  // The mode changes before anything is drawn, so this frame's layout already uses it, as does the
  // screenshot test below.
  if (keys.mode_key) toggle_mode();
  if (keys.shot_key && settings_.mode == settings::UiMode::Debug) screenshot();

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  Rect rest{{viewport->WorkPos.x, viewport->WorkPos.y},
            {viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y}};

  if (settings_.mode == settings::UiMode::Debug) {
    const float h = rest.height();
    ImGui::SetNextWindowPos({rest.max.x - INSTRUMENT_DEFAULT_W, rest.min.y}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize({INSTRUMENT_DEFAULT_W, h}, ImGuiCond_FirstUseEver);
    // Equal height limits leave only the width free. 80 points are kept for the device: in a
    // 1000-point window the panel can reach 920, and 240 remains the floor in a narrow one.
    ImGui::SetNextWindowSizeConstraints({INSTRUMENT_MIN_W, h}, {std::max(INSTRUMENT_MIN_W, rest.width() - 80), h});
    ImGui::Begin("instrument", nullptr, PANEL_FLAGS);
    const float w = ImGui::GetWindowWidth();
    // Placed again from the actual width so the right edge stays put: with the edge at 1000 and a
    // width of 400, x is 600.
    ImGui::SetWindowPos({rest.max.x - w, rest.min.y});
    instrument(out);
    ImGui::End();
    rest.max.x -= w;
  }

  // The footer, the width the side panel leaves, as high as its content.
  ImGui::SetNextWindowSizeConstraints({rest.width(), FOOTER_MIN_H}, {rest.width(), rest.height()});
  // The pivot {0, 1} puts the window's bottom-left corner at this point, so it grows upwards.
  ImGui::SetNextWindowPos({rest.min.x, rest.max.y}, ImGuiCond_Always, {0, 1});
  ImGui::Begin("footer", nullptr, PANEL_FLAGS | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar);
  footer(out);
  const float footer_h = ImGui::GetWindowHeight();
  ImGui::End();
  rest.max.y -= footer_h;

  // The link is tested again, so the device is left out if it was cleared while the panels above
  // were drawn.
  if (link_) device(out, rest);
}

}  // namespace velmora
