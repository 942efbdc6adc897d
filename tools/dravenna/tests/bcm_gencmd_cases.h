// The display service's GENCMD rings as RetailOS uses them, written once for
// any port of bcm_host.h and instantiated over the device alone and over the
// machine's bus.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bcm_host.h"

namespace dravenna::bcm_test {

// The ring pointers kept in this record are offsets from REG_BASE, not addresses, so the helpers
// add REG_BASE before they touch the ring.
inline constexpr uint32_t RECORD = Bcm::REG_BASE + Bcm::REG_REC2;

// The length field is independent of the payload's size, so a test can announce 17 bytes and still
// send 32. The magic comes last so that aggregate initialisers can leave it out.
struct Request {
  uint32_t sequence = 0;
  uint32_t opcode = 0;
  uint16_t length = 0;
  std::vector<uint8_t> payload;  // padded to a multiple of 16 when sent
  uint32_t magic = Bcm::GENCMD_MAGIC;
};

// Stores the low byte first: 0x00300000 becomes 00 00 30 00. The caller must have sized the vector
// to at least at + 4.
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline std::vector<uint8_t> encode(const Request& r) {
  // Rounds the payload up to 16 bytes after a 16-byte header: 17 bytes give 16 + 32 = 48, none
  // give 16. The zero fill covers the padding and header bytes 14 and 15, and the even total suits
  // put_ring, which reads bytes in pairs.
  std::vector<uint8_t> b(16 + (r.payload.size() + 15) / 16 * 16, 0);
  put32(b, 0, r.magic);
  put32(b, 4, r.sequence);
  put32(b, 8, r.opcode);
  b[12] = uint8_t(r.length);
  b[13] = uint8_t(r.length >> 8);
  std::copy(r.payload.begin(), r.payload.end(), b.begin() + 16);
  return b;
}

// Builds a 48-byte message when encoded. With wanted at 0 the device picks the address and
// advances its allocator by height times pitch, rounded up to 0x1000: 240 * 640 = 0x25800 takes
// 0x26000. Another value is returned as the surface address.
inline Request surface_request(uint32_t sequence, uint32_t height, uint32_t pitch, uint32_t wanted = 0) {
  Request r{sequence, Bcm::GENCMD_ALLOC_SURFACE, 0x20, std::vector<uint8_t>(0x20, 0)};
  r.payload[4] = 1;  // type
  put32(r.payload, 0x08, pitch / 2);
  put32(r.payload, Bcm::SURFACE_HEIGHT, height);
  put32(r.payload, Bcm::SURFACE_PITCH, pitch);
  put32(r.payload, Bcm::SURFACE_WANTED, wanted);
  return r;
}

// RetailOS's side of the rings: it writes a request through the data
// register at the request ring's write pointer, then stores the new pointer
// into the record, which rings the doorbell.
template <class Port>
struct GencmdCases : ::testing::Test {
  Host<Port> host;

  void SetUp() override { restart(); }
  // Starts from a fresh device, with handles at 1 and the allocator at its base. The registry flag
  // goes first because the write to BOOT_TRIGGER is what publishes the directory and the record.
  // Table-driven tests call this again for each case.
  void restart() {
    host.port.reset_device();
    host.bcm().registry = true;
    host.write_block(Bcm::BOOT_TRIGGER, {0});
  }

  Bcm& bcm() { return host.bcm(); }
  uint16_t at(uint32_t addr) { return host.at(addr); }
  uint32_t word(uint32_t addr) { return host.word(addr); }
  void data_write(uint32_t addr, uint16_t v) { host.write_block(addr, {v}); }
  // Puts the pointers straight into the device's memory instead of through the port, leaving the
  // doorbell to ring_doorbell.
  void tx_pointers(uint16_t rd, uint16_t wr) {
    bcm().mem.set(RECORD + Bcm::REC_TX_RD, rd);
    bcm().mem.set(RECORD + Bcm::REC_TX_WR, wr);
  }
  void rx_pointers(uint16_t rd, uint16_t wr) {
    bcm().mem.set(RECORD + Bcm::REC_RX_RD, rd);
    bcm().mem.set(RECORD + Bcm::REC_RX_WR, wr);
  }

