#pragma once
// Shared bits of the engine's reading tests: opening a fixture repository and catching the
// engine's log lines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "git/lg2/handles.hpp"
#include "git/open/repository.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::test {

inline lg2::Repository open_fixture(const std::filesystem::path& path) {
  auto repo = git::open_repo(path.string());
  if (!repo) throw std::runtime_error(repo.error());
  return std::move(*repo);
}

// Commits the current index of the repository at `path` on HEAD with the given raw message,
// author name and time (seconds since 1970, zone offset in minutes), the way another Git
// program could have written it. Gives back the full id.
inline std::string commit_raw(const std::filesystem::path& path, const std::string& message,
                              const std::string& author, git_time_t when, int offset_minutes) {
  auto repo = open_fixture(path);
  lg2::Index index;
  git_oid tree_id;
  EXPECT_EQ(git_repository_index(lg2::out(index), repo.get()), 0);
  EXPECT_EQ(git_index_write_tree(&tree_id, index.get()), 0);
  char hex[GIT_OID_HEXSZ + 1];
  std::string body = "tree " + std::string(git_oid_tostr(hex, sizeof hex, &tree_id)) + "\n";
  lg2::Object parent;
  if (git_revparse_single(lg2::out(parent), repo.get(), "HEAD") == 0) {
    body += "parent " + std::string(git_oid_tostr(hex, sizeof hex, git_object_id(parent.get()))) + "\n";
  }
  const int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  const std::string zone = fmt::format("{}{:02}{:02}", offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  const std::string stamp = std::to_string(when) + " " + zone;
  body += "author " + author + " <a@example.test> " + stamp + "\n";
  body += "committer " + author + " <a@example.test> " + stamp + "\n\n" + message;
  lg2::Odb odb;
  git_oid id;
  EXPECT_EQ(git_repository_odb(lg2::out(odb), repo.get()), 0);
  EXPECT_EQ(git_odb_write(&id, odb.get(), body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
  const std::string commit = git_oid_tostr(hex, sizeof hex, &id);
  run_git(path, {"update-ref", "HEAD", commit});
  return commit;
}

// A few commits whose long messages differ in one line, so that a repack stores most of
// them as deltas of one another.
inline void commit_similar_messages(const TestRepo& repo, int count) {
  std::string body;
  for (int line = 0; line < 200; ++line) body += "line " + std::to_string(line) + " of a shared body\n";
  for (int i = 0; i < count; ++i) {
    repo.write("similar", std::to_string(i));
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "similar " + std::to_string(i), "-m", body});
  }
}

// The content of a file under tests/unit/git_read/golden.
inline std::string golden(const std::string& name) {
  return read_file(std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/unit/git_read/golden" / name);
}

template <class T>
std::string json_text(const T& value) {
  nlohmann::ordered_json json = value;
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantrel::test
