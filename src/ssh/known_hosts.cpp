/*
 * Decides whether a server's key matches the known hosts file and appends the key of a host met
 * for the first time. A check builds the host's name as the file writes it, reads the whole file,
 * collects the lines that apply to that name and judges the key against them. Reading, judging and
 * recording happen under one process-wide mutex. The collected lines are views into the file's
 * text, which must outlive them.
 */
#include "ssh/known_hosts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "util/folders.hpp"
#include "ssh/crypto.hpp"
#include "util/io_error_text.hpp"
#include "util/small_file.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::ssh {
namespace {


// Check-then-record must not interleave between two connections of this process, or both
// could record the same host.
std::mutex& store_mutex() {
  // Created on first use, which the language makes thread-safe. It holds back only this process;
  // other programs can still write to the file.
  static std::mutex mutex;
  return mutex;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The fields are views into `line`. Runs of blanks separate like a single one, so no field is ever
// empty.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Shell-style wildcard match ('*' and '?'), case-insensitive.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // `star` is the place of the latest '*' in the pattern and `mark` the text position where its
  // match currently ends. With "a*c" and "abcc", the star first takes nothing, then "b", then
  // "bc", after which the final 'c' fits.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and matching resumes behind it.
      // Earlier stars need no retry, since the latest one can absorb whatever they would have.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so the pattern matches only if nothing but stars was left of it.
  return p == pattern.size();
}

bool hashed_match(std::string_view entry, std::string_view name) {
  // |1|base64(salt)|base64(hmac-sha1(salt, name))
  std::string_view rest = entry.substr(3);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = base64_decode(rest.substr(0, bar));
  auto hash = base64_decode(rest.substr(bar + 1));
  // An HMAC-SHA1 is 20 bytes. The length check also means that the empty string hmac_sha1 returns
  // on failure can never count as a match.
  if (!salt || !hash || hash->size() != 20) return false;
  return hmac_sha1(*salt, name) == *hash;
}

// A comma-separated pattern list matches when some pattern matches and no negated one does.
bool hosts_field_matches(std::string_view field, std::string_view name) {
  // A hashed entry fills the whole field and names one host, so it is not split at commas.
  if (field.starts_with("|1|")) return hashed_match(field, name);
  bool matched = false;
  while (!field.empty()) {
    size_t comma = field.find(',');
    std::string_view pattern = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view{} : field.substr(comma + 1);
    bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    if (pattern.empty() || !wildcard_match(pattern, name)) continue;
    // Negation wins wherever it stands in the list: "*.example.org,!old.example.org" does not
    // match old.example.org, although the first pattern did.
    if (negated) return false;
    matched = true;
  }
  return matched;
}

// One key line of the store that names the host; markers and certificate authorities are
// sorted out by the caller.
struct HostKeyLine {
  // The marker and key type point into the file's text; the blob is decoded and so owns its bytes.
  std::string_view marker;
  std::string_view key_type;
  std::string blob;
};

// Every key line of `content` that applies to `name`, in file order.
std::vector<HostKeyLine> lines_for_host(const std::string& content, std::string_view name) {
  std::vector<HostKeyLine> found;
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = split_fields(line);
    if (fields.empty() || fields[0].starts_with('#')) continue;
    std::string_view marker;
    if (fields[0].starts_with('@')) {
      marker = fields[0];
      // With the marker removed, hosts, key type and key are at indexes 0, 1 and 2 on every line.
      // Fields after those are ignored.
      fields.erase(fields.begin());
    }
    if (fields.size() < 3 || marker == "@cert-authority") continue;
    if (!hosts_field_matches(fields[0], name)) continue;
    auto blob = base64_decode(fields[2]);
    if (!blob) continue;
    found.push_back({marker, fields[1], std::move(*blob)});
  }
  return found;
}

// The rule: a revoked key is refused; a host with any key recorded, whatever its type, must
// present one of them; a host with none is met for the first time.
HostKeyVerdict judge(const std::vector<HostKeyLine>& lines, std::string_view key_type,
                     std::string_view key_blob) {
  bool recorded = false;
  bool same = false;
  for (const HostKeyLine& line : lines) {
    const bool this_key = line.key_type == key_type && line.blob == key_blob;
    // A revoked line refuses its key at once, even when an ordinary line records the same key. It
    // does not count as a record of the host, so a host with only other keys revoked is still a
    // first contact.
    if (line.marker == "@revoked") {
      if (this_key) return HostKeyVerdict::Changed;
      continue;
    }
    recorded = true;
    same = same || this_key;
  }
  if (same) return HostKeyVerdict::Known;
  // A host recorded with only an RSA key that now shows an Ed25519 key gives Changed. Recorded is
  // just the decision here; the caller does the writing.
  return recorded ? HostKeyVerdict::Changed : HostKeyVerdict::Recorded;
}

