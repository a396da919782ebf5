#include "git/remote/advertisement_cap.hpp"

#include <git2.h>
#include <git2/sys/transport.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "git/lg2/library.hpp"

namespace vantrel::git {
namespace {

// Shared by all connections; a listing copies them when its stream is wrapped, so a later
// registration leaves listings already begun alone.
std::atomic<std::size_t> cap_bytes{bounds::kAdvertisementBytes};
std::atomic<std::size_t> cap_refs{bounds::kAdvertisedRefs};
std::atomic<std::size_t> cap_name_bytes{bounds::kAdvertisedRefNameBytes};

AdvertisementCaps registered_caps() { return {cap_bytes.load(), cap_refs.load(), cap_name_bytes.load()}; }

// One stream of libgit2's own subtransport, read through the reader while it lists references.
struct CappedStream {
  git_smart_subtransport_stream base;  // first, so that libgit2's pointer is ours
  git_smart_subtransport_stream* inner = nullptr;
  // Empty on streams opened for anything but a listing, which are then never checked.
  std::optional<AdvertisementReader> listing;
};

int capped_read(git_smart_subtransport_stream* raw, char* buffer, size_t size, size_t* got) {
  auto* s = reinterpret_cast<CappedStream*>(raw);
  const int code = s->inner->read(s->inner, buffer, size, got);
  // Once the listing has finished, the same stream may go on to carry other data, which must not
  // count against the caps.
  if (code != 0 || !s->listing || s->listing->finished()) return code;
  // Only the first `*got` bytes were filled by this read. A refusal turns a successful read into
  // -1, with the reader's text as libgit2's error.
  if (auto taken = s->listing->take(std::string_view(buffer, *got)); !taken) {
    git_error_set_str(GIT_ERROR_NET, taken.error().c_str());
    return -1;
  }
  return 0;
}

int capped_write(git_smart_subtransport_stream* raw, const char* buffer, size_t length) {
  auto* s = reinterpret_cast<CappedStream*>(raw);
  return s->inner->write(s->inner, buffer, length);
}

struct CappedSubtransport {
  git_smart_subtransport base;  // first, so that libgit2's pointer is ours
  git_smart_subtransport* inner = nullptr;
  // libgit2's stateful (git://) streams come back for later actions: each is wrapped once.
  git_smart_subtransport_stream* last_inner = nullptr;
  // Not owned: libgit2 releases the wrapper through its `free` callback.
  CappedStream* last_wrapped = nullptr;
};

void capped_stream_free(git_smart_subtransport_stream* raw) {
  auto* s = reinterpret_cast<CappedStream*>(raw);
  auto* sub = reinterpret_cast<CappedSubtransport*>(s->base.subtransport);
  // Forget the pair before freeing, or a new inner stream at the same address would be matched to
  // a deleted wrapper.
  if (sub->last_wrapped == s) {
    sub->last_wrapped = nullptr;
    sub->last_inner = nullptr;
  }
  s->inner->free(s->inner);
  delete s;
}

bool lists_references(git_smart_service_t action) {
  return action == GIT_SERVICE_UPLOADPACK_LS || action == GIT_SERVICE_RECEIVEPACK_LS;
}

int capped_action(git_smart_subtransport_stream** out, git_smart_subtransport* raw,
                  const char* url, git_smart_service_t action) {
  auto* sub = reinterpret_cast<CappedSubtransport*>(raw);
  git_smart_subtransport_stream* inner = nullptr;
  if (const int code = sub->inner->action(&inner, sub->inner, url, action); code != 0) return code;
  // A second wrapper around the same inner stream would free it twice, and would lose how far the
  // listing has been read.
  if (inner == sub->last_inner && sub->last_wrapped != nullptr) {
    *out = &sub->last_wrapped->base;
    return 0;
  }
  auto* wrapped = new (std::nothrow) CappedStream{};
  if (wrapped == nullptr) {
    git_error_set_oom();
    return -1;
  }
  wrapped->base.subtransport = raw;
  wrapped->base.read = capped_read;
  wrapped->base.write = capped_write;
  wrapped->base.free = capped_stream_free;
  wrapped->inner = inner;
  if (lists_references(action)) wrapped->listing.emplace(registered_caps());
  sub->last_inner = inner;
  sub->last_wrapped = wrapped;
  *out = &wrapped->base;
  return 0;
}

int capped_close(git_smart_subtransport* raw) {
  auto* sub = reinterpret_cast<CappedSubtransport*>(raw);
  // Only the memory of the pair goes here, so an action after the close gets a new wrapper; the
  // stream itself is left to `capped_stream_free`.
  sub->last_inner = nullptr;
  sub->last_wrapped = nullptr;
  return sub->inner->close(sub->inner);
}

void capped_free(git_smart_subtransport* raw) {
  auto* sub = reinterpret_cast<CappedSubtransport*>(raw);
  sub->inner->free(sub->inner);
  delete sub;
}

// The wrapped factory is a template argument, so each instance is a plain function libgit2 can
// call and `param` still reaches the inner one unchanged.
template <git_smart_subtransport_cb Inner>
int capped_subtransport(git_smart_subtransport** out, git_transport* owner, void* param) {
  auto* sub = new (std::nothrow) CappedSubtransport{};
  if (sub == nullptr) {
    git_error_set_oom();
    return -1;
  }
  if (const int code = Inner(&sub->inner, owner, param); code != 0) {
    delete sub;
    return code;
  }
  sub->base.action = capped_action;
  sub->base.close = capped_close;
  sub->base.free = capped_free;
  *out = &sub->base;
  return 0;
}

git_smart_subtransport_definition http_definition{capped_subtransport<git_smart_subtransport_http>, 1,
                                                  nullptr};
git_smart_subtransport_definition git_definition{capped_subtransport<git_smart_subtransport_git>, 0,
                                                 nullptr};

}  // namespace

AdvertisementCaps registered_advertisement_caps() { return registered_caps(); }

int register_capped_transports(AdvertisementCaps caps) {
  lg2::ensure_initialized();
  cap_bytes = caps.bytes;
  cap_refs = caps.refs;
  cap_name_bytes = caps.name_bytes;
  // libgit2 refuses a scheme registered twice, so an earlier registration is removed first; having
  // none to remove is no error here.
  for (const char* scheme : {"http", "https", "git"}) git_transport_unregister(scheme);
  for (const auto& [scheme, definition] :
       {std::pair{"http", &http_definition}, std::pair{"https", &http_definition},
        std::pair{"git", &git_definition}}) {
    // Stops at the first failure: if https is refused, http stays registered and git is not tried.
    if (const int code = git_transport_register(scheme, git_transport_smart, definition); code != 0) {
      return code;
    }
  }
  return 0;
}

}  // namespace vantrel::git
