// The co-processor's GENCMD service registry: the directory the host looks
// its display service up in, the request ring it pumps on every doorbell and
// the reply ring it answers in, with the surface allocator behind opcode 8.
#include <algorithm>

#include "bcm.h"
#include "little_endian.h"

namespace dravenna {

namespace {

constexpr uint32_t RECORD = Bcm::REG_BASE + Bcm::REG_REC2;
constexpr uint32_t TX_RING_BYTES = Bcm::REG_TX_HI - Bcm::REG_TX_LO;
constexpr uint32_t RX_RING_BYTES = Bcm::REG_RX_HI - Bcm::REG_RX_LO;
constexpr uint32_t GENCMD_SEQUENCE = 4;
constexpr uint32_t GENCMD_OPCODE = 8;
constexpr uint32_t GENCMD_PAYLOAD_LENGTH = 12;
constexpr uint64_t ADDRESS_SPACE_TOP = 0xFFFFFFFFu;

// Bytes held by the ring [lo, hi) between its read and write pointers. The
// pointers come from the host's memory and may lie outside the ring, so the
// distance is signed and wide: a nonsense pair gives a nonsense count, never
// a wrapped-around huge one.
int64_t ring_used(int64_t rd, int64_t wr, int64_t lo, int64_t hi) {
  return wr >= rd ? wr - rd : (hi - rd) + (wr - lo);
}

}  // namespace

std::vector<uint8_t> Bcm::ring_read(uint32_t p, uint32_t lo, uint32_t hi, size_t n) const {
  std::vector<uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    if (p >= hi) p = lo;
    const uint16_t halfword = mem.get(REG_BASE + p);
    out.push_back(uint8_t(halfword));
    if (out.size() < n) out.push_back(uint8_t(halfword >> 8));
    p += 2;
  }
  return out;
}

// Every publication resets the rings to empty.
void Bcm::publish_registry() {
  set_word(BCMA_COMMAND, 1);
  set_word(BCMA_STATUS, REG_BASE);
  for (uint32_t slot = 0; slot < REG_DIRECTORY_SLOTS; ++slot)
    mem.set(REG_BASE + 2 * slot, slot == 0 ? uint16_t{REG_REC2} : uint16_t{0});
  set_word(RECORD, 0);
  mem.set(RECORD + REC_TAG, DISPLAY_SERVICE_TAG);
  mem.set(RECORD + REC_TX_START, REG_TX_LO);
  mem.set(RECORD + REC_TX_END, REG_TX_HI);
  mem.set(RECORD + REC_RX_START, REG_RX_LO);
  mem.set(RECORD + REC_RX_END, REG_RX_HI);
  mem.set(RECORD + REC_RESERVED, 0);
  mem.set(RECORD + REC_TX_RD, REG_TX_LO);
  mem.set(RECORD + REC_TX_WR, REG_TX_LO);
  mem.set(RECORD + REC_RX_RD, REG_RX_LO);
  mem.set(RECORD + REC_RX_WR, REG_RX_LO);
}

void Bcm::pump() {
  // At most one ring's worth of messages per doorbell: pointers the host left
  // outside the ring could otherwise keep the same bytes coming round forever.
  int64_t budget = TX_RING_BYTES;
  for (;;) {
    const uint32_t rd = mem.get(RECORD + REC_TX_RD);
    const uint32_t wr = mem.get(RECORD + REC_TX_WR);
    const int64_t used = ring_used(rd, wr, REG_TX_LO, REG_TX_HI);
    if (used < GENCMD_HEADER_BYTES) return;
    const std::vector<uint8_t> header = ring_read(rd, REG_TX_LO, REG_TX_HI, GENCMD_HEADER_BYTES);
    // Out of step: nothing is consumed, and every later doorbell stops here too.
    if (le::u32(header, 0) != GENCMD_MAGIC) return;
    const uint32_t length = le::u16(header, GENCMD_PAYLOAD_LENGTH);
    const uint32_t padded = (length + 15) & ~15u;
    const int64_t message = int64_t{GENCMD_HEADER_BYTES} + padded;
    if (used < message || message > budget) return;
    budget -= message;

    uint32_t payload_at = rd + GENCMD_HEADER_BYTES;
    if (payload_at >= REG_TX_HI) payload_at -= TX_RING_BYTES;
    // Only the surface request's fields are ever looked at.
    const std::vector<uint8_t> payload =
        ring_read(payload_at, REG_TX_LO, REG_TX_HI, std::min(padded, SURFACE_PAYLOAD_MIN));

    uint32_t next = rd + uint32_t(message);
    while (next >= REG_TX_HI) next -= TX_RING_BYTES;
    mem.set(RECORD + REC_TX_RD, uint16_t(next));

    reply(le::u32(header, GENCMD_OPCODE), le::u32(header, GENCMD_SEQUENCE), payload);
  }
}

void Bcm::reply(uint32_t opcode, uint32_t sequence, const std::vector<uint8_t>& payload) {
  const uint32_t handle = next_handle++;
  const uint32_t surface =
      opcode == GENCMD_ALLOC_SURFACE && payload.size() >= SURFACE_PAYLOAD_MIN ? allocate_surface(payload) : 0;

  const uint32_t rd = mem.get(RECORD + REC_RX_RD);
  const uint32_t wr = mem.get(RECORD + REC_RX_WR);
  const int64_t free = int64_t{RX_RING_BYTES} - GENCMD_RING_SLACK - ring_used(rd, wr, REG_RX_LO, REG_RX_HI);
  if (free < GENCMD_REPLY_BYTES) return;  // dropped; the handle and surface stay taken

  const std::array<uint16_t, GENCMD_REPLY_BYTES / 2> halfwords = {
      uint16_t(GENCMD_MAGIC), uint16_t(GENCMD_MAGIC >> 16),
      uint16_t(sequence),     uint16_t(sequence >> 16),
      uint16_t(opcode),       uint16_t(opcode >> 16),
      GENCMD_REPLY_PAYLOAD,   0,
      uint16_t(handle),       uint16_t(handle >> 16),
      uint16_t(surface),      uint16_t(surface >> 16),
      0, 0, 0, 0};
  uint32_t pos = wr;
  for (uint16_t halfword : halfwords) {
    if (pos >= REG_RX_HI) pos = REG_RX_LO;
    mem.set(REG_BASE + pos, halfword);
    pos += 2;
  }
  if (pos >= REG_RX_HI) pos = REG_RX_LO;
  mem.set(RECORD + REC_RX_WR, uint16_t(pos));
}

// Returns the surface's internal address, or 0 when the request cannot be met.
uint32_t Bcm::allocate_surface(const std::vector<uint8_t>& payload) {
  const uint32_t wanted = le::u32(payload, SURFACE_WANTED);
  if (wanted != 0) return wanted;
  const uint64_t bytes = uint64_t{le::u32(payload, SURFACE_HEIGHT)} * le::u32(payload, SURFACE_PITCH);
  const uint64_t rounded = (bytes + SURFACE_ALIGN - 1) / SURFACE_ALIGN * SURFACE_ALIGN;
  const uint64_t end = uint64_t{next_surface} + rounded;
  // The next free address must stay inside the 32-bit space, or later
  // surfaces would wrap round onto the command words and the first surface.
  if (end > ADDRESS_SPACE_TOP) return 0;
  const uint32_t surface = next_surface;
  next_surface = uint32_t(end);
  return surface;
}

}  // namespace dravenna
