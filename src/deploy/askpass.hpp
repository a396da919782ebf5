#pragma once
// The askpass program of a password deployment. `ssh` runs it and it prints the password,
// which it reads once from a named pipe beside it: the password is in no file, no argument
// and no environment (where `ps eww` and /proc/{pid}/environ would show it for the whole
// deployment). Program and pipe live in a private folder of its own that goes with this
// object.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vantrel::deploy {

class AskpassHelper {
 public:
  // Writes the program and the pipe holding the password into a new private temporary
  // folder. A password holding a line break or NUL is refused: ssh takes one line.
  static Result<AskpassHelper> prepare(const std::string& password);

  AskpassHelper(AskpassHelper&& other) noexcept;
  AskpassHelper& operator=(AskpassHelper&&) = delete;
  ~AskpassHelper();  // removes the folder; a failure to remove is ignored

  // SSH_ASKPASS, SSH_ASKPASS_REQUIRE and DISPLAY.
  std::vector<std::pair<std::string, std::string>> environment() const;
  const std::filesystem::path& program() const { return program_; }

 private:
  explicit AskpassHelper(std::filesystem::path folder);
  std::filesystem::path folder_;
  std::filesystem::path program_;
  int answer_fd_ = -1;  // keeps the pipe and the password in it
};

}  // namespace vantrel::deploy