  // Writes the bytes at ring offset `p` (wrapping like the host does) and
  // returns the offset after them.
  uint32_t put_ring(uint32_t p, const std::vector<uint8_t>& bytes) {
    // Needs an even number of bytes. From 0x2FF0, 48 bytes fill the last 16 of the ring, continue
    // at 0x1000 and return 0x1020.
    for (size_t i = 0; i < bytes.size(); i += 2, p += 2) {
      if (p >= Bcm::REG_TX_HI) p = Bcm::REG_TX_LO;
      data_write(Bcm::REG_BASE + p, uint16_t(bytes[i] | bytes[i + 1] << 8));
    }
    // A message that ends exactly at the ring's end yields the start, so the end offset is never
    // handed to the doorbell.
    return p >= Bcm::REG_TX_HI ? Bcm::REG_TX_LO : p;
  }
  // Kept apart from put_ring so that a test can ring after part of a message or after several.
  void ring_doorbell(uint32_t wr) { data_write(Bcm::DOORBELL, uint16_t(wr)); }
  // Takes its start from the record's write pointer, so successive sends append to the ring.
  void send(const Request& r) { ring_doorbell(put_ring(at(RECORD + Bcm::REC_TX_WR), encode(r))); }

  struct Reply {
    uint32_t magic, sequence, opcode, length, handle, surface, tail;
  };
  // Read back through the read latch, wrapping at the reply ring's end.
  Reply reply_at(uint32_t p) {
    std::array<uint32_t, 8> w{};
    for (uint32_t i = 0; i < 8; ++i, p += 4) {
      if (p >= Bcm::REG_RX_HI) p = Bcm::REG_RX_LO;
      w[i] = host.read_word(Bcm::REG_BASE + p);
    }
    // A reply is 32 bytes: a 16-byte header, then handle, surface and two more words. Those two
    // are combined so that one comparison with zero checks both.
    return {w[0], w[1], w[2], w[3], w[4], w[5], w[6] | w[7]};
  }
};
TYPED_TEST_SUITE_P(GencmdCases);

TYPED_TEST_P(GencmdCases, TriggerPublishesDirectoryAndDisplayRecord) {
  // The fixture is a dependent base class in a typed test, so its members must be reached through
  // this or such a reference.
  auto& t = *this;
  EXPECT_EQ(t.word(Bcm::BCMA_COMMAND), 1u);
  EXPECT_EQ(t.word(Bcm::BCMA_STATUS), Bcm::REG_BASE);
  const std::vector<std::pair<uint32_t, uint16_t>> listed = {
      {Bcm::REG_BASE + 0x0, 0x0100}, {Bcm::REG_BASE + 0x2, 0},  {Bcm::REG_BASE + 0x4, 0}, {Bcm::REG_BASE + 0x6, 0},
      {Bcm::REG_BASE + 0x8, 0},      {Bcm::REG_BASE + 0xA, 0},  {Bcm::REG_BASE + 0xC, 0}, {Bcm::REG_BASE + 0xE, 0},
      {RECORD + 0x00, 0},            {RECORD + 0x02, 0},        {RECORD + 0x04, 2},       {RECORD + 0x06, 0x1000},
      {RECORD + 0x08, 0x3000},       {RECORD + 0x0A, 0x3000},   {RECORD + 0x0C, 0x5000},  {RECORD + 0x0E, 0},
      {RECORD + 0x10, 0x1000},       {RECORD + 0x20, 0x1000},   {RECORD + 0x30, 0x3000},  {RECORD + 0x40, 0x3000}};
  for (const auto& [addr, value] : listed) {
    // Presence is checked apart from the value, since many listed halfwords are zero and must
    // still have been written.
    EXPECT_TRUE(t.bcm().mem.contains(addr)) << std::hex << addr;
    EXPECT_EQ(t.at(addr), value) << std::hex << addr;
  }
  // The trigger also acknowledged the upload before publishing: only the
  // listed halfwords, the command words and the trigger itself exist.
  EXPECT_EQ(t.bcm().mem.count(), listed.size() + 4 + 1);
}

TYPED_TEST_P(GencmdCases, SurfaceRequestsAreAnsweredInTheReplyRing) {
  auto& t = *this;
  t.send(surface_request(7, 240, 640));
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1000 + 16 + 32);
  EXPECT_EQ(t.at(RECORD + Bcm::REC_RX_WR), 0x3000 + 32);
  auto first = t.reply_at(0x3000);
  EXPECT_EQ(first.magic, Bcm::GENCMD_MAGIC);
  EXPECT_EQ(first.sequence, 7u);
  EXPECT_EQ(first.opcode, Bcm::GENCMD_ALLOC_SURFACE);
  EXPECT_EQ(first.length, 0x0010u);
  EXPECT_EQ(first.handle, 1u);
  EXPECT_EQ(first.surface, Bcm::FB_FRONT);
  EXPECT_EQ(first.tail, 0u);

