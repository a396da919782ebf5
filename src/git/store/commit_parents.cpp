#include "git/store/commit_parents.hpp"

#include <cstring>

namespace vantrel::git {
namespace {

constexpr std::size_t kHexId = 40;
// More parents than libgit2's walk takes in one commit.
constexpr std::size_t kMostParents = 0xffff;
// Digits of a time stamp that surely fit in 64 bits.
constexpr std::size_t kMostTimeDigits = 18;

// "<prefix><40 hex digits>\n": the id, and `text` moves past the line.
bool take_id_line(std::string_view& text, std::string_view prefix, git_oid* id) {
  if (text.size() < prefix.size() + kHexId + 1 || !text.starts_with(prefix) ||
      text[prefix.size() + kHexId] != '\n') {
    return false;
  }
  if (git_oid_fromstrn(id, text.data() + prefix.size(), kHexId) < 0) {
    git_error_clear();
    return false;
  }
  text.remove_prefix(prefix.size() + kHexId + 1);
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "<prefix>name <email> seconds zone\n", as libgit2 takes it: an e-mail in angle brackets and,
// when anything follows it, a time stamp of decimal digits. `text` moves past the line.
bool take_signature_line(std::string_view& text, std::string_view prefix) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos || end <= prefix.size() || !text.starts_with(prefix)) {
    return false;
  }
  const std::string_view line = text.substr(prefix.size(), end - prefix.size());
  const std::size_t open = line.rfind('<');
  const std::size_t close = line.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return false;
  }
  if (close + 2 < line.size()) {
    std::size_t digits = 0;
    while (close + 2 + digits < line.size() && is_digit(line[close + 2 + digits])) ++digits;
    if (digits == 0 || digits > kMostTimeDigits) return false;
  }
  text.remove_prefix(end + 1);
  return true;
}

}  // namespace

namespace {

bool read_header(std::string_view raw, std::vector<git_oid>& parents, std::size_t first) {
  git_oid id;
  if (!take_id_line(raw, "tree ", &id)) return false;
  while (take_id_line(raw, "parent ", &id)) {
    if (parents.size() - first == kMostParents) return false;
    parents.push_back(id);
  }
  if (!take_signature_line(raw, "author ")) return false;
  while (raw.starts_with("author ")) {  // some programs wrote more than one
    if (!take_signature_line(raw, "author ")) return false;
  }
  return take_signature_line(raw, "committer ");
}

}  // namespace

bool read_commit_parents(std::string_view raw, std::vector<git_oid>& parents) {
  const std::size_t first = parents.size();
  if (read_header(raw, parents, first)) return true;
  parents.resize(first);
  return false;
}

}  // namespace vantrel::git
