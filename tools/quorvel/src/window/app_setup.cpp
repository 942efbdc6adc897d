// The setup screen: a three-step wizard that collects the boot ROM and the
// drive (chosen, or built from an IPSW) and starts the machine.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app.h"
#include "dialog.h"
#include "format.h"
#include "inspect.h"
#include "paint.h"
#include "text.h"

namespace velmora {

namespace {

// Draws the setup wizard in a window that fills the viewport and shows one of three steps, chosen
// by setup_.step. The first two steps offer file slots that edit the paths in setup_, and a
// changed path triggers validation, whose verdict decides whether Next is enabled. nav then moves
// setup_.step, or calls start() on the last step. setup_screen stores the column's position and
// width before it draws anything else, and centred, nav and slot place their content by those two
// values, so they must run inside it.
constexpr ImU32 GOOD = IM_COL32(47, 143, 79, 255);
constexpr ImU32 BAD = IM_COL32(208, 80, 64, 255);
constexpr ImU32 WRONG_MACHINE = IM_COL32(200, 138, 32, 255);
constexpr ImU32 READY = IM_COL32(108, 198, 136, 255);
constexpr ImU32 MISSING = IM_COL32(208, 108, 108, 255);
constexpr ImU32 CHECK_IT = IM_COL32(224, 160, 64, 255);
constexpr ImU32 LIGHT_GREY = IM_COL32(180, 180, 180, 255);
constexpr ImU32 MID_GREY = IM_COL32(154, 154, 154, 255);
constexpr ImU32 DIM_GREY = IM_COL32(120, 120, 120, 255);
constexpr ImU32 TEXT_FIELD_BG = IM_COL32(8, 8, 8, 255);

constexpr float COLUMN_MAX_W = 620;
constexpr float EMBLEM_STRIP_H = 150;
constexpr float EMBLEM_H = 138;
constexpr const char* BUILT_DRIVE = "ipod-from-ipsw.img";
constexpr const char* ROCKBOX_UTILITY_URL = "https://www.rockbox.org/wiki/RockboxUtility";
constexpr const char* FLASH_GUIDE_URL = "https://www.rockbox.org/wiki/IpodFlash.html";

constexpr const char* IPSW_HINT =
    "A zip holding `Firmware-<version>` and `manifest.plist`. For the iPod Video the file is `iPod_20.1.3.ipsw`: "
    "`Firmware-20.6.3` inside it is 13 895 680 bytes, which is 27 140 sectors, which is exactly the size of an "
    "iPod's firmware partition.\n\nThe 20 in the filename is the updater family, and it must match the iPod your NOR "
    "dump came from — `iPod_24.*` and `iPod_26.*` are other devices and will not boot here. Apple no longer serves "
    "these files, so there is no official source to try; they are archived. Not distributed with this project.";
constexpr const char* DRIVE_HINT = "A whole-drive image of an iPod's disk, including its firmware partition.";
const std::vector<std::string> ROM_EXTENSIONS = {"bin"};
const std::vector<std::string> IPSW_EXTENSIONS = {"ipsw", "zip"};
const std::vector<std::string> DRIVE_EXTENSIONS = {"img", "bin", "dmg", "iso"};

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// The device in miniature, 138 points tall, centred in a 150-point strip.
void emblem(ImDrawList* dl, ImFont* font, ImVec2 strip_min, float strip_w) {
  // Points per millimetre, chosen so that the height comes to exactly 138. The vertical margin
  // below is therefore (150 - 138) / 2 = 6 points above and below, whatever the device's
  // measurements are.
  const float s = EMBLEM_H / DEVICE_H_MM;
  const ImVec2 o{strip_min.x + (strip_w - DEVICE_W_MM * s) / 2, strip_min.y + (EMBLEM_STRIP_H - DEVICE_H_MM * s) / 2};
  const auto at = [&](float x, float y) { return ImVec2{o.x + x * s, o.y + y * s}; };
  // Takes a radius already in points, unlike `at`, which takes millimetres. Callers multiply by s
  // themselves, so r(s) is a corner of one millimetre.
  const auto r = [](float v) { return Corners::all(corner_radius(v)); };
  fill_rect(dl, at(44.8f, 0), at(56.8f, 4), r(s), IM_COL32(156, 156, 156, 255));
  // Covers the left 6 mm of the 12 mm piece drawn just before, leaving its right half darker.
  fill_rect(dl, at(44.8f, 0), at(50.8f, 4), r(s), IM_COL32(216, 216, 216, 255));
  fill_rect(dl, at(0, HOLD_STRIP_MM), at(DEVICE_W_MM, DEVICE_H_MM), r(5.5f * s), IM_COL32(243, 243, 241, 255));
  const float sx = SCREEN_LEFT_MM, sy = SCREEN_TOP_MM, sw = DEVICE.screen_w, sh = DEVICE.screen_h;
  // Reaches 1.2 mm past the screen on each side and is painted first, so a dark border remains
  // once the screen is drawn over it.
  fill_rect(dl, at(sx - 1.2f, sy - 1.2f), at(sx + sw + 1.2f, sy + sh + 1.2f), r(0.8f * s), IM_COL32(36, 36, 36, 255));
  fill_rect(dl, at(sx, sy), at(sx + sw, sy + sh), Corners{}, IM_COL32(12, 12, 12, 255));
  const ImVec2 c = at(WHEEL_CENTRE_MM.x, WHEEL_CENTRE_MM.y);
  const float wr = WHEEL_RADIUS_MM * s;
  dl->AddCircleFilled(c, wr, IM_COL32(230, 230, 227, 255), 0);
  // Uses the same colour as the body, so the centre reads as a separate button inside the darker
  // ring. The final 0 lets ImGui choose the number of segments.
  dl->AddCircleFilled(c, 0.34f * wr, IM_COL32(243, 243, 241, 255), 0);
  const ImU32 grey = IM_COL32(138, 138, 138, 255);
  // Sizes follow the wheel but have a floor: a radius of 30 gives 7.8 points, while anything below
  // about 19 stays at 5.
  text_at(dl, font, std::max(0.26f * wr, 5.0f), c + ImVec2{0, -0.64f * wr}, Anchor::Centre, grey, "MENU");
  const float g = std::max(0.3f * wr, 4.0f);
  // The numbers agree with the indices in buttons.h: 2 is previous on the left, 1 is next on the
  // right and 3 is play at the bottom.
  transport(dl, 2, c.x - 0.64f * wr, c.y, g, grey);
  transport(dl, 1, c.x + 0.64f * wr, c.y, g, grey);
  transport(dl, 3, c.x, c.y + 0.64f * wr, g, grey);
}

}  // namespace

void App::setup_screen(const FrameInput& input) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  // A vertically scrolling area filling the window, its scrollbar shown
  // whenever the step is taller than the window.
  ImGui::Begin("setup", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  const float available = ImGui::GetContentRegionAvail().x;
  const float column = std::min(available, COLUMN_MAX_W);
  // Half of the spare width, rounded to 1/32 of a point. With 700 available the column is 620 and
  // the margin 40; with 500 the column takes all of it and the margin is 0.
  const float margin = std::round(std::max((available - column) / 2, 0.0f) * 32) / 32;
  ui_.space(28);
  // A one-cell table as wide as the column keeps every widget, headers and
  // separators included, inside it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + margin);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {0, 0});
  // The zero cell padding has to be in force from here until the row has begun, so that the cell
  // is as wide as the column. It is popped before any widget is drawn, and the else branch pops it
  // when no table was opened, so each path pops once.
  if (ImGui::BeginTable("setup-column", 1, ImGuiTableFlags_NoPadOuterX, {column, 0})) {
    ImGui::TableSetupColumn("column", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PopStyleVar();
    // Read inside the cell, where the cursor stands at the column's left edge in window
    // coordinates.
    column_x_ = ImGui::GetCursorPosX();
    column_w_ = column;
    wizard();
    // A click in nav changes the step while that step is being drawn, so the new one appears on
    // the next frame.
    switch (setup_.step) {
      case STEP_ROM:
        step_rom(input);
        break;
      case STEP_SOFTWARE:
        step_firmware(input);
        break;
      default:
        step_ready();
        break;
    }
    ImGui::EndTable();
  } else {
    ImGui::PopStyleVar();
  }
  ui_.space(28);
  ImGui::End();
}

void App::centred(std::string_view s, ImFont* font, std::optional<ImU32> colour) {
  ImGui::PushFont(font);
  // Measured with the font that will draw the text, and by explicit end pointer, since a
  // string_view need not end in a null. In a column of 620, text 200 wide starts 210 in; text
  // wider than the column starts at its left edge.
  const float width = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
  ImGui::SetCursorPosX(column_x_ + std::max((column_w_ - width) / 2, 0.0f));
  ImGui::PopFont();
  ui_.text(s, colour, font);
}

void App::wizard() {
  const ImVec2 strip = ImGui::GetCursorScreenPos();
  emblem(ImGui::GetWindowDrawList(), ui_.fonts().body, strip, column_w_);
  // Painting into the draw list does not move the cursor, so this reserves the strip. Without it
  // the title would be drawn over the emblem.
  ImGui::Dummy({column_w_, EMBLEM_STRIP_H});
  ui_.space(10);
  centred("velmora", ui_.fonts().heading);
  centred("Apple's own iPod software, on a machine that is not one.", ui_.fonts().body, MID_GREY);
  ui_.space(6);
  // The stored step counts from 0, hence the added 1.
  centred(fmt::format("{}   ·   step {} of 3", DEVICE.name, int(setup_.step) + 1), ui_.fonts().small, DIM_GREY);
  ui_.space(22);
}

void App::step_rom(const FrameInput& input) {
  ui_.strong("First, the boot ROM", ui_.fonts().step_heading);
  ui_.space(4);
  ui_.text("A 1 MB dump of the chip your iPod starts from. Read out of an iPod you own.");
  ui_.space(12);
  // Validation follows an edit of the path rather than running on each frame. The slot has already
  // drawn its verdict by then, so the new one shows on the next frame.
  if (slot(input, "NOR flash dump", "", ROM_EXTENSIONS, setup_.flash, setup_.flash_status)) setup_.revalidate();
  ui_.space(8);
  if (ImGui::CollapsingHeader("Where do I get one?")) {
    ui_.strong("Best: read it off your own iPod");
    ui_.space(4);
    ui_.text(
        "Rockbox can dump the boot ROM in about five minutes, and can be uninstalled immediately afterwards. Install "
        "it with Rockbox Utility — only \"bootloader\" and \"rockbox\" need to be ticked — then on the iPod go to");
    ui_.mono("System → Debug (Keep Out!) → Dump ROM contents");
    ui_.text("and copy the internal_rom_… file off the iPod when you plug it in.");
    ui_.space(4);
    help_link("Rockbox Utility", ROCKBOX_UTILITY_URL);
    ImGui::SameLine();
    ImGui::TextUnformatted("·");
    ImGui::SameLine();
    help_link("the flash guide", FLASH_GUIDE_URL);
    if (link_note_) ui_.small(*link_note_, BAD);
    ui_.space(10);
    ui_.strong("Otherwise: it is archived, under the wrong product");
    ui_.space(4);
    ui_.text(
        "Collections of iPod boot ROMs file the iPod VIDEO dump as iPod CLASSIC, in a folder named A1238. That is the "
        "Classic's model number; the Video is A1136. So searching for \"iPod Video\", \"5.5G\" or \"A1136\" finds "
        "nothing, and searching for the Classic finds it.",
        LIGHT_GREY);
    ui_.space(6);
    ui_.text("The file is normally called internal_rom_000000-0FFFFF.bin and is exactly 1 048 576 bytes.");
    ui_.space(6);
    ui_.text(
        "A prototype dump also circulates. It will not work here — it boots a firmware partition that the retail ROM "
        "correctly rejects. The one you want reads HwVr 0x000b0005 and Mod# MA146; the prototype reads 0x000b0011 and "
        "M8976.",
        MID_GREY);
  }
  // No target for Back means no Back button. Next stays disabled both while there is no verdict
  // and while the verdict is not ok.
  nav(std::nullopt, STEP_SOFTWARE, setup_.flash_status && setup_.flash_status->is_ok(), "Next");
}

void App::step_firmware(const FrameInput& input) {
  ui_.strong("Now the software", ui_.fonts().step_heading);
  ui_.space(4);
  ui_.text(
      "Apple's iPod software update. The emulator builds a drive from it — only the firmware part matters, because "
      "the iPod formats the rest itself on first boot.");
  ui_.space(12);
  if (slot(input, "iPod software update (.ipsw)", IPSW_HINT, IPSW_EXTENSIONS, setup_.ipsw, setup_.ipsw_status)) {
    setup_.revalidate_ipsw();
  }
  // The button comes last in the condition, so it is drawn only once the update file has passed
  // its check.
  if (setup_.ipsw_status && setup_.ipsw_status->is_ok() && ui_.button("Build a drive image from it")) {
    const std::filesystem::path output = settings::data_dir() / BUILT_DRIVE;
    std::error_code ignored;  // a folder that cannot be made fails the build, which says so
    std::filesystem::create_directories(output.parent_path(), ignored);
    // This runs inside the drawing code, so the window does not redraw until the build returns.
    auto built = inspect::build_from_ipsw(trimmed_path(setup_.ipsw), output);
    if (built) {
      setup_.build_note = BuildNote{true, built.value()};
      // The built image becomes the chosen drive, exactly as if its path had been entered, and
      // revalidating gives it the verdict that Next waits for. A failed build leaves the earlier
      // drive path untouched.
      setup_.disk = text::lossy_utf8(output.string());
      setup_.revalidate();
    } else {
      setup_.build_note = BuildNote{false, built.error()};
    }
  }
  if (setup_.build_note) {
    ui_.text(setup_.build_note->ok ? "Built." : "Could not build it.", setup_.build_note->ok ? GOOD : BAD);
    ui_.small(setup_.build_note->message);
  }
  ui_.space(8);
  bool drive_changed = false;
  if (ImGui::CollapsingHeader("…or a drive image you already have")) {
    // The slot exists only while the header is open, so a file dropped on a closed header is not
    // picked up here.
    drive_changed = slot(input, "Drive image", DRIVE_HINT, DRIVE_EXTENSIONS, setup_.disk, setup_.disk_status);
  }
  if (drive_changed) setup_.revalidate();
  ui_.space(8);
  if (ImGui::CollapsingHeader("Where do I find this?")) {
    ui_.text("For the iPod Video the file is iPod_20.1.3.ipsw.");
    ui_.space(6);
    ui_.text(
        "The 20 is the updater family and it has to match the iPod your ROM came from — iPod_24 and iPod_26 files "
        "are other devices and will not boot here.",
        LIGHT_GREY);
    ui_.space(6);
    ui_.text("Apple no longer serves these, so there is no official source to try.", MID_GREY);
  }
  // Only the drive's verdict counts. A valid update file is not enough until an image has been
  // built from it, and an existing image needs no update file.
  nav(STEP_ROM, STEP_READY, setup_.disk_status && setup_.disk_status->is_ok(), "Next");
}

void App::step_ready() {
  ui_.strong("Ready", ui_.fonts().step_heading);
  ui_.space(10);
  if (start_failure_) {
    ui_.text(*start_failure_, BAD);
    ui_.space(8);
  }
  // Each pair holds a pointer to an optional verdict, so *status is the optional and (*status)->
  // reaches the verdict inside it.
  for (const auto& [name, status] : {std::pair{"Boot ROM", &setup_.flash_status}, std::pair{"Drive", &setup_.disk_status}}) {
    ui_.strong(name);
    ImGui::SameLine();
    if (!*status) {
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(MISSING), "missing");
    } else if ((*status)->is_ok()) {
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(READY), "ready");
    } else {
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(CHECK_IT), "check it");
    }
    // Only the first line of the message fits this summary; the slots on the earlier steps show it
    // whole.
    if (*status) ui_.small(first_line((*status)->message), MID_GREY);
    ui_.space(8);
  }
  ui_.space(4);
  ui_.text(
      "Starting builds a working copy of the drive — up to 8 GB, though it is sparse and usually far less on disk — "
      "plus a snapshot of the booted machine so that later launches take seconds. Both live in the folder below and "
      "are replaced, not added to, when you change these files.",
      MID_GREY);
  ui_.space(4);
  const std::filesystem::path data = settings::data_dir();
  // The folder's size is worked out again on each frame this step is drawn.
  ui_.small(fmt::format("{}   ·   currently {}", text::lossy_utf8(data.string()), human(settings::dir_size(data))),
            DIM_GREY);
  ui_.space(6);
  ui_.small("The first boot takes about 75 seconds. It is a real cold boot.", DIM_GREY);
  // Start is always enabled, since the Next buttons before it already required ok verdicts. The
  // missing next step is what makes nav call start().
  nav(STEP_SOFTWARE, std::nullopt, true, "Start");
}

