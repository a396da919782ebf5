/*
 * Runs the API half, then the SSH half, and gathers both in one record, which to_json writes out
 * field by field. Neither half depends on the other: a refused token does not keep the SSH login
 * from being tried.
 */
#include "providers/connection_test.hpp"

#include "providers/api_test.hpp"
#include "ssh/connection_test.hpp"
#include "ssh/ssh_keys.hpp"

namespace vantrel::providers {

void to_json(nlohmann::ordered_json& out, const ProviderTestResult& r) {
  out = nlohmann::ordered_json::object();
  out["api_ok"] = r.api_ok;
  out["api_message"] = r.api_message;
  out["ssh_ok"] = r.ssh_ok;
  out["ssh_message"] = r.ssh_message;
  out["ssh_tested"] = r.ssh_tested;
}

std::string provider_ssh_host(const std::string& url) {
  std::string_view host = url;
  while (host.starts_with("https://")) host.remove_prefix(8);
  while (host.starts_with("http://")) host.remove_prefix(7);
  while (host.ends_with('/')) host.remove_suffix(1);
  return std::string(host);
}

ProviderTestResult test_connection(const config::GitProvider& provider) {
  ProviderTestResult result;
  const ApiTestOutcome api = test_provider_api(provider.provider_type, provider.url, provider.token);
  result.api_ok = api.api_ok;
  result.api_message = api.api_message;

  if (provider.ssh_key_name.empty()) {
    result.ssh_message = "No SSH key configured for this provider";
    return result;
  }
  // Set before the key is looked up, so a configured name with no key found counts as tested with
  // ssh_ok false; only an empty name leaves it false.
  result.ssh_tested = true;
  const auto key = ssh::find_ssh_key(provider.ssh_key_name);
  if (!key) {
    result.ssh_message = "SSH key '" + provider.ssh_key_name + "' not found in ~/.ssh";
    return result;
  }
  auto ssh = ssh::test_ssh_connection(provider_ssh_host(provider.url), provider.ssh_port.value_or(22),
                                      "git", *key);
  result.ssh_ok = ssh.has_value();
  result.ssh_message = ssh ? *ssh : ssh.error();
  return result;
}

}  // namespace vantrel::providers
