#include "deploy/askpass.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "util/io_error_text.hpp"

namespace vantrel::deploy {
namespace {

constexpr const char* kPasswordVariable = "VANTREL_DEPLOY_PASSWORD";
constexpr const char* kProgram =
    "#!/bin/sh\n"
    "# Answers the password prompt of one deployment; the password comes from the environment.\n"
    "printf '%s\\n' \"$VANTREL_DEPLOY_PASSWORD\"\n";

}  // namespace

AskpassHelper::AskpassHelper(std::filesystem::path folder, std::string password)
    : folder_(std::move(folder)), program_(folder_ / "askpass.sh"), password_(std::move(password)) {}

AskpassHelper::AskpassHelper(AskpassHelper&& other) noexcept
    : folder_(std::move(other.folder_)),
      program_(std::move(other.program_)),
      password_(std::move(other.password_)) {
  other.folder_.clear();
}

AskpassHelper::~AskpassHelper() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

Result<AskpassHelper> AskpassHelper::prepare(const std::string& password) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-askpass-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(io_error_text(errno));
  AskpassHelper helper{std::filesystem::path(pattern), password};
  {
    std::ofstream out(helper.program_, std::ios::binary | std::ios::trunc);
    out << kProgram;
    if (!out.flush()) return fail(io_error_text(errno != 0 ? errno : EIO));
  }
  if (::chmod(helper.program_.c_str(), S_IRWXU) != 0) return fail(io_error_text(errno));
  return helper;
}

std::vector<std::pair<std::string, std::string>> AskpassHelper::environment() const {
  return {{"SSH_ASKPASS", program_.string()},
          {"SSH_ASKPASS_REQUIRE", "force"},
          {"DISPLAY", "dummy"},
          {kPasswordVariable, password_}};
}

}  // namespace vantrel::deploy
