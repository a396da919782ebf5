#include "git/change/index_file_tree.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "git/change/index_bytes.hpp"
#include "git/change/tree_records.hpp"
#include "git/lg2/handles.hpp"
#include "git/store/index_layout.hpp"
#include "util/big_endian.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace {

using index_layout::kHeaderBytes;
using index_layout::kChecksumBytes;
using index_layout::kModeAt;
using index_layout::kIdAt;
using index_layout::kPathAt;
using index_layout::kExtendedFlag;
using index_layout::kStageBits;

using util::be32;

constexpr std::uint32_t kGitlinkMode = 0160000;
constexpr std::uint32_t kTreeMode = 040000;
// Fewer object checks than this are made on the calling thread alone.
constexpr std::size_t kChecksPerHelper = 512;
constexpr unsigned kMostCheckers = 4;

struct Entry {
  std::string_view path;
  std::uint32_t mode = 0;
  const unsigned char* id = nullptr;
};

// The settings that change how libgit2 reads an index or judges a tree entry's name.
bool settings_usable(git_repository* repo) {
  lg2::Config config;
  if (git_repository_config_snapshot(lg2::out(config), repo) < 0) {
    git_error_clear();
    return false;
  }
  for (const char* name : {"core.ignorecase", "core.protectHFS"}) {
    int value = 0;
    const int code = git_config_get_bool(&value, config.get(), name);
    if (code == GIT_ENOTFOUND) {
      git_error_clear();
      continue;
    }
    if (code < 0) git_error_clear();
    if (code < 0 || value != 0) return false;
  }
  return true;
}

bool tree_mode(std::uint32_t mode) {
  return mode == 0100644 || mode == 0100755 || mode == 0120000 || mode == kGitlinkMode;
}

// The entries of a version 2 or 3 index in the file's order; the offset past them, or nothing
// when any entry is outside what this route handles.
std::optional<std::size_t> read_entries(const MappedIndex& index, std::vector<Entry>& entries) {
  const unsigned char* data = index.data();
  const std::size_t end = index.size() - kChecksumBytes;
  if (std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
  const std::uint32_t version = be32(data + 4);
  if (version != 2 && version != 3) return std::nullopt;
  const std::uint32_t count = be32(data + 8);
  if (count > (end - kHeaderBytes) / (kPathAt + 2)) return std::nullopt;
  entries.reserve(count);
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto frame = index_entry_frame(data, at, end);
    if (!frame) return std::nullopt;
    const unsigned char* entry = data + at;
    const std::uint16_t flags = frame->flags;
    const std::size_t size = frame->size;
    if ((flags & (kExtendedFlag | kStageBits)) != 0) return std::nullopt;
    const std::string_view path = frame->path;
    if (!entries.empty() && entries.back().path >= path) return std::nullopt;
    const std::uint32_t mode = be32(entry + kModeAt);
    if (!tree_mode(mode) || !plain_index_path(path)) return std::nullopt;
    const unsigned char* id = entry + kIdAt;
    if (std::all_of(id, id + GIT_OID_RAWSZ, [](unsigned char byte) { return byte == 0; })) {
      return std::nullopt;
    }
    entries.push_back({path, mode, id});
    at += size;
  }
  return at;
}

// The extensions from `at` to the end: true when libgit2 reads them all without fault and
// none changes what the entries mean; the recorded trees land in `records`.
bool read_extensions(const MappedIndex& index, std::size_t at, std::vector<TreeRecord>& records) {
  const unsigned char* data = index.data();
  const std::size_t end = index.size() - kChecksumBytes;
  while (at < end) {
    if (end - at < 8) return false;
    const std::uint32_t size = be32(data + at + 4);
    if (size > end - at - 8) return false;
    const unsigned char* name = data + at;
    // Capitals: an extension libgit2 may pass over; of those, it reads the recorded trees,
    // the resolved conflicts and the conflicts' names (left to its own reading).
    if (name[0] < 'A' || name[0] > 'Z') return false;
    if (std::memcmp(name, "REUC", 4) == 0 || std::memcmp(name, "NAME", 4) == 0) return false;
    if (std::memcmp(name, "TREE", 4) == 0) {
      if (!records.empty()) return false;
      std::size_t from = at + 8;
      if (!read_tree_records(data, from, at + 8 + size, records) || from != at + 8 + size) {
        return false;
      }
    }
    at += 8 + size;
  }
  return true;
}

