// What a provider server can make the request steps do: redirects that would carry the token
// elsewhere, bodies without end, interim heads without end.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "providers/api_test.hpp"
#include "providers/github.hpp"
#include "providers/gitlab.hpp"
#include "providers/http_request.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::providers {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;
using Clock = std::chrono::steady_clock;

// One record in each fixed answer, so a followed redirect shows up as a listing of size 1, while
// the server at the other port would give an empty one.
const std::string kRepos =
    R"([{"id":1,"name":"a","full_name":"me/a","ssh_url":"s","clone_url":"h","html_url":"w"}])";
const std::string kProjects =
    R"([{"id":2,"name":"p","path_with_namespace":"g/p","ssh_url_to_repo":"s","http_url_to_repo":"h","web_url":"w"}])";

// A server whose first answer redirects to a place the test picks; "/ok-hub/..." and
// "/ok-lab/..." answer a GitHub and a GitLab listing.
class RedirectingServer {
 public:
  // The token plays no part in the choice of answer here; only the path does. The tests read what
  // was sent from the server's record of requests.
  RedirectingServer()
      : server_([this](const HttpRequest& r) {
          // The landing paths are matched before the redirect, so a followed request ends there.
          // Every other path, "/again" included, is answered with the current location, which is
          // how "/again" can lead back to itself.
          if (r.target.rfind("/ok-hub", 0) == 0) return HttpResponse{.body = kRepos};
          if (r.target.rfind("/ok-lab", 0) == 0) return HttpResponse{.body = kProjects};
          std::lock_guard lock(mutex_);
          return HttpResponse{.status = 302, .reason = "Found", .headers = {{"Location", location_}},
                              .body = "moved"};
        }) {}
  void redirect_to(std::string location) {
    // The same lock the handler takes, since the test changes the location while the server is
    // running.
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
  }
  const HttpServer& server() const { return server_; }
  std::string url() const { return server_.url(); }

 private:
  // The handler uses the mutex and the location, so both are declared before the server: members
  // are built in this order and destroyed in reverse, and they outlive it.
  std::mutex mutex_;
  std::string location_;
  HttpServer server_;
};

// Every request that carried one of the two tokens.
size_t token_bearers(const HttpServer& server) {
  // The count runs over everything the server has recorded, not just the latest call, so callers
  // compare it with a count taken beforehand.
  size_t n = 0;
  for (const auto& r : server.requests()) {
    if (r.header("Authorization") == "Bearer hub-token" || r.header("PRIVATE-TOKEN") == "lab-token") ++n;
  }
  return n;
}

TEST(ProviderRedirects, FollowedOnlyWithinTheOrigin) {
  RedirectingServer origin;
  HttpServer elsewhere([](const HttpRequest&) { return HttpResponse{.body = "[]"}; });
  test::ScopedEnv github_api("VANTREL_GITHUB_API_URL", origin.url());
  // Keeps the colon: a url ending in ":4321" gives ":4321", ready to append to another host name.
  const std::string port = origin.url().substr(origin.url().rfind(':'));
  // The first request each client is expected to make, written out in full because the error text
  // quotes it. A change to a client's query parameters has to be repeated here.
  const std::string github_first = origin.url() + "/user/repos?per_page=50&sort=updated&direction=desc";
  const std::string gitlab_first =
      origin.url() + "/lab/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at&sort=desc";

  const struct {
    std::string name, location;
    bool followed;
  } cases[] = {
      {"relative path", "/ok-{}", true},
      {"same origin, absolute", origin.url() + "/ok-{}", true},
      {"another host name for the same server", "http://localhost" + port + "/ok-{}", false},
      {"another port", elsewhere.url() + "/ok-{}", false},
      {"http to https", "https://127.0.0.1" + port + "/ok-{}", false},
      {"a closed port", test::closed_loopback_url() + "/ok-{}", false},
      {"ftp", "ftp://127.0.0.1/ok-{}", false},
      {"file", "file:///etc/passwd", false},
      {"back to itself without end", "/again", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both clients go through each case because they send the token in different headers, and
    // either could be forwarded by a redirect.
    for (const std::string kind : {"hub", "lab"}) {
      std::string location = c.location;
      // "/ok-{}" becomes "/ok-hub" or "/ok-lab", so the landing page matches the client's format.
      // "/again" has no placeholder and stays as it is.
      if (const size_t at = location.find("{}"); at != std::string::npos) location.replace(at, 2, kind);
      origin.redirect_to(location);
      const size_t before = token_bearers(origin.server());
      const auto listed = kind == "hub" ? list_github_repos("hub-token", "")
                                        : list_gitlab_projects(origin.url() + "/lab", "lab-token", "");
      if (c.followed) {
        ASSERT_TRUE(listed.has_value()) << listed.error();
        EXPECT_EQ(listed->size(), 1u);
        // Two more: the first request and the one that followed the redirect, which must still
        // carry the token within the origin.
        EXPECT_EQ(token_bearers(origin.server()), before + 2);
      } else {
        // The URL is the one whose answer was the redirect not followed.
        const std::string from = c.location == "/again" ? origin.url() + "/again"
                                 : kind == "hub"        ? github_first
                                                        : gitlab_first;
        // For "/again" the first hop stays in the origin and is followed, so the error names
        // "/again" itself; in the other refused cases it names the first request.
        EXPECT_EQ(listed.error(), std::string(kind == "hub" ? "Failed to connect to GitHub" : "Failed to connect to GitLab") +
                                      ": error following redirect for url (" + from + ")");
      }
      // Only the first request may have carried the token. "/again" is left out because its hops
      // within the origin carry it too.
      if (!c.followed && c.location != "/again") {
        EXPECT_EQ(token_bearers(origin.server()), before + 1);
      }
    }
  }
  // Checked once after the loop, so it covers all cases and both clients.
  EXPECT_EQ(token_bearers(elsewhere), 0u);
}

TEST(ProviderRedirects, OriginIsSchemeHostAndPort) {
  const struct {
    std::string from, to;
    bool same;
  } cases[] = {
      {"https://git.example.com/api", "https://git.example.com/other?x=1", true},
      {"https://git.example.com/api", "https://GIT.example.com:443/api", true},
      {"http://git.example.com/api", "http://git.example.com:80/api", true},
      {"https://git.example.com/api", "http://git.example.com/api", false},
      {"https://git.example.com/api", "https://git.example.com:8443/api", false},
      {"https://git.example.com/api", "https://git.example.com.evil.test/api", false},
      {"https://git.example.com/api", "https://user@evil.test/api", false},
      {"https://git.example.com/api", "not a url", false},
  };
  // A default port equals the same port written out, and host case does not matter. The host must
  // match whole, not as a prefix, and text before "@" is not the host. A text that is no url
  // shares no origin.
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.from, c.to), c.same) << c.from << " -> " << c.to;
}

