/*
 * Runs the provider clients against an in-process HTTP server whose handler, a lambda in each
 * test, picks the answer from the request's target and headers. The tests look at both ends of a
 * call: the requests the server recorded, in order of arrival, and the value or error text the
 * client returned. GitLab calls take the server's address as an argument, while GitHub calls find
 * it through an environment variable, so a GitHubAt has to be alive while they run. Error texts
 * are compared whole, so new wording in a client needs the same change here.
 */
#include <gtest/gtest.h>

#include "providers/api_test.hpp"
#include "providers/github.hpp"
#include "providers/gitlab.hpp"
#include "providers/http_request.hpp"
#include "support/http_server.hpp"

namespace vantrel::providers {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

// One repository object, spliced into a bare array for the list answer and into an "items" array
// for the search answer.
const std::string kRepo =
    R"({"id":1,"name":"a","full_name":"me/a","ssh_url":"s","clone_url":"h","html_url":"w"})";
const std::string kProject =
    R"({"id":2,"name":"p","path_with_namespace":"g/p","ssh_url_to_repo":"s","http_url_to_repo":"h","web_url":"w"})";

HttpResponse json_answer(std::string body) {
  return HttpResponse{.status = 200, .reason = "OK",
                      .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// Points the GitHub client at `server` for the life of the object.
struct GitHubAt {
  // Overwrites a value that is already set, and the destructor unsets the variable instead of
  // restoring it, so two of these must not be alive at once.
  explicit GitHubAt(const HttpServer& server) {
    setenv("VANTREL_GITHUB_API_URL", server.url().c_str(), 1);
  }
  ~GitHubAt() { unsetenv("VANTREL_GITHUB_API_URL"); }
};

TEST(GitHubClient, ListsAndSearchesWithTheRightRequests) {
  HttpServer server([](const HttpRequest& r) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (r.target.rfind("/search/", 0) == 0) return json_answer(R"({"total_count":1,"items":[)" + kRepo + "]}");
    return json_answer("[" + kRepo + "," + kRepo + "]");
  });
  // Declared after the server, so it is destroyed first and the variable is gone before the server
  // stops.
  GitHubAt at(server);

  auto listed = list_github_repos("tok", "");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].provider_type, "github");
  // A single space is not an empty query: it takes the search route, as the second recorded
  // request shows.
  ASSERT_TRUE(list_github_repos("tok", " ").has_value());
  ASSERT_TRUE(list_github_repos("", "a&b").has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/user/repos?per_page=50&sort=updated&direction=desc");
  // The first plus is the encoded space of the query and the second separates it from user:@me.
  EXPECT_EQ(requests[1].target, "/search/repositories?q=++user:@me&per_page=50&sort=updated");
  // The ampersand has to arrive as %26, or it would end the q parameter after "a".
  EXPECT_EQ(requests[2].target, "/search/repositories?q=a%26b+user:@me&per_page=50&sort=updated");
  // Our three headers in their order; nothing else of ours.
  std::vector<std::string> ours;
  // The HTTP library may add headers of its own, so only these names are compared. PRIVATE-TOKEN
  // is among them so that a GitLab header on a GitHub request would show up as an extra entry.
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "Authorization" || name == "User-Agent" || name == "Accept" || name == "PRIVATE-TOKEN") {
      ours.push_back(name + "=" + value);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization=Bearer tok", "User-Agent=Vantrel",
                                            "Accept=application/vnd.github+json"}));
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer ");  // an empty token still sends the header
}

TEST(GitHubClient, FailureTexts) {
  HttpServer server([](const HttpRequest& r) {
    // Valid JSON of the wrong shape: a search expects an object and gets an array, while the
    // "object" token below gets an object where a list is expected. Both count as decoding
    // failures. This test comes first, so the token does not matter for a search.
    if (r.target.find("search") != std::string::npos) return json_answer("[]");
    if (r.header("Authorization") == "Bearer bad") {
      return HttpResponse{.status = 401, .reason = "Unauthorized", .body = std::string(250, 'e')};
    }
    if (r.header("Authorization") == "Bearer object") return json_answer("{}");
    return HttpResponse{.hang = true};
  });
  GitHubAt at(server);

  // The 250-byte body is cut to its first 200 bytes in the message.
  EXPECT_EQ(list_github_repos("bad", "").error(), "GitHub API error (401 Unauthorized): " + std::string(200, 'e'));
  EXPECT_EQ(list_github_repos("object", "").error(), "Failed to parse GitHub response: error decoding response body");
  EXPECT_EQ(list_github_repos("x", "q").error(), "Failed to parse GitHub search response: error decoding response body");
  // The server never answers this token, so the 300 ms limit ends the call. The text is that of a
  // failed send and does not mention time.
  EXPECT_EQ(list_github_repos("slow", "", std::chrono::milliseconds(300)).error(),
            "Failed to connect to GitHub: error sending request for url (" + server.url() +
                "/user/repos?per_page=50&sort=updated&direction=desc)");
}

