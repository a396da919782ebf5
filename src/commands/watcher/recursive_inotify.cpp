#include "commands/watcher/recursive_inotify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>
#include <string_view>
#include <vector>

#include "util/io_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::commands {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

bool is_at_or_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& part : folder) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// Folders waiting to be listed, shared by the threads of a first pass.
class FolderQueue {
 public:
  explicit FolderQueue(fs::path first) { pending_.push_back(std::move(first)); }

  void push(fs::path folder) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(folder));
    }
    ready_.notify_one();
  }

  // The next folder to list, or nothing once every folder is listed. `listed_one`: the caller
  // has finished the folder it took before.
  std::optional<fs::path> take(bool listed_one) {
    std::unique_lock lock(mutex_);
    if (listed_one && --busy_ == 0 && pending_.empty()) ready_.notify_all();
    ready_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
    if (pending_.empty()) return std::nullopt;
    ++busy_;
    fs::path folder = std::move(pending_.back());
    pending_.pop_back();
    return folder;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<fs::path> pending_;
  unsigned busy_ = 0;  // folders taken and not yet listed: each may add more
};

}  // namespace

std::string WatchError::debug_text() const {
  std::string text = "Error { kind: " + kind + ", paths: [";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + paths[i].string() + "\"";
  }
  return text + "] }";
}

Result<std::unique_ptr<RecursiveInotify>> RecursiveInotify::create() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(io_error_text(errno));
  return std::unique_ptr<RecursiveInotify>(new RecursiveInotify(fd));
}

RecursiveInotify::~RecursiveInotify() { ::close(fd_); }

std::expected<int, RecursiveInotify::AddFailure> RecursiveInotify::add_one(
    const fs::path& folder) {
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask | IN_ONLYDIR);
  if (wd < 0) {
    const int os_error = errno;
    std::string text = io_error_text(os_error);
    // The system's watch limit, not the disk: say which limit and how to raise it.
    if (os_error == ENOSPC) {
      text += ": the system's limit on inotify watches (fs.inotify.max_user_watches) is "
              "reached, so changes in this folder and the ones after it are not watched; "
              "raise it with `sysctl fs.inotify.max_user_watches=524288` (add the setting "
              "to /etc/sysctl.d/ to keep it) and reopen the repository";
    }
    return std::unexpected(AddFailure{os_error, std::move(text)});
  }
  std::lock_guard lock(mutex_);
  folders_[wd] = folder;
  return wd;
}

Status RecursiveInotify::add_tree(const fs::path& root, const fs::path& skip,
                                  const std::function<void(WatchError)>& on_error) {
  root_ = root;
  skip_ = skip.lexically_normal();
  return watch_tree(on_error);
}

Status RecursiveInotify::watch_tree(const std::function<void(WatchError)>& on_error) {
  // The folder is told before it is watched: a folder put in its place meanwhile differs
  // from it, and is watched afresh at the next look.
  struct stat root_info {};
  if (::stat(root_.c_str(), &root_info) != 0) return fail(io_error_text(errno));
  auto root_wd = add_one(root_);
  if (!root_wd) return fail(std::move(root_wd.error().text));
  {
    std::lock_guard lock(mutex_);
    root_wd_ = *root_wd;
    root_device_ = root_info.st_dev;
    root_inode_ = root_info.st_ino;
  }
  root_lost_ = false;
  // The first pass goes through a whole tree: a few threads list its folders.
  FolderQueue queue(root_);
  std::atomic<bool> reported = false;
  auto work = [&] {
    bool listed = false;
    while (auto folder = queue.take(listed)) {
      list_folder(*folder, nullptr, &on_error, reported,
                  [&](fs::path found) { queue.push(std::move(found)); });
      listed = true;
    }
  };
  {
    std::vector<std::jthread> helpers;
    try {
      const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer helpers: this thread lists what they leave.
    }
    work();
  }
  return {};
}

