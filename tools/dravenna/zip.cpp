/*
 * Reads a zip archive from its end: opening finds the end record in the file's tail and follows it
 * to the directory, which becomes the member list. Extraction then goes through a member's local
 * header to its data. Only the path and the size seen at opening are kept, so each extraction
 * opens the file again and checks offsets against that size. Failures come back as error text.
 */
#include "zip.h"

#include "crc32.h"
#include "fail.h"
#include "file_io.h"
#include "inflate.h"
#include "little_endian.h"
#include "text.h"

#include <algorithm>

namespace ipsw {

using dravenna::fail;

namespace {

constexpr const char* MISPLACED_DIRECTORY = "zip: the central directory is not where the archive says it is";

// The position of the end record inside the tail read from the file: the
// signature nearest the end.
std::optional<size_t> find_end_record(std::span<const uint8_t> tail) {
  // Needs a tail of at least END_RECORD_SIZE bytes, or the subtraction wraps; `open` refuses
  // shorter files first. The decrement in the condition makes a 100-byte tail start at offset 78,
  // the last place a whole record fits, and end at 0.
  for (size_t at = tail.size() - END_RECORD_SIZE + 1; at-- > 0;)
    if (le::u32(tail, at) == END_RECORD_SIGNATURE) return at;
  return std::nullopt;
}

}  // namespace

std::expected<Zip, std::string> Zip::open(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail("{}: {}", path.string(), file.error());
  auto size = file.value().size();
  if (!size) return fail("{}: {}", path.string(), size.error());
  const uint64_t n = size.value();
  if (n < END_RECORD_SIZE) return fail("not a zip archive: the file is too short to hold a directory");

  // The minimum keeps the subtraction from wrapping: a file shorter than the search length is read
  // from offset 0.
  const uint64_t tail_start = n - std::min<uint64_t>(n, END_RECORD_SEARCH);
  auto tail = file.value().read_at(tail_start, size_t(n - tail_start));
  if (!tail) return fail("{}: {}", path.string(), tail.error());
  const auto end = find_end_record(tail.value());
  if (!end) return fail("not a zip archive: no end-of-central-directory record");

  const uint16_t count = le::u16(tail.value(), *end + 10);
  // Counted from the start of the file, not of the tail. It is held in 64 bits so that adding
  // record lengths cannot overflow.
  uint64_t at = le::u32(tail.value(), *end + 16);

  Zip zip(path, n);
  for (uint16_t i = 0; i < count; ++i) {
    // The order matters: `n - at` is meaningful only once `at` is known to be below `n`. The name
    // check below relies on this one in the same way.
    if (at >= n || n - at < CENTRAL_RECORD_SIZE) return std::unexpected(MISPLACED_DIRECTORY);
    auto fixed = file.value().read_at(at, CENTRAL_RECORD_SIZE);
    if (!fixed) return fail("{}: {}", path.string(), fixed.error());
    const auto& record = fixed.value();
    if (le::u32(record, 0) != CENTRAL_RECORD_SIGNATURE) return std::unexpected(MISPLACED_DIRECTORY);
    const uint16_t name_length = le::u16(record, 28);
    if (n - at - CENTRAL_RECORD_SIZE < name_length) return std::unexpected(MISPLACED_DIRECTORY);
    auto name = file.value().read_at(at + CENTRAL_RECORD_SIZE, name_length);
    if (!name) return fail("{}: {}", path.string(), name.error());

    zip.members.push_back(Member{
        .name = text::lossy_utf8(text::as_chars(name.value())),
        .compressed_size = le::u32(record, 20),
        .size = le::u32(record, 24),
        .offset = le::u32(record, 42),
        .crc32 = le::u32(record, 16),
        .method = le::u16(record, 10),
    });
    // The extra field and the comment follow the name and are skipped unread. With a 13-byte name
    // and neither of them, the next record is 59 bytes on; if one is due, its position is checked
    // at the top of the loop.
    at += CENTRAL_RECORD_SIZE + name_length + le::u16(record, 30) + le::u16(record, 32);
  }
  return zip;
}

std::expected<std::vector<uint8_t>, std::string> Zip::extract(const Member& member) const {
  auto file = ReadOnlyFile::open(path_);
  if (!file) return fail("{}: {}", path_.string(), file.error());
  if (member.offset >= size_ || size_ - member.offset < LOCAL_HEADER_SIZE)
    return fail("zip: no local header for {}", member.name);
  auto header = file.value().read_at(member.offset, LOCAL_HEADER_SIZE);
  if (!header) return fail("{}: {}", path_.string(), header.error());
  if (le::u32(header.value(), 0) != LOCAL_HEADER_SIGNATURE) return fail("zip: no local header for {}", member.name);

  // The local header carries its own name and extra lengths, which can differ from the
  // directory's, so the data can only be located from here. At offset 0 with a 13-byte name and 28
  // extra bytes, it starts at 71.
  const uint64_t start =
      member.offset + LOCAL_HEADER_SIZE + le::u16(header.value(), 26) + le::u16(header.value(), 28);
  // Equality is allowed, so an empty member may start exactly at the end of the file.
  if (start > size_ || size_ - start < member.compressed_size)
    return fail("zip: {} runs past the end of the archive", member.name);
  if (member.method != METHOD_STORED && member.method != METHOD_DEFLATE)
    return fail("zip: {} uses compression method {}, which this reader does not implement", member.name,
                member.method);

  auto data = file.value().read_at(start, size_t(member.compressed_size));
  if (!data) return fail("{}: {}", path_.string(), data.error());
  std::vector<uint8_t> result;
  if (member.method == METHOD_STORED) {
    result = std::move(data.value());
  } else {
    auto inflated = inflate(data.value(), member.size);
    if (!inflated) return std::unexpected(inflated.error());
    result = std::move(inflated.value());
  }

  if (result.size() != member.size)
    return fail("zip: {} unpacked to {} bytes, not the {} the directory declares", member.name, result.size(),
                member.size);
  // Runs for both methods and on the unpacked bytes, so it covers the inflater's output as well as
  // the stored data.
  if (checksum::crc32(result) != member.crc32)
    return fail(
        "zip: {} failed its CRC-32 — the archive is damaged, or this reader is wrong. Either way the firmware "
        "would be corrupt and nothing is written.",
        member.name);
  return result;
}

std::expected<const Member*, std::string> Zip::firmware_member() const {
  if (members.empty()) return fail("this archive has no members");
  // The returned pointer refers into `members`, so it holds only while this Zip lives and that
  // vector is left unchanged.
  for (const Member& member : members)
    if (member.name.starts_with(FIRMWARE_PREFIX)) return &member;
  const Member* largest = &members.front();
  // The largest member serves the error message only. On a tie the later one wins: sizes 5, 9, 9
  // name the third.
  for (const Member& member : members)
    if (member.size >= largest->size) largest = &member;
  return fail(
      "no `Firmware-…` member in this archive — its largest is `{}`. An iPod IPSW contains exactly two files: "
      "the firmware partition image and `manifest.plist`.",
      largest->name);
}

std::expected<Extracted, std::string> Zip::firmware() const {
  auto member = firmware_member();
  if (!member) return std::unexpected(member.error());
  auto bytes = extract(*member.value());
  if (!bytes) return std::unexpected(bytes.error());
  // The member is copied, so the result stays usable after the Zip is gone.
  return Extracted{*member.value(), std::move(bytes.value())};
}

}  // namespace ipsw