// The trees to write, built in memory from the entries and the recorded trees, folders first;
// and the objects the entries name that libgit2 checks before it writes a tree holding them.
class TreeBuilder {
 public:
  TreeBuilder(const std::vector<Entry>& entries, const std::vector<TreeRecord>& records)
      : entries_(entries), records_(records) {}

  // The top tree's id; nothing when the entries cannot be made into trees as libgit2 makes
  // them.
  std::optional<git_oid> build() {
    const TreeRecord* top = records_.empty() ? nullptr : &records_[0];
    if (top != nullptr && !top->dropped) return top->id;
    git_oid id;
    if (build_folder("", top, 0, id) != entries_.size() || declined_) return std::nullopt;
    return id;
  }

  struct Check {
    git_oid id;
    git_object_t type;
  };
  std::vector<Check>& checks() { return checks_; }
  const std::vector<std::string>& trees() const { return trees_; }

 private:
  struct Item {
    std::string key;  // the name, and a slash after a folder's: the order of a tree's entries
    std::uint32_t mode;
    const unsigned char* id;
  };

  const TreeRecord* folder_record(const TreeRecord* parent, std::string_view name) const {
    if (parent == nullptr) return nullptr;
    for (std::size_t i : parent->folders) {
      if (records_[i].name == name) return &records_[i];
    }
    return nullptr;
  }

  // Whether `items`, in the index's order, hold a file called `name`: only names that begin
  // with it can stand after it, so the look back stops at the first that does not.
  static bool file_named(const std::vector<Item>& items, std::string_view name) {
    for (auto item = items.rbegin(); item != items.rend() && item->key.starts_with(name); ++item) {
      if (item->mode != kTreeMode && item->key == name) return true;
    }
    return false;
  }

  static bool inside(std::string_view path, std::string_view folder) {
    return folder.empty() || (path.size() > folder.size() && path.starts_with(folder) &&
                              path[folder.size()] == '/');
  }

  // Builds the folder `folder` ("" for the top) from the entries at `start` on; the index past
  // its entries. Its recorded tree, when it has one, stands in for it.
  std::size_t build_folder(std::string_view folder, const TreeRecord* record, std::size_t start,
                           git_oid& id) {
    std::size_t i = start;
    if (record != nullptr && !record->dropped && !folder.empty()) {
      id = record->id;
      while (i < entries_.size() && inside(entries_[i].path, folder)) ++i;
      return i;
    }
    std::vector<Item> items;
    std::vector<git_oid> folder_ids;
    folder_ids.reserve(16);
    while (i < entries_.size() && !declined_) {
      const Entry& entry = entries_[i];
      if (!inside(entry.path, folder)) break;
      const std::string_view rest = folder.empty() ? entry.path : entry.path.substr(folder.size() + 1);
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        items.push_back({std::string(rest), entry.mode, entry.id});
        if (entry.mode != kGitlinkMode) {
          git_oid blob;
          std::memcpy(blob.id, entry.id, GIT_OID_RAWSZ);
          checks_.push_back({blob, GIT_OBJECT_BLOB});
        }
        ++i;
        continue;
      }
      const std::string_view name = rest.substr(0, slash);
      // A file and a folder of one name: libgit2 keeps the one added last. The file need not
      // be the last item: names that extend it with a byte below '/' ("dir-x") sort between.
      if (file_named(items, name)) {
        declined_ = true;
        break;
      }
      const TreeRecord* below = folder_record(record, name);
      git_oid sub;
      const std::size_t next =
          build_folder(entry.path.substr(0, entry.path.size() - rest.size() + slash), below, i, sub);
      if (declined_) break;
      // libgit2 checks a recorded tree's object; one it has just written passes.
      if (below != nullptr && !below->dropped) checks_.push_back({sub, GIT_OBJECT_TREE});
      folder_ids.push_back(sub);
      std::string key(name);
      key.push_back('/');
      items.push_back({std::move(key), kTreeMode, nullptr});
      i = next;
    }
    if (declined_) return i;
    // The folders' ids were gathered in order; they are placed now that `folder_ids` no
    // longer grows.
    std::size_t next_folder = 0;
    for (auto& item : items) {
      if (item.mode == kTreeMode) item.id = folder_ids[next_folder++].id;
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.key < b.key; });
    std::string tree;
    for (const auto& item : items) {
      char mode[16];
      const int length = std::snprintf(mode, sizeof mode, "%o ", item.mode);
      tree.append(mode, static_cast<std::size_t>(length));
      if (item.mode == kTreeMode) {
        tree.append(item.key, 0, item.key.size() - 1);
      } else {
        tree.append(item.key);
      }
      tree.push_back('\0');
      tree.append(reinterpret_cast<const char*>(item.id), GIT_OID_RAWSZ);
    }
    if (git_odb_hash(&id, tree.data(), tree.size(), GIT_OBJECT_TREE) < 0) {
      git_error_clear();
      declined_ = true;
      return i;
    }
    trees_.push_back(std::move(tree));
    return i;
  }

  const std::vector<Entry>& entries_;
  const std::vector<TreeRecord>& records_;
  std::vector<Check> checks_;
  std::vector<std::string> trees_;
  bool declined_ = false;
};