// The whole store; a missing file is an empty one. Only a regular file is read, opened without
// blocking: a named pipe or a device in its place would hold the connection up for good.
Result<std::string> read_store(const std::filesystem::path& known_hosts) {
  std::error_code ec;
  if (!std::filesystem::exists(known_hosts, ec)) {
    // A missing file leaves `ec` clear. An error means that its existence could not be determined,
    // which must not pass for an empty store.
    if (ec) {
      return fail(fmt::format("Cannot read known hosts file '{}': {}", known_hosts.string(),
                              io_error_text(ec)));
    }
    return std::string();
  }
  auto content = read_small_file(known_hosts, bounds::kKnownHostsBytes);
  if (content) return std::move(*content);
  const std::string cause = content.error().kind == SmallFileError::Kind::too_large
                                ? fmt::format("it is larger than {} bytes", bounds::kKnownHostsBytes)
                                : content.error().text;
  return fail(fmt::format("Cannot read known hosts file '{}': {}", known_hosts.string(), cause));
}

Status record(const std::filesystem::path& file, const std::string& existing, std::string_view name,
              std::string_view key_type, std::string_view key_blob) {
  std::error_code ec;
  // A bare file name has no parent, and there is no folder to create.
  if (file.has_parent_path()) {
    bool created = std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      return fail(fmt::format("Cannot create folder '{}': {}", file.parent_path().string(),
                              io_error_text(ec)));
    }
    // Only a folder made here is restricted to its owner; an existing one keeps its permissions.
    if (created) {
      std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
  }
  // Append mode creates a missing file and leaves the existing entries untouched.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) {
    return fail(fmt::format("Cannot record host key in '{}': {}", file.string(),
                            io_error_text(errno)));
  }
  std::string line;
  // Without this, a file lacking a final newline would get the new entry glued to its last line.
  if (!existing.empty() && existing.back() != '\n') line += '\n';
  line += fmt::format("{} {} {}\n", name, key_type, base64_encode(key_blob));
  out << line;
  // Forces the write out now, so that a full disk shows in the check below; when the stream closes
  // by itself, the error would be lost.
  out.flush();
  if (!out) {
    return fail(fmt::format("Cannot record host key in '{}': {}", file.string(),
                            io_error_text(errno)));
  }
  return {};
}

}  // namespace

std::filesystem::path default_known_hosts_file() { return ssh_dir() / "known_hosts"; }

// "Example.org" gives "example.org" on port 22 and "[example.org]:2222" on port 2222. Patterns and
// hashes are compared with this whole form, so a plain entry for port 22 does not cover another
// port.
std::string known_hosts_name(std::string_view host, uint16_t port) {
  std::string lowered = to_lower(host);
  if (port == 22) return lowered;
  return fmt::format("[{}]:{}", lowered, port);
}

Result<HostKeyVerdict> check_host_key(const std::filesystem::path& known_hosts,
                                      std::string_view host, uint16_t port,
                                      std::string_view key_type, std::string_view key_blob) {
  // Held until the return, so a second connection to the same new host waits and then finds the
  // first one's entry.
  std::lock_guard lock(store_mutex());
  const std::string name = known_hosts_name(host, port);
  auto content = read_store(known_hosts);
  if (!content) return fail(content.error());
  const HostKeyVerdict verdict = judge(lines_for_host(*content, name), key_type, key_blob);
  if (verdict != HostKeyVerdict::Recorded) return verdict;
  if (auto recorded = record(known_hosts, *content, name, key_type, key_blob); !recorded) {
    // A first contact that cannot be written down is a failure, not an acceptance.
    return fail(recorded.error());
  }
  return HostKeyVerdict::Recorded;
}

// Lists each type once, in file order, the form host_key_algorithms takes. An unreadable store
// gives the same empty list as an unknown host; check_host_key is where that error is reported.
std::vector<std::string> recorded_key_types(const std::filesystem::path& known_hosts,
                                            std::string_view host, uint16_t port) {
  std::lock_guard lock(store_mutex());
  auto content = read_store(known_hosts);
  if (!content) return {};
  std::vector<std::string> types;
  for (const HostKeyLine& line : lines_for_host(*content, known_hosts_name(host, port))) {
    // A revoked key is no reason to prefer its type.
    if (line.marker == "@revoked") continue;
    if (std::find(types.begin(), types.end(), line.key_type) == types.end()) {
      types.emplace_back(line.key_type);
    }
  }
  return types;
}

// Shows the host in the form the store uses, so the text can be matched with the entry.
std::string changed_host_key_text(std::string_view host, uint16_t port,
                                  const std::filesystem::path& known_hosts) {
  return fmt::format("the host key of {} has changed (recorded in '{}'); refusing to connect",
                     known_hosts_name(host, port), known_hosts.string());
}

}  // namespace vantrel::ssh
