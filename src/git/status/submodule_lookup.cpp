#include "git/status/submodule_lookup.hpp"

#include <git2.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "git/lg2/handles.hpp"

namespace vantrel::git {
namespace {

// Past this length a path may fail libgit2's length check on the way to its folder.
constexpr std::size_t kLongestPath = 1024;

bool one_of(const char* value, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char* word) { return ::strcasecmp(value, word) == 0; });
}

// The words libgit2 takes as a boolean; numbers, which it takes too, are left to it.
bool boolean_word(const char* value) {
  return value[0] == '\0' || one_of(value, {"true", "yes", "on", "false", "no", "off"});
}

// True when libgit2 takes `value` for the submodule setting `key` (lower case, as the
// configuration reader gives keys); settings it does not parse are always taken.
bool taken(std::string_view key, const char* value) {
  if (key == "ignore") return boolean_word(value) || one_of(value, {"none", "untracked", "dirty", "all"});
  if (key == "update") return boolean_word(value) || one_of(value, {"checkout", "rebase", "merge", "none"});
  if (key == "fetchrecursesubmodules") return boolean_word(value) || one_of(value, {"on-demand"});
  return true;
}

struct Reading {
  std::vector<std::string> moved;
  bool certain = true;
};

// One setting, split into name and key the way libgit2 splits it: the name runs from after
// "submodule." to the last dot.
int note_setting(const git_config_entry* entry, void* payload) {
  auto& reading = *static_cast<Reading*>(payload);
  constexpr std::string_view kSection = "submodule.";
  const std::string_view full(entry->name);
  if (full.substr(0, kSection.size()) != kSection) return 0;
  const std::string_view rest = full.substr(kSection.size());
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return 0;
  const std::string_view name = rest.substr(0, dot);
  const std::string_view key = rest.substr(dot + 1);
  if (entry->value == nullptr || !taken(key, entry->value)) {
    reading.certain = false;
  } else if (key == "path" && name != entry->value) {
    reading.moved.emplace_back(name);
  }
  return 0;
}

}  // namespace

std::optional<SubmoduleLookup> SubmoduleLookup::read(const std::filesystem::path& workdir) {
  // The same two steps libgit2 takes to read the file for a status.
  lg2::Config file;
  if (git_config_open_ondisk(lg2::out(file), (workdir / ".gitmodules").c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  lg2::Config snapshot;
  if (git_config_snapshot(lg2::out(snapshot), file.get()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  Reading reading;
  if (git_config_foreach(snapshot.get(), note_setting, &reading) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  if (!reading.certain) return std::nullopt;
  SubmoduleLookup lookup;
  lookup.moved_ = std::move(reading.moved);
  std::sort(lookup.moved_.begin(), lookup.moved_.end());
  return lookup;
}

bool SubmoduleLookup::lands_at(std::string_view path) const {
  if (path.empty() || path.size() > kLongestPath) return false;
  // libgit2 refuses a name with an empty, "." or ".." part; the lookup of such a path fails.
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) break;
    start = end + 1;
  }
  return !std::binary_search(moved_.begin(), moved_.end(), path,
                             [](std::string_view a, std::string_view b) { return a < b; });
}

}  // namespace vantrel::git
