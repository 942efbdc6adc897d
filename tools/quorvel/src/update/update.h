// The release check: one HTTPS GET of the latest release of a repository on
// GitHub, and the comparison of its tag with the running version. Nothing is
// downloaded or installed; the outcome is a line of text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace update {

// The running version, also sent as the user agent.
inline constexpr std::string_view VERSION = "0.4.0";
inline constexpr std::string_view USER_AGENT_PREFIX = "velmora/";
// Names the repository to ask about, as owner/name.
inline constexpr const char* REPO_ENV = "VELMORA_UPDATE_REPO";
inline constexpr std::string_view DEFAULT_REPO = "velmora/velmora";
inline constexpr std::string_view API_ROOT = "https://api.github.com/repos/";
inline constexpr std::string_view WEB_ROOT = "https://github.com/";
inline constexpr std::string_view LATEST_RELEASE = "/releases/latest";
inline constexpr std::string_view ACCEPT_HEADER = "Accept: application/vnd.github+json";
// The fetcher, looked up on PATH.
inline constexpr std::string_view CURL = "curl";
inline constexpr std::string_view FETCH_SECONDS = "5";
inline constexpr std::string_view KEY_TAG = "tag_name";
inline constexpr std::string_view KEY_URL = "html_url";

// A release later than this one.
struct Newer {
  std::string tag;
  std::string url;  // its release page
  bool operator==(const Newer&) const = default;
};
// The latest release is this one or older.
struct Current {
  std::string tag;
  bool operator==(const Current&) const = default;
};
using Found = std::variant<Newer, Current>;

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// VELMORA_UPDATE_REPO when it is set and valid UTF-8 (empty included), else
// the built-in repository.
std::string repo();
std::string repo_from(const std::optional<std::string>& value);

// owner/name, each one or more ASCII letters, digits, "-", "_" and ".", and
// neither of them "." or "..", so that the text stays one path segment each
// once it is in a URL.
bool valid_repo(std::string_view repo);

std::string api_url(std::string_view repo);
// The release page when the answer names none.
std::string release_page(std::string_view repo);

// curl's argument vector for the request: fail on an HTTP error status, no
// progress, follow redirects, at most 5 s, the JSON media type and our agent.
std::vector<std::string> curl_command(std::string_view program, std::string_view url);

// The string value of `key` in JSON text, by a scan rather than a parse: the
// first occurrence of the quoted key that is followed by ":" decides; a value
// that is not a string gives none. Escapes \n, \r and \t are decoded, any
// other escaped character stands for itself (\u is not decoded).
std::optional<std::string> json_string(std::string_view text, std::string_view key);

// The leading version number of a tag: after its last "v" or "V" when a digit
// follows it; a missing or unreadable minor or patch counts 0; the major part
// must be there.
std::optional<Version> parse_version(std::string_view tag);

// What an answer from the releases interface says about this version.
std::optional<Found> judge(std::string_view body, std::string_view repo);

// "Up to date — this is {VERSION}, latest release is {tag}.": the line for an
// answer that names no later release.
std::string up_to_date_line(const Current& latest);

// Asks for the latest release and compares; none on any failure. Blocks while
// the fetcher runs. There is no second fetcher: the PowerShell request other
// systems fall back to does not exist here.
std::optional<Found> check();
// The same with another fetcher program in place of curl.
std::optional<Found> check(std::string_view curl_program);

}  // namespace update
