/*
 * Checks the way from a provider's JSON answer to the common RemoteProject: a reader parses the
 * text into provider records or fails as a whole, and a mapping function then fills in defaults
 * and the provider type. The same record is also written back as JSON. Two smaller groups cover
 * the encoding of search text and the refusal of provider types that are not known.
 */
#include <gtest/gtest.h>

#include "commands/json_text.hpp"
#include "providers/listing.hpp"
#include "providers/records.hpp"
#include "providers/search_text.hpp"

namespace vantrel::providers {
namespace {

// Gives one record with every required field. The extra text is pasted in before the closing
// brace, so it must be empty or begin with a comma; naming a field again yields a duplicate key,
// not a replacement. The id goes in unquoted, which lets a caller pass null, 1.5 or a quoted
// string.
std::string github_repo_json(const std::string& extra_or_override = "",
                             const std::string& id = "7") {
  std::string fields = R"("name":"tool","full_name":"me/tool","ssh_url":"git@h:me/tool.git",)"
                       R"("clone_url":"https://h/me/tool.git","html_url":"https://h/me/tool")";
  return "{\"id\":" + id + "," + fields + extra_or_override + "}";
}

TEST(ProviderRecords, GitHubRepoMapsWithDefaults) {
  const struct {
    std::string extra;
    // Absent and null are treated alike: the branch becomes "main", the other two become empty. An
    // empty string from the provider is a value of its own and is kept, so "default_branch":""
    // stays empty.
    std::string description, default_branch, last_activity;
  } cases[] = {
      {"", "", "main", ""},
      {R"(,"description":null,"default_branch":null,"updated_at":null)", "", "main", ""},
      {R"(,"description":"","default_branch":"","updated_at":"")", "", "", ""},
      {R"(,"description":" d ","default_branch":"dev","updated_at":"2024-01-02T03:04:05Z")", " d ",
       "dev", "2024-01-02T03:04:05Z"},
      {R"(,"owner":{"login":"x","nested":[1,{"a":null}]},"private":true)", "", "main", ""},
  };
  for (const auto& c : cases) {
    // Blanks and line ends after the list are accepted; other trailing text is not, as a later
    // test shows.
    auto repos = read_github_repos("[" + github_repo_json(c.extra) + "]  \n");
    ASSERT_TRUE(repos.has_value()) << c.extra;
    ASSERT_EQ(repos->size(), 1u);
    const RemoteProject p = remote_project_from_github(repos->front());
    // The numeric id 7 becomes the string "7" in the common record.
    EXPECT_EQ(p, (RemoteProject{"7", "tool", "me/tool", c.description, "git@h:me/tool.git",
                                "https://h/me/tool.git", "https://h/me/tool", c.default_branch,
                                c.last_activity, "github"}))
        << c.extra;
  }
}

TEST(ProviderRecords, IdsAreUnsigned64BitIntegers) {
  const struct {
    std::string id;
    // No value means the answer must be rejected, not that the id is left out.
    std::optional<std::string> shown;
  } cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"\"7\"", std::nullopt},
      {"null", std::nullopt},
  };
  // The largest accepted id is 2^64 - 1, and one more no longer fits. 1e3 is refused although it
  // equals a whole number, because it is not written as an integer.
  for (const auto& c : cases) {
    auto repos = read_github_repos("[" + github_repo_json("", c.id) + "]");
    if (!c.shown) {
      EXPECT_FALSE(repos.has_value()) << c.id;
    } else {
      ASSERT_TRUE(repos.has_value()) << c.id;
      EXPECT_EQ(remote_project_from_github(repos->front()).id, *c.shown);
    }
  }
}

