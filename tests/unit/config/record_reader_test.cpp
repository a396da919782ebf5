// Reading the configuration records from config.json text and from command arguments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/record_reader.hpp"

namespace vantrel::config {
namespace {

// Checks how configuration records are read from JSON. Whole-file tests pass text to
// read_app_config, while the command-argument test passes parsed values to read_git_provider and
// read_deploy_target. A read yields either a record, whose fields are compared, or an error, whose
// message is in most tests compared word for word, so a change of wording shows up here. The two
// constants hold just the members a record cannot do without, and tests wrap them in a
// configuration or splice in further members. No state passes from one test to the next.
constexpr const char* kProvider =
    R"({"id":"p1","name":"Work","provider_type":"gitlab","url":"https://git.example"})";
// Leaves out port, auth_type and password, so that their defaults can be tested. The closing brace
// must stay the last character, because ErrorsNameTheFieldOrTheExpectedType inserts a member just
// before it.
constexpr const char* kTarget =
    R"({"id":"t1","name":"Web","host":"h.example","user":"deploy","remote_path":"/srv"})";

// Pastes the argument in as raw JSON, so it need not be an object: "\"p1\"" gives a providers list
// holding a string, which one error case relies on.
std::string config_with_provider(const std::string& provider) {
  return R"({"providers":[)" + provider + R"(],"recent_repos":[]})";
}

std::string config_with_target(const std::string& target) {
  return R"({"providers":[],"recent_repos":[],"deploy_targets":[)" + target + "]}";
}

// Only providers and recent_repos are required. An absent theme reads as "system", not as an empty
// text.
TEST(ConfigReader, MinimalObjectTakesTheDefaults) {
  auto config = read_app_config(R"({"providers":[],"recent_repos":[]})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_FALSE(config->default_clone_dir);
  EXPECT_EQ(config->theme, "system");
  EXPECT_TRUE(config->deploy_targets.empty());
  EXPECT_TRUE(config->repo_deploy_targets.empty());
  EXPECT_TRUE(config->pinned_repos.empty());
}

// The members stand in a different order from the positional form in ArrayInPlaceOfARecord, and an
// unknown member sits among them, so a reader that depends on order or stops at strange names
// fails here.
TEST(ConfigReader, ReadsEveryFieldInAnyOrder) {
  auto config = read_app_config(R"(
    {"pinned_repos":["/p"],"theme":"dark","repo_deploy_targets":{"/r":"t1"},
     "deploy_targets":[{"remote_path":"/srv","user":"u","host":"h","name":"n","id":"t1",
                        "port":2222,"auth_type":"password","password":"pw","ssh_key_name":"k"}],
     "recent_repos":["/a","/b"],"default_clone_dir":"/clones","unknown":{"x":[1,2]},
     "providers":[{"url":"u","provider_type":"github","name":"n","id":"p1","token":"tok",
                   "ssh_key_name":"id_ed25519","ssh_port":2200,"ssh_key_type":"ed25519"}]}
  )");
  ASSERT_TRUE(config) << config.error();
  // ASSERT rather than EXPECT, because the next line indexes element 0 and must not run on an
  // empty list.
  ASSERT_EQ(config->providers.size(), 1u);
  const GitProvider& provider = config->providers[0];
  EXPECT_EQ(provider.id, "p1");
  EXPECT_EQ(provider.provider_type, "github");
  EXPECT_EQ(provider.token, "tok");
  EXPECT_EQ(provider.ssh_key_name, "id_ed25519");
  EXPECT_EQ(provider.ssh_port, 2200);
  EXPECT_EQ(provider.ssh_key_type, "ed25519");
  EXPECT_EQ(config->default_clone_dir, "/clones");
  EXPECT_EQ(config->recent_repos, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(config->theme, "dark");
  ASSERT_EQ(config->deploy_targets.size(), 1u);
  const DeployTarget& target = config->deploy_targets[0];
  EXPECT_EQ(target.remote_path, "/srv");
  EXPECT_EQ(target.port, 2222);
  EXPECT_EQ(target.auth_type, "password");
  EXPECT_EQ(target.password, "pw");
  EXPECT_EQ(config->repo_deploy_targets.at("/r"), "t1");
  EXPECT_EQ(config->pinned_repos, (std::vector<std::string>{"/p"}));
}

TEST(ConfigReader, AbsentRecordFieldsTakeTheirDefaults) {
  auto config = read_app_config(std::string(R"({"providers":[)") + kProvider +
                                R"(],"recent_repos":[],"deploy_targets":[)" + kTarget + "]}");
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->providers.size(), 1u);
  // Absent members fall into two groups: token and ssh_key_name become empty strings, while
  // ssh_port and ssh_key_type stay unset. Callers can therefore tell "no port given" from port 0.
  EXPECT_EQ(config->providers[0].token, "");
  EXPECT_EQ(config->providers[0].ssh_key_name, "");
  EXPECT_FALSE(config->providers[0].ssh_port);
  EXPECT_FALSE(config->providers[0].ssh_key_type);
  ASSERT_EQ(config->deploy_targets.size(), 1u);
  EXPECT_EQ(config->deploy_targets[0].port, 22);
  EXPECT_EQ(config->deploy_targets[0].auth_type, "key");
  EXPECT_FALSE(config->deploy_targets[0].password);
}

TEST(ConfigReader, ProviderPorts) {
  struct Case {
    const char* port;
    std::optional<std::uint16_t> expected;  // nullopt with `error` set: does not read
    const char* error;
  };
  // The rows probe both ends of the 16-bit range: 0 and 65535 read, -1 and 65536 do not. null
  // reads as an unset port. A floating-point form is refused even when its value is whole, and the
  // message shows the parsed number, not the source text: 2e1 is reported as `20.0`.
  const Case cases[] = {
      {"null", std::nullopt, nullptr},
      {"0", 0, nullptr},
      {"65535", 65535, nullptr},
      {"65536", std::nullopt, "invalid value: integer `65536`, expected u16"},
      {"70000", std::nullopt, "invalid value: integer `70000`, expected u16"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u16"},
      {"22.0", std::nullopt, "invalid type: floating point `22.0`, expected u16"},
      {"2e1", std::nullopt, "invalid type: floating point `20.0`, expected u16"},
      {"\"22\"", std::nullopt, "invalid type: string \"22\", expected u16"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // A fresh copy for each row; otherwise every pass would add one more ssh_port to the same
    // object.
    std::string provider = kProvider;
    // size() - 1 is the position of the closing brace, so the new member lands inside the object:
    // for port 0 the text ends in `,"ssh_port":0}`. Inserting raw text keeps the number's
    // spelling, such as 22.0, for the parser to see.
    provider.insert(provider.size() - 1, std::string(R"(,"ssh_port":)") + c.port);
    auto config = read_app_config(config_with_provider(provider));
    if (c.error != nullptr) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), c.error);
    } else {
      ASSERT_TRUE(config) << config.error();
      EXPECT_EQ(config->providers[0].ssh_port, c.expected);
    }
  }
}

TEST(ConfigReader, ErrorsNameTheFieldOrTheExpectedType) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A deploy target's port may be left out, which gives 22, but may not be null. This differs from
  // a provider's ssh_port, where null means unset.
  std::string target_port_null = kTarget;
  target_port_null.insert(target_port_null.size() - 1, R"(,"port":null)");
  std::string provider_without_url = R"({"id":"p","name":"n","provider_type":"github"})";
  // The rows go from missing fields through repeated ones to wrong types, first inside the records
  // and last for the whole document. A repeated field is refused even when both values are equal,
  // as with the two empty recent_repos lists. A null theme is refused although an absent one has a
  // default.
  const Case cases[] = {
      {R"({"providers":[]})", "missing field `recent_repos`"},
      {R"({"recent_repos":[]})", "missing field `providers`"},
      {config_with_provider(provider_without_url), "missing field `url`"},
      {config_with_target(R"({"id":"t","name":"n","host":"h","user":"u"})"),
       "missing field `remote_path`"},
      {R"({"providers":[],"recent_repos":[],"recent_repos":[]})",
       "duplicate field `recent_repos`"},
      {config_with_provider(R"({"id":"a","id":"b","name":"n","provider_type":"g","url":"u"})"),
       "duplicate field `id`"},
      {R"({"providers":[],"recent_repos":[],"theme":null})",
       "invalid type: null, expected a string"},
      {R"({"providers":{},"recent_repos":[]})", "invalid type: map, expected a sequence"},
      {R"({"providers":[],"recent_repos":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"providers":[],"recent_repos":[],"repo_deploy_targets":[]})",
       "invalid type: sequence, expected a map"},
      {config_with_provider("\"p1\""),
       "invalid type: string \"p1\", expected struct GitProvider"},
      {config_with_target(target_port_null), "invalid type: null, expected u16"},
      {R"("text")", "invalid type: string \"text\", expected struct AppConfig"},
      {"null", "invalid type: null, expected struct AppConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = read_app_config(c.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(ConfigReader, UnknownMembersMayRepeatAndHoldAnything) {
  // The three x members hold a number, an object and a string. A known field given twice is an
  // error, so the check for repeats must apply to known names alone.
  auto config = read_app_config(
      R"({"x":1,"providers":[],"x":{"deep":[null]},"recent_repos":[],"x":"again"})");
  ASSERT_TRUE(config) << config.error();
}

TEST(ConfigReader, RepeatedRepositoryLinkKeepsTheLaterValue) {
  auto config = read_app_config(
      R"({"providers":[],"recent_repos":[],)"
      R"("repo_deploy_targets":{"/r":"t1","/s":"t3","/r":"t2"}})");
  ASSERT_TRUE(config) << config.error();
  // Keys of this map are data, not field names, so a repeat overwrites instead of failing.
  // Comparing the whole map also shows that "/s", which stands between the two "/r" entries,
  // survives.
  EXPECT_EQ(config->repo_deploy_targets,
            (std::map<std::string, std::string>{{"/r", "t2"}, {"/s", "t3"}}));
}

TEST(ConfigReader, OnlyWhiteSpaceMayFollowTheRecord) {
  // Space, tab, carriage return and line feed are the four characters JSON counts as white space.
  EXPECT_TRUE(read_app_config("{\"providers\":[],\"recent_repos\":[]} \t\r\n"));
  // "{}" and "0" are valid JSON by themselves but would be a second value after the record. The
  // form feed is white space to C's isspace, yet not to JSON.
  for (const char* tail : {"x", "{}", ",", "0", "\f"}) {
    SCOPED_TRACE(tail);
    EXPECT_FALSE(read_app_config(std::string(R"({"providers":[],"recent_repos":[]})") + tail));
  }
}

TEST(ConfigReader, NotJsonAtAll) {
  // Covers empty and blank text, objects that are never closed, and a string holding the byte
  // 0xFF, which cannot occur in UTF-8. Only the failure is checked here, not the message.
  for (const char* text : {"", "   ", "{", R"({"providers":[],"recent_repos":[])",
                           "{\"providers\":[],\"recent_repos\":[\"\xff\"]}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_app_config(text));
  }
}

TEST(ConfigReader, ArrayInPlaceOfARecord) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Array elements are matched by position: providers, default_clone_dir, recent_repos, theme,
  // deploy_targets, repo_deploy_targets, pinned_repos. The first three are needed and the rest may
  // be left off. An eighth element is an error, unlike an unknown member of an object. Nested
  // records work alike: a provider needs its first four elements and a deploy target its first
  // five. The length in a message is the number of elements given.
  const Case cases[] = {
      {R"([[],null,[]])", nullptr},
      {R"([[],"/c",["/a"],"dark",[],{},["/p"]])", nullptr},
      {R"([[],[]])", "invalid length 2, expected struct AppConfig with 7 elements"},
      {R"([[]])", "invalid length 1, expected struct AppConfig with 7 elements"},
      {R"([[],null,[],"",[],{},[],1])",
       "invalid length 8, expected struct AppConfig with 7 elements"},
      {R"([[["p","n","github","u"]],null,[]])", nullptr},
      {R"([[["p","n","github"]],null,[]])",
       "invalid length 3, expected struct GitProvider with 8 elements"},
      {R"([[],null,[],"",[["t","n","h","u","/srv",""]]])", nullptr},
      {R"([[],null,[],"",[["t","n","h","u"]]])",
       "invalid length 4, expected struct DeployTarget with 9 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = read_app_config(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(config) << config.error();
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), c.error);
    }
  }
  // Three elements are the shortest form that reads, and the theme left off the end takes the same
  // default as an absent member.
  auto short_form = read_app_config(R"([[["p","n","github","u"]],null,["/a"]])");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->theme, "system");
  EXPECT_EQ(short_form->providers[0].url, "u");
  EXPECT_EQ(short_form->recent_repos[0], "/a");
  // All seven positions hold distinguishable values, so two swapped positions would show in the
  // fields below.
  auto full = read_app_config(R"([[],"/c",["/a"],"dark",[],{"/r":"t"},["/p"]])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->default_clone_dir, "/c");
  EXPECT_EQ(full->theme, "dark");
  EXPECT_EQ(full->repo_deploy_targets.at("/r"), "t");
  EXPECT_EQ(full->pinned_repos[0], "/p");
}

TEST(ConfigReader, CommandArgumentsFollowTheSameRules) {
  // These readers take an already parsed value, yet must give the same defaults and messages as
  // the text reader.
  auto provider = read_git_provider(JsonValue::parse(kProvider));
  ASSERT_TRUE(provider) << provider.error();
  EXPECT_EQ(provider->url, "https://git.example");
  EXPECT_EQ(provider->token, "");

  auto target = read_deploy_target(JsonValue::parse(kTarget));
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->port, 22);
  EXPECT_EQ(target->auth_type, "key");

  struct Case {
    JsonValue value;
    std::string error;
  };
  // The last row is a bare number instead of an object, so the error names the record type that
  // was expected rather than a field.
  const Case cases[] = {
      {JsonValue::parse(R"({"id":"t","name":"n","host":"h","user":"u"})"),
       "missing field `remote_path`"},
      {JsonValue::parse(
           R"({"id":"t","name":"n","host":"h","user":"u","remote_path":"/","port":null})"),
       "invalid type: null, expected u16"},
      {JsonValue::parse(
           R"({"id":"t","name":"n","host":"h","user":"u","remote_path":"/","port":65536})"),
       "invalid value: integer `65536`, expected u16"},
      {JsonValue(42), "invalid type: integer `42`, expected struct DeployTarget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = read_deploy_target(c.value);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  // token may be absent, but when present its type is still checked.
  auto wrong_type = read_git_provider(JsonValue::parse(
      R"({"id":"p","name":"n","provider_type":"github","url":"u","token":5})"));
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error(), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace vantrel::config
