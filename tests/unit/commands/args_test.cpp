/*
 * Checks how Args, made from a command's name and its JSON text, reads values by key and words its
 * refusals. A reader returns either the value or an error text that names the key and the command,
 * and the tests compare that text in full, so a change of wording in Args shows up here. Text that
 * cannot be read as a whole is reported by the readers too, not when the Args is made.
 */
#include <gtest/gtest.h>

#include "commands/args.hpp"

namespace vantrel::commands {
namespace {

// Gives "<ok>" for a result that holds a value, so that a wrongly accepted argument shows as a
// plain mismatch instead of an error being asked of a success.
std::string error_of(const auto& result) { return result ? "<ok>" : result.error(); }

TEST(Args, TextRejectionsNameTheKeyTheCommandAndTheReason) {
  // An absent key and a null one are different failures for a required text: the first is
  // "missing", the second has the wrong type. In the last case the whole payload is an array, so
  // there is no object to look the key up in.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({})", "invalid args `path` for command `open_repository`: command open_repository "
                "missing required key path"},
      {R"({"path":5})", "invalid args `path` for command `open_repository`: invalid type: "
                        "integer `5`, expected a string"},
      {R"({"path":null})", "invalid args `path` for command `open_repository`: invalid type: "
                           "null, expected a string"},
      {R"({"path":true})", "invalid args `path` for command `open_repository`: invalid type: "
                           "boolean `true`, expected a string"},
      {R"({"path":["a"]})", "invalid args `path` for command `open_repository`: invalid "
                            "type: sequence, expected a string"},
      {R"({"path":{}})", "invalid args `path` for command `open_repository`: invalid type: "
                         "map, expected a string"},
      {R"([1,2])", "invalid args `path` for command `open_repository`: command "
                   "open_repository expected a value for key path but the IPC call used a "
                   "bytes payload"},
  };
  for (const auto& c : cases) {
    Args args("open_repository", c.json);
    EXPECT_EQ(error_of(args.text("path")), c.error) << c.json;
  }
  // Keys that nobody asks for do no harm, whatever their type.
  Args fine("open_repository", R"({"path":"/tmp/a b","state":1,"other":[]})");
  EXPECT_EQ(fine.text("path").value(), "/tmp/a b");
}

TEST(Args, OptionalCountTakesAbsentNullAndNonNegativeIntegersOnly) {
  // Absent and null both read as no value, without an error. The largest accepted number is 2^64 -
  // 1. 1e3 is refused although it is whole, because it is written as a floating point number, and
  // the error shows it as 1000.0.
  struct Case {
    const char* json;
    std::optional<std::uint64_t> value;
    const char* reason;  // nullptr when read
  } cases[] = {
      {R"({})", std::nullopt, nullptr},
      {R"({"count":null})", std::nullopt, nullptr},
      {R"({"count":0})", 0u, nullptr},
      {R"({"count":5})", 5u, nullptr},
      {R"({"count":18446744073709551615})", 18446744073709551615u, nullptr},
      {R"({"count":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {R"({"count":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
      {R"({"count":1e3})", std::nullopt, "invalid type: floating point `1000.0`, expected u64"},
      {R"({"count":"5"})", std::nullopt, "invalid type: string \"5\", expected u64"},
  };
  for (const auto& c : cases) {
    Args args("get_commit_log", c.json);
    const auto read = args.optional_count("count");
    if (c.reason == nullptr) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, c.value) << c.json;
    } else {
      // The table holds only the reason; the part in front is the same for each refused case.
      EXPECT_EQ(error_of(read),
                std::string("invalid args `count` for command `get_commit_log`: ") + c.reason)
          << c.json;
    }
  }
}

TEST(Args, FlagsAndListsOfTexts) {
  // One Args serves several reads, and a refused key leaves the others readable.
  Args args("stage_files", R"({"staged":"true","paths":["a",2],"ok":["x","y"],"f":false})");
  EXPECT_EQ(error_of(args.flag("staged")),
            "invalid args `staged` for command `stage_files`: invalid type: string \"true\", "
            "expected a boolean");
  // One wrong element refuses the whole list; the error names the list's key and the element's
  // value, not its position.
  EXPECT_EQ(error_of(args.texts("paths")),
            "invalid args `paths` for command `stage_files`: invalid type: integer `2`, "
            "expected a string");
  EXPECT_EQ(args.texts("ok").value(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(args.flag("f").value(), false);
  // An empty list is a value of its own, not a missing one.
  EXPECT_EQ(Args("x", R"({"paths":[]})").texts("paths").value(), std::vector<std::string>{});
}

TEST(Args, EmptyArgumentTextIsAnEmptyObject) {
  Args args("get_commit_log", "");
  EXPECT_EQ(args.optional_count("count").value(), std::nullopt);
  EXPECT_EQ(error_of(args.text("x")),
            "invalid args `x` for command `get_commit_log`: command get_commit_log missing "
            "required key x");
}

TEST(Args, DeepArgumentsAreRefusedWithTheReaderText) {
  const std::string deep = R"({"path":"/r","provider":)" + std::string(60'000, '[') +
                           std::string(60'000, ']') + "}";
  Args args("save_provider", deep);
  // The key asked for is fine in itself; the nesting sits under `provider`. The text is refused as
  // a whole, so the error comes up for whichever key is read.
  EXPECT_EQ(error_of(args.text("path")),
            "invalid args `path` for command `save_provider`: JSON nesting is deeper than 128 "
            "levels");
}

TEST(Args, AKeyGivenTwiceGivesItsLaterValue) {
  Args args("open_repository", R"({"path":"/first","path":"/second"})");
  EXPECT_EQ(args.text("path").value(), "/second");
}

}  // namespace
}  // namespace vantrel::commands