  t.send(surface_request(8, 240, 640));
  auto second = t.reply_at(0x3020);
  EXPECT_EQ(second.sequence, 8u);
  EXPECT_EQ(second.handle, 2u);
  EXPECT_EQ(second.surface, Bcm::FB_BACK);
  // Two surfaces of 0x26000 bytes have been taken, the second directly behind the first.
  EXPECT_EQ(t.bcm().next_surface, Bcm::FB_BACK + 0x26000);
}

TYPED_TEST_P(GencmdCases, WantedAddressIsReturnedAndAllocatorStays) {
  auto& t = *this;
  t.send(surface_request(1, 240, 640, 0x00200000));
  EXPECT_EQ(t.reply_at(0x3000).surface, 0x00200000u);
  EXPECT_EQ(t.bcm().next_surface, Bcm::REG_SURFACE_BASE);
}

TYPED_TEST_P(GencmdCases, PayloadLengthDecidesWhatIsConsumedAndWhatIsASurface) {
  auto& t = *this;
  struct Case {
    uint32_t opcode;
    uint16_t length;
    uint32_t consumed;
    uint32_t surface;
  };
  // Consumption is the header plus the length rounded up to 16, so 17 takes 48 bytes. A surface
  // needs opcode 8 and a length above 16; the other cases still get a handle, with surface 0.
  for (const Case& c : {Case{3, 0, 16, 0}, Case{8, 16, 32, 0}, Case{8, 17, 48, Bcm::FB_FRONT}, Case{3, 17, 48, 0},
                        Case{8, 0x40, 16 + 0x40, Bcm::FB_FRONT}}) {
    t.restart();
    Request r = surface_request(5, 240, 640);
    r.opcode = c.opcode;
    r.length = c.length;
    // The payload must match the rounded length, or bytes the device does not consume would remain
    // between the read and write pointers.
    r.payload.resize((c.length + 15u) & ~15u, 0);
    t.send(r);
    EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1000 + c.consumed) << c.length;
    EXPECT_EQ(t.reply_at(0x3000).surface, c.surface) << c.length;
    EXPECT_EQ(t.reply_at(0x3000).handle, 1u);
  }
}

TYPED_TEST_P(GencmdCases, HeaderAtTheRingEndTakesItsPayloadFromTheStart) {
  auto& t = *this;
  // The header fills 0x2FF0 to 0x2FFF and the 32 payload bytes start at 0x1000, so reading ends at
  // 0x1020.
  t.tx_pointers(0x2FF0, 0x2FF0);
  t.send(surface_request(9, 240, 640, 0x00300000));
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1000 + 32);
  EXPECT_EQ(t.reply_at(0x3000).surface, 0x00300000u);
  EXPECT_EQ(t.reply_at(0x3000).sequence, 9u);
}