TEST(ProviderRecords, OneBadRecordFailsTheWholeAnswer) {
  // This sound record stands before a faulty one in the first case, which shows that records
  // already read are not handed back as a partial list.
  const std::string good = github_repo_json();
  const std::string without_clone_url =
      R"({"id":1,"name":"a","full_name":"b","ssh_url":"c","html_url":"d"})";
  const std::string cases[] = {
      "[" + good + "," + without_clone_url + "]",
      "[" + github_repo_json(R"(,"description":5)") + "]",
      "[" + github_repo_json(R"(,"name":"again")") + "]",               // required key twice
      "[" + github_repo_json(R"(,"description":"a","description":null)") + "]",  // optional twice
      R"([{"id":1,"name":null,"full_name":"b","ssh_url":"c","clone_url":"e","html_url":"d"}])",
      "[" + good + "] trailing",
      "{\"items\":[]}",  // an object where a list is expected
      "",
  };
  for (const auto& body : cases) EXPECT_FALSE(read_github_repos(body).has_value()) << body;
  // Unknown keys may repeat without harm.
  EXPECT_TRUE(read_github_repos("[" + github_repo_json(R"(,"x":1,"x":2)") + "]").has_value());
}

TEST(ProviderRecords, GitLabProjectsAndSearchResults) {
  const std::string project =
      R"({"id":42,"name":"n","path_with_namespace":"g/n","ssh_url_to_repo":"s","http_url_to_repo":"h","web_url":"w"})";
  // The same project twice stays two records; neither reading nor mapping removes duplicates.
  auto projects = read_gitlab_projects("[" + project + "," + project + "]");
  ASSERT_TRUE(projects.has_value());
  const auto mapped = remote_projects_from_gitlab(*projects);
  ASSERT_EQ(mapped.size(), 2u);
  EXPECT_EQ(mapped[0], (RemoteProject{"42", "n", "g/n", "", "s", "h", "w", "main", "", "gitlab"}));

  auto search = read_search_result(R"({"total_count":1,"incomplete_results":false,"items":[)" +
                                   github_repo_json() + "]}");
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->items.size(), 1u);
  // The items of a search follow the same rule as a plain list: one incomplete record fails the
  // whole result.
  EXPECT_FALSE(read_search_result(R"({"items":[{"id":1}]})").has_value());
  EXPECT_FALSE(read_search_result("[]").has_value());
}

TEST(ProviderRecords, RemoteProjectJsonHasTenStringKeysInOrder) {
  // The id is written in quotes even when it is all digits, so a reader of this JSON never has to
  // hold a 64-bit number.
  EXPECT_EQ(commands::result_text(RemoteProject{"1", "n", "f", "", "s", "h", "w", "main", "", "github"}),
            R"({"id":"1","name":"n","full_name":"f","description":"","ssh_url":"s","http_url":"h",)"
            R"("web_url":"w","default_branch":"main","last_activity":"","provider_type":"github"})");
}

TEST(SearchText, EncodesForAQueryValue) {
  // A space becomes "+", so a real plus has to be written as %2B to stay distinct. Other
  // characters are encoded byte by byte: é is C3 A9 in UTF-8 and gives %C3%A9. Letters, digits and
  // "-._~" pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"my repo", "my+repo"},
      {"C++ tools", "C%2B%2B+tools"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"a/b", "a%2Fb"},
      {"\t", "%09"},
      {"a&b=c", "a%26b%3Dc"},
      {"Az09-._~", "Az09-._~"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(encode_search_text(input), expected);
}

TEST(ProviderListing, UnknownTypesFailWithoutARequest) {
  // The type must match exactly; another case or a blank at either end makes it unknown.
  for (const std::string type : {"GitHub", "", " github", "gitlab ", "bitbucket"}) {
    auto result = list_provider_projects(type, "http://127.0.0.1:9", "t", "");
    ASSERT_FALSE(result.has_value());
    // The error names the type and not a failed connection, which shows that the type is checked
    // before the server is contacted.
    EXPECT_EQ(result.error(), "Unknown provider type: " + type);
  }
}

}  // namespace
}  // namespace vantrel::providers
