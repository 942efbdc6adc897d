/*
 * Asks GitHub for a repository's latest release and decides whether it is later than the running
 * version. The repository name comes from the environment or a default and is validated before it
 * goes into a URL; curl then fetches the answer, two strings are scanned out of its JSON, and the
 * tag's numbers are compared. A failure at any step ends in an empty result without saying which
 * step it was.
 */
#include "update.h"

#include <charconv>
#include <fmt/format.h>

#include "capture.h"
#include "platform.h"
#include "text.h"

namespace update {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_repo_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
}

bool valid_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (char c : segment) {
    if (!is_repo_char(c)) return false;
  }
  return true;
}

// The position of the first character at or after `pos` that is not white
// space.
size_t skip_space(std::string_view text, size_t pos) {
  const std::string_view rest = text.substr(pos);
  const std::string_view trimmed = text::trim(rest);
  if (trimmed.empty()) return text.size();
  // The trimmed view points into the same text, so the distance between the two starts is the
  // number of spaces skipped.
  return pos + size_t(trimmed.data() - rest.data());
}

std::optional<std::string> read_string(std::string_view text, size_t pos) {
  std::string value;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') return value;
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash as the last character has nothing to escape: the string is cut off, as it is
    // when the closing quote never comes.
    if (pos == text.size()) return std::nullopt;
    const char escaped = text[pos++];
    switch (escaped) {
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      default: value += escaped; break;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> parse_u32(std::string_view digits) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole piece must be a number that fits 32 bits: an empty piece, or 4294967296, gives none.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string repo_from(const std::optional<std::string>& value) {
  // A variable set to an empty string is kept rather than replaced by the default; valid_repo then
  // rejects it and check gives none.
  if (value && text::is_utf8(*value)) return *value;
  return std::string(DEFAULT_REPO);
}

std::string repo() { return repo_from(platform::env(REPO_ENV)); }

bool valid_repo(std::string_view repo) {
  const size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  // Only the first slash splits. In "a/b/c" the second segment is "b/c", which fails because a
  // slash is not an allowed character.
  return valid_segment(repo.substr(0, slash)) && valid_segment(repo.substr(slash + 1));
}

std::string api_url(std::string_view repo) { return fmt::format("{}{}{}", API_ROOT, repo, LATEST_RELEASE); }

std::string release_page(std::string_view repo) { return fmt::format("{}{}{}", WEB_ROOT, repo, LATEST_RELEASE); }

std::vector<std::string> curl_command(std::string_view program, std::string_view url) {
  return {std::string(program),
          "-fsSL",
          "--max-time",
          std::string(FETCH_SECONDS),
          "-H",
          std::string(ACCEPT_HEADER),
          "-A",
          fmt::format("{}{}", USER_AGENT_PREFIX, VERSION),
          std::string(url)};
}

std::optional<std::string> json_string(std::string_view text, std::string_view key) {
  const std::string needle = fmt::format("\"{}\"", key);
  size_t pos = 0;
  for (;;) {
    const size_t found = text.find(needle, pos);
    if (found == std::string_view::npos) return std::nullopt;
    pos = skip_space(text, found + needle.size());
    // Here the quoted text was a value or part of one, not a key. The position already lies past
    // it, so the search moves on and must end.
    if (pos == text.size() || text[pos] != ':') continue;
    const size_t value = skip_space(text, pos + 1);
    if (value == text.size() || text[value] != '"') return std::nullopt;
    return read_string(text, value + 1);
  }
}

std::optional<Version> parse_version(std::string_view tag) {
  std::string_view rest = text::trim(tag);
  const size_t v = rest.find_last_of("vV");
  // Without a digit behind it the last v is part of a word and nothing is cut: "1.2.3-dev" stays
  // whole, while "release-v1.2.3" becomes "1.2.3".
  if (v != std::string_view::npos && v + 1 < rest.size() && is_ascii_digit(rest[v + 1])) rest.remove_prefix(v + 1);
  size_t run = 0;
  while (run < rest.size() && (is_ascii_digit(rest[run]) || rest[run] == '.')) ++run;
  rest = rest.substr(0, run);

  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t dot = rest.find('.', start);
    // Splitting always yields at least one piece, so pieces[0] exists even for an empty run.
    // "1..3" gives "1", "" and "3", read as 1.0.3.
    pieces.push_back(rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const auto major = parse_u32(pieces[0]);
  if (!major) return std::nullopt;
  Version version{*major, 0, 0};
  if (pieces.size() > 1) version.minor = parse_u32(pieces[1]).value_or(0);
  if (pieces.size() > 2) version.patch = parse_u32(pieces[2]).value_or(0);
  return version;
}

std::optional<Found> judge(std::string_view body, std::string_view repo) {
  auto tag = json_string(body, KEY_TAG);
  if (!tag) return std::nullopt;
  const auto latest = parse_version(*tag);
  if (!latest) return std::nullopt;
  const auto current = parse_version(VERSION);
  // Compared as numbers, major first, then minor, then patch: 0.10.0 is later than 0.4.0, though
  // as text it would sort before it. Equal versions count as current.
  if (*latest > *current) {
    std::string url = json_string(body, KEY_URL).value_or(release_page(repo));
    return Newer{std::move(*tag), std::move(url)};
  }
  return Current{std::move(*tag)};
}

std::string up_to_date_line(const Current& latest) {
  return fmt::format("Up to date \u2014 this is {}, latest release is {}.", VERSION, latest.tag);
}

std::optional<Found> check() { return check(CURL); }

std::optional<Found> check(std::string_view curl_program) {
  const std::string repository = repo();
  // Checked before the URL is built, so no request leaves for a malformed name.
  if (!valid_repo(repository)) return std::nullopt;
  const auto answer = run_captured(curl_command(curl_program, api_url(repository)));
  if (!answer || !answer->succeeded() || answer->output.empty()) return std::nullopt;
  return judge(text::lossy_utf8(answer->output), repository);
}

}  // namespace update
