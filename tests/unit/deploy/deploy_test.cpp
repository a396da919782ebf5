#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "commands/json_text.hpp"
#include "util/folders.hpp"
#include "deploy/askpass.hpp"
#include "deploy/deploy.hpp"
#include "deploy/pipeline.hpp"
#include "deploy/ssh_options.hpp"
#include "support/error_of.hpp"
#include "support/fake_program.hpp"
#include "support/isolated_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/shell_quote.hpp"

namespace vantrel::deploy {
namespace {

config::DeployTarget target_named(std::string name) {
  config::DeployTarget t;
  t.id = "t1";
  t.name = std::move(name);
  t.host = "127.0.0.1";
  t.user = "deployer";
  t.remote_path = "/srv/site";
  t.ssh_key_name = "missing";
  return t;
}

TEST(Deploy, FailsBeforeStartingAnything) {
  test::isolate_environment();
  auto empty = deploy_to_target(target_named("web"), "/tmp", {});
  EXPECT_EQ(empty.error(), "No files selected for deployment");
  auto no_key = deploy_to_target(target_named("web"), "/tmp", {"a.txt"});
  EXPECT_EQ(no_key.error(), "SSH key 'missing' not found");
  // Only the exact text "password" selects password authentication.
  auto other = target_named("web");
  other.auth_type = "Password";
  EXPECT_EQ(deploy_to_target(other, "/tmp", {"a.txt"}).error(), "SSH key 'missing' not found");

  // Names that would make the SSH folder itself the key: no ssh is started with them.
  std::filesystem::create_directories(ssh_dir());
  const struct {
    std::string key_name, error;
  } cases[] = {
      {"", "No SSH key configured for this deploy target"},
      {".", "SSH key '.' not found"},
  };
  for (const auto& c : cases) {
    auto target = target_named("web");
    target.ssh_key_name = c.key_name;
    EXPECT_EQ(deploy_to_target(target, "/tmp", {"a.txt"}).error(), c.error) << c.key_name;
  }
}

TEST(Deploy, SshArgumentsBoundEveryWaitAndKeepKeyAuthenticationToTheKey) {
  test::isolate_environment();
  auto target = target_named("web");
  target.port = 2222;
  const SshWaitBounds bounds{.connect = std::chrono::seconds(7),
                             .probe_interval = std::chrono::seconds(3),
                             .probes = 2};
  const auto known_hosts = "UserKnownHostsFile=\"" + (ssh_dir() / "known_hosts").string() + "\"";
  EXPECT_EQ(key_auth_ssh_args(target, "/keys/id_x", bounds),
            (std::vector<std::string>{"-i", "/keys/id_x", "-p", "2222",
                                      "-o", "StrictHostKeyChecking=accept-new", "-o", known_hosts,
                                      "-o", "ControlMaster=no", "-o", "ControlPath=none",
                                      "-o", "ConnectTimeout=7", "-o", "ServerAliveInterval=3",
                                      "-o", "ServerAliveCountMax=2", "-o", "LogLevel=ERROR",
                                      "-o", "BatchMode=yes",
                                      "-o", "IdentitiesOnly=yes", "-o", "PasswordAuthentication=no",
                                      "--", "deployer@127.0.0.1"}));
  EXPECT_EQ(password_auth_ssh_args(target, bounds),
            (std::vector<std::string>{"-p", "2222", "-o", "StrictHostKeyChecking=accept-new",
                                      "-o", known_hosts, "-o", "ControlMaster=no",
                                      "-o", "ControlPath=none", "-o", "ConnectTimeout=7",
                                      "-o", "ServerAliveInterval=3", "-o", "ServerAliveCountMax=2",
                                      "-o", "LogLevel=ERROR", "-o", "PreferredAuthentications=password",
                                      "-o", "NumberOfPasswordPrompts=1", "--", "deployer@127.0.0.1"}));
}

TEST(Deploy, RemoteCommandQuotesThePathForTheShell) {
  EXPECT_EQ(remote_unpack_command("/srv/site"), "cd -- '/srv/site' && tar -xf -");
  for (const std::string path : {"/srv/my site", "/srv/it's", "/srv/$HOME;rm -rf x", "/a'b'c", ""}) {
    // The quoted word, read back by a real shell, is the path unchanged.
    auto echoed = run_process({.program = "sh", .args = {"-c", "printf %s " + shell_quote(path)}});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->out, path);
  }
}

TEST(Deploy, AskpassAnswersThePasswordAndLeavesNothingBehind) {
  std::filesystem::path folder;
  {
    auto helper = AskpassHelper::prepare("s3cr't $x");
    ASSERT_TRUE(helper.has_value()) << helper.error();
    folder = helper->program().parent_path();
    // The program file itself holds no secret.
    EXPECT_EQ(test::read_file(helper->program()).find("s3cr"), std::string::npos);
    ProcessSpec spec{.program = helper->program().string()};
    for (const auto& [name, value] : helper->environment()) spec.env.emplace_back(name, value);
    auto answer = run_process(spec);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->out, "s3cr't $x\n");
    for (const auto& [name, value] : helper->environment()) EXPECT_EQ(value.find("s3cr"), std::string::npos) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  // ssh takes one line: a password that is not one is refused before anything starts.
  for (const std::string& password : {std::string("two\nlines"), std::string("nul\0", 4)}) {
    auto refused = AskpassHelper::prepare(password);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the password holds a line break or a NUL character, which ssh cannot be given");
  }
}

// The password reaches the askpass program that ssh runs, and is in neither ssh's environment
// nor its arguments, where any process list would show it for the whole deployment.
TEST(Deploy, ThePasswordStaysOutOfSshsEnvironmentAndArguments) {
  test::isolate_environment();
  test::TempDir dir;
  test::write_file(dir / "work" / "a", "a");
  const std::string password = "pw-4711 with 'quotes' $HOME";
  test::write_fake_program(dir / "bin", "ssh",
                           "here=\"$(dirname \"$0\")\"\n"
                           "cat >/dev/null\n"
                           "env > \"$here/environment\"; echo \"$*\" > \"$here/arguments\"\n"
                           "\"$SSH_ASKPASS\" 'Password:' > \"$here/answered\"");
  test::ScopedEnv path("PATH", test::path_with_first(dir / "bin"));
  auto target = target_named("site");
  target.auth_type = "password";
  target.password = password;

  auto result = deploy_to_target(target, (dir / "work").string(), {"a"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(test::read_file(dir / "bin" / "answered"), password + "\n");
  EXPECT_EQ(test::read_file(dir / "bin" / "environment").find("pw-4711"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / "bin" / "arguments").find("pw-4711"), std::string::npos);
}

// Whether process `pid` is gone or dead (a zombie its new parent has not reaped yet) within a
// generous bound: a kill takes effect a moment after it is sent.
bool ends_soon(int pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    const std::string state = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = state.rfind(')');
    if (state.empty() || close == std::string::npos || close + 2 >= state.size()) return true;
    const char code = state[close + 2];
    if (code == 'Z' || code == 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Whatever the pipeline's processes leave running ends with the deployment, which answers
// when they end rather than when their leftovers let go of its pipe: a leftover in ssh's
// group, and one that left it for a session of its own.
TEST(Deploy, NothingThePipelineStartsOutlivesIt) {
  for (const std::string start : {"", "setsid "}) {
    test::TempDir dir;
    test::write_file(dir / "work" / "a", "a");
    test::write_fake_program(dir / "bin", "ssh",
                             "cat >/dev/null; " + start + "sleep 300 & echo $! > \"$(dirname \"$0\")/left\"");
    test::ScopedEnv path("PATH", test::path_with_first(dir / "bin"));
    const auto started = std::chrono::steady_clock::now();
    auto result = run_deploy_pipeline(target_named("x"), (dir / "work").string(), {"a"}, {}, "true", {});
    EXPECT_TRUE(result.has_value()) << start << result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << start;
    const int left = std::stoi(test::read_file(dir / "bin" / "left"));
    EXPECT_TRUE(ends_soon(left)) << start << "the ssh's background process still runs";
  }
}

// tar and ssh run with the address-space limit of every child that deals with a server, and
// so does whatever they start.
TEST(Deploy, TarAndSshRunWithTheAddressSpaceLimit) {
  test::TempDir dir;
  test::write_file(dir / "work" / "a", "a");
  const std::string report = "echo \"$(basename \"$0\") $(ulimit -v) $(sh -c 'ulimit -v')\" >&2\n";
  test::write_fake_program(dir / "bin", "tar", report);
  test::write_fake_program(dir / "bin", "ssh", "cat >/dev/null\n" + report + "exit 1");
  test::ScopedEnv path("PATH", test::path_with_first(dir / "bin"));
  const std::string error = test::error_of(
      run_deploy_pipeline(target_named("x"), (dir / "work").string(), {"a"}, {}, "true", {}));
  const std::string limit = std::to_string(bounds::kChildAddressSpaceBytes / 1024);
  EXPECT_NE(error.find("tar " + limit + " " + limit), std::string::npos) << error;
  EXPECT_NE(error.find("ssh " + limit + " " + limit), std::string::npos) << error;
}

// A deployment whose transfer the watchdog ends (here an ssh whose server has fallen silent)
// answers with the reason, and nothing that tar or ssh started outlives it.
TEST(Deploy, AStoppedTransferLeavesNothingRunning) {
  test::TempDir dir;
  test::write_file(dir / "work" / "a", "a");
  test::write_fake_program(dir / "bin", "ssh",
                           "cat >/dev/null; sleep 300 & echo $! > \"$(dirname \"$0\")/left\"\n"
                           "exec sleep 300");
  test::ScopedEnv path("PATH", test::path_with_first(dir / "bin"));
  auto target = target_named("x");
  target.host = "deploy.example";
  const auto started = std::chrono::steady_clock::now();
  const std::string error = test::error_of(run_deploy_pipeline(
      target, (dir / "work").string(), {"a"}, {}, "true", {},
      TransferBounds{.floor_window = std::chrono::seconds(1), .floor_bytes = 4096,
                     .ceiling = std::chrono::seconds(60)}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(error, "Deploy failed: the transfer to deploy.example was stopped: less than 4 KiB moved in 1 s");
  const int left = std::stoi(test::read_file(dir / "bin" / "left"));
  EXPECT_TRUE(ends_soon(left)) << "the ssh's background process still runs";
}

// The pipeline with a stand-in `ssh` that runs the remote command locally: what tar packs
// arrives unchanged, whatever the names hold.
TEST(Deploy, PipelineStreamsTheArchiveAndJudgesBySshsStatus) {
  test::TempDir dir;
  const auto work = dir / "work";
  const auto remote = dir / "remote dir's";
  std::filesystem::create_directories(remote);
  const std::vector<std::string> paths = {"plain.txt", "with space & \"quotes\" |.txt", "-dash.txt",
                                          "sub/deep.txt"};
  for (const auto& p : paths) test::write_file(work / p, "content of " + p);
  test::write_fake_program(dir / "bin", "ssh",
                           "for last; do :; done\n"
                           "echo \"ssh args: $*\" > \"$(dirname \"$0\")/args\"\n"
                           "exec sh -c \"$last\"");
  test::ScopedEnv path("PATH", test::path_with_first(dir / "bin"));

  auto target = target_named("site");
  const std::string command = remote_unpack_command(remote.string());
  auto result = run_deploy_pipeline(target, work.string(), paths, {"-p", "22", "--", "u@h"}, command, {});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(commands::result_text(*result),
            R"({"success":true,"message":"Deployed 4 file(s) to site","files_transferred":4})");
  for (const auto& p : paths) EXPECT_EQ(test::read_file(remote / p), "content of " + p) << p;

  // A missing remote folder fails with the remote shell's words, trimmed.
  auto missing = run_deploy_pipeline(target, work.string(), {"plain.txt"}, {},
                                     remote_unpack_command((dir / "nope").string()), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("Deploy failed: ", 0), 0u);
  EXPECT_NE(missing.error().find("nope"), std::string::npos);
  EXPECT_NE(missing.error().back(), '\n');

  // A silent failure leaves nothing after the colon.
  EXPECT_EQ(run_deploy_pipeline(target, work.string(), {"plain.txt"}, {}, "cat >/dev/null; exit 3", {}).error(),
            "Deploy failed: ");
}

// A remote_path that begins with "-" is a folder name, never an option of cd ("-L" alone
// would change into the remote home and unpack there) nor cd's "-", the previous folder.
TEST(Deploy, RemotePathThatLooksLikeAnOptionIsAFolder) {
  test::TempDir dir;
  const auto work = dir / "work";
  const auto remote_home = dir / "remote home";
  test::write_file(work / "page.html", "page");
  test::write_fake_program(dir / "bin", "ssh",
                           "for last; do :; done\n"
                           "cd \"$(dirname \"$0\")/../remote home\" && exec sh -c \"$last\"");
  test::ScopedEnv path("PATH", test::path_with_first(dir / "bin"));
  test::ScopedEnv home("HOME", remote_home.string());

  for (const std::string remote_path : {"-L", "-P", "-dest dir", "--", "-"}) {
    std::filesystem::create_directories(remote_home / remote_path);
    auto result = run_deploy_pipeline(target_named("site"), work.string(), {"page.html"}, {},
                                      remote_unpack_command(remote_path), {});
    ASSERT_TRUE(result.has_value()) << remote_path << ": " << result.error();
    EXPECT_EQ(test::read_file(remote_home / remote_path / "page.html"), "page") << remote_path;
  }
  EXPECT_FALSE(std::filesystem::exists(remote_home / "page.html"));
}

TEST(Deploy, ErrorOutputReadsWithPlainLineEnds) {
  test::TempDir dir;
  test::write_file(dir / "work" / "a", "a");
  test::write_fake_program(dir / "bin", "ssh", "for last; do :; done\nexec sh -c \"$last\"");
  test::ScopedEnv path("PATH", test::path_with_first(dir / "bin"));
  const auto error = run_deploy_pipeline(target_named("x"), (dir / "work").string(), {"a"}, {},
                                         "cat >/dev/null; printf 'one\\r\\ntwo\\r\\n' >&2; exit 1", {});
  EXPECT_EQ(test::error_of(error), "Deploy failed: one\ntwo");
}

TEST(Deploy, MissingSshIsAStartFailure) {
  test::TempDir dir;
  test::ScopedEnv path("PATH", (dir / "empty").string());
  auto result = run_deploy_pipeline(target_named("x"), dir.path().string(), {"a"}, {}, "true", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to run deploy command: tar: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantrel::deploy
