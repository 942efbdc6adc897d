// The footer and, in debug mode, the instrument panel around the device.
#include <fmt/format.h>

#include <cfloat>
#include <optional>

#include "app.h"
#include "buttons.h"
#include "texts.h"
#include "wrap_row.h"

namespace velmora {

namespace {

// Draws the footer and the instrument panel from the emulator state passed in for the frame, and
// turns clicks into commands on link_, calls on controls_ or changes to settings_. The footer
// measures each item before drawing it, so that a FooterRow can decide whether it fits on the
// current line. The panel is one scrolling child drawn top to bottom, with power_controls and
// updates supplying two of its sections. Both views show update_note_, which the update button
// sets. Leaving for the setup screen empties link_, so nothing may use the link after that.
constexpr ImU32 WARNING = IM_COL32(200, 138, 32, 255);
constexpr ImU32 STOPPED = IM_COL32(208, 80, 64, 255);
constexpr float PROGRESS_H = 6;
constexpr float PROGRESS_RADIUS = 3;
constexpr float NOTE_PT = 11;

constexpr const char* SPEED_HOVER =
    "The interpreter executes about 21 M instructions a second; a PP5021C does about 72 M. So everything here happens "
    "at roughly a third of the speed the real device would. The emulator's own microsecond clock is a different "
    "number again — debug mode shows both.";
constexpr const char* BLACK_HOVER = "The 5G shipped in white and black. This is the case, not the screen.";
constexpr const char* SETUP_HOVER =
    "Back to the setup screen, to point this at a different boot ROM or a different drive. Ends the running machine "
    "— a booted RetailOS read its partition table at startup and has been writing to that drive since, so there is "
    "no honest way to hand it another one.";

// Text at a size of its own in the proportional face, optionally coloured,
// wrapping at the window's edge when asked to.
void sized_text(ImFont* font, float size, const std::string& s, std::optional<ImU32> colour, bool wrap) {
  ImGui::PushFont(font);
  // The scale set below is relative to this size: a 14-point face asked for 11 gets 11/14, about
  // 0.79. A size of zero falls back to a scale of 1 instead of dividing by it.
  const float points = ImGui::GetFontSize();  // the face's own size, in points
  ImGui::SetWindowFontScale(points > 0 ? size / points : 1);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  if (wrap) ImGui::PushTextWrapPos(0);
  // Drawn unformatted, so a percent sign in the string is shown as it is.
  ImGui::TextUnformatted(s.c_str());
  if (wrap) ImGui::PopTextWrapPos();
  if (colour) ImGui::PopStyleColor();
  // This returns to 1, not to an earlier scale, so a caller that had set its own window scale
  // would lose it here.
  ImGui::SetWindowFontScale(1);
  ImGui::PopFont();
}

// Width on a single line, because FLT_MAX with a wrap width of 0 turns wrapping off. Pass the same
// font and size as to sized_text, or the row is planned for a different width than the one drawn.
float sized_text_width(ImFont* font, float size, const std::string& s) {
  return font->CalcTextSizeA(size, FLT_MAX, 0, s.c_str()).x;
}

// Adds up the parts ImGui gives a labelled checkbox: a square as high as a frame, the inner gap
// and the label. With a frame height of 19, a gap of 4 and a label 35 wide, that is 58.
float checkbox_width(const char* label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
}

// The footer's one row, wrapping at the panel's edge, with a separator
// between neighbours on a line.
class FooterRow {
 public:
  // Takes the cursor's current x as the left edge and the content region's right side as the
  // limit, both in window coordinates. Construct it each frame where the row is to begin, with the
  // font active that the bar will be drawn in.
  FooterRow()
      : row_(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x, ImGui::GetStyle().ItemSpacing.x),
        bar_w_(ImGui::CalcTextSize(BAR).x) {}

  // Places an item `width` wide; true when its text is to wrap.
  bool next(float width) {
    // Call this once for each item, directly before drawing it: SameLine continues from whatever
    // was drawn last, so anything drawn in between would shift the item.
    const WrapRow::Place place = row_.next(width, bar_w_);
    if (place.same_line) ImGui::SameLine();
    if (place.separator) {
      ImGui::TextDisabled("%s", BAR);
      ImGui::SameLine();
    }
    return place.wrap;
  }

