/*
 * Checks the register of page listeners and the scripts that deliver events to them. listen()
 * gives back an id for an event name and a handler number, delivery_scripts() makes one script for
 * each listener of an event, and unlisten() needs both the event name and the id.
 */
#include <gtest/gtest.h>

#include "shell/event_listeners.hpp"

namespace vantrel::shell {
namespace {

TEST(EventListeners, EachListenerOfTheEventGetsOneScript) {
  EventListeners listeners;
  const auto first = listeners.listen("files-changed", 7);
  const auto second = listeners.listen("files-changed", 9);
  listeners.listen("other", 11);
  EXPECT_NE(first, second);

  // Scripts come in the order of the listen calls: handler 7, then 9. Handler 11 belongs to
  // another event and gets none.
  const auto scripts = listeners.delivery_scripts("files-changed", "null");
  ASSERT_EQ(scripts.size(), 2u);
  // The script first tests that the page has defined the function, so a delivery to a page without
  // it does nothing.
  EXPECT_EQ(scripts[0], "window.__vantrelEvent && window.__vantrelEvent(7, "
                        "{\"event\":\"files-changed\",\"id\":" + std::to_string(first) +
                        ",\"payload\":null});");
  EXPECT_NE(scripts[1].find("__vantrelEvent(9, "), std::string::npos);
  EXPECT_TRUE(listeners.delivery_scripts("nobody-listens", "null").empty());
}

TEST(EventListeners, PayloadIsPassedAsJsonAndBadPayloadBecomesNull) {
  EventListeners listeners;
  listeners.listen("e", 1);
  // Valid JSON keeps its key order, "b" before "a". Empty or broken text must become null, or the
  // script itself would not parse.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b":1,"a":"</script>"})", R"("payload":{"b":1,"a":"</script>"})"},
      {"", R"("payload":null)"},
      {"{broken", R"("payload":null)"},
      {R"("text")", R"("payload":"text")"},
  };
  for (const auto& [payload, expected] : cases) {
    const auto scripts = listeners.delivery_scripts("e", payload);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find(expected), std::string::npos) << scripts[0];
  }
}

TEST(EventListeners, UnlistenRemovesOnlyThatListener) {
  EventListeners listeners;
  const auto keep = listeners.listen("files-changed", 1);
  const auto drop = listeners.listen("files-changed", 2);
  // The id exists, but under another event, so nothing is removed and the next call still finds
  // it.
  EXPECT_FALSE(listeners.unlisten("other", drop));
  EXPECT_TRUE(listeners.unlisten("files-changed", drop));
  EXPECT_FALSE(listeners.unlisten("files-changed", drop));
  const auto scripts = listeners.delivery_scripts("files-changed", "null");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("\"id\":" + std::to_string(keep)), std::string::npos);
  EXPECT_TRUE(listeners.unlisten("files-changed", keep));
  EXPECT_EQ(listeners.count("files-changed"), 0u);
}

}  // namespace
}  // namespace vantrel::shell
