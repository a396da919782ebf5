#pragma once
// Which SSH key and port a remote uses, chosen from the configured hosting providers, and the
// hand-over of that choice to the SSH transport through the calling thread's settings slot.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/settings_slot.hpp"

namespace vantrel::git {

// What the key choice reads of one configured provider.
struct ProviderKeyChoice {
  std::string url;
  std::string ssh_key_name;
  std::optional<uint16_t> ssh_port;
};

// The first provider, in stored order, with a key name, whose host (its url less leading
// "https://" and "http://" and trailing "/") appears in `remote_url`, and whose key resolves
// in the SSH folder. None when no provider fits.
std::optional<ssh::RemoteSshSettings> choose_ssh_settings(
    const std::vector<ProviderKeyChoice>& providers, std::string_view remote_url);

// `choose_ssh_settings` over the providers of the configuration file, read afresh. A missing
// or unreadable configuration gives none; this never fails.
std::optional<ssh::RemoteSshSettings> remote_ssh_settings(std::string_view remote_url);

// The settings of the remote "origin"'s URL; none when there is no such remote or its URL
// is missing or not UTF-8.
std::optional<ssh::RemoteSshSettings> origin_ssh_settings(git_repository* repo);

}  // namespace vantrel::git
