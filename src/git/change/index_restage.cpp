#include "git/change/index_restage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "git/change/index_bytes.hpp"
#include "git/change/tree_records.hpp"
#include "git/store/index_file.hpp"
#include "git/lg2/handles.hpp"
#include "git/lg2/index_swap.hpp"
#include "git/store/index_layout.hpp"
#include "util/big_endian.hpp"
#include "util/io_error_text.hpp"

namespace vantrel::git {
namespace {

using index_layout::kHeaderBytes;
using index_layout::kChecksumBytes;
using index_layout::kFlagsAt;
using index_layout::kPathAt;
using index_layout::kIdAt;
using index_layout::kExtendedFlag;

namespace fs = std::filesystem;
using util::be32;

constexpr std::uint16_t kNameMask = 0x0FFF;
constexpr std::uint32_t kTypeBits = 0170000;
constexpr std::uint32_t kRegularType = 0100000;
constexpr std::uint32_t kGitlinkType = 0160000;

// The settings of the repository's configuration that change how libgit2 adds a file.
struct AddSettings {
  bool trust_mode = true;  // core.filemode
  bool usable = false;     // core.ignorecase and core.protectHFS both off
};

AddSettings add_settings(git_repository* repo) {
  lg2::Config config;
  if (git_repository_config_snapshot(lg2::out(config), repo) < 0) {
    git_error_clear();
    return {};
  }
  auto flag = [&](const char* name, bool fallback) -> std::optional<bool> {
    int value = 0;
    const int code = git_config_get_bool(&value, config.get(), name);
    if (code == GIT_ENOTFOUND) {
      git_error_clear();
      return fallback;
    }
    if (code < 0) {
      git_error_clear();
      return std::nullopt;
    }
    return value != 0;
  };
  const auto file_mode = flag("core.filemode", true);
  const auto ignore_case = flag("core.ignorecase", false);
  const auto protect_hfs = flag("core.protectHFS", false);
  if (!file_mode || !ignore_case || !protect_hfs) return {};
  return {*file_mode, !*ignore_case && !*protect_hfs};
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest sha1_digest() {
  Digest digest(EVP_MD_CTX_new());
  if (digest && EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr) != 1) digest.reset();
  return digest;
}

// libgit2's test: an entry changed no earlier than the index file was written may hold
// content that its stat data does not tell apart, so libgit2's write compares it with the
// working folder. Its seconds are 32-bit and signed, as libgit2 keeps them.
bool racily_clean(const unsigned char* entry, const timespec& stamp) {
  if (stamp.tv_sec == 0) return false;
  if ((be32(entry + 24) & kTypeBits) == kGitlinkType) return false;
  const auto index_seconds = static_cast<std::int32_t>(stamp.tv_sec);
  const auto seconds = static_cast<std::int32_t>(be32(entry + 8));
  if (index_seconds != seconds) return index_seconds < seconds;
  return static_cast<std::uint32_t>(stamp.tv_nsec) <= be32(entry + 12);
}

// One entry to replace: where it stands in the file, and its new bytes.
struct Replacement {
  std::size_t at = 0;
  std::string bytes;
  std::string_view path;
};

// The folders that hold each of `paths` (sorted): an entry with such a name is a file that
// libgit2 would remove, a file and a folder of one name, when it adds the path below it.
std::vector<std::string_view> folders_of(const std::vector<std::string>& paths) {
  std::vector<std::string_view> folders;
  for (const auto& path : paths) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.push_back(std::string_view(path).substr(0, slash));
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

bool names_attributes_file(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == ".gitattributes";
}

// The entries of the index walked in order: each of `paths` (sorted) found in one plain entry
// with nothing below it and no file where its folders are, and the end of the entries.
// Nothing when anything is outside what this route handles. `consulted`: where the entries
// stand that libgit2 reads while it adds the files (each file's own, for its line-ending
// check, and every attributes file's), in the index's order.
std::optional<std::size_t> find_entries(const MappedIndex& index,
                                        const std::vector<std::string>& paths,
                                        std::vector<Replacement>& found,
                                        std::vector<std::size_t>& consulted) {
  const unsigned char* data = index.data();
  const std::size_t end = index.size() - kChecksumBytes;
  if (std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
  const std::uint32_t version = be32(data + 4);
  if (version != 2 && version != 3) return std::nullopt;
  const std::uint32_t count = be32(data + 8);
  const std::vector<std::string_view> folders = folders_of(paths);
  std::size_t next_folder = 0;
  std::size_t next = 0;  // the next of `paths` to find
  std::vector<std::string_view> found_above;  // found paths that later entries may lie below
  std::size_t at = kHeaderBytes;
  std::string_view previous;
  unsigned previous_stage = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto frame = index_entry_frame(data, at, end);
    if (!frame) return std::nullopt;
    const unsigned char* entry = data + at;
    const std::uint16_t flags = frame->flags;
    const std::size_t size = frame->size;
    if ((flags & kExtendedFlag) != 0) return std::nullopt;
    const std::string_view path = frame->path;
    for (std::size_t pad = kPathAt + path.size(); pad < size; ++pad) {
      if (entry[pad] != 0) return std::nullopt;
    }
    const unsigned stage = (flags >> 12) & 3;
    if (i > 0) {
      const int order = previous.compare(path);
      if (order > 0 || (order == 0 && previous_stage >= stage)) return std::nullopt;
    }
    if (!plain_index_path(path)) return std::nullopt;
    while (!found_above.empty() && !path.starts_with(found_above.back())) found_above.pop_back();
    if (!found_above.empty()) {
      // The named file again (in conflict), or an entry below it as if it were a folder.
      const std::size_t named = found_above.back().size();
      if (path.size() == named || path[named] == '/') return std::nullopt;
    }
    while (next_folder < folders.size() && folders[next_folder] < path) ++next_folder;
    if (next_folder < folders.size() && folders[next_folder] == path) return std::nullopt;
    if (next < paths.size() && std::string_view(paths[next]) < path) return std::nullopt;
    if (next < paths.size() && paths[next] == path) {
      if (stage != 0 || (be32(entry + 24) & kTypeBits) != kRegularType) return std::nullopt;
      found.push_back({at, std::string(reinterpret_cast<const char*>(entry), size), path});
      found_above.push_back(path);
      consulted.push_back(at);
      ++next;
    } else if (racily_clean(entry, index.stamp())) {
      return std::nullopt;
    } else if (stage == 0 && names_attributes_file(path)) {
      consulted.push_back(at);
    }
    previous = path;
    previous_stage = stage;
    at += size;
  }
  if (next != paths.size()) return std::nullopt;
  return at;
}

// An index in memory holding only the entries at `consulted`: lent to the handle while the
// files are hashed, libgit2's lookups find there what they would find in the whole index
// (the attributes files it records, each file's own entry), without the handle reading the
// whole file into memory. Nothing when libgit2 refuses one of them.
std::optional<lg2::Index> consulted_index(const unsigned char* data,
                                          const std::vector<std::size_t>& consulted) {
  lg2::Index index;
  if (git_index_new(lg2::out(index)) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  for (const std::size_t at : consulted) {
    const unsigned char* bytes = data + at;
    const std::uint16_t flags = static_cast<std::uint16_t>((bytes[kFlagsAt] << 8) | bytes[kFlagsAt + 1]);
    const std::string path(reinterpret_cast<const char*>(bytes + kPathAt), flags & kNameMask);
    git_index_entry entry{};
    entry.ctime = {static_cast<std::int32_t>(be32(bytes)), be32(bytes + 4)};
    entry.mtime = {static_cast<std::int32_t>(be32(bytes + 8)), be32(bytes + 12)};
    entry.dev = be32(bytes + 16);
    entry.ino = be32(bytes + 20);
    entry.mode = be32(bytes + 24);
    entry.uid = be32(bytes + 28);
    entry.gid = be32(bytes + 32);
    entry.file_size = be32(bytes + 36);
    std::memcpy(entry.id.id, bytes + kIdAt, GIT_OID_RAWSZ);
    entry.path = path.c_str();
    if (git_index_add(index.get(), &entry) < 0) {
      git_error_clear();
      return std::nullopt;
    }
  }
  return index;
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value >> 24);
  bytes[at + 1] = static_cast<char>(value >> 16);
  bytes[at + 2] = static_cast<char>(value >> 8);
  bytes[at + 3] = static_cast<char>(value);
}

// The entry's new stat data, object id and flags, as libgit2 fills them when it adds the
// file: its stat data taken before its content is hashed and stored (the device field is the
// file's st_rdev, as libgit2 records it), and the mode from the file unless core.filemode is
// off. Nothing when the file is no longer a regular file or cannot be stored.
bool restage_entry(git_repository* repo, const fs::path& workdir, bool trust_mode,
                   Replacement& entry) {
  const std::string path(entry.path);
  struct stat info {};
  git_oid id;
  if (::lstat((workdir / path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (git_blob_create_from_workdir(&id, repo, path.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  std::string& bytes = entry.bytes;
  const std::uint32_t mode = trust_mode ? ((info.st_mode & 0100) != 0 ? 0100755u : 0100644u)
                                        : be32(reinterpret_cast<const unsigned char*>(bytes.data()) + 24);
  put_be32(bytes, 0, static_cast<std::uint32_t>(info.st_ctim.tv_sec));
  put_be32(bytes, 4, static_cast<std::uint32_t>(info.st_ctim.tv_nsec));
  put_be32(bytes, 8, static_cast<std::uint32_t>(info.st_mtim.tv_sec));
  put_be32(bytes, 12, static_cast<std::uint32_t>(info.st_mtim.tv_nsec));
  put_be32(bytes, 16, static_cast<std::uint32_t>(info.st_rdev));
  put_be32(bytes, 20, static_cast<std::uint32_t>(info.st_ino));
  put_be32(bytes, 24, mode);
  put_be32(bytes, 28, info.st_uid);
  put_be32(bytes, 32, info.st_gid);
  put_be32(bytes, 36, static_cast<std::uint32_t>(info.st_size));
  std::memcpy(bytes.data() + 40, id.id, GIT_OID_RAWSZ);
  const auto flags = static_cast<std::uint16_t>(std::min<std::size_t>(path.size(), kNameMask));
  bytes[kFlagsAt] = static_cast<char>(flags >> 8);
  bytes[kFlagsAt + 1] = static_cast<char>(flags);
  return true;
}

// The recorded trees with the whole index's record and those of the folders holding each
// path dropped, as libgit2 drops them when it adds a file; nothing when they cannot be read.
std::optional<std::string> trees_without(const unsigned char* data, std::size_t size,
                                         const std::vector<Replacement>& changed) {
  std::vector<TreeRecord> records;
  std::size_t at = 0;
  if (!read_tree_records(data, at, size, records) || at != size) return std::nullopt;
  for (const auto& entry : changed) {
    std::size_t record = 0;
    records[0].dropped = true;
    std::string_view rest = entry.path;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
         slash = rest.find('/')) {
      const std::string_view folder = rest.substr(0, slash);
      const auto& folders = records[record].folders;
      auto child = std::find_if(folders.begin(), folders.end(),
                                [&](std::size_t i) { return records[i].name == folder; });
      if (child == folders.end()) break;
      record = *child;
      records[record].dropped = true;
      rest.remove_prefix(slash + 1);
    }
  }
  std::string out;
  out.reserve(size);
  for (const auto& record : records) {
    const char* base = reinterpret_cast<const char*>(data);
    if (!record.dropped) {
      out.append(base + record.start, record.end - record.start);
      continue;
    }
    out.append(record.name);
    out.append(1, '\0');
    out.append("-1 ");
    // The folder count and its newline, without the id.
    const auto* newline = static_cast<const char*>(
        std::memchr(base + record.counts, '\n', record.end - record.counts));
    out.append(base + record.counts, static_cast<std::size_t>(newline - (base + record.counts)) + 1);
  }
  return out;
}

// Writes every piece to `out` in turn and hashes it, then the hash.
class HashingWriter {
 public:
  explicit HashingWriter(int out) : out_(out), digest_(sha1_digest()) {}
  Status put(const void* data, std::size_t size) {
    if (!digest_ || EVP_DigestUpdate(digest_.get(), data, size) != 1) return fail(hash_failed());
    return write_all(data, size);
  }
  Status finish() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest_.get(), sum, &length) != 1 || length != kChecksumBytes) {
      return fail(hash_failed());
    }
    return write_all(sum, length);
  }

 private:
  static std::string hash_failed() { return "Failed to write index: the checksum could not be computed"; }
  Status write_all(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t written = ::write(out_, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return fail("Failed to write index: " + io_error_text(written < 0 ? errno : EIO));
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return {};
  }
  int out_;
  Digest digest_;
};

}  // namespace

std::optional<Status> restage_in_place(git_repository* repo, const fs::path& index_path, int out,
                                       const std::vector<std::string>& requested,
                                       const std::function<bool()>& settings_stand) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || requested.empty()) return std::nullopt;
  std::vector<std::string> paths = requested;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const auto& path : paths) {
    if (path.find('\0') != std::string::npos || !plain_index_path(path)) return std::nullopt;
    // libgit2 adds the files one after another, and the files after an attributes file
    // are filtered by the rules it now records; here every file is hashed against the
    // index as it was.
    if (names_attributes_file(path)) return std::nullopt;
  }
  const AddSettings settings = add_settings(repo);
  if (!settings.usable) return std::nullopt;
  if (settings_stand && !settings_stand()) return std::nullopt;