 private:
  static constexpr const char* BAR = "|";
  WrapRow row_;
  float bar_w_;
};

}  // namespace

// The quit request has to come before the reset, which leaves no link to send it through. The
// chosen paths are kept but checked again, so the wizard opens with fresh verdicts on them.
void App::back_to_setup() {
  link_->request_quit();
  link_.reset();
  setup_.step = STEP_ROM;
  setup_.revalidate();
  setup_.revalidate_ipsw();
}

void App::footer(const emu::Out& out) {
  const emu::Stats& s = out.stats;
  if (out.phase.kind == emu::Phase::Kind::Booting) {
    ui_.space(4);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, PROGRESS_RADIUS);
    // The negative width stretches the bar to one unit short of the right edge. The empty overlay
    // string suppresses the percentage ImGui would draw for a null one.
    ImGui::ProgressBar(boot_fraction(s, out.phase.target), {-1, PROGRESS_H}, "");
    ImGui::PopStyleVar();
    ui_.space(3);
  }
  ui_.space(2);
  FooterRow row;
  ImFont* note_font = ui_.fonts().body;
  const std::string status = footer_speed_text(out.phase, s);
  const bool stopped = out.phase.kind == emu::Phase::Kind::Stopped;
  // The call to row.next is an argument, so it runs before sized_text draws anything. That order
  // lets it put the text on the current line and report whether it must wrap.
  sized_text(note_font, NOTE_PT, status, stopped ? std::optional(STOPPED) : std::nullopt,
             row.next(sized_text_width(note_font, NOTE_PT, status)));
  // The hover text belongs to the item drawn last, so this has to stay directly behind the status
  // text.
  if (out.phase.kind == emu::Phase::Kind::Booting || out.phase.kind == emu::Phase::Kind::Running) {
    ui_.hover(SPEED_HOVER);
  }
  row.next(checkbox_width("black"));
  // Checkbox returns true only on the frame of the click, so the settings are saved once per
  // change and not on each frame.
  if (ImGui::Checkbox("black", &settings_.black_device)) settings_.save();
  ui_.hover(BLACK_HOVER);
  row.next(ui_.button_width("setup…"));
  if (ui_.button("setup…")) {
    // The rest of the footer still runs in this frame after link_ has been emptied, so code added
    // below must not go through it.
    back_to_setup();
  }
  ui_.hover(SETUP_HOVER);
  row.next(checkbox_width("debug"));
  // The checkbox edits a local copy. The mode itself is changed by toggle_mode and read again on
  // the next frame.
  bool debug = settings_.mode == settings::UiMode::Debug;
  if (ImGui::Checkbox("debug", &debug)) toggle_mode();
  if (update_note_) {
    sized_text(note_font, NOTE_PT, *update_note_, std::nullopt,
               row.next(sized_text_width(note_font, NOTE_PT, *update_note_)));
  }
  ui_.space(2);
}

void App::power_controls(const emu::Out& out) {
  if (out.phase.kind == emu::Phase::Kind::Off) {
    if (ui_.button("power on — cold boot")) {
      link_->command(emu::Cmd::PowerOn);
      controls_.say("power on: cold boot from the reset vector");
    }
  } else {
    if (ui_.button("power off")) {
      // Input state is cleared before the command goes out, here and for the power cycle. Powering
      // on skips this, as there is no machine at that point.
      controls_.forget_input();
      link_->command(emu::Cmd::PowerOff);
      controls_.say("power off: the machine is dropped");
    }
    ImGui::SameLine();
    if (ui_.button("power cycle — cold boot")) {
      controls_.forget_input();
      link_->command(emu::Cmd::PowerCycle);
      controls_.say("power cycle: rebuilding at the reset vector (~75 s)");
    }
  }
  ui_.small(
      "Emulator power, not a button on the case: powering off drops the machine, and powering on enters at the reset "
      "vector with fresh state. A cold boot is ~75 s; the cached snapshot is left alone, so it is never "
      "restore-then-pretend.");

  // Read after the power buttons, so a click handled above is already reflected. MENU or SELECT
  // alone does not count as the pair.
  const bool menu_select = controls_.is_held(BUTTON_MENU) && controls_.is_held(BUTTON_SELECT);
  if (ui_.button("hold MENU+SELECT", true, menu_select)) controls_.toggle_menu_select();
  ImGui::SameLine();
  if (ui_.button("hold PLAY", true, controls_.is_held(BUTTON_PLAY))) controls_.toggle_play();
  // Runs on each pass and after both toggles, so a click on either is passed on in the same frame.
  push_events();
  ui_.small(
      "The real hard reset and the real power-off. These deliver the buttons — both bits in one frame, which the "
      "wheel has always been able to report — and nothing in RetailOS has been measured to act on either: held for "
      "400 M instructions at the main menu, the machine keeps running (research/10 Addendum 31 §5). On a 5G the pair "
      "is caught by the wheel controller or the PMU, neither of which is modelled here.");
  ImGui::Separator();
}

void App::updates() {
  ui_.strong(fmt::format("version {}", update::VERSION));
  if (ui_.button("check for updates")) {
    // The flag and the note are in place before the check starts, and the note already appears
    // below in this same frame.
    manual_check_ = true;
    update_note_ = "checking…";
    update::spawn(update_);
  }
  ImGui::SameLine();
  if (ImGui::Checkbox("on launch", &settings_.check_updates_on_start)) settings_.save();
  if (update_note_) ui_.small(*update_note_);
  ui_.small(
      "One HTTPS GET of GitHub's releases API and a version comparison. Nothing is downloaded, nothing is installed, "
      "and nothing is run. Off on launch unless you tick the box, and silent whenever it fails — offline, this says "
      "nothing at all.");
  ImGui::Separator();
}

