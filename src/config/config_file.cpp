#include "config/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "util/folders.hpp"
#include "config/config_lock.hpp"
#include "config/record_reader.hpp"
#include "util/file_descriptor.hpp"
#include "util/io_error_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace vantrel::config {
namespace {

constexpr const char* kFileName = "config.json";
constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;  // mkstemp's XXXXXX

std::unexpected<std::string> write_failure(const std::string& cause) {
  return fail("Failed to write config: " + cause);
}

using util::FileDescriptor;

// The whole file, or nothing when it cannot be read, is no regular file or is larger than
// kMaxConfigFileBytes.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > kMaxConfigFileBytes) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool parses(const std::optional<std::string>& text) {
  return text && is_valid_utf8(*text) && read_app_config(*text).has_value();
}

// The current UTC time as 2026-12-17T03-31-19Z, for the name of a kept copy.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &parts);
  return text;
}

// True when `file` holds something a save would lose: anything but a regular file (a pipe, a
// folder, a device, an unusable link), a file that cannot be read, and a non-empty file that
// does not parse.
bool must_be_kept(const std::filesystem::path& file) {
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) != 0) return false;  // nothing there
  if (!S_ISREG(entry.st_mode)) return true;
  const std::optional<std::string> text = read_whole(file);
  if (text && text->empty()) return false;
  return !parses(text);
}

// Moves an entry that must be kept out of the way, to "config.json.bad-{UTC time}" beside it:
// renamed, never copied (a pipe or a device has no end to copy, a folder no content to copy),
// so the save that follows creates a new file and the next save finds nothing to keep. The
// log says where it went.
Status set_aside_unusable(const std::filesystem::path& file) {
  if (!must_be_kept(file)) return {};
  const std::string stamp = utc_stamp();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path kept = file;
    kept += ".bad-" + stamp + (attempt == 0 ? "" : "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      log::app().warn("{} could not be used as the configuration; it was moved to {}",
                      file.string(), kept.string());
      return {};
    }
    if (errno != EEXIST) {
      return write_failure("could not move the unusable " + std::string(kFileName) +
                           " aside: " + io_error_text(errno));
    }
  }
  return write_failure("could not move the unusable " + std::string(kFileName) + " aside");
}

// Writes all of `text` to `fd` from `offset` on.
Status write_all(int fd, std::string_view text, off_t offset) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + written, text.size() - written,
                               offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// The failures that say the folder takes no new file or no rename, where writing config.json
// in place still can work.
bool folder_refuses_replacing(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY;
}

// Writes through a temporary file and a rename. nullopt when the folder refuses that, with
// `refusal` set to the cause (the caller then writes in place); otherwise the outcome.
std::optional<Status> replace_through_temp_file(const std::filesystem::path& file,
                                                const std::string& text, int& refusal) {
  std::string temp_name = (file.parent_path() / ("." + file.filename().string() +
                                                 std::string(kTempMarker) + "XXXXXX"))
                              .string();
  FileDescriptor fd(::mkstemp(temp_name.data()));
  if (fd.get() < 0) {
    refusal = errno;
    if (folder_refuses_replacing(refusal)) return std::nullopt;
    return Status(write_failure(io_error_text(refusal)));
  }
  Status written = write_all(fd.get(), text, 0);
  if (written && ::fsync(fd.get()) != 0) written = fail(io_error_text(errno));
  if (fd.close() != 0 && written) written = fail(io_error_text(errno));
  if (written && ::rename(temp_name.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_name.c_str());
    refusal = error;
    if (folder_refuses_replacing(error)) return std::nullopt;
    return Status(write_failure(io_error_text(error)));
  }
  if (!written) {
    ::unlink(temp_name.c_str());
    return Status(write_failure(written.error()));
  }
  return Status();
}

// Overwrites the regular file `file` with `text`. The room for a longer text is reserved
// first, so a full disk fails before the old text is touched. With no file there, the
// folder's `refusal` is the cause.
Status write_in_place(const std::filesystem::path& file, const std::string& text, int refusal) {
  FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return write_failure(io_error_text(errno == ENOENT ? refusal : errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return write_failure(io_error_text(errno));
  if (!S_ISREG(info.st_mode)) return write_failure(std::string(kFileName) + " is not a file");
  const auto size = static_cast<off_t>(text.size());
  if (size > info.st_size) {
    const int reserved = ::posix_fallocate(fd.get(), info.st_size, size - info.st_size);
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
      return write_failure(io_error_text(reserved));
    }
  }
  if (Status written = write_all(fd.get(), text, 0); !written) {
    return write_failure(written.error());
  }
  if (::ftruncate(fd.get(), size) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) {
    return write_failure(io_error_text(errno));
  }
  return {};
}

// Removes the temporary files of our own naming beside `file`: with the change lock held,
// any that exists was left by a write that never finished.
void remove_stale_temp_files(const std::filesystem::path& file) {
  const std::string prefix = "." + file.filename().string() + std::string(kTempMarker);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempSuffixLength) continue;
    const bool own_suffix = std::all_of(name.begin() + static_cast<long>(prefix.size()),
                                        name.end(), [](unsigned char c) { return std::isalnum(c); });
    std::error_code kind_error;
    if (own_suffix && entry.symlink_status(kind_error).type() ==
                          std::filesystem::file_type::regular) {
      ::unlink(entry.path().c_str());
    }
  }
}

}  // namespace

std::filesystem::path config_file_path() { return config_dir() / kFileName; }

ConfigFileRead read_config_file(std::chrono::milliseconds wait) {
  const ConfigLock lock = lock_config_for_reading(wait);
  ConfigFileRead result;
  const std::filesystem::path path = config_file_path();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return result;
  result.state = ConfigFileRead::State::unusable;
  std::string text = read_whole(path).value_or("");
  if (!is_valid_utf8(text)) return result;
  auto config = read_app_config(text);
  if (!config) return result;
  result.state = ConfigFileRead::State::parsed;
  result.config = std::move(*config);
  return result;
}

Status write_config_file(const std::string& text) {
  // A config.json that links to a file, or to nothing yet, keeps its link: the file it names
  // is replaced. A link to anything else is itself set aside.
  std::filesystem::path file = config_file_path();
  std::error_code error;
  if (std::filesystem::is_symlink(file, error)) {
    struct stat target {};
    const bool to_a_file =
        ::stat(file.c_str(), &target) == 0 ? S_ISREG(target.st_mode) : errno == ENOENT;
    if (to_a_file) {
      std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
      if (error) return write_failure(io_error_text(error));
      file = std::move(resolved);
    }
  }
  if (Status kept = set_aside_unusable(file); !kept) return kept;
  // A save that changes nothing (opening the repository that is already first in the recent
  // list) leaves the file as it stands: no new file, no wait for the disk.
  if (read_whole(file) == text) {
    remove_stale_temp_files(file);
    return {};
  }

  int refusal = 0;
  std::optional<Status> replaced = replace_through_temp_file(file, text, refusal);
  Status written = replaced ? std::move(*replaced) : write_in_place(file, text, refusal);
  if (written) remove_stale_temp_files(file);
  return written;
}

}  // namespace vantrel::config
