#pragma once
// Which SSH key and port a remote uses, chosen from the configured hosting providers. The
// command layer reads the providers from the configuration for each command and passes them
// down with the remote operation; nothing here reads the configuration.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "ssh/remote_ssh_settings.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::git {

// What the key choice reads of one configured provider.
struct ProviderKeyChoice {
  std::string url;
  std::string ssh_key_name;
  std::optional<uint16_t> ssh_port;
};

// What a remote operation takes from the configuration: the providers' key choices, in their
// stored order. Empty: every remote uses the default keys.
struct RemoteSettings {
  std::vector<ProviderKeyChoice> providers;
  // The progress floor and ceiling of each operation, whichever route carries it (tests pass
  // shorter ones).
  TransferBounds transfer;
  // A remote reached by a path is served by the repository's own `git upload-pack` and `git
  // receive-pack` (path_transport.hpp) where that route applies; false: by libgit2's own
  // local transport (tests compare the two).
  bool paths_served_by_git = true;
};

// The remote settings of the configured `providers`.
RemoteSettings remote_settings_of(const std::vector<config::GitProvider>& providers);

// The first provider, in stored order, with a key name, whose host (its url less leading
// "https://" and "http://" and trailing "/") appears in `remote_url`, and whose key resolves
// in the SSH folder. None when no provider fits.
std::optional<ssh::RemoteSshSettings> choose_ssh_settings(
    const std::vector<ProviderKeyChoice>& providers, std::string_view remote_url);

// `choose_ssh_settings` over the providers of `settings`. Never fails.
std::optional<ssh::RemoteSshSettings> remote_ssh_settings(const RemoteSettings& settings,
                                                          std::string_view remote_url);

// The settings of the remote "origin"'s URL; none when there is no such remote or its URL
// is missing or not UTF-8.
std::optional<ssh::RemoteSshSettings> origin_ssh_settings(const RemoteSettings& settings,
                                                          git_repository* repo);

}  // namespace vantrel::git