  auto index = MappedIndex::open(index_path);
  if (!index || !index_checksum_holds(*index)) return std::nullopt;
  std::vector<Replacement> changed;
  std::vector<std::size_t> consulted;
  const auto entries_end = find_entries(*index, paths, changed, consulted);
  if (!entries_end) return std::nullopt;
  const unsigned char* data = index->data();
  const std::size_t end = index->size() - kChecksumBytes;
  std::optional<std::string> trees;
  for (std::size_t at = *entries_end; at < end;) {
    if (end - at < 8) return std::nullopt;
    const std::uint32_t size = be32(data + at + 4);
    if (std::memcmp(data + at, "TREE", 4) != 0 || trees || size > end - at - 8) return std::nullopt;
    trees = trees_without(data + at + 8, size, changed);
    if (!trees) return std::nullopt;
    at += 8 + size;
  }
  auto lent = consulted_index(data, consulted);
  if (!lent) return std::nullopt;
  {
    lg2::HandleIndexSwap swap(repo, lent->get());
    for (auto& entry : changed) {
      if (!restage_entry(repo, workdir, settings.trust_mode, entry)) return std::nullopt;
    }
  }

  // From here on the new index is written: libgit2 writes version 2 when no entry needs 3.
  HashingWriter writer(out);
  unsigned char header[kHeaderBytes];
  std::memcpy(header, data, kHeaderBytes);
  header[7] = 2;
  if (auto put = writer.put(header, kHeaderBytes); !put) return put;
  std::size_t at = kHeaderBytes;
  for (const auto& entry : changed) {
    if (auto put = writer.put(data + at, entry.at - at); !put) return put;
    if (auto put = writer.put(entry.bytes.data(), entry.bytes.size()); !put) return put;
    at = entry.at + entry.bytes.size();
  }
  if (auto put = writer.put(data + at, *entries_end - at); !put) return put;
  if (trees) {
    unsigned char extension[8] = {'T', 'R', 'E', 'E', 0, 0, 0, 0};
    const auto size = static_cast<std::uint32_t>(trees->size());
    extension[4] = static_cast<unsigned char>(size >> 24);
    extension[5] = static_cast<unsigned char>(size >> 16);
    extension[6] = static_cast<unsigned char>(size >> 8);
    extension[7] = static_cast<unsigned char>(size);
    if (auto put = writer.put(extension, sizeof extension); !put) return put;
    if (auto put = writer.put(trees->data(), trees->size()); !put) return put;
  }
  return writer.finish();
}

}  // namespace vantrel::git