TEST(ProviderBodies, EndlessBodiesEndAtTheirCap) {
  HttpServer server([](const HttpRequest& r) {
    if (r.header("PRIVATE-TOKEN") == "fail") {
      return HttpResponse{.status = 500, .reason = "Internal Server Error", .endless_body = true};
    }
    return HttpResponse{.endless_body = true};
  });
  // Without a cap either call would read until the listing's time limit, holding all of it.
  // A listing cut at the cap says that the cap was passed.
  const std::string over_cap = "the answer passed the limit of " + std::to_string(kListingBodyLimit) + " bytes";
  // One clock for all four calls below: together they must finish within 20 seconds.
  const auto started = Clock::now();
  EXPECT_EQ(list_gitlab_projects(server.url(), "ok", "").error(), "Failed to parse GitLab response: " + over_cap);
  {
    test::ScopedEnv github_api("VANTREL_GITHUB_API_URL", server.url());
    EXPECT_EQ(list_github_repos("t", "").error(), "Failed to parse GitHub response: " + over_cap);
    // A non-empty query takes the search path, which has its own error text, so the cap is checked
    // there separately.
    EXPECT_EQ(list_github_repos("t", "q").error(), "Failed to parse GitHub search response: " + over_cap);
  }
  // An error answer is not reported as passing the cap: its status is kept and the endless body is
  // cut to 200 letters.
  EXPECT_EQ(list_gitlab_projects(server.url(), "fail", "").error(),
            "GitLab API error (500 Internal Server Error): " + std::string(200, 'x'));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
}

// A connection test whose answer never ends is a failed test, whether the cap or the time
// limit cut it, and says which.
TEST(ProviderBodies, AnApiTestAnswerCutShortIsAFailure) {
  HttpServer server([](const HttpRequest& r) {
    if (r.header("PRIVATE-TOKEN") == "drip") {
      return HttpResponse{.endless_body = true, .drip_every = std::chrono::milliseconds(20)};
    }
    return HttpResponse{.endless_body = true};
  });
  // The generous time limit lets the size cap strike first.
  const auto endless = test_provider_api("gitlab", server.url(), "endless", std::chrono::seconds(20));
  EXPECT_FALSE(endless.api_ok);
  EXPECT_EQ(endless.api_message, "API answer incomplete: the answer passed the limit of " +
                                     std::to_string(kUserBodyLimit) + " bytes");
  // At one piece every 20 ms, about 50 arrive within the second, so here the time limit ends the
  // read.
  const auto drip = test_provider_api("gitlab", server.url(), "drip", std::chrono::seconds(1));
  EXPECT_FALSE(drip.api_ok);
  EXPECT_EQ(drip.api_message, "API answer incomplete: the answer did not end within 1000 ms");
}

TEST(ProviderDeadlines, InterimHeadsDoNotExtendTheWait) {
  HttpServer server([](const HttpRequest& r) {
    if (r.target == "/quick") {
      return HttpResponse{.body = "{}", .interim_heads = 2, .interim_every = std::chrono::milliseconds(20)};
    }
    // Interim heads for far longer than the time limit, then an answer.
    return HttpResponse{.body = "{}", .interim_heads = 200, .interim_every = std::chrono::milliseconds(100)};
  });
  // The quick path spends about 2 x 20 = 40 ms on interim heads, well inside the two seconds; the
  // other would need 200 x 100 ms = 20 seconds.
  const HttpUse use{.timeout = std::chrono::seconds(2), .headers = {}, .error_body_limit = 200};

  // Shows that interim heads are skipped and the final answer is still delivered, so the failure
  // below comes from the wait alone.
  auto quick = http_get(server.url() + "/quick", use);
  ASSERT_TRUE(quick.has_value());
  ASSERT_TRUE(std::holds_alternative<HttpSuccess>(*quick));
  EXPECT_EQ(std::get<HttpSuccess>(*quick).body, "{}");

  auto stalled = http_get(server.url() + "/stalled", use);
  ASSERT_TRUE(stalled.has_value());
  // No final head came in time, so this counts as a failed send. It is held inside the result,
  // which itself has a value.
  ASSERT_TRUE(std::holds_alternative<SendFailure>(*stalled));
  EXPECT_EQ(std::get<SendFailure>(*stalled).description,
            "error sending request for url (" + server.url() + "/stalled)");
}

}  // namespace
}  // namespace vantrel::providers
