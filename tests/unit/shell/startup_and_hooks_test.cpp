/*
 * Checks two parts of program start: running work on a separate thread with a large stack, and
 * answering native dialogs from environment variables. The hook tests read through lookup, which
 * serves the shared map fake_env instead of the process environment, so each of them assigns the
 * whole map before it reads. The last test hands hook values straight to with_test_answers and
 * counts calls on a dialog double to see who answered.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <stdexcept>
#include <string>

#include "shell/startup_thread.hpp"
#include "shell/test_hooks.hpp"

namespace vantrel::shell {
namespace {

TEST(StartupThread, RunsTheWorkOnAnotherThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  pthread_t worker{};
  // The work writes to these locals by reference and they are read right after the call, so the
  // call must not return before the work has ended.
  auto ok = run_on_startup_thread([&] {
    worker = pthread_self();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(pthread_equal(worker, pthread_self()));
  EXPECT_GE(stack, kStartupStackBytes);
}

TEST(StartupThread, AFailureInsideTheWorkReachesTheCaller) {
  EXPECT_THROW((void)run_on_startup_thread([] { throw std::runtime_error("broken manifest"); }),
               std::runtime_error);
}

TEST(StartupThread, AThreadThatCannotBeMadeIsReportedAndRunsNothing) {
  bool ran = false;
  auto ok = run_on_startup_thread([&] { ran = true; }, size_t{1} << 47);  // the whole user address space
  ASSERT_FALSE(ok);
  // The text keeps saying 8MiB although this call asked for 128 TiB (1 << 47).
  EXPECT_EQ(ok.error(), "unable to create thread with 8MiB stack");
  EXPECT_FALSE(ran);
}

std::map<std::string, std::string> fake_env;
const char* lookup(const char* name) {
  const auto found = fake_env.find(name);
  // Null means unset, as with getenv; the returned pointer lasts only until the entry in fake_env
  // is replaced.
  return found == fake_env.end() ? nullptr : found->second.c_str();
}

TEST(TestHooks, IgnoredWithoutAutomation) {
  for (const char* automation : {"", "0", "true", "yes"}) {
    fake_env = {{"VANTREL_TEST_PICK_FOLDER", "/tmp/x"}, {"VANTREL_TEST_CONFIRM", "1"}};
    // The empty entry leaves the variable unset; the others are set, and even "true" and "yes" do
    // not switch automation on.
    if (*automation) fake_env["VANTREL_AUTOMATION"] = automation;
    const auto hooks = read_test_hooks(lookup);
    EXPECT_FALSE(hooks.automation) << automation;
    EXPECT_FALSE(hooks.pick_folder);
    EXPECT_FALSE(hooks.confirm);
  }
}

TEST(TestHooks, ReadWithAutomation) {
  const std::pair<const char*, bool> answers[] = {
      {"1", true}, {"true", true}, {"yes", true}, {"0", false}, {"no", false}, {"", false}};
  for (const auto& [text, expected] : answers) {
    fake_env = {{"VANTREL_AUTOMATION", "1"}, {"VANTREL_TEST_CONFIRM", text}};
    const auto hooks = read_test_hooks(lookup);
    EXPECT_TRUE(hooks.automation);
    // An empty text still counts as an answer, false, so confirm must hold a value here.
    ASSERT_TRUE(hooks.confirm);
    EXPECT_EQ(*hooks.confirm, expected) << text;
    EXPECT_FALSE(hooks.pick_folder);
  }
}

class RealDialogs final : public NativeDialogs {
 public:
  int opened = 0;
  void pick_folder(const FolderPickRequest&, std::function<void(std::optional<std::string>)> done) override {
    ++opened;
    done(std::string("/from/the/dialog"));
  }
  void confirm(const ConfirmRequest&, std::function<void(bool)> done) override {
    ++opened;
    done(false);
  }
};

TEST(TestHooks, DialogsAnswerFromHooksAndOpenOtherwise) {
  std::optional<std::string> picked;
  bool confirmed = false;
  auto real = std::make_unique<RealDialogs>();
  // Ownership moves into the wrapper below; this view stays valid as long as hooked lives.
  auto* real_view = real.get();

  auto hooked = with_test_answers({true, std::string(""), true}, std::move(real));
  hooked->pick_folder({}, [&](std::optional<std::string> path) { picked = path; });
  hooked->confirm({}, [&](bool answer) { confirmed = answer; });
  EXPECT_FALSE(picked);  // an empty answer is a cancel
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(real_view->opened, 0);

  auto only_folder = with_test_answers({true, std::string("/picked"), std::nullopt},
                                       std::make_unique<RealDialogs>());
  // Before these calls picked is empty and confirmed is true, so both expected values show a fresh
  // answer.
  only_folder->pick_folder({}, [&](std::optional<std::string> path) { picked = path; });
  only_folder->confirm({}, [&](bool answer) { confirmed = answer; });
  EXPECT_EQ(picked, "/picked");
  EXPECT_FALSE(confirmed);  // no hook: the real dialog answered

  auto plain = with_test_answers({false, std::string("/ignored"), true}, std::make_unique<RealDialogs>());
  plain->pick_folder({}, [&](std::optional<std::string> path) { picked = path; });
  EXPECT_EQ(picked, "/from/the/dialog");
}

}  // namespace
}  // namespace vantrel::shell
