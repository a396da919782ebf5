/*
 * Serves libgit2's smart protocol for a repository on this machine by talking to a git child
 * process. open_path_transport_for asks git_folder_served_by_child whether the URL qualifies and,
 * if so, wraps the folder in a subtransport for libgit2's smart transport. The listing action
 * starts a child with its stream, and the later exchange action hands out that same stream, so the
 * listing has to come first. Streams and subtransport are released through the free callbacks set
 * here. A push that names a target has its listing buffered and, where possible, narrowed before
 * libgit2 sees it.
 */
#include "git/remote/path_transport.hpp"

#include <git2/sys/transport.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "git/lg2/handles.hpp"
#include "git/remote/advertisement_cap.hpp"
#include "git/remote/git_service_child.hpp"
#include "git/remote/percent_decoding.hpp"
#include "git/remote/push_listing.hpp"
#include "util/log.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The regular-file test is needed because a folder with search permission also passes X_OK, and a
// folder called git is not a program.
bool is_runnable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Leaves the text as libgit2's last error and gives back the -1 that its callbacks fail with, so a
// callback can return this call directly.
int set_failure(const std::string& text) {
  git_error_set_str(GIT_ERROR_NET, text.c_str());
  return -1;
}

// One child serving one connection; libgit2 reads its listing and then talks on through it.
struct ChildStream {
  git_smart_subtransport_stream base{};  // first, so that libgit2's pointer is ours
  std::unique_ptr<GitServiceChild> child;
  std::optional<AdvertisementReader> listing;
  // A push's listing, read whole first and narrowed (push_listing.hpp): the pushed reference,
  // and what libgit2 is given of the listing.
  std::string push_target;
  // Unset means the push listing is still to be read; it is set afterwards even when the text is
  // empty, which is why an empty string alone would not do.
  std::optional<std::string> given;
  size_t given_at = 0;
};

struct PathSubtransport {
  git_smart_subtransport base{};  // first, so that libgit2's pointer is ours
  fs::path git_folder;
  std::string push_target;
  // Not owned: the stream is deleted in stream_free, which also clears this pointer.
  ChildStream* current = nullptr;
};

// Reads receive-pack's listing whole (held to the caps as it comes) and keeps what libgit2
// is given of it.
Status read_push_listing(ChildStream& stream) {
  std::string received;
  char buffer[65536];
  // Stops at the listing's end or when the child closes its output. Waiting for more after the end
  // would hang, because receive-pack then waits for the client's commands.
  while (!stream.listing->finished()) {
    auto read = stream.child->read(std::span<char>(buffer, sizeof buffer));
    if (!read) return fail(read.error());
    if (*read == 0) break;
    const std::string_view part(buffer, *read);
    if (auto taken = stream.listing->take(part); !taken) return fail(taken.error());
    received.append(part);
  }
  auto narrowed = branches_only_listing(received, stream.push_target);
  if (narrowed) {
    log::repo().info("push: the server's listing narrowed to its branches, {} of {} references",
                     narrowed->kept, narrowed->listed);
  }
  stream.given = narrowed ? std::move(narrowed->bytes) : std::move(received);
  return {};
}

// Drains the buffered push listing first, then reads from the child. With 100000 bytes in `given`
// and a 65536-byte buffer, the first call gives 65536, the second 34464, and the third goes to the
// child.
int stream_read(git_smart_subtransport_stream* raw, char* buffer, size_t size, size_t* got) {
  auto* stream = reinterpret_cast<ChildStream*>(raw);
  if (!stream->push_target.empty() && !stream->given) {
    if (auto listed = read_push_listing(*stream); !listed) return set_failure(listed.error());
  }
  if (stream->given && stream->given_at < stream->given->size()) {
    *got = std::min(size, stream->given->size() - stream->given_at);
    std::memcpy(buffer, stream->given->data() + stream->given_at, *got);
    stream->given_at += *got;
    return 0;
  }
  auto read = stream->child->read(std::span<char>(buffer, size));
  if (!read) return set_failure(read.error());
  *got = *read;
  // The caps apply to the listing alone; once it has ended, the bytes belong to the exchange and
  // pass through unmeasured.
  if (!stream->listing || stream->listing->finished()) return 0;
  if (auto taken = stream->listing->take(std::string_view(buffer, *got)); !taken) {
    return set_failure(taken.error());
  }
  return 0;
}

int stream_write(git_smart_subtransport_stream* raw, const char* buffer, size_t length) {
  auto* stream = reinterpret_cast<ChildStream*>(raw);
  if (auto written = stream->child->write(std::string_view(buffer, length)); !written) {
    return set_failure(written.error());
  }
  return 0;
}

void stream_free(git_smart_subtransport_stream* raw) {
  auto* stream = reinterpret_cast<ChildStream*>(raw);
  auto* owner = reinterpret_cast<PathSubtransport*>(stream->base.subtransport);
  // Cleared before the delete so that a later exchange action is refused instead of getting a
  // dangling stream. This reads the subtransport, which must still be alive here.
  if (owner->current == stream) owner->current = nullptr;
  stream->child->finish();
  delete stream;
}