void App::nav(std::optional<uint8_t> back, std::optional<uint8_t> next, bool enabled, const char* label) {
  ui_.space(22);
  ImGui::Separator();
  ui_.space(10);
  // Remembered before Back is drawn, because that button moves the cursor down. The hint and the
  // main button are then placed on the same row by absolute position.
  const float row_y = ImGui::GetCursorPosY();
  if (back && ui_.button("Back")) setup_.step = *back;
  const std::string text = fmt::format("  {}  ", label);
  // Measured from the padded text that is drawn, so the button ends exactly at the column's right
  // edge.
  const float button_w = ui_.button_width(text.c_str());
  const float right = column_x_ + column_w_;
  if (!enabled) {
    const char* hint = "choose a file above";
    const float hint_w = ImGui::CalcTextSize(hint).x;
    // Works leftwards from the right edge: with the edge at 660, a button of 80, a gap of 8 and a
    // hint of 130, the hint starts at 442. The frame padding lowers it to the height of the
    // button's label.
    ImGui::SetCursorPos({right - button_w - ImGui::GetStyle().ItemSpacing.x - hint_w,
                         row_y + ImGui::GetStyle().FramePadding.y});
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(DIM_GREY), "%s", hint);
  }
  ImGui::SetCursorPos({right - button_w, row_y});
  if (ui_.button(text.c_str(), enabled)) {
    if (next) {
      setup_.step = *next;
    } else {
      start();
    }
  }
}

