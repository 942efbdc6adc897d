/*
 * Turns finished Report values into text on a stream. write_text prints one section per report and
 * then, for two or more, the table of frameworks across them. A section is a common head followed
 * by the first that fits: the atom list, a line saying there is no magic, or the eApp details.
 * Everything printed comes from the Report except the hex dumps, whose bytes the caller's Reread
 * supplies. No state is kept between calls.
 */
#include "report.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "hex.h"
#include "text.h"

namespace skellan {
namespace {

// Compared with the trimmed name, because an atom name has four bytes and this one is padded with
// a space, as "key ".
constexpr std::string_view KEY_ATOM = "key";
// The 8-byte atom header plus 16 bytes of payload; an iviv atom of another size does not get the
// IV note.
constexpr uint32_t IV_ATOM_SIZE = 24;

template <typename... Args>
void put(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  out << fmt::format(format, std::forward<Args>(args)...);
}

// Escapes quotes and backslashes so the end of the name stays unambiguous: `a"b` becomes `"a\"b"`,
// and an empty name shows as `""`.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

uint64_t non_terminator_count(const std::vector<Block>& blocks) {
  return uint64_t(
      std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.is_terminator; }));
}

void write_atoms(std::ostream& out, const Report& report) {
  put(out, "  FairPlay .sinf — {} atoms, size field is {}\n", report.atoms.size(),
      report.endianness.value_or(""));
  for (const SinfBlock& atom : report.atoms) {
    // Each depth indents by two more spaces. The subtraction is unsigned, so it relies on the atom
    // walk listing no atom smaller than its own header.
    put(out, "    {}{:>6} @0x{:04x}  size {:>5}  payload {:>5}{}\n", std::string(2 * size_t(atom.depth), ' '),
        atom.name, atom.offset, atom.size, atom.size - ATOM_HEADER_SIZE, atom_note(atom));
  }
}

void write_block(std::ostream& out, const Block& block) {
  if (block.is_terminator) {
    put(out, "    [terminator] {}\n", quoted_name(block.name));
    return;
  }
  // The tick needs as many thunks found behind the block as its count declares; a count of 2 with
  // one thunk seen gets the warning sign.
  put(out, "    {:<14} count {:>3}  thunks_seen {:>3} {}  next 0x{:08x}  hash {}  @0x{:x}\n", block.name,
      block.count, block.thunks_seen, block.count == block.thunks_seen ? "✓" : "⚠️", block.next,
      hex_string(block.hash), block.offset);
}

void write_hex_dumps(std::ostream& out, const Report& report, const Reread& hex_source) {
  const size_t dumped = std::min(report.blocks.size(), HEX_DUMPED_BLOCKS);
  // Returns before the file is read again, since without blocks there is nothing to dump.
  if (dumped == 0) return;
  // Read once for all dumped blocks. If that fails, the headings below still appear, without rows.
  const std::optional<std::vector<uint8_t>> data = hex_source(report.file);
  for (size_t i = 0; i < dumped; ++i) {
    const Block& block = report.blocks[i];
    put(out, "\n  --- raw @0x{:x} ({}) ---\n", block.offset, block.name);
    if (data) write_hex_rows(out, *data, block.offset);
  }
}

void write_eapp(std::ostream& out, const Report& report, const Reread& hex_source) {
  // The header can be absent even for an eApp: a file too short for all its fields may still yield
  // a load base, so the two are tested separately.
  if (const auto& header = report.header) {
    put(out, "  header: version 0x{:08x} · block_count {} · entry_off 0x{:x}\n", header->version,
        header->block_count, header->entry_off);
    std::string ptrs;
    for (uint32_t ptr : header->ptrs) ptrs += fmt::format("{}0x{:08x}", ptrs.empty() ? "" : " ", ptr);
    put(out, "  header ptrs @+0x10: {}\n", ptrs);
  }
  if (report.load_base) {
    put(out, "  load base: 0x{:08x} (derived)\n", *report.load_base);
  } else {
    out << "  load base: UNRESOLVED — pointers will not map to file offsets\n";
  }
  put(out, "  framework blocks found by scan: {}\n", report.blocks.size());
  const uint64_t listed = non_terminator_count(report.blocks);
  // Terminators are left out of the comparison, so a header saying 3 over two named blocks and a
  // terminator gets the warning.
  if (report.header && report.header->block_count != listed) {
    put(out, "  ⚠️  header says {} blocks, scan found {} non-terminator — layout assumption suspect\n",
        report.header->block_count, listed);
  }
  // Summed in 64 bits: a few large counts from a damaged file would wrap 32.
  uint64_t imported = 0;
  for (const Block& block : report.blocks) {
    write_block(out, block);
    if (!block.is_terminator) imported += block.count;
  }
  put(out, "  TOTAL imported functions: {}\n", imported);
  uint64_t thunks = 0;
  // These runs come from a scan of the whole file, not from the blocks, and a run has at least two
  // thunks; a lone thunk seen behind a block is therefore missing from this sum.
  for (const ThunkRun& run : report.thunk_runs) thunks += run.length;
  put(out, "  independent check: {} `ldr pc,[pc,#imm]` thunks in {} runs file-wide\n", thunks,
      report.thunk_runs.size());
  if (hex_source) write_hex_dumps(out, report, hex_source);
}

struct FrameworkTally {
  uint64_t games = 0;
  uint32_t min_count = 0;
  uint32_t max_count = 0;
};

}  // namespace

