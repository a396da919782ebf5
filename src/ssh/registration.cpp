#include "ssh/registration.hpp"

#include <git2/sys/transport.h>

#include <array>
#include <atomic>
#include <cctype>

#include "ssh/session_task.hpp"
#include "ssh/subtransport.hpp"

namespace vantrel::ssh {
namespace {

// Whether libgit2's registration for "ssh" is this transport, and the timings it was given:
// the connections opened per operation follow the registration.
std::atomic<bool> registered{false};
std::atomic<const SessionTimings*> registered_timings{nullptr};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The schemes that libgit2 serves itself, whatever is registered for "ssh".
bool names_own_scheme_of_libgit2(std::string_view url) {
  constexpr std::array kOwn{"git://", "http://", "https://", "file://"};
  for (const char* scheme : kOwn) {
    if (starts_with_ignoring_case(url, scheme)) return true;
  }
  // With its own SSH back end built in, libgit2 keeps these two for it.
  if ((git_libgit2_features() & GIT_FEATURE_SSH) != 0) {
    return starts_with_ignoring_case(url, "ssh+git://") ||
           starts_with_ignoring_case(url, "git+ssh://");
  }
  return false;
}

}  // namespace

int register_ssh_transport(const SessionTimings* timings) {
  const int rc =
      git_transport_register("ssh", ssh_transport_factory, const_cast<SessionTimings*>(timings));
  if (rc == 0) {
    registered_timings = timings;
    registered = true;
  }
  return rc;
}

void unregister_ssh_transport() {
  registered = false;
  git_transport_unregister("ssh");
  git_error_clear();
}

bool is_ssh_transport_url(std::string_view url) {
  if (starts_with_ignoring_case(url, "ssh://")) return true;
  return !names_own_scheme_of_libgit2(url) && url.find(':') != std::string_view::npos;
}

int open_ssh_transport_for(git_transport** out, git_remote* owner, std::string_view url,
                           const std::optional<RemoteSshSettings>& settings) {
  *out = nullptr;
  if (!registered || !is_ssh_transport_url(url)) return 0;
  const SessionTimings* timings = registered_timings;
  return new_ssh_transport(out, owner, settings, timings ? *timings : SessionTimings{});
}

}  // namespace vantrel::ssh
