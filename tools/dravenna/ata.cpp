/*
 * Serves byte loads and stores in an emulated disk's register window from a host image file.
 * Stores gather parameters until one to COMMAND runs the request through `command`. PIO data
 * passes through `buf` one sector at a time, and the last byte moved by `data_read` or
 * `data_write` brings on the next sector. DMA needs both a command and a GO, in either order, so
 * both sides call `dma_try_start`, which hands the transfer over in `dma_ready` or `dma_fetch`.
 * `complete` and `fail` report results by setting the status and raising the interrupt latch.
 */
#include "ata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "little_endian.h"

namespace dravenna {

namespace {

// The highest LBA whose byte offset still fits a signed 64-bit file offset.
constexpr uint64_t MAX_OFFSET_LBA = uint64_t(std::numeric_limits<off_t>::max()) / Ata::SECTOR_SIZE;

std::string system_text(int error_number) { return std::system_category().message(error_number); }

// Fills `out` from `offset`; false on a read error or when the file ends first.
bool read_exact(int fd, std::span<uint8_t> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end of the file, so an image that shrank after it was opened fails here
    // instead of looping.
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

bool write_all(int fd, std::span<const uint8_t> in, uint64_t offset) {
  size_t done = 0;
  while (done < in.size()) {
    ssize_t put = ::pwrite(fd, in.data() + done, in.size() - done, off_t(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // A write that moves nothing counts as a failure, because retrying it could loop forever.
    if (put <= 0) return false;
    done += size_t(put);
  }
  return true;
}

// IDENTIFY DEVICE words (ATA-6 numbering).
constexpr size_t ID_WORDS = 256;
constexpr size_t ID_CONFIG = 0, ID_CYLINDERS = 1, ID_HEADS = 3, ID_SECTORS_PER_TRACK = 6;
constexpr size_t ID_SERIAL = 10, ID_SERIAL_CHARS = 20;
constexpr size_t ID_FIRMWARE = 23, ID_FIRMWARE_CHARS = 8;
constexpr size_t ID_MODEL = 27, ID_MODEL_CHARS = 40;
constexpr size_t ID_MAX_MULTIPLE = 47, ID_CAPABILITIES = 49, ID_PIO_TIMING = 51, ID_FIELD_VALIDITY = 53;
constexpr size_t ID_LBA28_LOW = 60, ID_LBA28_HIGH = 61, ID_SWDMA = 62, ID_MWDMA = 63, ID_PIO_MODES = 64;
constexpr size_t ID_CYCLE_TIMES = 65, ID_CYCLE_TIME_COUNT = 4;
constexpr size_t ID_MAJOR_VERSION = 80, ID_COMMAND_SET_2 = 83, ID_COMMAND_SET_EXT = 84, ID_COMMAND_DEFAULT = 87;
constexpr size_t ID_UDMA = 88;

constexpr std::string_view ID_SERIAL_TEXT = "ORVEN000000000000000";
constexpr std::string_view ID_FIRMWARE_TEXT = "1.00";
constexpr std::string_view ID_MODEL_TEXT = "Emulated iPod Disk";

constexpr uint16_t ID_FIXED_DEVICE = 0x0040;
constexpr uint16_t ID_LOGICAL_CYLINDERS = 16383, ID_LOGICAL_HEADS = 16, ID_LOGICAL_SECTORS = 63;
constexpr uint16_t ID_MULTIPLE_MAX = 0x8001;
constexpr uint16_t ID_LBA_SUPPORTED = 0x0200;
constexpr uint16_t ID_WORDS_VALID = 0x0007;
constexpr uint16_t ID_MWDMA_MODES = 0x0007;  // modes 0-2
constexpr uint16_t ID_PIO_3_4 = 0x0003;
constexpr uint16_t ID_CYCLE_NS = 120;
constexpr uint16_t ID_ATA_4_5_6 = 0x0070;
constexpr uint16_t ID_WORD_VALID = 0x4000;
constexpr uint16_t ID_UDMA_MODES = 0x001F;  // modes 0-4

void put_word(std::vector<uint8_t>& block, size_t word, uint16_t value) { le::put16(block, 2 * word, value); }

// ATA strings: space-padded ASCII, the first character of each pair in the
// word's high byte.
void put_string(std::vector<uint8_t>& block, size_t word, std::string_view text, size_t chars) {
  // "1.00" at word 23 puts '.' in byte 46 and '1' in byte 47; positions past the text become
  // spaces up to `chars`.
  for (size_t i = 0; i < chars; i += 2) {
    uint8_t first = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
    uint8_t second = i + 1 < text.size() ? uint8_t(text[i + 1]) : uint8_t(' ');
    put_word(block, word + i / 2, uint16_t(first << 8 | second));
  }
}

}  // namespace

// The source is left at -1, so only one object closes the descriptor.
Ata::File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Ata::File& Ata::File::operator=(File&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Ata::File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Ata::Ata(File file, uint64_t sectors_at_open, bool opened_writable)
    : sectors(sectors_at_open), writable(opened_writable), file_(std::move(file)) {}

std::expected<Ata, std::string> Ata::open(const std::string& path, bool writable) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  // Ownership passes to `file` at once, so the error returns below close the descriptor too.
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
  // A read-only open of a directory succeeds, so directories have to be refused here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
  // The division drops a trailing partial sector: an image of 1300 bytes has 2 sectors.
  return Ata(std::move(file), uint64_t(st.st_size) / SECTOR_SIZE, writable);
}

uint64_t Ata::lba() const {
  // Select 0xE1, hcyl 0x02, lcyl 0x03 and sector 0x04 give LBA 0x1020304; the upper half of select
  // is masked off.
  return uint64_t(select & SELECT_LBA_HIGH) << 24 | uint64_t(hcyl) << 16 | uint64_t(lcyl) << 8 | sector;
}

uint32_t Ata::count() const { return nsector == 0 ? MAX_SECTORS_PER_COMMAND : nsector; }

// Comparing `n` with the room left avoids the overflow that `first + n` could have, and the first
// test keeps the subtraction from wrapping. With 100 sectors, 2 from 98 fit and 3 do not.
bool Ata::within(uint64_t first, uint64_t n) const { return first <= sectors && n <= sectors - first; }

uint32_t Ata::dma_word(uint32_t off) const { return le::u32(dma, off - DMA_BASE); }

uint8_t Ata::read(uint32_t off) {
  if (off < CFG_SIZE) {
    uint8_t v = cfg[off];
    // The latch is merged in only as the byte is read, so `cfg` keeps what was stored. Neither
    // this read nor a status read acknowledges the interrupt.
    if (off == IDE0_CFG && irq_pending) v |= IDE0_CFG_IRQ;
    return v;
  }
  if (off >= TASKFILE_BASE && off < TASKFILE_END) {
    // Dropping the low two bits makes the four addresses of a word equal, so each byte load at any
    // DATA address takes the next byte of the stream.
    switch (off & ~3u) {
      case REG_DATA: return data_read();
      case REG_ERROR: return error;
      case REG_NSECTOR: return nsector;
      case REG_SECTOR: return sector;
      case REG_LCYL: return lcyl;
      case REG_HCYL: return hcyl;
      case REG_SELECT: return select | SELECT_FIXED_BITS;
      default: return status;  // REG_STATUS
    }
  }
  if ((off & ~3u) == REG_ALT_STATUS) return status;
  // The subtraction is unsigned: an offset below DMA_BASE wraps to a huge value and fails this
  // single comparison.
  if (off - DMA_BASE < DMA_SIZE) return dma[off - DMA_BASE];
  return 0;
}

void Ata::write(uint32_t off, uint8_t v) {
  if (off < CFG_SIZE) {
    cfg[off] = v;
    if (off == IDE0_CFG && (v & IDE0_CFG_CLEAR) != 0) irq_pending = false;
    return;
  }
  if (off >= TASKFILE_BASE && off < TASKFILE_END) {
    switch (off & ~3u) {
      case REG_DATA:
        // Stray stores are dropped; in a read, DRQ is set as well, and `write_pio` is what tells
        // the directions apart.
        if ((status & STATUS_DRQ) != 0 && write_pio) data_write(v);
        return;
      case REG_FEATURES: features = v; return;
      case REG_NSECTOR: nsector = v; return;
      case REG_SECTOR: sector = v; return;
      case REG_LCYL: lcyl = v; return;
      case REG_HCYL: hcyl = v; return;
      case REG_SELECT: select = v; return;
      default: command(v); return;  // REG_COMMAND
    }
  }
  if (off - DMA_BASE < DMA_SIZE) {
    dma[off - DMA_BASE] = v;
    // Only the lowest byte of the control word carries GO. The arming persists until a transfer
    // uses it, so GO may come before the command.
    if (off == DMA_CONTROL && (v & DMA_GO) != 0) {
      dma_armed = true;
      dma_try_start();
    }
  }
}

void Ata::command(uint8_t cmd) {
  // Logged before anything runs, so refused and unknown commands appear too, with the registers as
  // they stood.
  commands.push(AtaCommand{cmd, features, nsector, lba()});
  error = 0;
  switch (cmd) {
    case CMD_IDENTIFY_DEVICE:
      identify();
      return;
    case CMD_READ_SECTORS:
    case CMD_READ_SECTORS_NORETRY:
    case CMD_READ_MULTIPLE:
      remaining = count();
      next_lba = lba();
      load_sector();
      // The sector just loaded no longer counts as still to come: a count of 3 leaves 2. A failed
      // load has already zeroed `remaining`, and the test keeps it from wrapping.
      if (remaining > 0) --remaining;
      return;
    case CMD_READ_DMA:
    case CMD_READ_DMA_NORETRY:
    case CMD_READ_DMA_EXT:
      read_dma(lba(), count());
      return;
    case CMD_WRITE_SECTORS:
    case CMD_WRITE_SECTORS_NORETRY:
    case CMD_WRITE_MULTIPLE:
      if (!writable) return abort_command();
      remaining = count();
      next_lba = lba();
      buf.assign(SECTOR_SIZE, 0);
      pos = 0;
      write_pio = true;
      // The status is set without `complete` because a PIO write raises no interrupt before its
      // first sector; the host polls DRQ.
      status = STATUS_DATA;
      return;
    case CMD_WRITE_DMA:
    case CMD_WRITE_DMA_EXT:
      if (!writable) return abort_command();
      write_dma(lba(), count());
      return;
    case CMD_SET_FEATURES:
      if (features == FEATURE_SET_TRANSFER_MODE) {
        // NSECTOR 0x44 splits into family 8 and mode 4, giving `udma_selected` 0x10. Unmatched
        // families or modes change nothing and still complete without an error.
        uint8_t family = nsector >> 3;
        uint8_t mode = nsector & 7;
        if (family == TRANSFER_FAMILY_MWDMA && mode <= MWDMA_MAX_MODE) mwdma_selected = uint8_t(1u << mode);
        if (family == TRANSFER_FAMILY_UDMA && mode <= UDMA_MAX_MODE) udma_selected = uint8_t(1u << mode);
      }
      return complete(STATUS_IDLE);
    case CMD_NOP:
    case CMD_INITIALIZE_DEVICE_PARAMETERS:
    case CMD_FLUSH_CACHE:
    case CMD_FLUSH_CACHE_EXT:
      return complete(STATUS_IDLE);
    default:
      return abort_command();
  }
}

void Ata::complete(uint8_t new_status) {
  status = new_status;
  irq_pending = true;
}

void Ata::fail(uint8_t code) {
  // The code is stored before the latch is raised, so ERR and its reason are both in place by
  // then.
  error = code;
  complete(STATUS_FAILED);
}

void Ata::abort_command() { fail(ERROR_ABRT); }

void Ata::identify() {
  std::vector<uint8_t> block(ID_WORDS * 2, 0);
  put_word(block, ID_CONFIG, ID_FIXED_DEVICE);
  put_word(block, ID_CYLINDERS, ID_LOGICAL_CYLINDERS);
  put_word(block, ID_HEADS, ID_LOGICAL_HEADS);
  put_word(block, ID_SECTORS_PER_TRACK, ID_LOGICAL_SECTORS);
  put_string(block, ID_SERIAL, ID_SERIAL_TEXT, ID_SERIAL_CHARS);
  put_string(block, ID_FIRMWARE, ID_FIRMWARE_TEXT, ID_FIRMWARE_CHARS);
  put_string(block, ID_MODEL, ID_MODEL_TEXT, ID_MODEL_CHARS);
  put_word(block, ID_MAX_MULTIPLE, ID_MULTIPLE_MAX);
  put_word(block, ID_CAPABILITIES, ID_LBA_SUPPORTED);
  put_word(block, ID_PIO_TIMING, ID_LBA_SUPPORTED);
  put_word(block, ID_FIELD_VALIDITY, ID_WORDS_VALID);
  // An image past 2^32 sectors reports the most that the two words can hold.
  uint32_t capacity = uint32_t(std::min<uint64_t>(sectors, std::numeric_limits<uint32_t>::max()));
  // A capacity of 0x01234567 sectors puts 0x4567 in word 60 and 0x0123 in word 61.
  put_word(block, ID_LBA28_LOW, uint16_t(capacity));
  put_word(block, ID_LBA28_HIGH, uint16_t(capacity >> 16));
  put_word(block, ID_SWDMA, 0);
  // The high byte shows the mode chosen by SET FEATURES, the low byte those supported: mode 2
  // reads as 0x0407.
  put_word(block, ID_MWDMA, uint16_t(ID_MWDMA_MODES | mwdma_selected << 8));
  put_word(block, ID_PIO_MODES, ID_PIO_3_4);
  for (size_t i = 0; i < ID_CYCLE_TIME_COUNT; ++i) put_word(block, ID_CYCLE_TIMES + i, ID_CYCLE_NS);
  put_word(block, ID_MAJOR_VERSION, ID_ATA_4_5_6);
  put_word(block, ID_COMMAND_SET_2, ID_WORD_VALID);
  put_word(block, ID_COMMAND_SET_EXT, ID_WORD_VALID);
  put_word(block, ID_COMMAND_DEFAULT, ID_WORD_VALID);
  put_word(block, ID_UDMA, uint16_t(ID_UDMA_MODES | udma_selected << 8));
  buf = std::move(block);
  pos = 0;
  // Clears any count left by an unfinished transfer; otherwise `data_read` would go on to load
  // sectors after the IDENTIFY block.
  remaining = 0;
  complete(STATUS_DATA);
}

void Ata::load_sector() {
  buf.resize(SECTOR_SIZE);
  pos = 0;
  // The range test comes first, which also keeps the byte offset from overflowing. `next_lba`
  // moves on only after a full read.
  if (within(next_lba, 1) && read_exact(file_.fd(), buf, next_lba * SECTOR_SIZE)) {
    ++next_lba;
    return complete(STATUS_DATA);
  }
  // Refused reads still complete: the driver is told at once instead of
  // waiting out its timeout.
  buf.clear();
  remaining = 0;
  fail(ERROR_UNC);
}

uint8_t Ata::data_read() {
  if (pos >= buf.size()) return 0;
  // The byte is taken out first because `load_sector` below overwrites `buf`.
  uint8_t v = buf[pos++];
  if (pos == buf.size()) {
    if (remaining > 0) {
      --remaining;
      load_sector();
    } else {
      // The last sector's interrupt came when it was loaded, so draining it only drops DRQ and
      // raises nothing.
      status = STATUS_IDLE;
    }
  }
  return v;
}

void Ata::data_write(uint8_t v) {
  if (pos >= buf.size()) return;
  buf[pos++] = v;
  if (pos < buf.size()) return;
  // The outcome comes back through `status`, which is why ERR is tested below. During a write,
  // `remaining` still includes the sector being filled, unlike in a read.
  commit_write(next_lba, buf);
  pos = 0;
  ++next_lba;
  if (remaining > 0) --remaining;
  if ((status & STATUS_ERR) != 0) {
    // The sector did not reach the file: end the transfer with ERR showing.
    remaining = 0;
    write_pio = false;
    return;
  }
  if (remaining == 0) write_pio = false;
  // Replaces the idle status left by `commit_write`: with a count of 2, byte 512 leads to DRQ
  // again and byte 1024 to idle, each with an interrupt.
  complete(remaining == 0 ? STATUS_IDLE : STATUS_DATA);
}

void Ata::commit_write(uint64_t lba, std::span<const uint8_t> bytes) {
  // The limit is checked before multiplying, since a `next_lba` restored by `load` can be any
  // 64-bit value.
  if (lba <= MAX_OFFSET_LBA && write_all(file_.fd(), bytes, lba * SECTOR_SIZE)) return complete(STATUS_IDLE);
  fail(ERROR_UNC);
}

void Ata::read_dma(uint64_t first, uint32_t n) {
  next_lba = dma_lba = first;
  remaining = 0;
  // A new transfer supersedes a WRITE DMA that never got its GO.
  write_lba.reset();
  dma_staged.clear();
  if (within(first, n)) {
    dma_staged.resize(size_t(n) * SECTOR_SIZE);
    if (read_exact(file_.fd(), dma_staged, first * SECTOR_SIZE)) {
      // No interrupt yet: without a GO the sectors stay staged and the latch is raised only when
      // they are handed over.
      status = STATUS_IDLE;
      return dma_try_start();
    }
    dma_staged.clear();
  }
  fail(ERROR_UNC);
}

void Ata::write_dma(uint64_t first, uint32_t n) {
  dma_lba = first;
  // A new transfer supersedes sectors a READ DMA staged for a GO that never came.
  dma_staged.clear();
  if (!within(first, n)) {
    write_lba.reset();
    return fail(ERROR_UNC);
  }
  // Only the request is recorded, as the data is still in memory; completion is signalled later by
  // `commit_write`.
  write_lba = first;
  write_sectors = n;
  status = STATUS_IDLE;
  dma_try_start();
}

void Ata::dma_try_start() {
  if (!dma_armed) return;
  // LENGTH 0x1FC means 512 bytes, and 0xFFFFFFFC wraps to 0.
  uint32_t length = dma_word(DMA_LENGTH) + 4;  // modulo 2^32, as the engine counts
  if (write_lba) {
    // The command's sector count bounds the transfer, whatever LENGTH says.
    uint64_t bound = uint64_t(write_sectors) * SECTOR_SIZE;
    // A one-sector command with LENGTH 0x5FC would ask for 1536 bytes but is held to 512.
    dma_fetch = DmaFetch{dma_word(DMA_ADDRESS), uint32_t(std::min<uint64_t>(length, bound)), *write_lba};
    write_lba.reset();
    dma_armed = false;
    return;
  }
  if (dma_staged.empty()) return;
  // One GO serves one transfer; the next needs a new store to the control register.
  dma_armed = false;
  if (length < dma_staged.size()) dma_staged.resize(length);
  dma_ready = DmaBlock{dma_word(DMA_ADDRESS), std::move(dma_staged)};
  // A moved-from vector has no guaranteed contents, and the emptiness test above depends on this
  // one being empty.
  dma_staged.clear();
  complete(STATUS_IDLE);
}

std::vector<uint32_t> Ata::save() const {
  // `loadable` and `load` find these values by index, so their order is the format: position is
  // word 8, remaining word 9, buffer size word 13.
  std::vector<uint32_t> words{features,
                              nsector,
                              sector,
                              lcyl,
                              hcyl,
                              select,
                              status,
                              error,
                              pos,
                              remaining,
                              uint32_t(next_lba),
                              uint32_t(next_lba >> 32),
                              irq_pending ? 1u : 0u,
                              uint32_t(buf.size())};
  words.reserve(SAVE_HEADER_WORDS + buf.size() + CFG_SIZE);
  // Each byte takes a whole word, so a full buffer gives 14 + 512 + 256 = 782 words.
  words.insert(words.end(), buf.begin(), buf.end());
  words.insert(words.end(), cfg.begin(), cfg.end());
  return words;
}

bool Ata::loadable(std::span<const uint32_t> words) {
  if (words.size() < SAVE_HEADER_WORDS) return false;
  uint64_t n = words[13];
  // The sum is done in 64 bits, so a huge claimed size cannot wrap past the test. Extra words at
  // the end are accepted.
  if (uint64_t(words.size()) < SAVE_HEADER_WORDS + n + CFG_SIZE) return false;
  // The buffer is either empty or one sector (or IDENTIFY block); a transfer
  // with sectors to come holds a full one, and no command asks for more than
  // 256 sectors.
  uint64_t saved_pos = words[8];
  uint64_t saved_remaining = words[9];
  if (n != 0 && n != SECTOR_SIZE) return false;
  if (saved_pos > n) return false;
  return saved_remaining <= MAX_SECTORS_PER_COMMAND && (saved_remaining == 0 || n != 0);
}

bool Ata::load(std::span<const uint32_t> words) {
  // All checks finish before the first assignment, so a refused image leaves the drive as it was.
  if (!loadable(words)) return false;
  const uint64_t n = words[13];
  const uint64_t saved_pos = words[8];
  const uint64_t saved_remaining = words[9];

  features = uint8_t(words[0]);
  nsector = uint8_t(words[1]);
  sector = uint8_t(words[2]);
  lcyl = uint8_t(words[3]);
  hcyl = uint8_t(words[4]);
  select = uint8_t(words[5]);
  status = uint8_t(words[6]);
  error = uint8_t(words[7]);
  pos = uint32_t(saved_pos);
  remaining = uint32_t(saved_remaining);
  next_lba = uint64_t(words[10]) | uint64_t(words[11]) << 32;
  irq_pending = words[12] != 0;
  auto body = words.subspan(SAVE_HEADER_WORDS);
  buf.resize(size_t(n));
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(body[i]);
  // The controller block follows the buffer, so its start moves with `n`.
  for (size_t i = 0; i < CFG_SIZE; ++i) cfg[i] = uint8_t(body[n + i]);
  return true;
}

}  // namespace dravenna
