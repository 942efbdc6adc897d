// The "IPODSNP4" snapshot image: the whole running machine in one buffer.
// The image's fields are listed once, in `transfer`, which both the writer and
// the checking reader walk, so saving and loading cannot drift apart.
#include <algorithm>
#include <cstring>

#include "machine.h"
#include "snapshot_magic.h"
#include "text.h"

namespace dravenna {

namespace {

constexpr uint32_t NONE = 0xFFFFFFFF;  // an unset optional word

// Everything an image carries, as plain values.
struct Image {
  arm7tdmi::StateVector cpu{};
  uint64_t executed = 0;
  uint64_t instr_per_usec = 0;
  std::array<uint32_t, 2> timer_next{};
  uint32_t usec = 0;
  uint32_t slept_usec = 0;
  uint32_t int_pending = 0;
  uint32_t int_pending_hi = 0;
  uint32_t ide_irq_due = NONE;
  uint32_t usec_timer = NONE;
  std::vector<Region> regions;  // read from an image; a snapshot writes the machine's
  std::vector<Alias> aliases;
  std::vector<WordValue> overrides;
  uint32_t bcm_flag = 0;
  uint32_t bcm_base = 0;
  std::vector<std::pair<uint32_t, uint32_t>> bcm_pairs;  // (internal address, halfword)
  std::array<uint32_t, 4> bcm_scalars{};
  uint32_t drive_flag = 0;
  uint32_t drive_base = 0;
  std::vector<uint32_t> drive_words;
};

// Appends an image's fields.
class Writer {
 public:
  std::vector<uint8_t> out;