// libgit2's check of an object a new tree names: its header read from the object database,
// of the type the entry's mode calls for. The checks are shared among a few threads, each on
// an object database of its own over the repository's object folder: one database answers
// its readers one at a time.
bool objects_valid(git_repository* repo, std::vector<TreeBuilder::Check>& checks) {
  std::sort(checks.begin(), checks.end(), [](const auto& a, const auto& b) {
    const int order = git_oid_cmp(&a.id, &b.id);
    return order != 0 ? order < 0 : a.type < b.type;
  });
  checks.erase(std::unique(checks.begin(), checks.end(),
                           [](const auto& a, const auto& b) {
                             return git_oid_equal(&a.id, &b.id) != 0 && a.type == b.type;
                           }),
               checks.end());
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return false;
  const std::string objects = (std::filesystem::path(common) / "objects").string();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> invalid{false};
  auto check_some = [&] {
    lg2::Odb odb;
    if (git_odb_open(lg2::out(odb), objects.c_str()) < 0) {
      git_error_clear();
      invalid.store(true, std::memory_order_relaxed);
      return;
    }
    constexpr std::size_t kBatch = 64;
    while (!invalid.load(std::memory_order_relaxed)) {
      const std::size_t start = next.fetch_add(kBatch);
      if (start >= checks.size()) break;
      const std::size_t stop = std::min(checks.size(), start + kBatch);
      for (std::size_t i = start; i < stop; ++i) {
        std::size_t length = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        if (git_odb_read_header(&length, &type, odb.get(), &checks[i].id) < 0 ||
            type != checks[i].type) {
          git_error_clear();
          invalid.store(true, std::memory_order_relaxed);
          break;
        }
      }
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(
      std::min(kMostCheckers, hardware), checks.size() / kChecksPerHelper + 1));
  {
    std::vector<std::jthread> helpers;
    try {
      for (unsigned i = 1; i < wanted; ++i) helpers.emplace_back(check_some);
    } catch (const std::system_error&) {
      // Fewer helpers: the calling thread checks what they would have.
    }
    check_some();
  }
  return !invalid.load();
}

}  // namespace

std::optional<Result<git_oid>> write_index_file_tree(git_repository* repo,
                                                     const std::filesystem::path& index_path,
                                                     const std::function<bool()>& settings_stand) {
  if (!settings_usable(repo)) return std::nullopt;
  if (settings_stand && !settings_stand()) return std::nullopt;
  auto index = MappedIndex::open(index_path);
  if (!index || !index_checksum_holds(*index)) return std::nullopt;
  std::vector<Entry> entries;
  const auto entries_end = read_entries(*index, entries);
  if (!entries_end) return std::nullopt;
  std::vector<TreeRecord> records;
  if (!read_extensions(*index, *entries_end, records)) return std::nullopt;

  TreeBuilder builder(entries, records);
  const auto top = builder.build();
  if (!top) return std::nullopt;
  if (!builder.checks().empty() && !objects_valid(repo, builder.checks())) return std::nullopt;
  lg2::Odb odb;
  if (git_repository_odb(lg2::out(odb), repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  for (const auto& tree : builder.trees()) {
    git_oid written;
    if (int code = git_odb_write(&written, odb.get(), tree.data(), tree.size(), GIT_OBJECT_TREE);
        code < 0) {
      return Result<git_oid>(fail(git_error_text(code)));
    }
  }
  return Result<git_oid>(*top);
}

}  // namespace vantrel::git