// The child starts before the stream is allocated; if that allocation fails, the local unique_ptr
// destroys the child on return.
int start_service(PathSubtransport& sub, GitService service, git_smart_subtransport_stream** out) {
  auto child = GitServiceChild::start(service, sub.git_folder, current_transfer_watch());
  if (!child) return set_failure(child.error());
  auto* stream = new (std::nothrow) ChildStream{};
  if (stream == nullptr) {
    git_error_set_oom();
    return -1;
  }
  stream->base.subtransport = &sub.base;
  stream->base.read = stream_read;
  stream->base.write = stream_write;
  stream->base.free = stream_free;
  stream->child = std::move(*child);
  stream->listing.emplace(registered_advertisement_caps());
  // Stays empty for upload-pack, which makes stream_read skip the buffering and pass the listing
  // on as it arrives.
  if (service == GitService::receive_pack) stream->push_target = sub.push_target;
  sub.current = stream;
  *out = &stream->base;
  return 0;
}

int subtransport_action(git_smart_subtransport_stream** out, git_smart_subtransport* raw,
                        const char*, git_smart_service_t action) {
  auto* sub = reinterpret_cast<PathSubtransport*>(raw);
  switch (action) {
    case GIT_SERVICE_UPLOADPACK_LS:
      return start_service(*sub, GitService::upload_pack, out);
    case GIT_SERVICE_RECEIVEPACK_LS:
      return start_service(*sub, GitService::receive_pack, out);
    case GIT_SERVICE_UPLOADPACK:
    case GIT_SERVICE_RECEIVEPACK:
      // One connection: the child that gave the listing goes on with the exchange.
      if (sub->current == nullptr) return set_failure("No connection to the repository's git");
      *out = &sub->current->base;
      return 0;
  }
  return set_failure("Unsupported git service");
}

// Nothing to end here: the child belongs to the stream and goes with it in stream_free.
int subtransport_close(git_smart_subtransport*) { return 0; }

void subtransport_free(git_smart_subtransport* raw) {
  delete reinterpret_cast<PathSubtransport*>(raw);
}

// Passes on the object built in open_path_transport_for, so one definition serves one transport.
int hand_out_subtransport(git_smart_subtransport** out, git_transport*, void* param) {
  *out = static_cast<git_smart_subtransport*>(param);
  return 0;
}

}  // namespace

std::optional<std::string> local_path_of_url(std::string_view url) {
  if (!url.starts_with("file://")) {
    // libgit2 hands a URL with a colon to the SSH transport and one of its schemes elsewhere.
    if (url.empty() || url.find(':') != std::string_view::npos) return std::nullopt;
    return std::string(url);
  }
  size_t offset = 0;
  if (url.size() > 7 && url[7] == '/') {
    offset = 8;
  } else if (url.substr(7).starts_with("localhost/")) {
    offset = 17;
  } else {
    return std::nullopt;
  }
  if (offset >= url.size() || url[offset] == '/') return std::nullopt;
  return percent_decoded(url.substr(offset - 1));
}

bool git_on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty PATH entry, as in /bin::/usr/bin, stands for the current folder.
    if (is_runnable_file((folder.empty() ? std::string(".") : std::string(folder)) + "/git")) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// None means that this route does not apply, not that the operation failed; libgit2's error is
// cleared when the open fails.
std::optional<fs::path> git_folder_served_by_child(std::string_view url,
                                                   git_direction direction) {
  const auto path = local_path_of_url(url);
  // Decoding %00 can put a NUL in the path, and c_str() would then name a shorter, different path.
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  // A plain path reaches libgit2's local transport only as a folder.
  if (!url.starts_with("file://") && !is_directory(*path)) return std::nullopt;
  lg2::Repository repo;
  // NO_SEARCH keeps libgit2 from walking up to a repository in a parent folder.
  if (git_repository_open_ext(lg2::out(repo), path->c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                              nullptr) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  if (git_repository_is_shallow(repo.get()) != 0) return std::nullopt;
  const char* folder = git_repository_path(repo.get());
  if (folder == nullptr) return std::nullopt;
  if (direction == GIT_DIRECTION_PUSH) {
    if (git_repository_is_bare(repo.get()) != 1) return std::nullopt;
    // receive-pack looks for "<folder>/.git" before the folder itself.
    std::error_code ignored;
    if (fs::exists(fs::path(folder) / ".git", ignored)) return std::nullopt;
  }
  if (!git_on_path()) return std::nullopt;
  // Copies the text while `repo` is still open, since `folder` points into memory the repository
  // owns.
  return fs::path(folder);
}

// Returns 0 with a null `*out` when the URL is not one for a child, so callers must check the
// pointer as well as the code.
int open_path_transport_for(git_transport** out, git_remote* owner, std::string_view url,
                            git_direction direction, std::string_view pushed_ref) {
  *out = nullptr;
  auto folder = git_folder_served_by_child(url, direction);
  if (!folder) return 0;
  auto* sub = new (std::nothrow) PathSubtransport{};
  if (sub == nullptr) {
    git_error_set_oom();
    return -1;
  }
  sub->git_folder = std::move(*folder);
  sub->push_target = std::string(pushed_ref);
  sub->base.action = subtransport_action;
  sub->base.close = subtransport_close;
  sub->base.free = subtransport_free;
  // The 0 marks the subtransport as connection-based, not request-based: libgit2 then expects the
  // exchange action to return the stream it already holds. After success the transport owns `sub`.
  git_smart_subtransport_definition definition{hand_out_subtransport, 0, sub};
  const int code = git_transport_smart(out, owner, &definition);
  if (code != 0) subtransport_free(&sub->base);  // libgit2 took nothing
  return code;
}

}  // namespace vantrel::git
