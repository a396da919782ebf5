/*
 * Checks the text that the loggers write and how the log files behave. Each test that logs puts in
 * its own sinks, either directly or through configure_logging, writes through the named loggers
 * and takes the sinks out again with an empty list before it looks at the result. The sinks are
 * shared by the loggers, so a test that left its own in place would pass them on to the next one.
 * Text is caught in a string stream where only its form matters, and in a temporary folder where
 * files and their rotation do.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <regex>
#include <sstream>

#include "app/keep_all_file_sink.hpp"
#include "app/setup.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vantrel {
namespace {

TEST(Logging, LineFormAndLevelFilterForEveryTarget) {
  std::ostringstream captured;
  log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  log::app().info("Vantrel starting up");
  log::commands().warn("w");
  log::repo().error("e");
  log::ssh_transport().debug("dropped");
  log::repo().trace("dropped too");
  // The sink holds a reference to `captured`, so it has to be out before the stream goes out of
  // scope.
  log::install_sinks({});

  const std::string text = captured.str();
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  // The groups are the target, the level and the message; date and time are checked for form only.
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z_:]+)\]\[([A-Z]+)\] (.*))");
  std::istringstream lines(text);
  std::vector<std::string> seen;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    seen.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"app_lib|INFO|Vantrel starting up",
                                            "app_lib::commands|WARN|w",
                                            "app_lib::git::repo|ERROR|e"}));
}

TEST(Logging, ControlCharactersInValuesAreEscaped) {
  struct Case {
    std::string value;
    std::string written;
  };
  // The NUL case gives its length, 7, since a plain literal would end at the NUL. The bytes c2 9b
  // are the UTF-8 form of U+009B; the literal is split after them because `31` would otherwise be
  // read as more hex digits.
  const Case cases[] = {
      {"/r\n[2026-01-01][00:00:00][app_lib][INFO] forged",
       "/r\\n[2026-01-01][00:00:00][app_lib][INFO] forged"},
      {"a\x1b[2Jb", "a\\u{1b}[2Jb"},
      {"cr\rtab\tdel\x7f", "cr\\rtab\\tdel\\u{7f}"},
      {std::string("nul\0end", 7), "nul\\u{00}end"},
      {"csi\xc2\x9b" "31m", "csi\\u{9b}31m"},
      {"caf\xc3\xa9 \\ \xe2\x82\xac", "caf\xc3\xa9 \\ \xe2\x82\xac"},  // kept as it is
  };
  for (const Case& c : cases) {
    std::ostringstream captured;
    log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
    log::repo().info("opened {}", c.value);
    log::install_sinks({});
    const std::string text = captured.str();
    ASSERT_FALSE(text.empty());
    // The one newline is the end of the line itself; one let through from the value would make
    // two.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The first "] " closes the prefix, whose brackets otherwise touch each other, so the rest is
    // the message alone, even when the value holds a "] " too.
    EXPECT_EQ(text.substr(text.find("] ") + 2), "opened " + c.written + "\n");
  }
}

TEST(Logging, StampsAreUtc) {
  std::ostringstream captured;
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: a local stamp would differ
  // The C library takes up a changed TZ here; the same call below takes up its removal.
  tzset();
  log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  log::app().info("x");
  log::install_sinks({});
  unsetenv("TZ");
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char day[16];
  std::strftime(day, sizeof day, "[%Y-%m-%d]", &utc);
  // 12 characters are the date with its brackets: 1 + 10 + 1.
  EXPECT_EQ(captured.str().substr(0, 12), day);
}

TEST(Logging, SetupWritesTheStartLineToBothLogFiles) {
  test::TempDir dir;
  ASSERT_TRUE(configure_logging(dir / "logs"));
  log::app().info("Vantrel starting up");
  log::app().debug("not written");
  log::install_sinks({});
  for (const char* name : {"com.quendrick.vantrel.log", "vantrel.log"}) {
    const std::string text = test::read_file(dir / "logs" / name);
    EXPECT_NE(text.find("[app_lib][INFO] Vantrel starting up\n"), std::string::npos) << name;
    EXPECT_EQ(text.find("not written"), std::string::npos);
  }
}

TEST(Logging, SetupFailsWhenTheFolderCannotBeMade) {
  test::TempDir dir;
  // A plain file in the place of a parent folder makes the creation fail whatever rights the user
  // running the test has.
  test::write_file(dir / "blocker", "a file, not a folder");
  auto ok = configure_logging(dir / "blocker" / "logs");
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().find("Failed to create the log folder"), std::string::npos);
}

TEST(KeepAllFileSink, RotatesWithoutEverOverwritingOrDeleting) {
  test::TempDir dir;
  auto sink = std::make_shared<KeepAllFileSink>(dir.path(), "vantrel", 200);
  log::install_sinks({sink});
  // Each line is about 80 bytes: two fit, the third rotates. Many rotations fall within
  // one second and must still each keep their own file.
  for (int i = 0; i < 30; ++i) log::app().info("line {:03} {}", i, std::string(40, 'x'));
  log::install_sinks({});

  std::vector<std::string> rotated;
  size_t total_lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    const std::string content = test::read_file(entry.path());
    EXPECT_LE(content.size(), 200u) << name;
    total_lines += static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
    if (name != "vantrel.log") rotated.push_back(name);
  }
  EXPECT_EQ(total_lines, 30u);  // no line lost
  // 30 lines at two to a file fill 15 files: 14 rotated ones and vantrel.log, which holds the last
  // two.
  EXPECT_EQ(rotated.size(), 14u);
  // The optional number at the end tells apart files rotated within the same second.
  const std::regex form(R"(vantrel_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_\d+)?\.log)");
  for (const auto& name : rotated) EXPECT_TRUE(std::regex_match(name, form)) << name;
}

TEST(KeepAllFileSink, AppendsToAnExistingFile) {
  test::TempDir dir;
  test::write_file(dir / "vantrel.log", "older line\n");
  auto sink = std::make_shared<KeepAllFileSink>(dir.path(), "vantrel", 2'000'000);
  log::install_sinks({sink});
  log::app().info("newer");
  log::install_sinks({});
  const std::string text = test::read_file(dir / "vantrel.log");
  // Found at position 0, so the older text is still the start of the file and the new line came
  // after it.
  EXPECT_EQ(text.rfind("older line\n", 0), 0u);
  EXPECT_NE(text.find("newer"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