void App::help_link(const char* label, const char* url) {
  if (!ui_.hyperlink(label)) return;
  // A link that opens clears the note of an earlier failure. Otherwise the note carries the
  // address, so that the user can open it by hand, and step_rom shows it below the links.
  if (open_url(url)) {
    link_note_.reset();
  } else {
    link_note_ = fmt::format(NO_BROWSER_NOTE, url);
  }
}

// Draws one framed file chooser and returns true if the path changed in this frame, by dialog,
// typing or drop. The caller must then revalidate, because `status` is only read here.
bool App::slot(const FrameInput& input, const char* title, const char* hint, const std::vector<std::string>& extensions,
               std::string& text, const std::optional<inspect::Verdict>& status) {
  bool changed = false;
  // Slots share the labels of their button and text field, so the title keeps their ImGui ids
  // apart. Two slots on one screen need different titles.
  ImGui::PushID(title);
  const float inner = 6;
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::Dummy({0, inner});
  ImGui::Indent(inner);
  ImGui::PushTextWrapPos(column_x_ + column_w_ - inner);
  ui_.strong(title);
  ui_.small(hint);
  if (ui_.button("Choose…")) {
    Choice choice = choose_file(title, extensions);
    // One flag serves all slots and is renewed at each press, so the note about a missing dialog
    // goes away once a dialog works.
    no_dialog_ = choice.no_dialog;
    // Without a path, as when nothing was picked, the present text stays and no change is
    // reported.
    if (choice.path) {
      text = std::move(*choice.path);
      changed = true;
    }
  }
  ImGui::SameLine();
  // Fills what is left of the line up to the inner margin, but never less than 40, so the field
  // stays usable in a narrow window.
  ImGui::SetNextItemWidth(std::max(column_x_ + column_w_ - inner - ImGui::GetCursorPosX(), 40.0f));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, TEXT_FIELD_BG);
  // The |= makes sure the field is drawn even if the dialog has just set `changed`; a
  // short-circuiting || would skip it for that frame.
  changed |= ImGui::InputTextWithHint("##path", "…or paste a path, or drag the file onto this window", &text);
  ImGui::PopStyleColor();
  // The drop area ends at the bottom of the text field, the last item drawn so far, so the verdict
  // lines below do not accept drops.
  const ImVec2 drawn_max{frame_min.x + column_w_, ImGui::GetItemRectMax().y};
  if (!input.dropped.empty() && ImGui::IsMouseHoveringRect(frame_min, drawn_max)) {
    // Only the first of several dropped files is used.
    text = text::lossy_utf8(input.dropped.front());
    changed = true;
  }
  if (no_dialog_) ui_.small(NO_DIALOG_NOTE, BAD);
  if (!status) {
    // No verdict has two meanings, told apart by the text: blank or only spaces means nothing was
    // chosen, anything else is a path without a file.
    if (text::trim(text).empty()) {
      ui_.small("Nothing chosen yet.");
    } else {
      ui_.text("No file at that path.", BAD);
    }
  } else {
    switch (status->kind) {
      case inspect::Verdict::Kind::Ok:
        ui_.text("This will work.", GOOD);
        break;
      case inspect::Verdict::Kind::NotThisMachine:
        ui_.text("Not this machine.", WRONG_MACHINE);
        break;
      case inspect::Verdict::Kind::Unreadable:
        ui_.text("Cannot use this file.", BAD);
        break;
    }
    ui_.small(status->message);
  }
  ImGui::PopTextWrapPos();
  ImGui::Unindent(inner);
  ImGui::Dummy({0, inner});
  ImGui::EndGroup();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The border is drawn last because the height is known only now. After EndGroup the last item is
  // the whole group, so its lower edge includes the verdict and the padding.
  ImGui::GetWindowDrawList()->AddRect(frame_min, {frame_min.x + column_w_, ImGui::GetItemRectMax().y},
                                      ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
  ImGui::PopID();
  return changed;
}

}  // namespace velmora
