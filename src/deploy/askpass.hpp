#pragma once
// The askpass program of a password deployment. `ssh` runs it and it prints the password,
// which reaches it through the environment of the `ssh` process: the program file on disk
// holds no secret. It lives in a private folder of its own that goes with this object.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vantrel::deploy {

class AskpassHelper {
 public:
  // Writes the program into a new private temporary folder.
  static Result<AskpassHelper> prepare(const std::string& password);

  AskpassHelper(AskpassHelper&& other) noexcept;
  AskpassHelper& operator=(AskpassHelper&&) = delete;
  ~AskpassHelper();  // removes the folder; a failure to remove is ignored

  // SSH_ASKPASS, SSH_ASKPASS_REQUIRE, DISPLAY and the variable that carries the password.
  std::vector<std::pair<std::string, std::string>> environment() const;
  const std::filesystem::path& program() const { return program_; }

 private:
  AskpassHelper(std::filesystem::path folder, std::string password);
  std::filesystem::path folder_;
  std::filesystem::path program_;
  std::string password_;
};

}  // namespace vantrel::deploy
