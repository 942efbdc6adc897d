// The link's queues, the drain onto the wheel's script, the surface
// conversion, the digest and the counters, on small hand-set machines.
#include "link.h"

#include <gtest/gtest.h>

#include "build.h"
#include "collect.h"
#include "digest.h"
#include "drain.h"
#include "framebuffer.h"

namespace emu {
namespace {

using dravenna::Machine;
using dravenna::WheelEvent;
using dravenna::WheelStep;

// These tests follow input and output through the link on machines that carry only the devices a
// test puts in. Wheel events wait in the link's inbox until drain moves them, spaced by a gap,
// onto the script of the machine's wheel; the picture goes the other way, from cells in the Bcm
// memory to RGB bytes and a digest, and collect turns the machine's counters into Stats. Inbox and
// output are read through with() or copy(). Times are hand-set instruction counts and clock
// values, so the expected numbers can be worked out on paper.
size_t queued(Link& link) {
  return link.inbox.with([](const Inbox& in) { return in.events.size(); });
}
uint64_t dropped(Link& link) {
  return link.out.with([](const Out& o) { return o.stats.input_dropped; });
}

// A machine with only the devices a test gives it.
std::unique_ptr<Machine> bare_machine() { return std::make_unique<Machine>(placeholder_app(), RAM_BASE, RAM_SIZE); }

TEST(Link, StartsBootingWithABlackPanel) {
  auto link = Link::create();
  const Out o = link->out.copy();
  EXPECT_EQ(o.phase, Phase::booting(0));
  EXPECT_EQ(o.fb, std::vector<uint8_t>(FB_BYTES, 0));
  EXPECT_EQ(o.fb_addr, FB_FRONT);
  EXPECT_EQ(o.fb_seq, 0u);
  EXPECT_EQ(o.stats, Stats{});
  EXPECT_FALSE(link->quitting());
  EXPECT_EQ(queued(*link), 0u);
}

TEST(Link, OnlyRotationIsRefusedWhenTheQueueIsFull) {
  auto link = Link::create();
  // Fills the queue exactly to its limit, so the step after the loop is the first to be refused.
  for (size_t i = 0; i < MAX_QUEUE; ++i) link->push(WheelEvent::step(+1));
  link->push(WheelEvent::step(-1));
  EXPECT_EQ(queued(*link), MAX_QUEUE);
  EXPECT_EQ(dropped(*link), 1u);
  // A refused release would leave a finger down.
  for (auto e : {WheelEvent::touch(), WheelEvent::release(), WheelEvent::hold(true),
                 WheelEvent::button(dravenna::WHEEL_MENU, true)})
    link->push(e);
  // The four events that are not rotation go in above the limit and do not count as dropped.
  EXPECT_EQ(queued(*link), MAX_QUEUE + 4);
  EXPECT_EQ(dropped(*link), 1u);
  // The queue is now over its limit, not just at it, and rotation must still be refused.
  link->push(WheelEvent::step(+1));
  EXPECT_EQ(dropped(*link), 2u);
  link->command(Cmd::PowerOff);
  link->command(Cmd::PowerCycle);
  EXPECT_EQ(link->inbox.with([](const Inbox& in) { return in.cmds; }), (std::deque<Cmd>{Cmd::PowerOff, Cmd::PowerCycle}));
  // The refused step neither joined the queue nor pushed out its last event.
  EXPECT_EQ(link->inbox.with([](const Inbox& in) { return in.events.back(); }), WheelEvent::button(dravenna::WHEEL_MENU, true));
}

TEST(Link, PhasesPrintForDiagnostics) {
  EXPECT_EQ(Phase::booting(1600).fmt(), "Booting { target: 1600 }");
  EXPECT_EQ(Phase::running().fmt(), "Running");
  EXPECT_EQ(Phase::off().fmt(), "Off");
  // The reason is printed as a quoted string, with a backslash before each quote inside it.
  EXPECT_EQ(Phase::stopped("say \"why\"").fmt(), "Stopped(\"say \\\"why\\\"\")");
}

TEST(Drain, SchedulesAtMostNineGapsAheadAndCarriesTheNextFreeCount) {
  auto m = bare_machine();
  // drain needs a wheel to write to, and a bare machine has none until it is put in here.
  m->mem.clickwheel.emplace(WHEEL_BASE);
  auto link = Link::create();
  for (int i = 0; i < 90; ++i) link->push(WheelEvent::step(+1));
  for (int i = 0; i < 10; ++i) link->push(WheelEvent::touch());  // steps beyond 96 would be refused
  m->executed = 1'000'000;
  uint64_t next_at = 400'000;  // at or before now: events start at now
  // 100 events are queued and 9 are moved, which leaves 91. The horizon is 1,000,000 + 9 x 20,000
  // = 1,180,000 and is itself excluded: the ninth event falls at 1,160,000.
  EXPECT_EQ(drain(*m, *link, next_at, 20'000), 91u);
  // A reference, so it also shows what the later calls to drain append.
  const auto& script = m->mem.clickwheel->script;
  ASSERT_EQ(script.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(script[i], (WheelStep{1'000'000 + i * 20'000, WheelEvent::step(+1)}));
  EXPECT_EQ(next_at, 1'180'000u);
  // The next slice goes on from the next free count, not from its own now.
  m->executed = 1'100'000;
  // The horizon is now 1,100,000 + 180,000 = 1,280,000. From 1,180,000 on, five events fit below
  // it, the last at 1,260,000, so 91 - 5 = 86 remain.
  EXPECT_EQ(drain(*m, *link, next_at, 20'000), 86u);
  ASSERT_EQ(script.size(), 14u);
  EXPECT_EQ(script[9].at, 1'180'000u);
  EXPECT_EQ(script[13].at, 1'260'000u);
  // Far behind: the events start at now.
  m->executed = 5'000'000;
  // next_at stood at 1,280,000, long past, so a full nine are placed from 5,000,000 on and 86 - 9
  // = 77 remain.
  EXPECT_EQ(drain(*m, *link, next_at, 20'000), 77u);
  EXPECT_EQ(script[14].at, 5'000'000u);
}

TEST(Drain, WithoutAWheelNothingMoves) {
  auto m = bare_machine();
  auto link = Link::create();
  link->push(WheelEvent::touch());
  uint64_t next_at = 0;
  // The 0 does not mean an empty queue here: the event stays in the inbox, as the next check
  // shows.
  EXPECT_EQ(drain(*m, *link, next_at, 20'000), 0u);
  EXPECT_EQ(queued(*link), 1u);
}

TEST(Drain, AHugeGapCannotWrapTheHorizon) {
  auto m = bare_machine();
  m->mem.clickwheel.emplace(WHEEL_BASE);
  auto link = Link::create();
  link->push(WheelEvent::touch());
  link->push(WheelEvent::release());
  m->executed = 10;
  uint64_t next_at = 0;
  // Nine such gaps do not fit in 64 bits. A horizon that wrapped would come to 2^63 + 1, below the
  // second event at 2^63 + 9, and that event would stay queued.
  EXPECT_EQ(drain(*m, *link, next_at, UINT64_MAX / 2), 0u);
  EXPECT_EQ(m->mem.clickwheel->script.back().at, 10 + UINT64_MAX / 2);
}

TEST(Framebuffer, BitReplicationAndTheSurfaceBounds) {
  dravenna::Bcm bcm(BCM_BASE);
  struct Case {
    uint32_t offset;
    uint16_t rgb565;
  };
  // Offsets are in bytes, two to a pixel, so 153,598 is the last of the 320 x 240 pixels. In
  // 0x8410 red is 16 of 31 and green 32 of 63; repeating the top bits below gives 16 x 8 + 4 = 132
  // and 32 x 4 + 2 = 130.
  const Case pixels[] = {{0, 0xFFFF}, {2, 0xF800}, {4, 0x07E0}, {6, 0x001F}, {8, 0x0000}, {10, 0x8410}, {153'598, 0x0841}};
  for (const Case& p : pixels) bcm.mem.set(FB_FRONT + p.offset, p.rgb565);
  bcm.mem.set(FB_FRONT - 2, 0xFFFF);       // before the surface
  bcm.mem.set(FB_FRONT + 153'600, 0xFFFF);  // just past it
  // Filled with a value no expected pixel has, so a byte left unwritten shows up. Pixel 6 has no
  // cell at all and can only become 0 by clearing.
  std::vector<uint8_t> rgb(FB_BYTES, 0x55);
  EXPECT_EQ(read_framebuffer(bcm, FB_FRONT, rgb), 6u) << "0x0000 is black, not counted";
  const std::vector<std::vector<uint8_t>> want = {
      {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}, {132, 130, 132}};
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + i * 3, rgb.begin() + i * 3 + 3), want[i]) << "pixel " << i;
  EXPECT_EQ(std::vector<uint8_t>(rgb.end() - 3, rgb.end()), (std::vector<uint8_t>{8, 8, 8}));
  EXPECT_EQ(rgb[6 * 3], 0) << "the buffer is cleared first";
  EXPECT_EQ(count_nonzero(bcm, FB_FRONT), 6u);
  EXPECT_EQ(count_nonzero(bcm, FB_BACK), 0u);
}

TEST(Framebuffer, AnOddCellLandsOnItsPixel) {
  dravenna::Bcm bcm(BCM_BASE);
  bcm.mem.set(FB_BACK + 3, 0xF800);  // the host can latch an odd address
  std::vector<uint8_t> rgb(FB_BYTES);
  // Offset 3 halves to pixel 1, whose red byte is rgb[3].
  EXPECT_EQ(read_framebuffer(bcm, FB_BACK, rgb), 1u);
  EXPECT_EQ(rgb[3], 255) << "pixel 1";
}

// Of two cells of one pixel (an even one and one the host latched at an
// odd address) the higher shows and both count; a surface near the top of
// the address space does not wrap to its bottom.
TEST(Framebuffer, TwoCellsOfAPixelAndTheTopOfTheAddressSpace) {
  struct Cell {
    uint32_t at;
    uint16_t rgb565;
  };
  struct Shown {
    size_t pixel;
    std::vector<uint8_t> rgb;
  };
  struct Case {
    const char* name;
    uint32_t surface;
    std::vector<Cell> cells;
    uint32_t nonblack;
    std::vector<Shown> shown;
  };
  const std::vector<uint8_t> red = {255, 0, 0}, blue = {0, 0, 255}, white = {255, 255, 255}, black = {0, 0, 0};
  // In the first case offsets 2 and 3 both belong to pixel 1 and the higher one, red, shows. In
  // the second the surface itself is odd, so FB_BACK + 1 and + 2 share pixel 0. In the last,
  // 0xFFFFFFFE is 14 bytes in, pixel 7, while addresses 0 and 2 would become pixels 8 and 9 if the
  // surface wrapped.
  const Case cases[] = {
      {"even surface: the odd cell above shows",
       FB_BACK,
       {{FB_BACK + 2, 0x001F}, {FB_BACK + 3, 0xF800}, {FB_BACK + 7, 0xF800}},
       3,
       {{1, red}, {3, red}, {2, black}}},
      {"odd surface: the even cell above shows",
       FB_BACK + 1,
       {{FB_BACK + 1, 0xF800}, {FB_BACK + 2, 0x001F}, {FB_BACK + 3, 0xF800}, {FB_BACK + 6, 0x001F}},
       4,
       {{0, blue}, {1, red}, {2, blue}}},
      {"a surface that would wrap", 0xFFFFFFF0, {{0xFFFFFFFE, 0xFFFF}, {0, 0xFFFF}, {2, 0xFFFF}}, 1,
       {{7, white}, {8, black}, {9, black}, {FB_PIXELS - 1, black}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new memory for each case, so cells of the one before cannot be counted again.
    dravenna::Bcm bcm(BCM_BASE);
    for (const Cell& cell : c.cells) bcm.mem.set(cell.at, cell.rgb565);
    std::vector<uint8_t> rgb(FB_BYTES, 0x55);
    EXPECT_EQ(read_framebuffer(bcm, c.surface, rgb), c.nonblack);
    // Both functions must agree on the count, also where two cells share a pixel.
    EXPECT_EQ(count_nonzero(bcm, c.surface), c.nonblack);
    for (const Shown& s : c.shown)
      EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + s.pixel * 3, rgb.begin() + s.pixel * 3 + 3), s.rgb)
          << "pixel " << s.pixel;
  }
}

TEST(Digest, FnvOfTheBlackPanelAndOfText) {
  EXPECT_EQ(panel_digest(std::vector<uint8_t>(FB_BYTES, 0)), 0x326e0739b4ae7325u);
  const std::string a = "a";
  EXPECT_EQ(fnv1a({reinterpret_cast<const uint8_t*>(a.data()), 1}), 0xaf63dc4c8601ec8cu);
  // With no byte to mix in, the hash is still its starting value.
  EXPECT_EQ(fnv1a({}), FNV_OFFSET);
}

TEST(Collect, CountersFromTheMachineBasedAtTheOrigin) {
  auto m = bare_machine();
  m->executed = 9'000'000;
  m->mem.usec = 5;  // wrapped past the origin's clock
  const uint32_t origin_usec = 0xFFFFFFF0;
  // Entries are keyed by address and caller, and the callers of one address are added up: 3 + 4 =
  // 7 for PC_DECODER.
  m->enter_callers[{PC_DECODER, 0x100}] = 3;
  m->enter_callers[{PC_DECODER, 0x200}] = 4;
  m->enter_callers[{PC_WHEEL_EVENT, 0x100}] = 1;
  m->enter_callers[{PC_DECODER + 4, 0x100}] = 50;  // not watched
  const auto t0 = Clock::time_point{} + std::chrono::seconds(10);
  Stats s = collect(*m, t0, {1'000'000, origin_usec}, t0 + std::chrono::milliseconds(2500));
  EXPECT_EQ(s.executed, 9'000'000u);
  EXPECT_EQ(s.executed_here, 8'000'000u);
  // The 32-bit clock has wrapped since the origin: 5 - 0xFFFFFFF0 modulo 2^32 is 5 + 16 = 21.
  EXPECT_EQ(s.sim_usec_here, 21u);
  EXPECT_DOUBLE_EQ(s.wall_secs, 2.5);
  EXPECT_EQ(s.enters, (std::array<uint64_t, 5>{7, 0, 0, 0, 1}));
  EXPECT_FALSE(s.touched) << "no wheel: zero";
  EXPECT_EQ(s.bcm_commands, 0u);

  m->mem.clickwheel.emplace(WHEEL_BASE);
  auto& w = *m->mem.clickwheel;
  w.hold = w.touched = w.reporting = true;
  w.position = 95;
  w.buttons = 0x11;
  w.frames_posted = 10, w.frames_dropped = 2, w.frames_suppressed = 3;
  // Three different values, so a mix-up between these counters would show.
  w.data_reads = 7, w.data_reads_ready = 6, w.irqs = 5;
  m->mem.bcm.emplace(BCM_BASE);
  m->mem.bcm->frames = 12;
  m->mem.bcm->commands = {1, 2, 3};
  // Now lies one second before the start, and the elapsed time must come out as 0, not as -1.
  s = collect(*m, t0, {}, t0 - std::chrono::seconds(1));
  EXPECT_EQ(s.wall_secs, 0) << "a clock that went backwards";
  EXPECT_TRUE(s.hold && s.touched && s.reporting);
  EXPECT_EQ(s.position, 95);
  EXPECT_EQ(s.buttons, 0x11);
  EXPECT_EQ(s.frames_posted + s.frames_dropped + s.frames_suppressed, 15u);
  EXPECT_EQ(s.data_reads, 7u);
  EXPECT_EQ(s.data_reads_ready, 6u);
  EXPECT_EQ(s.irqs, 5u);
  EXPECT_EQ(s.bcm_frames, 12u);
  EXPECT_EQ(s.bcm_commands, 3u);
  // collect is given no link, so the two counters that belong to the link's queue stay at zero.
  EXPECT_EQ(s.input_dropped, 0u);
  EXPECT_EQ(s.queued, 0u);
}

}  // namespace
}  // namespace emu
