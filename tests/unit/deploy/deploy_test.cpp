#include <gtest/gtest.h>

#include "deploy/askpass.hpp"
#include "deploy/deploy.hpp"
#include "deploy/pipeline.hpp"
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
}

TEST(Deploy, RemoteCommandQuotesThePathForTheShell) {
  EXPECT_EQ(remote_unpack_command("/srv/site"), "cd '/srv/site' && tar -xf -");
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
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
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
  EXPECT_EQ(serialize_deploy_result(*result),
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

TEST(Deploy, MissingSshIsAStartFailure) {
  test::TempDir dir;
  test::ScopedEnv path("PATH", (dir / "empty").string());
  auto result = run_deploy_pipeline(target_named("x"), dir.path().string(), {"a"}, {}, "true", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to run deploy command: tar: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantrel::deploy
