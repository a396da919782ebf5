/*
 * Checks the order in which host key algorithms are listed: those of the recorded types first, in
 * recorded order, then the remaining defaults, with no name twice.
 */
#include "ssh/host_key_algorithms.hpp"

#include <gtest/gtest.h>

namespace vantrel::ssh {
namespace {

TEST(HostKeyAlgorithms, RecordedTypesComeFirstThenTheDefaults) {
  const std::string defaults =
      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
      "rsa-sha2-256,ssh-rsa";
  struct Case {
    std::vector<std::string> recorded;
    std::string expected;
  };
  // A recorded ssh-rsa expands to its two SHA-2 signature forms and itself, in that order; types
  // outside the defaults, such as ssh-dss, add nothing.
  for (const Case& c : std::vector<Case>{
           {{}, defaults},
           {{"ssh-ed25519"}, defaults},
           {{"ecdsa-sha2-nistp384"},
            "ecdsa-sha2-nistp384,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp521,"
            "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
           {{"ssh-rsa", "ecdsa-sha2-nistp256"},
            "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256,ssh-ed25519,"
            "ecdsa-sha2-nistp384,ecdsa-sha2-nistp521"},
           {{"ssh-dss", "sk-ssh-ed25519@openssh.com"}, defaults},
       }) {
    EXPECT_EQ(host_key_algorithms(c.recorded), c.expected) << testing::PrintToString(c.recorded);
  }
}

}  // namespace
}  // namespace vantrel::ssh
