/*
 * Drives the command router with the real core backend and the real application context, but with
 * dialogs that answer from a script. A test sends a command name and a JSON argument text through
 * the fixture's call(), which turns the router's callback into a blocking reply, then checks the
 * reply and what the dialogs or listeners now hold. A name starting with "plugin:" is checked
 * against the permission table first and then answered by the shell; another name goes to the core
 * unchecked. The router works on the fixture's own dialogs and listeners, so a test sets answers
 * before a call and reads the records after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"
#include "shell/command_backend.hpp"
#include "shell/command_router.hpp"
#include "shell/test_hooks.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::shell {
namespace {

// Dialogs that record what they were asked and answer as told.
class ScriptedDialogs final : public NativeDialogs {
 public:
  // The answer to the next pick. Left empty, it stands for a picker closed without a choice.
  std::optional<std::string> folder;
  bool confirmed = false;
  std::vector<FolderPickRequest> picks;
  std::vector<ConfirmRequest> confirms;

  // Answers before it returns, on the caller's thread. The request is copied first because a test
  // reads it long after the call has ended.
  void pick_folder(const FolderPickRequest& request,
                   std::function<void(std::optional<std::string>)> done) override {
    picks.push_back(request);
    done(folder);
  }
  void confirm(const ConfirmRequest& request, std::function<void(bool)> done) override {
    confirms.push_back(request);
    done(confirmed);
  }
};

// The test library builds a new fixture for each test, so recorded requests and listener counts
// start at zero.
class CommandRouterTest : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }

  // The default origin is the main window showing a local page, the one the grants are made for.
  // The future accepts a reply given during router.call as well as one given later.
  Reply call(std::string_view command, std::string_view args = "{}",
             const CallOrigin& origin = {"main", true}) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    router.call(origin, command, args, [&answer](Reply reply) { answer.set_value(std::move(reply)); });
    // The limit turns a lost reply into a failure that names the command instead of a hung run.
    // ADD_FAILURE is used because the fatal assertions cannot be used in a function that returns a
    // value.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply for " << command;
      return {};
    }
    return future.get();
  }

  const AppContext context = generate_app_context(embedded_assets());
  // The backend's callback drops what it is given, since these tests look at replies only.
  std::unique_ptr<CommandBackend> core = make_core_backend([](const std::string&, const std::string&) {});
  ScriptedDialogs dialogs;
  EventListeners listeners;
  // Declared last because it is built from the members above; it is also destroyed first, while
  // they still exist.
  CommandRouter router{context, *core, dialogs, listeners};
};

TEST_F(CommandRouterTest, OwnCommandsGoToTheCoreWithoutAGrant) {
  // An unknown name is enough to show the route: "not found" is the core's answer, while the table
  // would have said "not allowed by ACL".
  const Reply unknown = call("no_such_command");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "Command no_such_command not found");
  // Even from a window without any grant, an own command is not checked against the table.
  const Reply elsewhere = call("no_such_command", "{}", {"other", true});
  EXPECT_EQ(elsewhere.body, "Command no_such_command not found");
}

TEST_F(CommandRouterTest, RefusedPlatformCommandsAnswerTheAclTextAndRunNothing) {
  for (const char* name : {"plugin:shell|execute", "plugin:log|log", "plugin:window|set_title",
                           "plugin:dialog|open"}) {
    // The main window may open the picker, so that command is refused only when it comes from
    // another window. The other three are refused even to the main window.
    const CallOrigin origin = std::string_view(name) == "plugin:dialog|open"
                                  ? CallOrigin{"other", true}
                                  : CallOrigin{"main", true};
    const Reply reply = call(name, R"({"options":{"directory":true}})", origin);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body, "Command " + std::string(name) + " not allowed by ACL");
  }
  // The refusal comes before the dialog is asked, not after it has been shown.
  EXPECT_TRUE(dialogs.picks.empty());
}

TEST_F(CommandRouterTest, GrantedButUnsupportedCommandsSaySo) {
  // The table grants this command to the main window, so the call passes the permission check and
  // stops at the next step, with a different text.
  const Reply reply = call("plugin:window|inner_size");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Command plugin:window|inner_size is not supported on this platform");
}

TEST_F(CommandRouterTest, AppQueriesAnswerTheIdentityAsJson) {
  EXPECT_EQ(call("plugin:app|name").body, R"("Vantrel")");
  EXPECT_EQ(call("plugin:app|version").body, R"("0.1.0")");
  // An empty argument text is accepted like "{}" here, unlike text that is not valid JSON.
  EXPECT_EQ(call("plugin:app|identifier", "").body, R"("com.quendrick.vantrel")");
}

TEST_F(CommandRouterTest, FolderPickerAnswersPathOrNull) {
  // The quotes in the folder name show that the path is escaped as a JSON string and not just
  // wrapped in quotes.
  dialogs.folder = "/home/someone/project \"x\"";
  const Reply picked =
      call("plugin:dialog|open", R"({"options":{"directory":true,"multiple":false,"title":"Open Repository"}})");
  EXPECT_TRUE(picked.ok);
  EXPECT_EQ(picked.body, R"("/home/someone/project \"x\"")");
  ASSERT_EQ(dialogs.picks.size(), 1u);
  EXPECT_EQ(dialogs.picks[0].title, "Open Repository");
  EXPECT_TRUE(dialogs.picks[0].directory);

  dialogs.folder.reset();
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"directory":true}})").body, "null");

  // Flags of the wrong type count as false rather than failing the call.
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"directory":"yes","multiple":"no","title":7}})").body,
            "null");
  // Stops the test before picks[2] is read if one of the three calls never reached the dialog.
  ASSERT_EQ(dialogs.picks.size(), 3u);
  EXPECT_FALSE(dialogs.picks[2].directory);
  EXPECT_EQ(dialogs.picks[2].title, "");
}

TEST_F(CommandRouterTest, ConfirmationAnswersTrueOrFalse) {
  dialogs.confirmed = true;
  EXPECT_EQ(call("plugin:dialog|confirm", R"({"message":"Sure?","title":"Large files","kind":"warning"})").body,
            "true");
  dialogs.confirmed = false;
  EXPECT_EQ(call("plugin:dialog|confirm", R"({"message":"Sure?"})").body, "false");
  ASSERT_EQ(dialogs.confirms.size(), 2u);
  EXPECT_EQ(dialogs.confirms[0].message, "Sure?");
  EXPECT_EQ(dialogs.confirms[0].title, "Large files");
  EXPECT_EQ(dialogs.confirms[0].kind, "warning");
}

TEST_F(CommandRouterTest, ListenAndUnlistenManageTheListeners) {
  const Reply first =
      call("plugin:event|listen", R"({"event":"files-changed","target":{"kind":"Any"},"handler":3})");
  const Reply second = call("plugin:event|listen", R"({"event":"files-changed","handler":4})");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.body, second.body);
  EXPECT_EQ(listeners.count("files-changed"), 2u);

  // The reply to listen is the bare subscription id as JSON, so it can be spliced into the next
  // arguments unquoted.
  const Reply gone = call("plugin:event|unlisten", R"({"event":"files-changed","eventId":)" + first.body + "}");
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(gone.body, "null");
  EXPECT_EQ(listeners.count("files-changed"), 1u);
  // Ending a subscription twice is harmless.
  EXPECT_TRUE(call("plugin:event|unlisten", R"({"event":"files-changed","eventId":)" + first.body + "}").ok);
  EXPECT_EQ(listeners.count("files-changed"), 1u);
}

TEST_F(CommandRouterTest, MalformedPlatformArgumentsAreRejectedWithAReason) {
  // In turn: no handler, an empty event name, a handler that is a string, no eventId, options that
  // are not an object, arguments that are an array, and text that does not parse. Wrong types in
  // these places fail the call, unlike the picker's flags.
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:event|listen", R"({"event":"files-changed"})"},
      {"plugin:event|listen", R"({"event":"","handler":1})"},
      {"plugin:event|listen", R"({"event":"files-changed","handler":"1"})"},
      {"plugin:event|unlisten", R"({"event":"files-changed"})"},
      {"plugin:dialog|open", R"({"options":"folder"})"},
      {"plugin:app|name", "[1,2]"},
      {"plugin:app|name", "{not json"},
  };
  for (const auto& [name, args] : cases) {
    const Reply reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << " " << args;
    EXPECT_TRUE(reply.body.starts_with("Invalid arguments for " + std::string(name) + ": "))
        << reply.body;
  }
  // A rejected listen must not leave a half-made subscription behind.
  EXPECT_EQ(listeners.count("files-changed"), 0u);
}

}  // namespace
}  // namespace vantrel::shell
