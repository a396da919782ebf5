// A listing answer as large as a listing may be, from a real loopback server: it is read in
// about the room of the answer and its projects, and the cap and the time limit still cut it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "heap_peak.hpp"
#include "providers/gitlab.hpp"
#include "providers/http_request.hpp"
#include "support/http_server.hpp"

namespace vantrel::providers {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

constexpr size_t kProjects = 29228;

// Project `i` of a GitLab answer, its description padded by `pad` letters. Every ninth has a
// null description, every eleventh no default branch, every tenth a nested value that no
// record reads.
std::string project_json(size_t i, size_t pad) {
  const std::string n = std::to_string(i);
  const std::string path = "g" + std::to_string(i % 37) + "/" + n;
  const std::string description =
      i % 9 == 0 ? "null" : R"("caf\u00e9 \")" + n + "\\\" \xc3\xbc " + std::string(pad, 'x') + "\"";
  return R"({"id":)" + std::to_string(7000000 + i) + R"(,"name":")" + n + R"(","path_with_namespace":")" + path +
         R"(","description":)" + description + R"(,"ssh_url_to_repo":"git@h:)" + path +
         R"(.git","http_url_to_repo":"https://h/)" + path + R"(.git","web_url":"https://h/)" + path + "\"" +
         (i % 11 == 0 ? "" : R"(,"default_branch":"dev")") + R"(,"last_activity_at":"2024-05-01T10:00:00Z")" +
         (i % 10 == 0 ? R"(,"namespace":{"id":3,"tags":["a",{"b":null}]})" : "") + "}";
}

// kProjects projects whose answer ends within 64 bytes under `size`.
std::string listing_of_size(size_t size) {
  size_t bare = 1;
  size_t padded = 0;
  for (size_t i = 0; i < kProjects; ++i) {
    bare += project_json(i, 0).size() + 1;
    if (i % 9 != 0) ++padded;
  }
  const size_t spare = size - 64 - bare;
  std::string body = "[";
  body.reserve(size);
  for (size_t i = 0, n = 0; i < kProjects; ++i) {
    const size_t pad = i % 9 == 0 ? 0 : spare / padded + (n++ < spare % padded ? 1 : 0);
    body += (i ? "," : "") + project_json(i, pad);
  }
  return body + "]";
}

TEST(ProviderListingSize, AnAnswerJustUnderTheCapIsReadInAboutItsOwnRoom) {
  const std::string body = listing_of_size(kListingBodyLimit);
  ASSERT_GT(body.size(), kListingBodyLimit - 128);
  ASSERT_LT(body.size(), kListingBodyLimit);
  HttpServer server([&](const HttpRequest&) {
    return HttpResponse{.headers = {{"Content-Type", "application/json"}}, .body = body};
  });

  const test::HeapPeak peak;
  auto listed = list_gitlab_projects(server.url(), "t", "");
  const size_t held = peak.bytes();

  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), kProjects);
  EXPECT_EQ(listed->front(), (RemoteProject{"7000000", "0", "g0/0", "", "git@h:g0/0.git", "https://h/g0/0.git",
                                            "https://h/g0/0", "main", "2024-05-01T10:00:00Z", "gitlab"}));
  const RemoteProject& last = listed->back();  // 29227: a description, no default branch
  EXPECT_EQ(last.id, "7029227");
  EXPECT_TRUE(last.description.starts_with("caf\xc3\xa9 \"29227\" \xc3\xbc x")) << last.description;
  EXPECT_EQ(last.default_branch, "main");
  EXPECT_EQ((*listed)[1].default_branch, "dev");
  // The body and the projects take about three times the body; a tree of the whole answer
  // beside them took more than eight.
  EXPECT_LT(held, 4 * body.size()) << held << " bytes held at the peak for a body of " << body.size();
}

TEST(ProviderListingSize, TheCapAndTheTimeLimitStillCutAnAnswer) {
  const std::string project =
      R"({"id":1,"name":"a","path_with_namespace":"g/a","ssh_url_to_repo":"s","http_url_to_repo":"h","web_url":"w"})";
  const std::string at_cap = "[" + project + "]" + std::string(kListingBodyLimit - project.size() - 2, ' ');
  HttpServer server([&](const HttpRequest& r) {
    if (r.header("PRIVATE-TOKEN") == "at-cap") return HttpResponse{.body = at_cap};
    if (r.header("PRIVATE-TOKEN") == "over-cap") return HttpResponse{.body = at_cap + " "};
    return HttpResponse{.endless_body = true, .drip_every = std::chrono::milliseconds(20)};
  });
  // An answer that did not end in time is one the client could not decode.
  const std::string cut = "Failed to parse GitLab response: error decoding response body";

  auto whole = list_gitlab_projects(server.url(), "at-cap", "");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->size(), 1u);
  EXPECT_EQ(list_gitlab_projects(server.url(), "over-cap", "").error(),
            "Failed to parse GitLab response: the answer passed the limit of 8388608 bytes");
  EXPECT_EQ(list_gitlab_projects(server.url(), "drip", "", std::chrono::seconds(1)).error(), cut);
}

}  // namespace
}  // namespace vantrel::providers
