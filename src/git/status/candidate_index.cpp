#include "git/status/candidate_index.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "git/store/index_file.hpp"

namespace vantrel::git {
namespace {

// Never a file's nanoseconds: an entry holding it never matches the file's stat data.
constexpr std::uint32_t kNoFileTime = 1'000'000'000;

bool listed(const std::vector<std::string>& paths, std::string_view path) {
  return std::binary_search(paths.begin(), paths.end(), path,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

// True when a scan of `paths` can reach the entry at `path`: the path itself or a folder above
// it is listed, with or without its trailing slash. Taking more than the scan reaches is
// harmless: libgit2 passes over what the paths do not name.
bool reached(std::string_view path, const std::vector<std::string>& paths, std::string& key) {
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    key.assign(path.substr(0, end));
    if (listed(paths, key)) return true;
    key.push_back('/');
    if (listed(paths, key)) return true;
    if (end == std::string_view::npos) return false;
  }
}

bool read_for_every_scan(const IndexFileEntry& entry, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return entry.mode == GIT_FILEMODE_COMMIT || name == ".gitattributes";
}

// libgit2 takes an entry's stat data as the file's only while the entry is older than the
// index file, to the nanosecond.
bool older_than_index(const IndexFileEntry& entry, const FileStamp& stamp) {
  const auto index_s = static_cast<std::int32_t>(stamp.mtime_ns / 1'000'000'000);
  const auto index_ns = static_cast<std::uint32_t>(stamp.mtime_ns % 1'000'000'000);
  const auto entry_s = static_cast<std::int32_t>(entry.mtime_s);
  return entry_s < index_s || (entry_s == index_s && entry.mtime_ns < index_ns);
}

}  // namespace

std::optional<lg2::Index> candidate_index(const std::filesystem::path& index_file,
                                          const FileStamp& stamp,
                                          const std::vector<std::string>& paths) {
  if ((git_libgit2_features() & GIT_FEATURE_NSEC) == 0 || !stamp.exists) return std::nullopt;
  lg2::Index index;
  if (git_index_new(lg2::out(index)) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::size_t added = 0;
  bool refused = false;
  std::string key;
  std::string path_text;
  auto read = walk_index_file(index_file, [&](const IndexFileEntry& entry, std::string_view path) {
    if (refused || (!read_for_every_scan(entry, path) && !reached(path, paths, key))) return;
    path_text.assign(path);
    git_index_entry copy{};
    copy.ctime = {static_cast<std::int32_t>(entry.ctime_s), entry.ctime_ns};
    copy.mtime = {static_cast<std::int32_t>(entry.mtime_s),
                  older_than_index(entry, stamp) ? entry.mtime_ns : kNoFileTime};
    copy.dev = entry.dev;
    copy.ino = entry.inode;
    copy.mode = entry.mode;
    copy.uid = entry.uid;
    copy.gid = entry.gid;
    copy.file_size = entry.size;
    copy.id = entry.id;
    copy.flags = entry.flags;
    copy.flags_extended = entry.flags_extended;
    copy.path = path_text.c_str();
    if (git_index_add(index.get(), &copy) != 0) {
      git_error_clear();
      refused = true;
      return;
    }
    ++added;
  });
  // An entry that displaced another (a file and a folder of one name) would change the scan.
  if (!read || refused || git_index_entrycount(index.get()) != added) return std::nullopt;
  return index;
}

}  // namespace vantrel::git
