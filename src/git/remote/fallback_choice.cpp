#include "git/remote/fallback_choice.hpp"

#include <array>

namespace vantrel::git {
namespace {

// What libgit2 and the program's SSH transport say when they lack an authentication or a
// protocol. A refusal for safety never says any of these.
constexpr std::array<std::string_view, 8> kMendable = {
    "; code=Auth (-16)",                          // libgit2: credentials refused or missing
    "authentication replays",                     // libgit2's HTTP: the offered ones refused
    "remote authentication required",             // libgit2's HTTP without credentials
    "unsupported URL protocol",                   // a URL form libgit2 cannot read...
    "malformed URL",                              // ...or cannot parse ("git+ssh://")
    "SSH authentication rejected by server",      // the own transport's key refused...
    "SSH authentication failed: ",                // ...or the login failed
    "Failed to load SSH key",                     // a key it cannot read (a passphrase)
};

}  // namespace

bool fallback_can_mend(std::string_view builtin_failure) {
  for (std::string_view mark : kMendable) {
    if (builtin_failure.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

std::string no_fallback_failure(std::string_view label, std::string_view builtin_failure) {
  return std::string(label) + std::string(builtin_failure);
}

}  // namespace vantrel::git
