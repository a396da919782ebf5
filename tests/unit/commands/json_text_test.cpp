/*
 * Checks the two ways a result becomes JSON text: by building a tree with `result_json` and
 * dumping it with `compact_json`, or by streaming it through `JsonWriter` and `result_text`. The
 * first tests pin the tree form to literal strings. The later ones use that form as the reference
 * and require the streamed bytes to equal it, over a shared table of awkward texts, seeded random
 * texts and whole record lists. A change to the tree form therefore moves the expected value of
 * the streaming tests too.
 */
#include <gtest/gtest.h>

#include <random>

#include "commands/json_text.hpp"
#include "git/history/history.hpp"
#include "git/status/status.hpp"
#include "providers/records.hpp"

namespace vantrel::commands {
namespace {

TEST(JsonText, CompactFormEscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"tab\there", R"("tab\there")"},
      {"esc\x1b", R"("esc\u001b")"},
      {"nul\x01", R"("nul\u0001")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"a/b", R"("a/b")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"line\r\n", R"("line\r\n")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(c.text), c.json) << c.text;
}

TEST(JsonText, OptionalsAndRecordsKeepEveryFieldInOrder) {
  EXPECT_EQ(compact_json(result_json(std::optional<std::string>())), "null");
  EXPECT_EQ(compact_json(result_json(std::optional<std::string>("x"))), R"("x")");
  git::RepoStatus clean;
  clean.branch = "main";
  clean.has_remote = true;
  // Compared as text, not as a parsed object, because parsing would hide a change in member order.
  EXPECT_EQ(compact_json(result_json(clean)),
            R"({"branch":"main","files":[],"ahead":0,"behind":0,"has_conflicts":false,)"
            R"("is_clean":true,"has_remote":true})");
  EXPECT_EQ(compact_json(result_json(std::vector<std::string>{})), "[]");
}

// Texts that take every path of the string writer: escapes, control bytes, multi-byte
// characters at their limits, and invalid UTF-8 of each kind (bad lead, bad continuation,
// overlong, surrogate, beyond U+10FFFF, cut short in the middle and at the end).
const std::string kAwkwardTexts[] = {
    "",
    "plain text",
    "tab\there\r\n \" \\ / \b\f",
    std::string("nul\0inside", 11),
    "\x01\x1f\x7f",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
    "\xff\xfe",
    "\x80 lone continuation",
    "\xc0\xaf overlong",
    "\xe0\x80\xaf overlong three",
    "\xed\xa0\x80 surrogate",
    "\xf4\x90\x80\x80 too high",
    "\xf5\x80",
    "\xe2\x82 cut then text",
    "\xf0\x9f\x98",
    "ends in a lead \xc3",
    "\xf0\x9f\xc3\xa9 cut by a new lead",
};

TEST(StreamingWriter, StringsMatchTheTreeDumpByteForByte) {
  for (const auto& text : kAwkwardTexts) {
    std::string written;
    JsonWriter(written).value(text);
    EXPECT_EQ(written, compact_json(text)) << testing::PrintToString(text);
  }
  // Random bytes weighted towards the awkward ones find what a table forgets.
  std::mt19937 random(17);
  // The pool holds the edges of the UTF-8 ranges, such as 0x80 and 0xbf for continuations, so
  // short draws often form sequences that are almost valid.
  const unsigned char pool[] = {'a', '"', '\\', 0x00, 0x1f, 0x7f, 0x80, 0xbf, 0xc2, 0xc3,
                                0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0xa0, 0x90};
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 8, so the empty string is drawn too. The fixed seed makes a failing
    // text come back on the next run.
    std::string text(random() % 9, '\0');
    for (auto& c : text) c = static_cast<char>(pool[random() % sizeof pool]);
    std::string written;
    JsonWriter(written).value(text);
    ASSERT_EQ(written, compact_json(text)) << testing::PrintToString(text);
  }
}

// Longer texts, mostly plain so that whole eight-byte words pass untouched, with the awkward
// bytes at every offset of a word and across word ends; as values and as member names.
TEST(StreamingWriter, LongTextsAndMemberNamesMatchTheTreeDump) {
  std::mt19937 random(29);
  const unsigned char awkward[] = {'"', '\\', 0x00, 0x0a, 0x1f, 0x7f, 0x80, 0xbf, 0xc3,
                                   0xa9, 0xe2, 0x82, 0xac, 0xed, 0xf0, 0x9f, 0xf4, 0xff};
  auto text = [&] {
    // Up to 39 bytes: four whole eight-byte words and a tail of seven. About one byte in six is
    // then replaced.
    std::string t(random() % 40, 'a');
    for (auto& c : t) {
      if (random() % 6 == 0) c = static_cast<char>(awkward[random() % sizeof awkward]);
    }
    return t;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string name = text();
    const std::string value = text();
    std::string written;
    JsonWriter out(written);
    out.begin_object();
    out.member(name, value);
    // A second member makes the writer place a separator after an awkward value. The name cannot
    // collide with the random one, which is built from 'a' and the awkward bytes and so never
    // equals "n".
    out.member("n", std::uint64_t{7});
    out.end_object();
    // The ordered type keeps insertion order; the default one would sort the names and differ from
    // the stream.
    nlohmann::ordered_json tree = nlohmann::ordered_json::object();
    tree[name] = value;
    tree["n"] = 7;
    ASSERT_EQ(written, compact_json(tree)) << testing::PrintToString(name) << " "
                                           << testing::PrintToString(value);
  }
}

TEST(StreamingWriter, LargeAnswersMatchTheirJsonForms) {
  std::vector<git::CommitEntry> history;
  std::vector<providers::RemoteProject> projects;
  std::uint32_t number = 0;
  for (const auto& text : kAwkwardTexts) {
    projects.push_back({std::to_string(number), text, text, text, text, text, text, text, text, "gitlab"});
    history.push_back({text, text, text, text, number % 2 == 0});
    // The step is 235294117, an odd number, so the parity and with it the flag in `history`
    // alternate. Over the 17 texts the last number used is 3764705872, which still fits 32 bits.
    number += 4000000000u / 17;
  }
  EXPECT_EQ(result_text(history), compact_json(result_json(history)));
  EXPECT_EQ(result_text(std::vector<git::CommitEntry>{}), "[]");
  // Stops the build, not the run, if this list type no longer meets `StreamWritten`.
  static_assert(StreamWritten<std::vector<providers::RemoteProject>>);
  EXPECT_EQ(result_text(projects), compact_json(result_json(projects)));
  EXPECT_EQ(result_text(std::vector<providers::RemoteProject>{}), "[]");
}

}  // namespace
}  // namespace vantrel::commands
