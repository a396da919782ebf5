#include <gtest/gtest.h>

#include "util/text.hpp"

namespace vantrel {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                                   // truncated at the end
      {"\xE2\x82" "x", r + "x"},                     // two-byte prefix of a three-byte form
      {"\xF0\x9F\x98", r},                           // three-byte prefix of a four-byte form
      {"\xC0\xAF", r + r},                           // overlong lead is invalid on its own
      {"\xED\xA0\x80", r + r + r},                   // surrogate
      {"\x80\x80", r + r},                           // stray continuation bytes
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.input)));
  }
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
}

TEST(ValidUtf8, ASCIIRunsOfAnyLengthAroundOneCharacter) {
  // The character at every offset of an eight-byte word, and cut by the end of the text.
  const struct {
    std::string character;
    bool valid;
  } cases[] = {{"\xE2\x82\xAC", true}, {"\xFF", false}, {"\xE2\x82", false}, {"\x80", false}};
  for (const auto& c : cases) {
    for (size_t before = 0; before < 18; ++before) {
      for (size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + c.character + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << before << " " << after << " " << c.character;
      }
    }
  }
}

TEST(Trim, RemovesSurroundingWhiteSpace) {
  EXPECT_EQ(trim("  a b \r\n"), "a b");
  EXPECT_EQ(trim_end("x \n"), "x");
  EXPECT_EQ(trim_start("\t x "), "x ");
  EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace vantrel
