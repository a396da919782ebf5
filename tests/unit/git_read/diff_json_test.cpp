// The diff answers written while libgit2 prints the patch equal, byte for byte, the answers
// computed the plain way (rows kept, merged through maps, dumped as JSON trees), on every side
// of a table of awkward files and of seeded random ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "diff_reference.hpp"
#include "git/diff/diff_full.hpp"
#include "git/diff/diff_patch.hpp"
#include "read_helpers.hpp"
#include "util/git_error_text.hpp"

namespace vantrel {
namespace {

using test::TestRepo;
using Text = std::optional<std::string>;  // no value: the file is not there

// One path in four states: the first commit, the second commit, the index, the working folder.
struct FileStates {
  std::string path;
  Text first, second, staged, working;
};

std::string lines(int count, const std::string& stem) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += stem + std::to_string(i) + "\n";
  return text;
}

std::string long_line() {
  // Escapes and multi-byte characters at every offset of an eight-byte word, then a long
  // plain run.
  std::string text;
  for (int i = 0; i < 4000; ++i) text += std::string(static_cast<size_t>(i % 9), 'x') + "\"\t\\\xc3\xa9";
  return text + std::string(200000, 'y') + "\n";
}

std::string replaced(std::string text, std::size_t at, const std::string& with) {
  return text.replace(at, with.size(), with);
}

const std::string kBinary("bin\0ary\x01\x02\n", 10);
const std::string kMany = lines(120, "row ");

const std::vector<FileStates>& files() {
  static const std::vector<FileStates> table = {
      {"empty.txt", "a\nb\n", "", "", std::nullopt},
      {"new-empty.txt", std::nullopt, std::nullopt, "", ""},
      {"binary.bin", kBinary, kBinary + "x", kBinary + "y", kBinary + "z"},
      {"no-newline.txt", "one\ntwo", "one\ntwo\n", "one\nTWO", "one\ntwo\nthree"},
      {"crlf.txt", "a\r\nb\r\n", "a\r\nB\r\n", "a\nB\r\n", "\r\n\r\r\nc\r"},
      {"invalid.txt", "ok\n\xff\xfe\n", "ok\n\xc3\n\xe2\x82\n", "\xed\xa0\x80\nok\n",
       "\xf4\x90\x80\x80\n\xc0\xaf\n"},
      {"tabs.txt", "a\tb \"q\" \\ c\n", "a\tb \"Q\" \\ c\n", "\t\t\"\\\n", "x\ty\n"},
      {"control.txt", "\x01\x1f\x7f\n", "\x01\x1b[0m\x7f\n", "\b\f\x1b\n", "\x0b\n"},
      {"unicode.txt", "caf\xc3\xa9 \xe2\x82\xac\n", "caf\xc3\xa9 \xf0\x9f\x98\x80\n",
       "\xef\xbf\xbf\n", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\n"},
      {"long.txt", "short\n", long_line(), long_line() + "tail\n", "x\n" + long_line()},
      {"hunks.txt", kMany, replaced(replaced(kMany, 0, "ROW"), 600, "ROW"),
       replaced(kMany, 300, "R"), lines(60, "row ")},
      {"old-name.txt", "moved\ntext\n", std::nullopt, std::nullopt, std::nullopt},
      {"new-name.txt", std::nullopt, "moved\ntext\n", "moved\ntext\n", "moved\ntext!\n"},
      {"deleted.txt", "gone\n", "gone\n", std::nullopt, std::nullopt},
      {"dir/a.txt", "a\n", "a2\n", "a3\n", "a4\n"},
      {"dir/b.bin", kBinary, kBinary + "1", kBinary + "2", kBinary + "3"},
      {"link", "a\nb\n", "a\nb\nc\n", "a\nb\nc\n", std::nullopt},  // a symbolic link on disk
  };
  return table;
}

void put(const TestRepo& repo, const std::string& path, const Text& text) {
  if (text) {
    repo.write(path, *text);
  } else if (std::filesystem::exists(repo.path() / path)) {
    repo.remove(path);
  }
}

// The engine's answer and the plain one: the same text, or the same error.
void expect_same(const Result<std::string>& plain, const Result<WrittenJson>& direct, const std::string& what) {
  ASSERT_EQ(plain.has_value(), direct.has_value()) << what;
  if (!plain) {
    EXPECT_EQ(plain.error(), direct.error()) << what;
    return;
  }
  EXPECT_EQ(direct->text, *plain) << what;
}

class DiffJsonEquality : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    for (const auto& f : files()) put(repo_, f.path, f.first);
    repo_.commit_all("first");
    for (const auto& f : files()) put(repo_, f.path, f.second);
    repo_.commit_all("second");
    for (const auto& f : files()) put(repo_, f.path, f.staged);
    repo_.git({"add", "-A"});
    for (const auto& f : files()) put(repo_, f.path, f.working);
    // The file turned into a link in the working folder: two patches for one path.
    std::filesystem::create_symlink("tabs.txt", repo_.path() / "link");
    handle_ = test::open_fixture(repo_.path());
  }

  // Every path of the table, a folder, and paths that name nothing.
  static std::vector<std::string> paths() {
    std::vector<std::string> all;
    for (const auto& f : files()) all.push_back(f.path);
    for (const char* other : {"dir", "missing.txt", "../outside.txt", ""}) all.push_back(other);
    return all;
  }

  TestRepo repo_;
  lg2::Repository handle_;
};

