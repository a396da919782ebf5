// The listing readers read straight from the text; reading the whole tree first is the
// reference. Both must give the same records, or both fail, on every answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "providers/listing_reader.hpp"
#include "providers/records.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace vantrel::providers {
namespace {

// Random answers near the shape of a real one: mostly well-formed records, with now and then
// a field absent, null, of another type or given twice, unknown keys holding nested values,
// escapes (a known key spelled with one included), extreme ids, and bodies cut short or
// followed by more text.
class AnswerMaker {
 public:
  explicit AnswerMaker(uint32_t seed) : random_(seed) {}

  std::string list(const std::vector<std::string>& keys) {
    std::string out = "[";
    const int records = pick(6);
    for (int i = 0; i < records; ++i) out += (i ? "," : "") + record(keys);
    return out + "]";
  }

  std::string search(const std::vector<std::string>& keys) {
    std::vector<std::string> members;
    if (!chance(10)) members.push_back("\"items\":" + (chance(8) ? any_value(2) : list(keys)));
    if (chance(40)) members.push_back("\"total_count\":" + std::to_string(pick(100)));
    if (chance(30)) members.push_back("\"incomplete_results\":false");
    if (chance(15)) members.push_back("\"other\":" + list(keys));
    if (chance(5)) members.push_back("\"items\":" + list(keys));
    std::shuffle(members.begin(), members.end(), random_);
    return object(members);
  }

  // The body as sent: sometimes cut short, followed by more, or blank around.
  std::string body(std::string answer) {
    if (chance(8)) answer.resize(pick(static_cast<int>(answer.size())));
    if (chance(4)) answer += chance(50) ? "]" : " x";
    if (chance(10)) answer = " \n\t" + answer + "\r\n ";
    return answer;
  }

 private:
  bool chance(int percent) { return pick(100) < percent; }
  int pick(int below) { return below <= 0 ? 0 : std::uniform_int_distribution<int>(0, below - 1)(random_); }

  static std::string object(const std::vector<std::string>& members) {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
    return out + "}";
  }

  // Most records are sound (optional fields absent or null now and then); a quarter carry
  // faults: required fields absent, null or of another type, keys given twice, odd ids.
  std::string record(const std::vector<std::string>& keys) {
    if (chance(2)) return any_value(2);  // an element that is no record
    const bool faulty = chance(25);
    std::vector<std::string> members;
    for (const auto& key : keys) {
      const bool optional = kOptional.contains(key);
      if ((faulty || optional) && chance(faulty ? 5 : 20)) continue;  // absent
      const std::string name = chance(3) ? escaped_key(key) : "\"" + key + "\"";
      members.push_back(name + ":" + value_for(key, faulty, optional));
      if (faulty && chance(4)) members.push_back("\"" + key + "\":" + value_for(key, faulty, optional));
    }
    const int unknown = pick(4);
    for (int i = 0; i < unknown; ++i) {
      members.push_back("\"" + std::string(chance(50) ? "owner" : "x") + "\":" + any_value(3));
    }
    std::shuffle(members.begin(), members.end(), random_);
    return object(members);
  }

  std::string value_for(const std::string& key, bool faulty, bool optional) {
    if (key == "id") return faulty ? odd_id() : std::to_string(pick(1000000));
    if (!faulty) return optional && chance(15) ? "null" : text();
    const int roll = pick(100);
    return roll < 80 ? text() : roll < 88 ? "null" : any_value(2);
  }

  // The key with its first letter written as a \u escape: the same name once read.
  static std::string escaped_key(const std::string& key) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", key[0]);
    return "\"" + std::string(escape) + key.substr(1) + "\"";
  }

  std::string odd_id() {
    static const char* const kIds[] = {"0", "-0", "18446744073709551615", "18446744073709551616", "-1",
                                       "1.5", "1e3", "0.0", "\"7\"", "null", "true", "[]", "{}"};
    return kIds[pick(std::size(kIds))];
  }

  std::string text() {
    static const char* const kPieces[] = {"a", "tool", " ", "\\\"", "\\\\", "\\n", "\\u00e9", "caf\xc3\xa9",
                                          "\\ud83d\\ude00", "\xf0\x9f\x98\x80", "\\/", "\\u0000", "https://h/x.git"};
    std::string out = "\"";
    const int pieces = pick(5);
    for (int i = 0; i < pieces; ++i) out += kPieces[pick(std::size(kPieces))];
    return out + "\"";
  }