void App::instrument(const emu::Out& out) {
  const emu::Stats& s = out.stats;
  // A size of zero on both axes fills the remaining window. EndChild must be reached whatever
  // BeginChild returns, so do not add an early return in between.
  ImGui::BeginChild("instrument-scroll", {0, 0}, false);
  ui_.space(6);
  if (out.phase.kind == emu::Phase::Kind::Stopped) {
    ui_.text(phase_heading(out.phase), STOPPED);
  } else {
    ui_.strong(phase_heading(out.phase));
  }
  if (out.phase.kind == emu::Phase::Kind::Booting) {
    ui_.small(
        "Booting from the reset vector. The first boot of a session also writes a snapshot at the idle point, so "
        "launching again restores in a few seconds; a boot reached by powering the machine back on writes none, "
        "deliberately — the drive it would be taken against has been written to since.");
  }
  if (out.phase.kind == emu::Phase::Kind::Off) {
    ui_.small(
        "There is no machine: the CPU, all 64 MB of SDRAM and the co-processor's surface were dropped. Powering on "
        "builds a new one and enters at the reset vector — the drive is the only thing that survives, because it is "
        "the only thing that survives a real power cycle.");
  }
  power_controls(out);

  ui_.grid("speed", speed_rows(s));
  ui_.small(
      "Two ratios, deliberately, because they disagree. The interpreter does ~30 % of the hardware's instruction rate "
      "— that is the number a game would feel, and the one the footer carries in user mode too. The emulator's own "
      "clock is a different quantity: --clock=5 advances it 15x faster per instruction than real silicon, and the "
      "idle task's sleeps skip it forward again, so it need not track either wall time or the instruction rate. "
      "Reporting one of these as \"the speed\" would mislead in whichever direction you guessed.");
  ui_.small(
      "Session figures start at the first slice, not at the restore: a snapshot does not carry `slept_usec`, so the "
      "first instruction after a restore recomputes the microsecond clock and discards the restored value.");
  ImGui::Separator();

  ui_.grid("click wheel", wheel_rows(s));
  if (s.hold) {
    ui_.text("Hold is engaged in the model, and RetailOS does not act on it.", WARNING);
    ui_.small(
        "The wheel clears frame bit 31 and the model pulls GPIOA bit 5 low at 0x6000d030 — which is the line "
        "Rockbox's `button_hold()` reads, exactly. RetailOS reads somewhere else: the panel is byte-identical with "
        "the switch thrown and without, no lock icon appears, and its `HoldSwitchTask` sits pended on a semaphore "
        "rather than polling. Nothing here fakes the icon.");
  }
  if (!s.reporting) {
    ui_.text("The wheel has not been told to report yet.", WARNING);
    ui_.small(
        "A snapshot does not carry the click wheel, so a restored machine starts with the 0x052a gate closed and "
        "refuses autonomous frames — counted above as `suppressed`, never silently eaten. RetailOS re-sends "
        "`0x8001052a` about once every 20 M instructions, so this clears itself within a second or so.");
  }
  ImGui::Separator();

  ui_.strong("does the input reach RetailOS?");
  ui_.small(
      "Arrivals at the addresses research/10 Addendum 21 §6 measured. Non-zero here is the same evidence a `--wheel` "
      "script produces, made by a hand on a wheel.");
  ui_.grid("enters", enters_rows(s));
  ImGui::Separator();

  ui_.grid("display", display_rows(out, layout_.scale));
  // Warns only if the other surface alone moved. If both moved, or neither did, nothing is shown.
  if (out.fb_other_moved && !out.fb_shown_moved) {
    ui_.text("The picture is being drawn to the OTHER surface.", WARNING);
    ui_.small(
        "Tick `back buffer` to see it. A restored machine can sit one page-flip out of phase with a cold one: given "
        "the identical input it draws the identical picture — same digest, to the pixel — into the other buffer. "
        "Nothing here models which surface the panel scans out, so both are counted and neither is guessed at. "
        "research/10 Addendum 31 §5.");
  }
  if (ui_.button("screenshot (S)")) screenshot();
  ImGui::SameLine();
  if (ImGui::Checkbox("back buffer", &back_buffer_)) {
    // Checkbox has already flipped back_buffer_ here, so this picks the surface for the new
    // setting.
    const uint32_t surface = back_buffer_ ? emu::FB_BACK : emu::FB_FRONT;
    // The frame's `out` is const, so the new address is written through the link's own Out. The
    // lambda captures the address by value.
    link_->out.with([surface](emu::Out& o) { o.fb_addr = surface; });
  }
  if (last_shot_) ui_.small(*last_shot_);
  ImGui::Separator();

  updates();
  ui_.small("arrows scroll · Enter/Space select · M menu · P play · , . prev/next · H hold · D mode · S shot");
  for (const std::string& message : controls_.log) ui_.small(message);
  ImGui::EndChild();
}

}  // namespace velmora
