#pragma once
// A provider's connection test: does its API accept the token, and does its Git host accept an
// SSH login as "git" with the configured key? Both halves are reported in one record.
#include <nlohmann/json.hpp>

#include <string>

#include "config/records.hpp"

namespace vantrel::providers {

struct ProviderTestResult {
  bool api_ok = false;
  std::string api_message;
  bool ssh_ok = false;
  std::string ssh_message;
  bool ssh_tested = false;
};

void to_json(nlohmann::ordered_json& out, const ProviderTestResult& result);

// The SSH host of a provider url: every leading "https://", then every leading "http://",
// then every trailing "/" removed; nothing else.
std::string provider_ssh_host(const std::string& url);

// Never fails. Blocks the calling thread for both halves: run it on the blocking pool.
ProviderTestResult test_connection(const config::GitProvider& provider);

}  // namespace vantrel::providers