TEST(GitLabClient, RequestsAndFailureTexts) {
  HttpServer server([](const HttpRequest& r) {
    if (r.header("PRIVATE-TOKEN") == "bad") {
      return HttpResponse{.status = 401, .reason = "Unauthorized", .body = R"({"message":"401 Unauthorized"})"};
    }
    return json_answer("[" + kProject + "]");
  });
  // The trailing slashes are dropped before the API path is added, so the target below starts with
  // a single slash. A path such as /prefix is kept.
  auto listed = list_gitlab_projects(server.url() + "///", "tok", "");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The numeric id 2 comes back as text. The JSON names no branch, so "main" is the client's
  // default, and the other absent fields come back empty.
  EXPECT_EQ(listed->front(), (RemoteProject{"2", "p", "g/p", "", "s", "h", "w", "main", "", "gitlab"}));
  ASSERT_TRUE(list_gitlab_projects(server.url() + "/prefix/", "tok", "two words").has_value());
  EXPECT_EQ(list_gitlab_projects(server.url(), "bad", "").error(),
            R"(GitLab API error (401 Unauthorized): {"message":"401 Unauthorized"})");

  const auto requests = server.requests();
  EXPECT_EQ(requests[0].target, "/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at&sort=desc");
  EXPECT_EQ(requests[1].target,
            "/prefix/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at&sort=desc&search=two+words");
  EXPECT_EQ(requests[0].header("PRIVATE-TOKEN"), "tok");
  EXPECT_FALSE(requests[0].has_header("User-Agent"));

  // None of these gives a usable URL: one is empty, one has no scheme, and one is nothing but
  // slashes. The request cannot be built, and the message has no URL to name.
  for (const std::string url : {"", "gitlab.example.com", "/////"}) {
    EXPECT_EQ(list_gitlab_projects(url, "t", "").error(), "Failed to connect to GitLab: builder error") << url;
  }
  // This address does parse, so the builder error can name the full URL even though the scheme is
  // refused.
  EXPECT_EQ(list_gitlab_projects("ftp://127.0.0.1", "t", "").error(),
            "Failed to connect to GitLab: builder error for url (ftp://127.0.0.1/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at&sort=desc)");
  // Here the URL is valid and only the connection fails, which changes the text from "builder
  // error" to "error sending request".
  const std::string closed = test::closed_loopback_url();
  EXPECT_EQ(list_gitlab_projects(closed, "t", "").error(),
            "Failed to connect to GitLab: error sending request for url (" + closed +
                "/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at&sort=desc)");
}