namespace plain = test::reference;

TEST_F(DiffJsonEquality, WorkingSidesMatchThePlainAnswers) {
  for (const auto& path : paths()) {
    for (bool staged : {false, true}) {
      const std::string what = path + (staged ? " staged" : " unstaged");
      expect_same(plain::patch_answer(path, plain::working_patch(handle_.get(), path, staged)),
                  git::working_patch_json(handle_.get(), path, staged), "patch " + what);
      expect_same(plain::working_full(handle_.get(), path, staged),
                  git::working_full_json(handle_.get(), path, staged), "full " + what);
    }
  }
}

TEST_F(DiffJsonEquality, CommitsMatchThePlainAnswers) {
  for (const auto& path : paths()) {
    for (const char* revision : {"HEAD", "HEAD~1", "no-such-revision", "HEAD:tabs.txt"}) {
      const std::string what = path + " at " + revision;
      expect_same(plain::patch_answer(path, plain::commit_patch(handle_.get(), revision, path)),
                  git::commit_patch_json(handle_.get(), revision, path), "patch " + what);
      expect_same(plain::commit_full(handle_.get(), revision, path),
                  git::commit_full_json(handle_.get(), revision, path), "full " + what);
    }
  }
}

TEST_F(DiffJsonEquality, PathsWithNulAreRefused) {
  const std::string path("a\0b", 3);
  const std::string refusal(kNulByteMessage);
  const std::vector<std::pair<std::string, Result<WrittenJson>>> answers = {
      {"patch", git::working_patch_json(handle_.get(), path, false)},
      {"staged full", git::working_full_json(handle_.get(), path, true)},
      {"commit patch", git::commit_patch_json(handle_.get(), "HEAD", path)},
      {"commit full", git::commit_full_json(handle_.get(), "HEAD", path)},
  };
  for (const auto& [what, answer] : answers) {
    ASSERT_FALSE(answer.has_value()) << what;
    EXPECT_NE(answer.error().find(refusal), std::string::npos) << what << ": " << answer.error();
  }
}

// Random texts made of lines drawn from a small pool (so that diffs keep context and hunks),
// with awkward bytes mixed in: CRLF, a missing last newline, NUL, control bytes, invalid UTF-8,
// multi-byte characters, escapes and long plain runs; now and then a binary or empty file.
class RandomTexts {
 public:
  explicit RandomTexts(unsigned seed) : random_(seed) {}

  std::string text() {
    switch (random_() % 12) {
      case 0: return "";
      case 1: return std::string("bin\0ary", 7) + line();
      default: break;
    }
    std::string out;
    for (int n = static_cast<int>(random_() % 40); n > 0; --n) out += line();
    if (random_() % 4 == 0 && !out.empty()) out.pop_back();  // no newline at the end
    return out;
  }

  std::mt19937& engine() { return random_; }

 private:
  std::string line() {
    static const char* const kPieces[] = {
        "plain words ", "\"quoted\"", "\t", "\\", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\xff", "\xc3", "\xed\xa0\x80", "\x01", "\x1b[0m", "\x7f", "/", "\r",
    };
    std::string out = "line " + std::to_string(random_() % 8) + " ";
    for (int n = static_cast<int>(random_() % 5); n > 0; --n) {
      if (random_() % 30 == 0) {
        out += std::string(100 + random_() % 3000, 'p');
      } else {
        out += kPieces[random_() % std::size(kPieces)];
      }
    }
    return out + (random_() % 5 == 0 ? "\r\n" : "\n");
  }

  std::mt19937 random_;
};

// Seeded random files, each in four states (two commits, the index, the working folder), every
// answer compared with the plain computation. A failure names the seed and the path.
TEST(DiffJsonRandom, SeededFilesMatchThePlainAnswers) {
  test::isolate_environment();
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    RandomTexts random(seed);
    test::TestRepo repo;
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) paths.push_back("f" + std::to_string(i) + ".txt");
    auto maybe = [&](const std::string& path) {
      if (random.engine()() % 6 == 0) {
        if (std::filesystem::exists(repo.path() / path)) repo.remove(path);
      } else {
        repo.write(path, random.text());
      }
    };
    for (const auto& path : paths) maybe(path);
    repo.commit_all("first");
    for (const auto& path : paths) maybe(path);
    repo.commit_all("second");
    for (const auto& path : paths) maybe(path);
    repo.git({"add", "-A"});
    for (const auto& path : paths) maybe(path);
    auto handle = test::open_fixture(repo.path());
    for (const auto& path : paths) {
      const std::string what = "seed " + std::to_string(seed) + " " + path;
      for (bool staged : {false, true}) {
        expect_same(plain::patch_answer(path, plain::working_patch(handle.get(), path, staged)),
                                      git::working_patch_json(handle.get(), path, staged), what + " patch");
        expect_same(plain::working_full(handle.get(), path, staged),
                                      git::working_full_json(handle.get(), path, staged), what + " full");
      }
      for (const char* revision : {"HEAD", "HEAD~1"}) {
        expect_same(plain::patch_answer(path, plain::commit_patch(handle.get(), revision, path)),
                                      git::commit_patch_json(handle.get(), revision, path),
                                      what + " patch at " + revision);
        expect_same(plain::commit_full(handle.get(), revision, path),
                                      git::commit_full_json(handle.get(), revision, path),
                                      what + " full at " + revision);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel
