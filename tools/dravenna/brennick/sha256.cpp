/*
 * Hashes a message block by block in constant memory. `update` compresses bytes into the state as
 * soon as 64 of them are together, and a shorter remainder waits in `pending_` for the next call
 * or for `finish`, which adds the padding and reads the digest out of the state. Between calls
 * `pending_` is never full, and `finish` relies on that. Files go through the same object in
 * fixed-size reads.
 */
#include "sha256.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input_file.h"
#include "text.h"

namespace brennick {
namespace {

constexpr std::array<uint32_t, 8> INITIAL_STATE = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::array<uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The padding's first byte, and the room the message length takes at the end
// of the last block.
constexpr uint8_t PAD_MARKER = 0x80;
constexpr size_t LENGTH_FIELD = 8;
constexpr size_t READ_CHUNK = 64 * 1024;

// `n` must lie in 1 to 31, as a shift by 32 bits is undefined; the callers here use 2 to 25.
constexpr uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

Sha256::Sha256() : state_(INITIAL_STATE) {}

// Reads exactly 64 bytes from `block`, which needs no alignment because the words are put together
// byte by byte. Sums have to wrap modulo 2^32, which unsigned arithmetic gives.
void Sha256::compress(const uint8_t* block) {
  std::array<uint32_t, 64> w;
  for (size_t i = 0; i < 16; ++i) w[i] = big_endian32(block + 4 * i);
  for (size_t i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const uint32_t choice = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
    const uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    // Shifted from `h` down so that each line still reads its neighbour's old value; `t1` and `t2`
    // had to be computed before.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added to the old state, not stored over it, which chains each block to the ones before.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// With 60 bytes pending, a call with 100 takes 4 to complete the block, compresses 64 more
// straight from the caller's memory and leaves 32 pending.
void Sha256::update(std::span<const uint8_t> bytes) {
  message_bytes_ += bytes.size();
  if (pending_size_ > 0) {
    const size_t take = std::min(bytes.size(), BLOCK_SIZE - pending_size_);
    std::memcpy(pending_.data() + pending_size_, bytes.data(), take);
    pending_size_ += take;
    bytes = bytes.subspan(take);
    if (pending_size_ < BLOCK_SIZE) return;
    compress(pending_.data());
    pending_size_ = 0;
  }
  while (bytes.size() >= BLOCK_SIZE) {
    compress(bytes.data());
    bytes = bytes.subspan(BLOCK_SIZE);
  }
  if (!bytes.empty()) std::memcpy(pending_.data(), bytes.data(), bytes.size());
  pending_size_ = bytes.size();
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Sha256::Digest Sha256::finish() {
  // Counts the message alone: the padding goes straight into `pending_` and not through `update`.
  const uint64_t message_bits = message_bytes_ * 8;
  pending_[pending_size_++] = PAD_MARKER;
  // A remainder of 55 bytes fits into one block with marker and length. At 56 the marker makes 57,
  // more than 56, so this block is filled up with zeros and the length goes into another.
  if (pending_size_ > BLOCK_SIZE - LENGTH_FIELD) {
    std::fill(pending_.begin() + long(pending_size_), pending_.end(), 0);
    compress(pending_.data());
    pending_size_ = 0;
  }
  std::fill(pending_.begin() + long(pending_size_), pending_.end() - LENGTH_FIELD, 0);
  // Big-endian, filled from the last byte backwards: a message of 3 bytes is 24 bits, so byte 63
  // becomes 0x18 and bytes 56 to 62 become zero.
  for (size_t i = 0; i < LENGTH_FIELD; ++i) pending_[BLOCK_SIZE - 1 - i] = uint8_t(message_bits >> (8 * i));
  compress(pending_.data());
  pending_size_ = 0;

  Digest digest;
  for (size_t i = 0; i < state_.size(); ++i)
    for (size_t b = 0; b < 4; ++b) digest[4 * i + b] = uint8_t(state_[i] >> (24 - 8 * b));
  return digest;
}

std::string hex(const Sha256::Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (uint8_t byte : digest) {
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hex(hash.finish());
}

std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& file) {
  // Only a regular file: a pipe would hold the read for ever, and a device
  // such as /dev/zero would be hashed for ever.
  auto fd = platform::open_input(file);
  if (!fd) return std::unexpected(fd.error());
  Sha256 hash;
  std::array<uint8_t, READ_CHUNK> chunk;
  for (;;) {
    // A read may give fewer bytes than asked for, which does no harm as `update` takes any split;
    // only 0 means the end. An error part-way gives no digest.
    const ssize_t n = ::read(fd->get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(text::system_error_text(errno));
    if (n == 0) break;
    hash.update(std::span(chunk.data(), size_t(n)));
  }
  return hex(hash.finish());
}

}  // namespace brennick