void RecursiveInotify::add_below(const fs::path& folder,
                                 const std::function<void(const fs::path&)>* report,
                                 const std::function<void(WatchError)>* on_error) {
  std::atomic<bool> reported = false;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    list_folder(current, report, on_error, reported,
                [&](fs::path found) { pending.push_back(std::move(found)); });
  }
}

void RecursiveInotify::list_folder(const fs::path& folder,
                                   const std::function<void(const fs::path&)>* report,
                                   const std::function<void(WatchError)>* on_error,
                                   std::atomic<bool>& reported,
                                   const std::function<void(fs::path)>& found_folder) {
  // Each folder is watched before it is listed: what appears in it meanwhile is either
  // listed or notified. Links are never followed; a folder that cannot be listed (gone, not
  // readable) has nothing to watch below it.
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    const bool typed = entry->d_type != DT_UNKNOWN;
    bool is_folder = entry->d_type == DT_DIR;
    if (typed && !is_folder && report == nullptr) continue;  // a file: nothing to watch
    fs::path path = folder / name;
    if (report != nullptr) (*report)(path);
    if (!typed) {
      struct stat info {};
      is_folder = ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(info.st_mode);
    }
    if (!is_folder || is_at_or_below(path.lexically_normal(), skip_)) continue;
    if (auto ok = add_one(path); !ok && on_error != nullptr && !reported.exchange(true)) {
      // One line for a scan: past the system's watch limit every further folder fails too.
      (*on_error)(WatchError{"Io(" + ok.error().text + ")", {path}});
    }
    found_folder(std::move(path));
  }
  ::closedir(listing);
}

void RecursiveInotify::forget_below(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (is_at_or_below(it->second, folder)) {
      ::inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void RecursiveInotify::lose_root() {
  if (root_lost_.exchange(true)) return;
  forget_below(root_);
  log::commands().warn(
      "file watcher: the watched folder '{}' was deleted, moved or replaced: the whole tree "
      "counts as changed until a folder there is watched again",
      root_.string());
}

bool RecursiveInotify::root_unsure(const std::function<void(WatchError)>& on_error) {
  std::lock_guard draining(drain_mutex_);
  if (root_.empty()) return false;  // nothing was watched yet
  struct stat info {};
  const bool present = ::stat(root_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!root_lost_) {
    if (present && info.st_dev == root_device_ && info.st_ino == root_inode_) return false;
    lose_root();
  }
  // Watched afresh when a folder stands there again; what changed meanwhile is unknown.
  if (present) (void)watch_tree(on_error);
  return true;
}

void RecursiveInotify::drain(const std::function<void(const fs::path&)>& on_change,
                             const std::function<void(WatchError)>& on_error) {
  std::lock_guard draining(drain_mutex_);
  alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length <= 0) return;  // EAGAIN: nothing more for now
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        on_error(WatchError{"Generic(\"inotify queue overflow: some changes were lost\")", {}});
        continue;
      }
      fs::path folder;
      bool root_went = false;
      {
        std::lock_guard lock(mutex_);
        auto found = folders_.find(event->wd);
        if (found == folders_.end()) continue;
        folder = found->second;
        root_went = event->wd == root_wd_ && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED));
        if (!root_went && (event->mask & IN_IGNORED)) {
          folders_.erase(found);
          continue;
        }
      }
      if (root_went) {
        // A moved root would go on reporting its changes under paths that are no longer theirs.
        lose_root();
        on_change(root_);
        continue;
      }
      const fs::path path = event->len > 0 ? folder / event->name : folder;
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
        if (!is_at_or_below(path.lexically_normal(), skip_)) {
          if (auto ok = add_one(path); ok) {
            add_below(path, &on_change, &on_error);
          } else if (ok.error().os_error != ENOENT) {  // gone again: nothing to watch
            on_error(WatchError{"Io(" + ok.error().text + ")", {path}});
          }
        }
      } else if ((event->mask & IN_ISDIR) && (event->mask & IN_MOVED_FROM)) {
        forget_below(path);
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The folder itself went: its parent reports the change, nothing to add here.
        if (event->len == 0) continue;
      }
      on_change(path);
    }
  }
}

}  // namespace vantrel::commands
