// Builds zip archives byte by byte, so a test can give every field the
// value it wants, including wrong ones.
#pragma once

#include "crc32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_builder {

using Bytes = std::vector<uint8_t>;

// Method, CRC and both sizes go identically into the local header and the directory; only names
// and extra fields can differ between them. The stored size is always data.size(), so a deflated
// member needs with_crc and with_size for its unpacked bytes.
struct Member {
  std::string name;
  Bytes data;  // as stored in the archive
  uint16_t method = 0;
  std::optional<uint32_t> crc;  // default: the CRC-32 of `data`
  std::optional<uint32_t> size;  // declared uncompressed size; default: data.size()
  std::optional<std::string> local_name;  // the local header's own name; default: `name`
  Bytes local_extra;
  Bytes central_extra;
  std::string central_comment;

  Member with_method(uint16_t m) const { return with([&](Member& x) { x.method = m; }); }
  Member with_crc(uint32_t c) const { return with([&](Member& x) { x.crc = c; }); }
  Member with_size(uint32_t n) const { return with([&](Member& x) { x.size = n; }); }
  Member with_local_name(std::string n, Bytes extra) const {
    return with([&](Member& x) { x.local_name = n, x.local_extra = extra; });
  }
  Member with_central_extra(Bytes extra, std::string comment) const {
    return with([&](Member& x) { x.central_extra = extra, x.central_comment = comment; });
  }

 private:
  template <class F>
  Member with(F change) const {
    // Changes a copy, so calls can be chained on a temporary and a shared member stays as it was.
    Member copy = *this;
    change(copy);
    return copy;
  }
};

inline Member member(std::string name, Bytes data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

inline Member member(std::string name, const std::string& data) { return member(std::move(name), Bytes(data.begin(), data.end())); }

// Keeps the two positions a test needs to damage a finished archive with patch32, such as
// directory_offset + 42 for the first member's local header offset.
struct Archive {
  Bytes bytes;
  uint32_t directory_offset = 0;
  size_t end_record = 0;  // where the end record starts
};

// Low byte first, as zip requires: 0x0102 is written as 02 01.
inline void put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
// Overwrites four existing bytes and leaves the length alone, so other offsets stay valid. The
// four bytes from at must already exist.
inline void patch32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Writes 22 bytes plus the comment. Counted from its start, the total count is at 10, the
// directory offset at 16 and the comment length at 20. That length has 16 bits, so a comment can
// have at most 65535 bytes.
inline void end_record(Bytes& b, uint16_t count, uint32_t directory_size, uint32_t directory_offset,
                       const std::string& comment) {
  put32(b, 0x06054b50);
  // Two disk numbers, then the count twice: entries on this disk and entries in total.
  put16(b, 0), put16(b, 0), put16(b, count), put16(b, count);
  put32(b, directory_size), put32(b, directory_offset);
  put16(b, uint16_t(comment.size()));
  append(b, comment);
}

inline Archive build(const std::vector<Member>& members, const std::string& comment = "") {
  Archive archive;
  Bytes& b = archive.bytes;
  std::vector<uint32_t> offsets;
  for (const Member& m : members) {
    // Taken before the header is written, because the directory record must point at the header's
    // first byte.
    offsets.push_back(uint32_t(b.size()));
    const std::string local_name = m.local_name.value_or(m.name);
    // The fixed part is 30 bytes, with the name length at 26 and the extra length at 28; the data
    // follows both variable fields.
    put32(b, 0x04034b50);
    put16(b, 20), put16(b, 0), put16(b, m.method), put16(b, 0), put16(b, 0);
    put32(b, m.crc.value_or(checksum::crc32(m.data)));
    put32(b, uint32_t(m.data.size())), put32(b, m.size.value_or(uint32_t(m.data.size())));
    put16(b, uint16_t(local_name.size())), put16(b, uint16_t(m.local_extra.size()));
    append(b, local_name);
    append(b, m.local_extra);
    append(b, m.data);
  }
  archive.directory_offset = uint32_t(b.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    // The fixed part is 46 bytes, with the stored size at 20, the name length at 28 and the local
    // header offset at 42.
    put32(b, 0x02014b50);
    put16(b, 20), put16(b, 20), put16(b, 0), put16(b, m.method), put16(b, 0), put16(b, 0);
    put32(b, m.crc.value_or(checksum::crc32(m.data)));
    put32(b, uint32_t(m.data.size())), put32(b, m.size.value_or(uint32_t(m.data.size())));
    put16(b, uint16_t(m.name.size())), put16(b, uint16_t(m.central_extra.size()));
    put16(b, uint16_t(m.central_comment.size()));
    put16(b, 0), put16(b, 0), put32(b, 0);
    put32(b, offsets[i]);
    append(b, m.name);
    append(b, m.central_extra);
    append(b, m.central_comment);
  }
  archive.end_record = b.size();
  // The directory size is worked out before the call appends anything, so it leaves out the end
  // record itself.
  end_record(b, uint16_t(members.size()), uint32_t(b.size() - archive.directory_offset), archive.directory_offset,
             comment);
  return archive;
}

}  // namespace zip_builder