  std::string any_value(int depth) {
    const int roll = pick(depth > 0 ? 9 : 6);
    switch (roll) {
      case 0: return "null";
      case 1: return chance(50) ? "true" : "false";
      case 2: return std::to_string(pick(100) - 50);
      case 3: return "2.5e-3";
      case 4: return text();
      case 5: return "18446744073709551616";
      case 6: {
        std::string out = "[";
        const int n = pick(3);
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + any_value(depth - 1);
        return out + "]";
      }
      default: {
        std::vector<std::string> members;
        const int n = pick(3);
        for (int i = 0; i < n; ++i) members.push_back("\"k\":" + any_value(depth - 1));
        return object(members);
      }
    }
  }

  static inline const std::set<std::string> kOptional = {"description", "default_branch", "updated_at",
                                                         "last_activity_at"};
  std::mt19937 random_;
};

const std::vector<std::string> kGitHubKeys = {"id", "name", "full_name", "description", "ssh_url",
                                              "clone_url", "html_url", "default_branch", "updated_at"};
const std::vector<std::string> kGitLabKeys = {"id", "name", "path_with_namespace", "description",
                                              "ssh_url_to_repo", "http_url_to_repo", "web_url",
                                              "default_branch", "last_activity_at"};

std::string written(const std::vector<RemoteProject>& projects) {
  std::string text;
  JsonWriter out(text);
  write_json(out, projects);
  return text;
}

std::string dumped(const std::vector<RemoteProject>& projects) {
  return nlohmann::ordered_json(projects).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(ListingReaderDifferential, AgreesWithTheTreeOnSeededRandomAnswers) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  AnswerMaker make(seed);
  int read = 0, failed = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string hub = make.body(make.list(kGitHubKeys));
    const auto hub_direct = read_github_repos(hub);
    ASSERT_EQ(hub_direct, tree_route::read_github_repos(hub)) << hub;

    const std::string search = make.body(make.search(kGitHubKeys));
    ASSERT_EQ(read_search_result(search), tree_route::read_search_result(search)) << search;

    const std::string lab = make.body(make.list(kGitLabKeys));
    const auto lab_direct = read_gitlab_projects(lab);
    ASSERT_EQ(lab_direct, tree_route::read_gitlab_projects(lab)) << lab;

    // The answer the page gets, written straight or dumped from its tree.
    if (lab_direct) {
      const auto projects = remote_projects_from_gitlab(*lab_direct);
      ASSERT_EQ(written(projects), dumped(projects));
    }
    (hub_direct ? read : failed)++;
    (lab_direct ? read : failed)++;
  }
  // Both kinds of answer were met often.
  EXPECT_GT(read, 400);
  EXPECT_GT(failed, 400);
}

TEST(ListingReader, GivesEachRecordInOrderAndFailsAtTheFirstFault) {
  const std::string good =
      R"({"id":1,"name":"a","path_with_namespace":"g/a","ssh_url_to_repo":"s","http_url_to_repo":"h","web_url":"w"})";
  const std::string bad = R"({"id":2,"name":"b"})";
  std::vector<uint64_t> ids;
  auto each = [&](GitLabProject&& p) { ids.push_back(p.id); };

  EXPECT_TRUE(read_gitlab_project_list("[" + good + "," + good + "]", each));
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 1}));
  ids.clear();
  // The parser stops at the bad record: what was given before it belongs to a failed answer.
  EXPECT_FALSE(read_gitlab_project_list("[" + good + "," + bad + "," + good + "]", each));
  EXPECT_EQ(ids, (std::vector<uint64_t>{1}));
}

TEST(ListingReader, NestingIsBoundedAsInTheTree) {
  const auto nested = [](size_t depth) {
    return R"([{"id":1,"name":"a","full_name":"f","ssh_url":"s","clone_url":"c","html_url":"h","x":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}]";
  };
  // The list and its record are two levels: 126 more are allowed, 127 are not.
  EXPECT_TRUE(read_github_repos(nested(kMaxJsonDepth - 2)).has_value());
  EXPECT_FALSE(read_github_repos(nested(kMaxJsonDepth - 1)).has_value());
  EXPECT_TRUE(tree_route::read_github_repos(nested(kMaxJsonDepth - 2)).has_value());
  EXPECT_FALSE(tree_route::read_github_repos(nested(kMaxJsonDepth - 1)).has_value());
}

}  // namespace
}  // namespace vantrel::providers
