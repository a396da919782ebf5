#include "ssh/host_key_algorithms.hpp"

#include <algorithm>
#include <string_view>

namespace vantrel::ssh {
namespace {

constexpr std::string_view kDefaultOrder[] = {
    "ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "rsa-sha2-512", "rsa-sha2-256",        "ssh-rsa",
};

// The algorithms that sign with a key of `type`; an RSA key serves three.
std::vector<std::string_view> algorithms_for(std::string_view type) {
  if (type == "ssh-rsa") return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
  for (std::string_view algorithm : kDefaultOrder) {
    if (algorithm == type) return {algorithm};
  }
  return {};  // a type this client cannot verify adds nothing
}

}  // namespace

std::string host_key_algorithms(const std::vector<std::string>& recorded_types) {
  std::vector<std::string_view> order;
  auto add = [&](std::string_view algorithm) {
    if (std::find(order.begin(), order.end(), algorithm) == order.end()) order.push_back(algorithm);
  };
  for (const std::string& type : recorded_types) {
    for (std::string_view algorithm : algorithms_for(type)) add(algorithm);
  }
  for (std::string_view algorithm : kDefaultOrder) add(algorithm);
  std::string list;
  for (std::string_view algorithm : order) {
    if (!list.empty()) list += ',';
    list += algorithm;
  }
  return list;
}

}  // namespace vantrel::ssh
