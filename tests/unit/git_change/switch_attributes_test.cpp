// A switch whose target changes `.gitattributes` writes every file by the target's rules, as
// `git switch` does: the same repository built twice, one switched by git and one by us, must
// end with the same working bytes and the same status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "change_fixture.hpp"
#include "git/change/branches.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::porcelain;
using test::TestRepo;

// The files each branch holds (path -> content, written as given); main is checked out.
struct AttributesCase {
  const char* name;
  std::map<std::string, std::string> main;
  std::map<std::string, std::string> topic;
};

void write_branch(const TestRepo& repo, const std::map<std::string, std::string>& files) {
  for (const auto& entry : fs::directory_iterator(repo.path())) {
    if (entry.path().filename() != ".git") fs::remove_all(entry.path());
  }
  for (const auto& [path, content] : files) repo.write(path, content);
}

// main, then topic from main's commit, main checked out again (by git, with main's rules).
void build(const TestRepo& repo, const AttributesCase& test_case) {
  repo.git({"config", "core.autocrlf", "false"});
  write_branch(repo, test_case.main);
  repo.commit_all("main");
  repo.git({"checkout", "-q", "-b", "topic"});
  write_branch(repo, test_case.topic);
  repo.commit_all("topic");
  repo.git({"checkout", "-q", "main"});
}

// Every working file's bytes, by path.
std::map<std::string, std::string> working_files(const TestRepo& repo) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(repo.path());
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      files[it->path().lexically_relative(repo.path()).string()] = test::read_file(it->path());
    }
  }
  return files;
}

const std::vector<AttributesCase>& cases() {
  static const std::vector<AttributesCase> all = {
      {"crlf rule dropped",
       {{".gitattributes", "*.bat text eol=crlf\n"}, {"run.bat", "one\ntwo\n"}},
       {{".gitattributes", "*.bat -text\n"}, {"run.bat", "one\ntwo\nthree\n"}}},
      {"crlf rule added",
       {{".gitattributes", "*.bat -text\n"}, {"run.bat", "one\ntwo\n"}},
       {{".gitattributes", "*.bat text eol=crlf\n"}, {"run.bat", "one\ntwo\nthree\n"}}},
      {"attributes file added and a new file under it",
       {{"a.txt", "a\n"}},
       {{"a.txt", "a\n"}, {".gitattributes", "*.txt text eol=crlf\n"}, {"b.txt", "b\nc\n"}}},
      {"attributes file removed",
       {{".gitattributes", "*.txt text eol=crlf\n"}, {"a.txt", "a\n"}},
       {{"a.txt", "a\nb\n"}}},
      {"folder's own attributes file changes",
       {{"win/.gitattributes", "*.cmd text eol=crlf\n"}, {"win/go.cmd", "x\n"}, {"z.cmd", "z\n"}},
       {{"win/.gitattributes", "*.cmd text eol=lf\n"},
        {"win/go.cmd", "x\ny\n"},
        {"z.cmd", "z\ny\n"}}},
      {"rule for the attributes file itself",
       {{".gitattributes", "*.bat -text\n"}, {"run.bat", "r\n"}},
       {{".gitattributes", ".gitattributes text eol=crlf\n*.bat text eol=crlf\n"},
        {"run.bat", "r\ns\n"}}},
  };
  return all;
}

// Switches to topic and back, by git on one copy and by us on the other.
void check_switches_as_git_does(const AttributesCase& test_case, CheckoutReach reach) {
  TestRepo ours;
  TestRepo gits;
  build(ours, test_case);
  build(gits, test_case);
  for (const char* branch : {"topic", "main"}) {
    SCOPED_TRACE(std::string("to ") + branch);
    gits.git({"switch", "-q", branch});
    auto handle = test::open_lg2(ours);
    auto stashed = switch_to_branch(handle.get(), branch, reach);
    ASSERT_TRUE(stashed) << stashed.error();
    EXPECT_FALSE(*stashed);
    EXPECT_EQ(working_files(ours), working_files(gits));
    EXPECT_EQ(porcelain(ours), porcelain(gits));
  }
}

TEST(SwitchToBranch, FilesAreWrittenByTheTargetsAttributesAsGitWritesThem) {
  for (const CheckoutReach reach : {CheckoutReach::changed_paths, CheckoutReach::whole_tree}) {
    for (const AttributesCase& test_case : cases()) {
      SCOPED_TRACE(std::string(test_case.name) +
                   (reach == CheckoutReach::whole_tree ? ", whole tree" : ", changed paths"));
      check_switches_as_git_does(test_case, reach);
    }
  }
}

}  // namespace
}  // namespace vantrel::git
