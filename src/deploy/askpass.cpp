#include "deploy/askpass.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "util/io_error_text.hpp"

namespace vantrel::deploy {
namespace {

// Reads one line from the pipe beside it; `read` takes a pipe a byte at a time, so nothing
// after the line is taken from it.
constexpr const char* kProgram =
    "#!/bin/sh\n"
    "# Answers the password prompt of one deployment, from the pipe beside this file.\n"
    "IFS= read -r answer < \"$(dirname \"$0\")/answer\" || exit 1\n"
    "printf '%s\\n' \"$answer\"\n";

Status write_program(const std::filesystem::path& program) {
  {
    std::ofstream out(program, std::ios::binary | std::ios::trunc);
    out << kProgram;
    if (!out.flush()) return fail(io_error_text(errno != 0 ? errno : EIO));
  }
  if (::chmod(program.c_str(), S_IRWXU) != 0) return fail(io_error_text(errno));
  return {};
}

// Makes the pipe and puts the password in it, ready for one read. This process keeps it open
// (reading and writing, so that opening never waits): its content lives only in the kernel's
// pipe buffer, and goes when the last descriptor closes.
Result<int> fill_answer_pipe(const std::filesystem::path& pipe, const std::string& password) {
  if (password.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
    return fail("the password holds a line break or a NUL character, which ssh cannot be given");
  }
  if (::mkfifo(pipe.c_str(), S_IRUSR | S_IWUSR) != 0) return fail(io_error_text(errno));
  const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(io_error_text(errno));
  const std::string line = password + "\n";
  const ssize_t written = ::write(fd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    const int cause = written < 0 ? errno : EFBIG;
    ::close(fd);
    return fail(io_error_text(cause));
  }
  return fd;
}

}  // namespace

AskpassHelper::AskpassHelper(std::filesystem::path folder)
    : folder_(std::move(folder)), program_(folder_ / "askpass.sh") {}

AskpassHelper::AskpassHelper(AskpassHelper&& other) noexcept
    : folder_(std::move(other.folder_)),
      program_(std::move(other.program_)),
      answer_fd_(other.answer_fd_) {
  other.folder_.clear();
  other.answer_fd_ = -1;
}

AskpassHelper::~AskpassHelper() {
  if (answer_fd_ >= 0) ::close(answer_fd_);
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

Result<AskpassHelper> AskpassHelper::prepare(const std::string& password) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-askpass-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(io_error_text(errno));
  AskpassHelper helper{std::filesystem::path(pattern)};
  if (Status written = write_program(helper.program_); !written) return fail(written.error());
  auto answer = fill_answer_pipe(helper.folder_ / "answer", password);
  if (!answer) return fail(answer.error());
  helper.answer_fd_ = *answer;
  return helper;
}

std::vector<std::pair<std::string, std::string>> AskpassHelper::environment() const {
  return {{"SSH_ASKPASS", program_.string()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", "dummy"}};
}

}  // namespace vantrel::deploy