TYPED_TEST_P(GencmdCases, ReplyWrapsAtTheReplyRingEnd) {
  auto& t = *this;
  t.rx_pointers(0x4FF0, 0x4FF0);
  t.send(surface_request(4, 240, 640));
  // 16 bytes fit before 0x5000 and the other 16 go to 0x3000, leaving the write pointer at 0x3010.
  EXPECT_EQ(t.at(RECORD + Bcm::REC_RX_WR), 0x3010);
  EXPECT_EQ(t.reply_at(0x4FF0).surface, Bcm::FB_FRONT);
  EXPECT_EQ(t.reply_at(0x4FF0).handle, 1u);
}

TYPED_TEST_P(GencmdCases, PartialMessageWaitsForTheRest) {
  auto& t = *this;
  const std::vector<uint8_t> bytes = encode(surface_request(2, 240, 640));
  // Sends the header and half of the payload. The header announces 0x20 bytes, so the device needs
  // 48 and must leave both the read pointer and the handle counter alone.
  t.ring_doorbell(t.put_ring(0x1000, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32)));
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1000);
  EXPECT_EQ(t.bcm().next_handle, 1u);
  t.ring_doorbell(t.put_ring(0x1020, std::vector<uint8_t>(bytes.begin() + 32, bytes.end())));
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1030);
  EXPECT_EQ(t.reply_at(0x3000).sequence, 2u);
}

TYPED_TEST_P(GencmdCases, BadMagicStallsTheRing) {
  auto& t = *this;
  Request bad{3, 1, 0, {}};
  bad.magic = 0x12345678;
  t.send(bad);
  // A valid request behind the bad one gets no answer either: the device does not search ahead for
  // the next magic.
  t.send(Request{4, 1, 0, {}});
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1000);
  EXPECT_EQ(t.at(RECORD + Bcm::REC_RX_WR), 0x3000);
  EXPECT_EQ(t.bcm().next_handle, 1u);
}

TYPED_TEST_P(GencmdCases, SeveralMessagesPerDoorbell) {
  auto& t = *this;
  uint32_t p = 0x1000;
  for (uint32_t seq = 1; seq <= 3; ++seq) p = t.put_ring(p, encode(Request{seq, 2, 0, {}}));
  t.ring_doorbell(p);
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1030);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(t.reply_at(0x3000 + 32 * i).sequence, i + 1);
}

TYPED_TEST_P(GencmdCases, FullReplyRingDiscardsButStillConsumesTheHandle) {
  auto& t = *this;
  // 0x2000 - 16 kept free - 0x1FD0 used leaves 0x20: just room for one.
  t.rx_pointers(0x3000, 0x4FD0);
  t.send(surface_request(1, 240, 640));
  // The accepted reply leaves 0x1FF0 bytes used, so beyond the 16 kept free there is no room for
  // the next.
  EXPECT_EQ(t.at(RECORD + Bcm::REC_RX_WR), 0x4FF0);
  t.send(surface_request(2, 240, 640));
  EXPECT_EQ(t.at(RECORD + Bcm::REC_RX_WR), 0x4FF0) << "discarded";
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1060) << "request still consumed";
  EXPECT_EQ(t.bcm().next_surface, Bcm::FB_BACK + 0x26000) << "surface still taken";
  t.bcm().mem.set(RECORD + Bcm::REC_RX_RD, 0x4FF0);  // the host drains the ring
  t.send(surface_request(3, 240, 640));
  const auto third = t.reply_at(0x4FF0);
  EXPECT_EQ(third.sequence, 3u);
  // Handle 2 and the second surface went to the discarded reply, so the third request gets 0xE0000
  // + 2 * 0x26000 = 0x12C000.
  EXPECT_EQ(third.handle, 3u);
  EXPECT_EQ(third.surface, 0x0012C000u);
}

