#include "git/remote/advertisement_cap.hpp"

#include <git2.h>
#include <git2/sys/transport.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "git/lg2/library.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::git {
namespace {

constexpr std::size_t kHeaderBytes = 4;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Status AdvertisementReader::take(std::string_view bytes) {
  while (!bytes.empty() && !finished_) {
    const std::size_t before = bytes.size();
    if (!in_line_) {
      const std::size_t wanted = kHeaderBytes - header_.size();
      header_.append(bytes.substr(0, wanted));
      bytes.remove_prefix(std::min(wanted, bytes.size()));
      if (header_.size() < kHeaderBytes) break;
      std::size_t length = 0;
      for (char c : header_) {
        const int digit = hex_value(c);
        if (digit < 0) return {};  // not pkt-lines: libgit2 reports the malformed answer
        length = length * 16 + static_cast<std::size_t>(digit);
      }
      header_.clear();
      if (length < kHeaderBytes) {
        // A flush ends the references, except the one after "# service=…" over HTTP.
        if (!after_service_line_) finished_ = true;
        after_service_line_ = false;
      } else {
        in_line_ = true;
        left_ = length - kHeaderBytes;
        line_.clear();
        if (left_ == 0) in_line_ = false;
      }
    } else {
      const std::size_t part = std::min(left_, bytes.size());
      // The id, the name and a little more are all the checks read.
      const std::size_t wanted = caps_.name_bytes + 64;
      const std::size_t room = wanted > line_.size() ? wanted - line_.size() : 0;
      line_.append(bytes.substr(0, std::min(part, room)));
      bytes.remove_prefix(part);
      left_ -= part;
      // A name longer than the cap is refused as soon as it shows, not at its line's end.
      if (room > 0 && line_.size() >= wanted) {
        if (auto checked = check_name(); !checked) return checked;
      }
      if (left_ == 0) {
        in_line_ = false;
        if (auto checked = take_line(); !checked) return checked;
      }
    }
    total_ += before - bytes.size();
    if (total_ > caps_.bytes) {
      return fail("the server's list of references is larger than " + bytes_text(caps_.bytes));
    }
  }
  return {};
}

Status AdvertisementReader::take_line() {
  if (line_.starts_with("# service=")) {
    after_service_line_ = true;
    return {};
  }
  after_service_line_ = false;
  if (++refs_ > caps_.refs) {
    return fail("the server lists more than " + std::to_string(caps_.refs) + " references");
  }
  return check_name();
}

Status AdvertisementReader::check_name() const {
  // "<id> <name>\0<capabilities>\n" or "<id> <name>\n"
  const std::size_t space = line_.find(' ');
  if (space == std::string::npos) return {};
  const std::size_t end = line_.find_first_of(std::string_view("\0\n", 2), space + 1);
  const std::size_t name = (end == std::string::npos ? line_.size() : end) - space - 1;
  if (name > caps_.name_bytes) {
    return fail("the server lists a reference name longer than " + bytes_text(caps_.name_bytes));
  }
  return {};
}

namespace {

std::atomic<std::size_t> cap_bytes{bounds::kAdvertisementBytes};
std::atomic<std::size_t> cap_refs{bounds::kAdvertisedRefs};
std::atomic<std::size_t> cap_name_bytes{bounds::kAdvertisedRefNameBytes};

AdvertisementCaps registered_caps() { return {cap_bytes.load(), cap_refs.load(), cap_name_bytes.load()}; }

// One stream of libgit2's own subtransport, read through the reader while it lists references.
struct CappedStream {
  git_smart_subtransport_stream base;  // first, so that libgit2's pointer is ours
  git_smart_subtransport_stream* inner = nullptr;
  std::optional<AdvertisementReader> listing;
};

int capped_read(git_smart_subtransport_stream* raw, char* buffer, size_t size, size_t* got) {
  auto* s = reinterpret_cast<CappedStream*>(raw);
  const int code = s->inner->read(s->inner, buffer, size, got);
  if (code != 0 || !s->listing || s->listing->finished()) return code;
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
  CappedStream* last_wrapped = nullptr;
};

void capped_stream_free(git_smart_subtransport_stream* raw) {
  auto* s = reinterpret_cast<CappedStream*>(raw);
  auto* sub = reinterpret_cast<CappedSubtransport*>(s->base.subtransport);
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
  sub->last_inner = nullptr;
  sub->last_wrapped = nullptr;
  return sub->inner->close(sub->inner);
}

void capped_free(git_smart_subtransport* raw) {
  auto* sub = reinterpret_cast<CappedSubtransport*>(raw);
  sub->inner->free(sub->inner);
  delete sub;
}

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

int register_capped_transports(AdvertisementCaps caps) {
  lg2::ensure_initialized();
  cap_bytes = caps.bytes;
  cap_refs = caps.refs;
  cap_name_bytes = caps.name_bytes;
  for (const char* scheme : {"http", "https", "git"}) git_transport_unregister(scheme);
  for (const auto& [scheme, definition] :
       {std::pair{"http", &http_definition}, std::pair{"https", &http_definition},
        std::pair{"git", &git_definition}}) {
    if (const int code = git_transport_register(scheme, git_transport_smart, definition); code != 0) {
      return code;
    }
  }
  return 0;
}

}  // namespace vantrel::git
