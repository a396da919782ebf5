#include "git/open/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

namespace vantrel::git {
namespace fs = std::filesystem;

namespace {

// libgit2 follows includes this deep and no deeper; a loop of includes ends here too.
constexpr int kIncludeDepth = 10;
// A configuration file larger than this is not searched for includes (its stamp still counts).
constexpr off_t kReadLimit = 16 << 20;

// The folders of libgit2's search path for one level, in the order it looks in them.
std::vector<fs::path> search_folders(git_config_level_t level) {
  git_buf buf = GIT_BUF_INIT;
  std::vector<fs::path> folders;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf) == 0 && buf.ptr != nullptr) {
    const std::string text(buf.ptr, buf.size);
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find(':', start), text.size());
      if (end > start) folders.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  git_buf_dispose(&buf);
  git_error_clear();
  return folders;
}

// The whole text of a regular file; nothing for anything else (a pipe is never waited on).
std::optional<std::string> read_regular_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kReadLimit) {
    text.emplace();
    char chunk[8192];
    while (true) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got > 0) {
        text->append(chunk, static_cast<std::size_t>(got));
        if (text->size() > static_cast<std::size_t>(kReadLimit)) break;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
  }
  ::close(fd);
  return text;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A reader of git's configuration syntax that keeps only what an include needs: section and
// subsection names, keys, and values with their quotes, escapes, comments and continued lines.
class ConfigText {
 public:
  explicit ConfigText(std::string_view text) : text_(text) {}

  std::vector<std::string> includes(bool& on_branch) {
    std::vector<std::string> found;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        header();
        if (section_ == "includeif" && subsection_.rfind("onbranch:", 0) == 0) on_branch = true;
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        std::string key;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-')) {
          key += text_[at_++];
        }
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
        if (at_ < text_.size() && text_[at_] == '=') {
          ++at_;
          std::string value = this->value();
          const bool include = (section_ == "include" && !has_subsection_) || section_ == "includeif";
          if (include && lowered(key) == "path" && !value.empty()) found.push_back(std::move(value));
        } else {
          skip_line();
        }
      } else {
        skip_line();  // git refuses such a line; nothing of it is an include
      }
    }
    return found;
  }

 private:
  void skip_line() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
  }

  // "[name]", "[name \"sub\"]" or the older "[name.sub]"; a key may follow on the same line.
  void header() {
    ++at_;
    std::string name;
    while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '"' && text_[at_] != ' ' &&
           text_[at_] != '\t' && text_[at_] != '\n') {
      name += text_[at_++];
    }
    subsection_.clear();
    has_subsection_ = false;
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
      subsection_ = lowered(name.substr(dot + 1));
      has_subsection_ = true;
      name.resize(dot);
    }
    section_ = lowered(name);
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    if (at_ < text_.size() && text_[at_] == '"') {
      ++at_;
      has_subsection_ = true;
      while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n') {
        if (text_[at_] == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') ++at_;
        subsection_ += text_[at_++];
      }
    }
    while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n') ++at_;
    if (at_ < text_.size() && text_[at_] == ']') ++at_;
  }

  // The value after '=' up to the end of its (possibly continued) line.
  std::string value() {
    std::string value;
    std::size_t kept = 0;  // the length without trailing blanks outside quotes
    bool quoted = false;
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\n' || (c == '\r' && at_ < text_.size() && text_[at_] == '\n')) break;
      if (c == '\\' && at_ < text_.size()) {
        const char next = text_[at_++];
        if (next == '\n') continue;
        if (next == '\r' && at_ < text_.size() && text_[at_] == '\n') {
          ++at_;
          continue;
        }
        value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next;
        kept = value.size();
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == '#' || c == ';')) {
        skip_line();
        break;
      }
      value += c;
      if (quoted || (c != ' ' && c != '\t')) kept = value.size();
    }
    value.resize(kept);
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string section_;
  std::string subsection_;
  bool has_subsection_ = false;
};

// Where libgit2 finds an included file: "~/" from the user's folder, a relative path beside
// the file that includes it.
fs::path resolve_include(const std::string& path, const fs::path& including,
                         const std::vector<fs::path>& home) {
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    return (home.empty() ? fs::path() : home.front()) / path.substr(2);
  }
  const fs::path named(path);
  return named.is_absolute() ? named : including.parent_path() / named;
}

}  // namespace

std::vector<std::string> included_config_paths(std::string_view text, bool& on_branch) {
  return ConfigText(text).includes(on_branch);
}

ConfigFiles ConfigFiles::read(git_repository* repo, std::int64_t opened_at,
                              std::chrono::nanoseconds racy_margin) {
  const fs::path git_dir(git_repository_path(repo));
  const fs::path common_dir(git_repository_commondir(repo));
  const std::vector<fs::path> home = search_folders(GIT_CONFIG_LEVEL_GLOBAL);

  std::vector<fs::path> tops = {common_dir / "config", git_dir / "config.worktree"};
  for (const fs::path& folder : home) tops.push_back(folder / ".gitconfig");
  for (const fs::path& folder : search_folders(GIT_CONFIG_LEVEL_XDG)) tops.push_back(folder / "config");
  for (const fs::path& folder : search_folders(GIT_CONFIG_LEVEL_SYSTEM)) tops.push_back(folder / "gitconfig");
  for (const fs::path& folder : search_folders(GIT_CONFIG_LEVEL_PROGRAMDATA)) tops.push_back(folder / "config");

  ConfigFiles files;
  bool on_branch = false;
  const std::int64_t racy_from = opened_at - racy_margin.count();
  const auto watch = [&](const fs::path& path) -> const Watched* {
    const bool seen = std::any_of(files.files_.begin(), files.files_.end(),
                                  [&](const Watched& file) { return file.path == path; });
    if (seen) return nullptr;
    return &files.files_.emplace_back(Watched{path, stamp_file(path, racy_from)});
  };
  // Breadth first from the top files; each file once, however often it is included.
  std::vector<fs::path> level = tops;
  for (int depth = 0; depth <= kIncludeDepth && !level.empty(); ++depth) {
    std::vector<fs::path> next;
    for (const fs::path& path : level) {
      const Watched* file = watch(path);
      if (file == nullptr || !file->read.stamp.exists) continue;
      auto text = file->read.content ? file->read.content : read_regular_file(path);
      if (!text) continue;
      for (const std::string& included : included_config_paths(*text, on_branch)) {
        next.push_back(resolve_include(included, path, home));
      }
    }
    level = std::move(next);
  }
  if (on_branch) watch(git_dir / "HEAD");
  return files;
}

bool ConfigFiles::unchanged() const {
  return std::all_of(files_.begin(), files_.end(),
                     [](const Watched& file) { return still_as_read(file.path, file.read); });
}

bool ConfigFiles::racy() const {
  return std::any_of(files_.begin(), files_.end(),
                     [](const Watched& file) { return file.read.racy; });
}

std::string ConfigFiles::text() const {
  std::string text;
  for (const Watched& file : files_) text += file.path.string() + '\0' + file.read.text() + '\n';
  return text;
}

std::vector<fs::path> ConfigFiles::paths() const {
  std::vector<fs::path> paths;
  for (const Watched& file : files_) paths.push_back(file.path);
  return paths;
}

}  // namespace vantrel::git