// Tested from the highest threshold down: 7.9 itself is still ambiguous, and 7.0 itself is
// PLAINTEXT.
std::string_view entropy_verdict(double bits_per_byte) {
  if (bits_per_byte > ENCRYPTED_ABOVE) return "ENCRYPTED (or compressed)";
  if (bits_per_byte > AMBIGUOUS_ABOVE) return "ambiguous — inspect";
  return "PLAINTEXT";
}

// The first match wins, so the specific notes stand before the general ones. Containers are tested
// before `known` because a known container would otherwise get no note. The views point to string
// literals and stay valid after the atom is gone.
std::string_view atom_note(const SinfBlock& atom) {
  if (text::trim(atom.name) == KEY_ATOM) return "  ← key reference (payload is too small to be the key itself)";
  if (atom.name == "priv") return "  ← private blob — likely the wrapped key material";
  if (atom.name == "name") return "  ← purchaser's iTunes Store username";
  if (atom.name == "iviv" && atom.size == IV_ATOM_SIZE) return "  ← 16-byte AES-128 IV";
  if (is_container_atom(atom.name)) return "  (container)";
  if (atom.known) return "";
  return "  ← UNDOCUMENTED atom";
}

void write_hex_rows(std::ostream& out, std::span<const uint8_t> data, uint64_t offset) {
  // Also keeps the sum below from wrapping and subspan within its bounds, whatever offset a block
  // carries.
  if (offset >= data.size()) return;
  // For 136 bytes and offset 64 this is min(136, 160) = 136: four full rows and a last one of 8
  // bytes.
  const uint64_t end = std::min<uint64_t>(data.size(), offset + HEX_DUMP_BYTES);
  for (uint64_t row = offset; row < end; row += HEX_ROW_BYTES) {
    const auto bytes = data.subspan(row, std::min(HEX_ROW_BYTES, end - row));
    std::string hex, chars;
    for (uint8_t byte : bytes) {
      hex += fmt::format("{}{:02x}", hex.empty() ? "" : " ", byte);
      // Only printable ASCII is passed through, so file bytes cannot send control characters to
      // the terminal.
      chars += byte >= 0x20 && byte <= 0x7E ? char(byte) : '.';
    }
    // Sixteen bytes take 32 digits and 15 spaces, 47 in all; padding to that keeps the text column
    // aligned on a short last row.
    put(out, "    {:08x}  {:<47}  |{}|\n", row, hex, chars);
  }
}

void write_text_report(std::ostream& out, const Report& report, const Reread& hex_source) {
  put(out, "\n=== {} ===\n", terminal_path(report.file));
  // The verdict uses the unrounded value: 7.901 prints as 7.90 and is still called ENCRYPTED.
  put(out, "  size {} bytes · entropy {:.2f} bits/byte → {}\n", report.size, report.entropy,
      entropy_verdict(report.entropy));
  // These parts come from the file name, which may hold control characters, so each is escaped as
  // the path is. Block names need no escaping because the scan accepts printable ones only.
  if (const auto& fields = report.name_fields) {
    put(out, "  filename fields: name={} platform_id={} hardware_id={} build_id={}\n", text::for_terminal(fields->name),
        text::for_terminal(fields->platform_id), text::for_terminal(fields->hardware_id),
        text::for_terminal(fields->build_id));
  }
  // Atoms are tested first, since a .sinf has no eApp magic and would otherwise get the line about
  // that.
  if (!report.atoms.empty()) {
    write_atoms(out, report);
  } else if (!report.is_eapp) {
    out << "  no `eapp` magic — not a plaintext eApp binary\n";
  } else {
    write_eapp(out, report, hex_source);
  }
}

void write_aggregate(std::ostream& out, std::span<const Report> reports) {
  const auto eapps = std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.is_eapp; });
  put(out, "\n\n=== AGGREGATE across {} files ===\n", reports.size());
  put(out, "  {} plaintext eApp · {} not eApp (encrypted or other)\n", eapps, reports.size() - size_t(eapps));
  out << "\n  framework            games   count(min..max)\n";
  // An ordered map, so the table comes out sorted by framework name whatever the order of the
  // reports.
  std::map<std::string, FrameworkTally> frameworks;
  for (const Report& report : reports) {
    for (const Block& block : report.blocks) {
      if (block.is_terminator) continue;
      // The first block of a name seeds both bounds with its own count; a minimum starting at 0
      // would never rise. Graphics with 3 and then 5 ends as 2 games and 3..5.
      FrameworkTally& tally =
          frameworks.try_emplace(block.name, FrameworkTally{0, block.count, block.count}).first->second;
      ++tally.games;
      tally.min_count = std::min(tally.min_count, block.count);
      tally.max_count = std::max(tally.max_count, block.count);
    }
  }
  for (const auto& [name, tally] : frameworks) {
    const std::string counts = tally.min_count == tally.max_count
                                   ? fmt::format("{}", tally.min_count)
                                   : fmt::format("{}..{}", tally.min_count, tally.max_count);
    put(out, "  {:<20} {:>5}   {}\n", name, tally.games, counts);
  }
  out << "\n  ⚠️  A framework whose count VARIES across games means the ABI is versioned,\n"
         "      not fixed — that changes what a loader has to resolve against.\n";
}

void write_text(std::ostream& out, std::span<const Report> reports, const Reread& hex_source) {
  for (const Report& report : reports) write_text_report(out, report, hex_source);
  if (reports.size() >= 2) write_aggregate(out, reports);
}

}  // namespace skellan