TEST(HttpRequestSteps, StatusFormsAndErrorBodies) {
  HttpServer server([](const HttpRequest& r) {
    const std::string t = r.target;
    if (t == "/599") return HttpResponse{.status = 599, .reason = "Whatever", .body = "x"};
    if (t == "/304") return HttpResponse{.status = 304, .reason = "Not Modified"};
    // The two-byte character takes bytes 200 and 201, across the limit of 200. The cut falls back
    // to 199 bytes rather than leave half a character.
    if (t == "/split") return HttpResponse{.status = 500, .reason = "Oops", .body = std::string(199, 'a') + "\xC3\xA9tail"};
    if (t == "/exact") return HttpResponse{.status = 404, .reason = "Nope", .body = std::string(200, 'b')};
    if (t == "/empty") return HttpResponse{.status = 403, .reason = "Forbidden"};
    if (t == "/latin1") {
      return HttpResponse{.status = 400, .reason = "Bad", .headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}},
                          .body = "caf\xE9"};
    }
    return json_answer("{}");
  });
  const HttpUse use{.timeout = std::chrono::seconds(5), .headers = {}, .error_body_limit = 200};
  // An HTTP error status is not the error side of the outcome: the outcome has a value, and that
  // value holds a StatusFailure. If it holds something else, an empty StatusFailure is returned so
  // that the comparisons still run.
  const auto failure = [&](const std::string& path, const HttpUse& u) {
    auto outcome = http_get(server.url() + path, u);
    EXPECT_TRUE(outcome.has_value());
    auto* status = std::get_if<StatusFailure>(&*outcome);
    EXPECT_NE(status, nullptr) << path;
    return status ? *status : StatusFailure{};
  };
  // The reason comes from the known status codes and not from the server, whose "Whatever" is
  // ignored.
  EXPECT_EQ(failure("/599", use).status, "599 <unknown status code>");
  EXPECT_EQ(failure("/304", use).status, "304 Not Modified");
  EXPECT_EQ(failure("/split", use).body, std::string(199, 'a'));
  EXPECT_EQ(failure("/exact", use).body, std::string(200, 'b'));
  EXPECT_EQ(failure("/empty", use).body, "");
  // The charset in the Content-Type is honoured: the single byte E9 becomes the UTF-8 pair C3 A9.
  EXPECT_EQ(failure("/latin1", use).body, "caf\xC3\xA9");
  HttpUse code_only = use;
  code_only.status_form = StatusForm::CodeOnly;
  EXPECT_EQ(failure("/empty", code_only).status, "403");

  // Header values: a tab is sent, a line feed stops the request before anything is sent.
  HttpUse tab = use;
  tab.headers = {{"PRIVATE-TOKEN", "a\tb"}};
  ASSERT_TRUE(std::holds_alternative<HttpSuccess>(*http_get(server.url() + "/ok", tab)));
  EXPECT_EQ(server.requests().back().header("PRIVATE-TOKEN"), "a\tb");
  // Counted after the tab request, so an equal count at the end shows that the refused request
  // never reached the server.
  const size_t sent = server.requests().size();
  HttpUse newline = use;
  newline.headers = {{"PRIVATE-TOKEN", "a\nb"}};
  auto refused = http_get(server.url() + "/ok", newline);
  ASSERT_TRUE(std::holds_alternative<SendFailure>(*refused));
  EXPECT_EQ(std::get<SendFailure>(*refused).description, "builder error");
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(ProviderApiTest, OutcomeTable) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/user" && r.header("Authorization") == "Bearer good") return json_answer(R"({"login":"octo","id":1})");
    // A 200 answer that is not JSON still proves the API reachable, so the outcome is ok but
    // carries no user name.
    if (r.target == "/user") return json_answer("<html>proxy</html>");
    if (r.target == "/api/v4/user" && r.header("PRIVATE-TOKEN") == "good") return json_answer(R"({"username":"lab"})");
    // The API test keeps 100 of these 150 bytes, and its message gives the status code without the
    // reason.
    return HttpResponse{.status = 401, .reason = "Unauthorized", .body = std::string(150, 'u')};
  });
  GitHubAt at(server);
  const std::string closed = test::closed_loopback_url();
  // A GitHub row's url is ignored, since the address comes from the environment variable. Provider
  // types are matched by exact case, so "Gitlab" is unknown.
  const struct {
    std::string type, url, token;
    bool ok;
    std::string message;
  } cases[] = {
      {"github", "https://ignored.example", "good", true, "Authenticated as @octo"},
      {"github", "", "other", true, "API connected (could not parse user)"},
      {"gitlab", server.url() + "/", "good", true, "Authenticated as @lab"},
      {"gitlab", server.url(), "bad", false, "API error 401: " + std::string(100, 'u')},
      {"gitlab", closed, "t", false, "Connection failed: error sending request for url (" + closed + "/api/v4/user)"},
      {"Gitlab", server.url(), "t", false, "Unknown provider type: Gitlab"},
  };
  for (const auto& c : cases) {
    const ApiTestOutcome outcome = test_provider_api(c.type, c.url, c.token);
    EXPECT_EQ(outcome.api_ok, c.ok) << c.type << " " << c.token;
    EXPECT_EQ(outcome.api_message, c.message);
  }
}

}  // namespace
}  // namespace vantrel::providers
