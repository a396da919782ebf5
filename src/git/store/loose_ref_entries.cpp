/*
 * Walks one folder below the common directory and splits its entries, by whether stat reaches a
 * regular file, into two sorted lists of names relative to that directory.
 */
#include "git/store/loose_ref_entries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace vantrel::git {

namespace fs = std::filesystem;

LooseRefEntries loose_ref_entries(const fs::path& common_dir, std::string_view folder) {
  LooseRefEntries entries;
  std::error_code error;
  fs::recursive_directory_iterator walk(common_dir / folder,
                                        fs::directory_options::skip_permission_denied, error);
  // A missing folder sets the error at once, leaving both lists empty.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    std::error_code unknown;
    // The link itself is examined here, so a link to a folder is not skipped; stat then finds a
    // directory and it lands in `broken`.
    if (entry.symlink_status(unknown).type() == fs::file_type::directory) continue;
    std::string name = entry.path().lexically_relative(common_dir).generic_string();
    if (name.ends_with(".lock")) continue;
    struct stat info {};
    const bool readable = ::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode);
    (readable ? entries.readable : entries.broken).push_back(std::move(name));
  }
  std::sort(entries.readable.begin(), entries.readable.end());
  std::sort(entries.broken.begin(), entries.broken.end());
  return entries;
}

}  // namespace vantrel::git
