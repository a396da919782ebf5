// The one JSON reader: strict about what follows the value, bounded in nesting, and keeping
// every member of an object.
#include <gtest/gtest.h>

#include <string>

#include "util/json_reader.hpp"

namespace vantrel {
namespace {

// A depth of 2 gives [[]]; the empty innermost array counts as a level.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A depth of 2 gives {"a":{"a":0}}; the number in the middle adds no level, so these texts meet
// the bound at the same depth as the arrays.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "0";
  return text + std::string(depth, '}');
}

TEST(JsonReader, NestingIsBoundedBeforeATreeIsBuilt) {
  // Built from the constant, so the expected text follows the bound when it is changed.
  const std::string too_deep = "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) +
                               " levels";
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {"arrays at the bound", nested_arrays(kMaxJsonDepth), true},
      {"objects at the bound", nested_objects(kMaxJsonDepth), true},
      {"arrays one past the bound", nested_arrays(kMaxJsonDepth + 1), false},
      {"objects one past the bound", nested_objects(kMaxJsonDepth + 1), false},
      // Deep enough to overflow the stack of any recursive walk, and left unclosed.
      {"a million open arrays", std::string(1'000'000, '['), false},
      {"a million nested members", nested_objects(1'000'000), false},
      {"deep inside a wide document",
       R"({"providers":[],"recent_repos":[],"x":)" + nested_arrays(200'000) + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json(c.text);
    if (c.reads) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      // The unclosed million brackets must give this same text and not a syntax error, which shows
      // that the depth is refused before the end of the input is reached.
      EXPECT_EQ(read.error(), too_deep);
    }
  }
}

TEST(JsonReader, OneValueWithWhiteSpaceAfterItAtMost) {
  EXPECT_TRUE(read_json(" {\"a\":1} \t\r\n"));
  // Trailing commas are refused, a form feed is not JSON white space, and the byte 0xff inside a
  // string is not valid UTF-8. The empty text fails too, since one value is required.
  for (const char* text : {"", "{} {}", "{}x", "[1,]", "{\"a\":1,}", "{}\f",
                           "\"\xff\"", "nul"}) {
    SCOPED_TRACE(text);
    auto read = read_json(text);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().empty());
  }
}

TEST(JsonReader, KeepsEveryMemberInDocumentOrder) {
  auto read = read_json(R"({"b":1,"a":2,"b":3,"c":{"d":[4]}})");
  ASSERT_TRUE(read) << read.error();
  // Writing the value out again gives the input text, which shows that both "b" members and their
  // order survive the reading.
  EXPECT_EQ(read->dump(), R"({"b":1,"a":2,"b":3,"c":{"d":[4]}})");
  // The lookups return a pointer, null when the key is absent or the value is an empty array, so a
  // caller has to check before dereferencing. With "b" given as 1 and then 3, the first is 1 and
  // the last is 3.
  EXPECT_EQ(*first_member(*read, "b"), 1);
  EXPECT_EQ(*last_member(*read, "b"), 3);
  EXPECT_EQ(first_member(*read, "z"), nullptr);
  EXPECT_EQ(last_member(JsonValue::array(), "b"), nullptr);
  EXPECT_TRUE(has_duplicate_key(*read, "b"));
  EXPECT_FALSE(has_duplicate_key(*read, "a"));
  EXPECT_FALSE(has_duplicate_key(*read, "d"));
}

TEST(JsonReader, DescribesValuesForErrorTexts) {
  struct Case {
    const char* text;
    const char* description;
  };
  // 18446744073709551615 is the largest unsigned 64-bit number and must stay an integer. An
  // exponent makes a number floating point even when its value is whole, so 2e1 reads as 20.0.
  // Strings are shown quoted and escaped, while arrays and objects are named by kind without their
  // content.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2e1", "floating point `20.0`"},
      {R"("a\"b")", R"(string "a\"b")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) {
    auto read = read_json(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(describe_json_value(*read), c.description) << c.text;
  }
}

}  // namespace
}  // namespace vantrel