TYPED_TEST_P(GencmdCases, AllocationPastTheTopIsRefused) {
  auto& t = *this;
  struct Case {
    uint32_t height, pitch;
    uint32_t surface, next;
  };
  // A refusal answers surface 0 and leaves the allocator where it was. From base 0xE0000,
  // 0xFFF20000 bytes would end at 2^32 and are refused, while 0xFFF1F000 end at 0xFFFFF000 and
  // fit. 0x10000 * 0x10000 is zero in 32 bits, so the product must be judged in a wider type. Zero
  // height takes no space, and a single byte takes 0x1000.
  for (const Case& c : {Case{0xFFFFFFFF, 0xFFFFFFFF, 0, Bcm::REG_SURFACE_BASE},
                        Case{1, 0xFFF20000, 0, Bcm::REG_SURFACE_BASE},
                        Case{1, 0xFFF1F000, Bcm::REG_SURFACE_BASE, 0xFFFFF000},
                        Case{0x10000, 0x10000, 0, Bcm::REG_SURFACE_BASE},
                        Case{0, 640, Bcm::REG_SURFACE_BASE, Bcm::REG_SURFACE_BASE},
                        Case{1, 1, Bcm::REG_SURFACE_BASE, Bcm::REG_SURFACE_BASE + 0x1000}}) {
    t.restart();
    t.send(surface_request(1, c.height, c.pitch));
    EXPECT_EQ(t.reply_at(0x3000).surface, c.surface) << c.height << "x" << c.pitch;
    EXPECT_EQ(t.bcm().next_surface, c.next) << c.height << "x" << c.pitch;
  }
}

// Pointers the host left outside the ring: at most one ring's worth of
// messages is consumed per doorbell, so the pump always returns.
TYPED_TEST_P(GencmdCases, PointersOutsideTheRingCannotLoopForever) {
  auto& t = *this;
  constexpr uint32_t RING_MESSAGES = (Bcm::REG_TX_HI - Bcm::REG_TX_LO) / 16;
  uint32_t p = Bcm::REG_TX_LO;
  // Fills all 512 slots with valid messages, so a bad magic cannot end the loop early once reading
  // is inside the ring.
  for (uint32_t i = 0; i < RING_MESSAGES; ++i) p = t.put_ring(p, encode(Request{i, 2, 0, {}}));
  for (auto [rd, wr] : {std::pair<uint16_t, uint16_t>{0x5000, 0x4000}, {0xFFF0, 0x0000}, {0x0000, 0xFFF0},
                        {0x3000, 0x2FF0}}) {
    // Handles count the messages consumed, including those whose replies are discarded once the
    // reply ring is full.
    t.bcm().next_handle = 1;
    t.bcm().mem.set(RECORD + Bcm::REC_TX_RD, rd);
    t.rx_pointers(0x3000, 0x3000);
    t.ring_doorbell(wr);
    EXPECT_LE(t.bcm().next_handle - 1, RING_MESSAGES) << std::hex << rd << " " << wr;
  }
}

TYPED_TEST_P(GencmdCases, TriggerAgainResetsTheRings) {
  auto& t = *this;
  t.send(surface_request(1, 240, 640));
  t.data_write(Bcm::BOOT_TRIGGER, 0);
  EXPECT_EQ(t.at(RECORD + Bcm::REC_TX_RD), 0x1000);
  EXPECT_EQ(t.at(RECORD + Bcm::REC_RX_WR), 0x3000);
  // The second trigger rewinds the ring pointers but does not restart the handle numbering, unlike
  // restart, which replaces the device.
  EXPECT_EQ(t.bcm().next_handle, 2u);
}

// A new test must be added to this list as well, or GoogleTest reports it as unregistered.
REGISTER_TYPED_TEST_SUITE_P(GencmdCases, TriggerPublishesDirectoryAndDisplayRecord, SurfaceRequestsAreAnsweredInTheReplyRing, WantedAddressIsReturnedAndAllocatorStays, PayloadLengthDecidesWhatIsConsumedAndWhatIsASurface, HeaderAtTheRingEndTakesItsPayloadFromTheStart, ReplyWrapsAtTheReplyRingEnd, PartialMessageWaitsForTheRest, BadMagicStallsTheRing, SeveralMessagesPerDoorbell, FullReplyRingDiscardsButStillConsumesTheHandle, AllocationPastTheTopIsRefused, PointersOutsideTheRingCannotLoopForever, TriggerAgainResetsTheRings);

}  // namespace dravenna::bcm_test
