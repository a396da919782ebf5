/*
 * Presents an SSH session to libgit2 through C callback tables. The listing action parses the URL,
 * starts a session task with two queues and creates the stream; the later action finds that stream
 * in the shared slot and hands it out again. Streams and subtransport each hold a share of the
 * slot, so either may be freed first. Closing empties the slot's state, after which a stream call
 * reports a closed session.
 */
#include "ssh/subtransport.hpp"

#include <git2/errors.h>

#include <memory>
#include <string>

#include "util/folders.hpp"
#include "ssh/stream.hpp"
#include "ssh/url.hpp"
#include "util/text.hpp"

namespace vantrel::ssh {
namespace {

// Bounds what libgit2 can write ahead of the session: with 64 chunks waiting, the next write
// blocks.
constexpr size_t kOutgoingQueueChunks = 64;

// `base` must stay the first member: the callbacks get a pointer to it and cast it back to the
// whole object without adjusting the address.
struct StreamGlue {
  git_smart_subtransport_stream base{};
  SshStream stream;
  // What the server lists when the connection opens, read as it passes until its end.
  AdvertisementReader listing;

  StreamGlue(SharedSessionSlot slot, AdvertisementCaps caps)
      : stream(std::move(slot)), listing(caps) {}
};

// Here too `base` must come first, for the same cast. `session` is created with the object and is
// never null, so the actions lock it unchecked.
struct SshSubtransport {
  git_smart_subtransport base{};
  std::optional<std::filesystem::path> key_path;
  std::optional<uint16_t> port;
  SharedSessionSlot session = std::make_shared<SessionSlot>();
  SessionTimings timings;
};

// Stores the text as libgit2's last error and passes `code` through, so that a callback can report
// and return in one statement.
int set_failure(const std::string& text, int klass, int code) {
  git_error_set_str(klass, text.c_str());
  return code;
}

int stream_read(git_smart_subtransport_stream* raw, char* buffer, size_t size, size_t* bytes_read) {
  auto* glue = reinterpret_cast<StreamGlue*>(raw);
  auto read = glue->stream.read(std::span<char>(buffer, size));
  if (!read) return set_failure(read.error(), GIT_ERROR_NET, -2);
  *bytes_read = *read;
  // The listing reader sees the same bytes that libgit2 gets, including an empty read at the end
  // of the data. Its refusal fails the read although the bytes are already in `buffer`.
  if (!glue->listing.finished()) {
    if (auto taken = glue->listing.take(std::string_view(buffer, *read)); !taken) {
      return set_failure(taken.error(), GIT_ERROR_NET, -1);
    }
  }
  return 0;
}

int stream_write(git_smart_subtransport_stream* raw, const char* buffer, size_t len) {
  auto* glue = reinterpret_cast<StreamGlue*>(raw);
  size_t done = 0;
  // Runs at least once, so a write of no bytes still reports a closed session.
  do {
    auto written = glue->stream.write(std::string_view(buffer + done, len - done));
    if (!written) return set_failure(written.error(), GIT_ERROR_NET, -2);
    done += *written;
  } while (done < len);
  return 0;
}

void stream_free(git_smart_subtransport_stream* raw) {
  auto* glue = reinterpret_cast<StreamGlue*>(raw);
  {
    std::lock_guard lock(glue->stream.slot()->mutex);
    // A newer listing may have put its own stream here, so only this stream's entry is cleared.
    // The lock ends before the delete, since the stream may hold the last share of the slot and
    // with it the mutex.
    if (glue->stream.slot()->current_stream == glue) glue->stream.slot()->current_stream = nullptr;
  }
  delete glue;
}

// The URL and the runtime are checked before anything is created, so a failure there leaves the
// slot and `out` as they were.
int start_listing(SshSubtransport& sub, const std::string& url, const char* service,
                  git_smart_subtransport_stream** out) {
  auto target = parse_ssh_url(url, sub.port);
  if (!target) return set_failure(target.error(), GIT_ERROR_NONE, -1);
  auto runtime = ssh_runtime();
  if (!runtime) return set_failure(runtime.error(), GIT_ERROR_NONE, -1);

  // The incoming queue is given no chunk limit; only the outgoing one has a bound.
  auto incoming = make_chunk_queue(std::nullopt);
  auto outgoing = make_chunk_queue(kOutgoingQueueChunks);
  auto error_slot = std::make_shared<ErrorSlot>();
  // The task takes the far end of each queue; the near ends go into the slot below. Both sides
  // share the error slot, through which the stream learns why a session ended.
  start_session_task(**runtime,
                     SessionRequest{*target, choose_key_path(sub.key_path), service,
                                    current_transfer_watch()},
                     std::move(outgoing.receiver), std::move(incoming.sender), error_slot,
                     sub.timings);

  auto glue = std::make_unique<StreamGlue>(sub.session, sub.timings.advertisement);
  glue->base.subtransport = &sub.base;
  glue->base.read = stream_read;
  glue->base.write = stream_write;
  glue->base.free = stream_free;
  {
    std::lock_guard lock(sub.session->mutex);
    sub.session->state = SshSessionState{
        std::make_shared<ChunkReceiver>(std::move(incoming.receiver)), {},
        std::make_shared<ChunkSender>(std::move(outgoing.sender)), error_slot, 0};
    // The slot only points to the stream. Ownership passes to libgit2 with the release below and
    // ends in `stream_free`.
    sub.session->current_stream = glue.get();
  }
  *out = &glue.release()->base;
  return 0;
}

int subtransport_action(git_smart_subtransport_stream** out, git_smart_subtransport* raw,
                        const char* url, git_smart_service_t service) {
  auto* sub = reinterpret_cast<SshSubtransport*>(raw);
  switch (service) {
    case GIT_SERVICE_UPLOADPACK_LS:
    case GIT_SERVICE_RECEIVEPACK_LS: {
      // A null URL must not reach the string constructor, so it becomes empty text.
      std::string text = url ? url : "";
      if (!is_valid_utf8(text)) {
        return set_failure("The remote URL is not valid UTF-8", GIT_ERROR_NONE, -1);
      }
      return start_listing(*sub, text,
                           service == GIT_SERVICE_UPLOADPACK_LS ? "git-upload-pack"
                                                                : "git-receive-pack",
                           out);
    }
    case GIT_SERVICE_UPLOADPACK:
    case GIT_SERVICE_RECEIVEPACK: {
      std::lock_guard lock(sub->session->mutex);
      // Both are needed: closing drops the state but leaves the stream pointer, while freeing the
      // stream clears the pointer but leaves the state.
      if (!sub->session->state || !sub->session->current_stream) {
        return set_failure("No active SSH session (Ls action must be called first)",
                           GIT_ERROR_NONE, -1);
      }
      *out = &static_cast<StreamGlue*>(sub->session->current_stream)->base;
      return 0;
    }
  }
  return set_failure("Unsupported SSH service", GIT_ERROR_NONE, -1);
}

int subtransport_close(git_smart_subtransport* raw) {
  auto* sub = reinterpret_cast<SshSubtransport*>(raw);
  std::optional<SshSessionState> dropped;
  {
    std::lock_guard lock(sub->session->mutex);
    dropped = std::move(sub->session->state);
    // Moving from an optional leaves it engaged, so without the reset streams would go on to use a
    // state with null queue pointers.
    sub->session->state.reset();
  }
  return 0;  // `dropped` releases the queue ends outside the lock
}

void subtransport_free(git_smart_subtransport* raw) {
  delete reinterpret_cast<SshSubtransport*>(raw);
}

// Hands over the subtransport made beforehand, which already carries its key, port and timings.
// `param` must be exactly a `git_smart_subtransport*`, as the cast from void* checks nothing.
int hand_out_subtransport(git_smart_subtransport** out, git_transport*, void* param) {
  *out = static_cast<git_smart_subtransport*>(param);
  return 0;
}

}  // namespace

std::filesystem::path choose_key_path(const std::optional<std::filesystem::path>& configured) {
  if (configured) return *configured;
  std::filesystem::path ed25519 = ssh_dir() / "id_ed25519";
  std::error_code ec;
  // The link itself is examined, so a dangling symlink counts as existing. A failed lookup can
  // give a type other than not_found, hence the test of `ec`, which the call on the left has set
  // by then.
  if (std::filesystem::symlink_status(ed25519, ec).type() != std::filesystem::file_type::not_found &&
      !ec) {
    return ed25519;
  }
  return ssh_dir() / "id_rsa";
}

git_smart_subtransport* new_ssh_subtransport(std::optional<std::filesystem::path> key_path,
                                             std::optional<uint16_t> port,
                                             SessionTimings timings) {
  auto* sub = new SshSubtransport();
  sub->key_path = std::move(key_path);
  sub->port = port;
  sub->timings = timings;
  sub->base.action = subtransport_action;
  sub->base.close = subtransport_close;
  sub->base.free = subtransport_free;
  return &sub->base;
}

int new_ssh_transport(git_transport** out, git_remote* owner,
                      const std::optional<RemoteSshSettings>& settings, SessionTimings timings) {
  std::optional<std::filesystem::path> key_path;
  std::optional<uint16_t> port;
  if (settings) {
    key_path = settings->private_key;
    port = settings->port;
  }
  git_smart_subtransport* sub = new_ssh_subtransport(std::move(key_path), port, timings);

  // The 0 marks the protocol as stateful: listing and transfer share one connection, which is why
  // the later action reuses the stream.
  git_smart_subtransport_definition definition{hand_out_subtransport, 0, sub};
  int rc = git_transport_smart(out, owner, &definition);
  if (rc != 0) sub->free(sub);  // libgit2 took nothing
  return rc;
}

int ssh_transport_factory(git_transport** out, git_remote* owner, void* param) {
  // The timings are copied here, so the sessions do not refer to `param` later.
  SessionTimings timings = param ? *static_cast<const SessionTimings*>(param) : SessionTimings{};
  return new_ssh_transport(out, owner, std::nullopt, timings);
}

}  // namespace vantrel::ssh
