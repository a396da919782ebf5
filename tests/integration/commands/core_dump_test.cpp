// The program holds tokens and passwords in memory: no core file and no other process of the
// user may read it. Checked on the real program, run as an unprivileged user, from another
// process of that user: the kernel lets it read the program's environment only while the
// program's memory may be dumped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "driver_session.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::commands {
namespace {

constexpr uid_t kNobody = 65534;

// Becomes the unprivileged user (leaving every capability behind); false when it cannot.
bool become_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

// Whether a process of the unprivileged user can read `pid`'s environment.
bool readable_by_the_user(pid_t pid) {
  const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
  const pid_t child = ::fork();
  if (child == 0) {
    if (!become_nobody()) ::_exit(3);
    const int fd = ::open(environ.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    ::_exit(fd >= 0 && ::read(fd, &byte, 1) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "could not become the unprivileged user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CoreDumps, TheProgramsMemoryIsKeptFromCoreFilesAndOtherProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  vantrel::test::isolate_environment();
  // The probe itself: a plain program of the same user is readable (a process that changed
  // its user is not dumpable until it starts a program).
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t plain = ::fork();
  if (plain == 0) {
    ::close(started[0]);
    if (become_nobody()) ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
    ::_exit(0);
  }
  ::close(started[1]);
  char none = 0;
  (void)::read(started[0], &none, 1);  // the end of the pipe: the child runs sleep now
  ::close(started[0]);
  EXPECT_TRUE(readable_by_the_user(plain));
  ::kill(plain, SIGKILL);
  ::waitpid(plain, nullptr, 0);

  test::DriverSession driver({"setpriv", "--reuid=" + std::to_string(kNobody),
                              "--regid=" + std::to_string(kNobody), "--clear-groups"});
  ASSERT_TRUE(driver.call("get_config")["ok"]);
  EXPECT_FALSE(readable_by_the_user(driver.pid()));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace vantrel::commands
