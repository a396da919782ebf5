/*
 * Turns the configured providers into a plain list of key choices and picks from it the SSH key
 * and port for a remote URL. Both public lookups end in the same ordered search, one with a URL
 * from the caller, the other with the URL read from the repository. Finding nothing is an ordinary
 * empty answer, not an error.
 */
#include "git/remote/remote_settings.hpp"

#include "git/lg2/handles.hpp"
#include "ssh/ssh_keys.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

// Returns a view into `url`, so the caller's string must outlive it.
std::string_view provider_host(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

}  // namespace

RemoteSettings remote_settings_of(const std::vector<config::GitProvider>& providers) {
  // The transfer bounds and path route keep their defaults.
  RemoteSettings settings;
  settings.providers.reserve(providers.size());
  for (const config::GitProvider& provider : providers) {
    settings.providers.push_back({provider.url, provider.ssh_key_name, provider.ssh_port});
  }
  return settings;
}

std::optional<ssh::RemoteSshSettings> choose_ssh_settings(
    const std::vector<ProviderKeyChoice>& providers, std::string_view remote_url) {
  for (const ProviderKeyChoice& provider : providers) {
    if (provider.ssh_key_name.empty()) continue;
    if (remote_url.find(provider_host(provider.url)) == std::string_view::npos) continue;
    // A key name that does not resolve passes the search on to the next provider.
    if (auto key = ssh::find_ssh_key(provider.ssh_key_name)) {
      return ssh::RemoteSshSettings{*key, provider.ssh_port};
    }
  }
  return std::nullopt;
}

std::optional<ssh::RemoteSshSettings> remote_ssh_settings(const RemoteSettings& settings,
                                                          std::string_view remote_url) {
  return choose_ssh_settings(settings.providers, remote_url);
}

std::optional<ssh::RemoteSshSettings> origin_ssh_settings(const RemoteSettings& settings,
                                                          git_repository* repo) {
  lg2::Remote remote;
  if (git_remote_lookup(lg2::out(remote), repo, "origin") != 0) {
    // A failed lookup counts as no settings, so its libgit2 error must not linger for later error
    // texts.
    git_error_clear();
    return std::nullopt;
  }
  const char* url = git_remote_url(remote.get());
  if (url == nullptr || !is_valid_utf8(url)) return std::nullopt;
  return remote_ssh_settings(settings, url);
}

}  // namespace vantrel::git