  bool ok() const { return true; }
  void magic() { out.insert(out.end(), std::begin(SNAPSHOT_MAGIC), std::end(SNAPSHOT_MAGIC)); }
  void u32(uint32_t v) { put(&v, 4); }
  void u64(uint64_t v) { put(&v, 8); }
  void bytes(const Bytes& b) {
    u32(uint32_t(b.size()));
    out.insert(out.end(), b.begin(), b.end());
  }
  void text(const std::string& s) {
    u32(uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  // A count, then each element. `min_bytes` is what one element takes at least.
  template <class Items, class Each>
  void sequence(Items& items, size_t /*min_bytes*/, Each each) {
    u32(uint32_t(items.size()));
    for (auto& item : items) each(item);
  }
  void fixed_count(uint32_t n) { u32(n); }

 private:
  void put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
};

// Reads an image's fields, refusing anything that does not fit: every count
// and length is checked against the bytes that remain before it is used.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  bool ok() const { return !failed_; }
  void magic() {
    if (!take(sizeof SNAPSHOT_MAGIC) || !begins_as_snapshot(in_)) failed_ = true;
    at_ = sizeof SNAPSHOT_MAGIC;
  }
  void u32(uint32_t& v) { get(&v, 4); }
  void u64(uint64_t& v) { get(&v, 8); }
  // Copied into fresh zeroed storage: the image's zero pages are never touched.
  void bytes(Bytes& b) {
    uint32_t n = 0;
    u32(n);
    if (!take(n)) return;
    b = Bytes(in_.subspan(at_, n));
    at_ += n;
  }
  void text(std::string& s) {
    uint32_t n = 0;
    u32(n);
    if (!take(n)) return;
    s = text::lossy_utf8({reinterpret_cast<const char*>(in_.data() + at_), n});
    at_ += n;
  }
  template <class T, class Each>
  void sequence(std::vector<T>& items, size_t min_bytes, Each each) {
    uint32_t n = 0;
    u32(n);
    if (failed_ || uint64_t(n) * min_bytes > in_.size() - at_) {
      failed_ = true;
      return;
    }
    items.resize(n);
    for (T& item : items) {
      if (failed_) return;
      each(item);
    }
  }
  // A count that must have exactly this value (the CPU's word count).
  void fixed_count(uint32_t expected) {
    uint32_t n = 0;
    u32(n);
    if (n != expected) failed_ = true;
  }

 private:
  bool take(uint64_t n) {
    if (failed_ || n > in_.size() - std::min<uint64_t>(at_, in_.size())) failed_ = true;
    return !failed_;
  }
  void get(void* p, size_t n) {
    if (!take(n)) return std::memset(p, 0, n), void();
    std::memcpy(p, in_.data() + at_, n);
    at_ += n;
  }

  std::span<const uint8_t> in_;
  size_t at_ = 0;
  bool failed_ = false;
};

// The image's fields in file order. The regions come apart from the rest so
// that a snapshot writes the machine's own bytes without copying them first.
template <class Io, class Regions>
void transfer(Io& io, Image& im, Regions& regions) {
  io.magic();
  if (!io.ok()) return;
  io.fixed_count(arm7tdmi::STATE_WORDS);  // checked before anything after it is read
  if (!io.ok()) return;
  for (uint32_t& w : im.cpu) io.u32(w);
  io.u64(im.executed);
  io.u64(im.instr_per_usec);
  io.u32(im.timer_next[0]);
  io.u32(im.timer_next[1]);
  io.u32(im.usec);
  io.u32(im.slept_usec);
  io.u32(im.int_pending);
  io.u32(im.int_pending_hi);
  io.u32(im.ide_irq_due);
  io.u32(im.usec_timer);
  io.sequence(regions, 12, [&](auto& r) {
    io.text(r.name);
    io.u32(r.base);
    io.bytes(r.data);
  });
  io.sequence(im.aliases, 12, [&](auto& a) {
    io.u32(a.base);
    io.u32(a.size);
    io.u32(a.target);
  });
  io.sequence(im.overrides, 8, [&](auto& o) {
    io.u32(o.address);
    io.u32(o.value);
  });
  io.u32(im.bcm_flag);
  if (im.bcm_flag == 1) {
    io.u32(im.bcm_base);
    io.sequence(im.bcm_pairs, 8, [&](auto& p) {
      io.u32(p.first);
      io.u32(p.second);
    });
    for (uint32_t& w : im.bcm_scalars) io.u32(w);
  }
  io.u32(im.drive_flag);
  if (im.drive_flag == 1) {
    io.u32(im.drive_base);
    io.sequence(im.drive_words, 4, [&](auto& w) { io.u32(w); });
  }
}

}  // namespace

std::vector<uint8_t> Machine::snapshot() const {
  Image im;
  im.cpu = cpu.save();
  im.executed = executed;
  im.instr_per_usec = instr_per_usec;
  im.timer_next = timer_next;
  im.usec = mem.usec;
  im.slept_usec = mem.slept_usec;
  im.int_pending = mem.int_pending;
  im.int_pending_hi = mem.int_pending_hi;
  im.ide_irq_due = mem.ide_irq_due.value_or(NONE);
  im.usec_timer = mem.usec_timer.value_or(NONE);
  im.aliases = mem.aliases;
  im.overrides = mem.read_overrides;
  if (mem.bcm) {
    im.bcm_flag = 1;
    im.bcm_base = mem.bcm->base;
    im.bcm_pairs.reserve(mem.bcm->mem.count());
    mem.bcm->mem.for_each([&](uint32_t address, uint16_t value) { im.bcm_pairs.emplace_back(address, value); });
    im.bcm_scalars = mem.bcm->save_scalars();
  }
  if (mem.ata) {
    im.drive_flag = 1;
    im.drive_base = mem.ata->base;
    im.drive_words = mem.ata->drive.save();
  }

  size_t total = 1024 + im.drive_words.size() * 4 + im.bcm_pairs.size() * 8;
  for (const Region& r : mem.regions()) total += 12 + r.name.size() + r.data.size();
  Writer w;
  w.out.reserve(total);
  transfer(w, im, mem.regions());
  return std::move(w.out);
}

bool Machine::restore(std::span<const uint8_t> bytes) {
  // Check: the whole image is read and judged before anything is applied.
  Image im;
  Reader reader(bytes);
  transfer(reader, im, im.regions);
  if (!reader.ok()) return false;
  if (!arm7tdmi::Cpu().load(im.cpu)) return false;
  if (im.drive_flag == 1 && mem.ata && !Ata::loadable(im.drive_words)) return false;

  // Apply.
  cpu.load(im.cpu);
  executed = im.executed;
  instr_per_usec = im.instr_per_usec;
  timer_next = im.timer_next;
  mem.usec = im.usec;
  mem.slept_usec = im.slept_usec;
  mem.int_pending = im.int_pending;
  mem.int_pending_hi = im.int_pending_hi;
  mem.ide_irq_due = im.ide_irq_due == NONE ? std::nullopt : std::optional(im.ide_irq_due);
  mem.usec_timer = im.usec_timer == NONE ? std::nullopt : std::optional(im.usec_timer);
  mem.replace_regions(std::move(im.regions));
  mem.aliases = std::move(im.aliases);
  mem.read_overrides = std::move(im.overrides);
  if (im.bcm_flag == 1) {
    Bcm bcm(im.bcm_base);
    for (const auto& [address, value] : im.bcm_pairs) bcm.mem.set(address, uint16_t(value));
    bcm.load_scalars(im.bcm_scalars);
    mem.bcm = std::move(bcm);
  }
  if (im.drive_flag == 1 && mem.ata) mem.ata->drive.load(im.drive_words);
  mem.invalidate_fast();
  return true;
}

}  // namespace dravenna
