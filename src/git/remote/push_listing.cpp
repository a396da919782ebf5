/*
 * Rewrites the start of a receive-pack answer so that it lists the server's branches and ".have"
 * lines alone. read_listing splits the pkt-lines, branches_only_listing filters and frames them
 * again, and bytes after the flush are copied unchanged. Input that is incomplete or malformed
 * gives no result rather than a partial listing.
 */
#include "git/remote/push_listing.hpp"

#include <cstdio>
#include <vector>

namespace vantrel::git {
namespace {

// Each pkt-line starts with four hex digits that count themselves as well as the payload.
constexpr std::size_t kHeader = 4;

struct Line {
  std::string_view text;  // without the length
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // git writes lower-case lengths
}

// The pkt-lines up to the flush, and where the flush ends; none when not all there or odd.
std::optional<std::pair<std::vector<Line>, std::size_t>> read_listing(std::string_view bytes) {
  std::vector<Line> lines;
  std::size_t at = 0;
  for (;;) {
    // `at` never passes the end, so this subtraction cannot wrap.
    if (bytes.size() - at < kHeader) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < kHeader; ++i) {
      const int digit = hex_value(bytes[at + i]);
      if (digit < 0) return std::nullopt;
      length = length * 16 + static_cast<std::size_t>(digit);
    }
    if (length == 0) return std::pair{std::move(lines), at + kHeader};
    // Lengths 1 to 4 carry no payload and are refused; a length beyond the bytes at hand means
    // that the line is cut off.
    if (length <= kHeader || bytes.size() - at < length) return std::nullopt;
    lines.push_back({bytes.substr(at + kHeader, length - kHeader)});
    at += length;
  }
}

// From "{id} refs/heads/main\0caps\n" this gives "refs/heads/main"; a line without a space gives
// an empty name.
std::string_view name_of(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  const std::size_t end = line.find_first_of(std::string_view("\0\n", 2), space + 1);
  return line.substr(space + 1, (end == std::string_view::npos ? line.size() : end) - space - 1);
}

// A payload of 59 bytes gets the header "003f", which is 63.
std::string pkt_line(std::string_view payload) {
  char header[kHeader + 1];
  std::snprintf(header, sizeof header, "%04zx", payload.size() + kHeader);
  return std::string(header, kHeader) + std::string(payload);
}

}  // namespace

std::optional<NarrowedListing> branches_only_listing(std::string_view received,
                                                     std::string_view target) {
  auto listing = read_listing(received);
  if (!listing || listing->first.empty()) return std::nullopt;
  const std::string_view first = listing->first.front().text;
  const std::size_t nul = first.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  // Starts at the NUL, so it can be appended to a bare "{id} {name}" as it is.
  const std::string_view capabilities = first.substr(nul);  // "\0caps\n"
  NarrowedListing narrowed;
  bool target_listed = false;
  for (const Line& line : listing->first) {
    const std::string_view name = name_of(line.text);
    ++narrowed.listed;
    if (name == target) target_listed = true;
    if (!name.starts_with("refs/heads/") && name != ".have") continue;
    std::string_view ref_part = line.text.substr(0, line.text.find_first_of(std::string_view("\0\n", 2)));
    std::string payload(ref_part);
    // The original first line may be dropped, so the first one kept carries the capabilities and
    // later ones just a newline.
    payload += narrowed.kept == 0 ? capabilities : std::string_view("\n");
    narrowed.bytes += pkt_line(payload);
    ++narrowed.kept;
  }
  if (!target_listed) return std::nullopt;
  narrowed.bytes += "0000";
  narrowed.bytes += received.substr(listing->second);
  return narrowed;
}

}  // namespace vantrel::git
