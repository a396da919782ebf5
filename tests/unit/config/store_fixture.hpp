#pragma once
// A configuration folder of its own for each test, and an in-memory credential store.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "config/config_file.hpp"
#include "config/json_forms.hpp"
#include "config/memory_credential_store.hpp"
#include "config/store.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::config {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    ::setenv("XDG_CONFIG_HOME", (base_.path() / "xdg").c_str(), 1);
  }

  std::filesystem::path folder() const { return base_.path() / "xdg" / "Vantrel"; }
  std::filesystem::path file() const { return folder() / "config.json"; }
  std::string file_text() const { return test::read_file(file()); }
  void write_config(const std::string& text) const { test::write_file(file(), text); }

  static GitProvider provider(const std::string& id, const std::string& token = "") {
    GitProvider record;
    record.id = id;
    record.name = "Provider " + id;
    record.provider_type = "github";
    record.url = "https://github.example";
    record.token = token;
    return record;
  }

  static DeployTarget target(const std::string& id, std::optional<std::string> password = {}) {
    DeployTarget record;
    record.id = id;
    record.name = "Target " + id;
    record.host = "host.example";
    record.user = "deploy";
    record.remote_path = "/srv";
    if (password) record.auth_type = "password";
    record.password = std::move(password);
    return record;
  }

  MemoryCredentialStore secrets_;

 private:
  test::TempDir base_;
};

// Runs `body` in a child process without capabilities, so that file modes bind it even when
// the tests run as root; the child's exit status says whether `body` succeeded.
inline int run_without_capabilities(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (::syscall(SYS_capset, &header, none) != 0) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vantrel::config
