// A seeded fuzz of every command's arguments: keys left out, values of the wrong JSON type,
// texts with NUL, huge texts and lists, relative paths and paths that lead out of the working
// folder, a few calls at a time. Every call must be answered (a value that is JSON, or an error
// text that says something), within a bound, with the process's memory under a cap, and
// nothing outside the test's folders may change.
//
// The environment is isolated (HOME, XDG_*), the credential store is in memory, and every URL
// and host the fuzz can hand a command is a local path or a closed port on loopback; where the
// system allows, the process also leaves the machine's network for one of its own. The folder
// explorer is not started.
//
// VANTREL_FUZZ_SEED repeats a run (the seed is printed at the start and on failure): the run
// is a count of batches of calls, not a time, so a seed makes the same calls on any machine;
// VANTREL_FUZZ_BATCHES sets the count (default 200).
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/host_parts.hpp"
#include "config/memory_credential_store.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// No call may take longer. The slowest (a 17 MiB argument read and answered) take up to 13 s
// with the sanitizers on two loaded cores; this leaves room for a machine several times as
// busy. The calls of one batch may run one after another (the repository's change lock), so
// a batch has this bound for each of its calls.
constexpr auto kCallBound = 60s;
// The process's resident memory may not pass this (sanitizers included).
constexpr long kMemoryCapBytes = 3L << 30;
constexpr int kMostCallsAtOnce = 4;

enum class Kind {
  folder,  // a folder the page names by its full path (open, clone, the stored lists)
  file,    // a path inside the working folder
  files,   // a list of them
  text,    // any text
  url,     // a remote's address: local paths and closed loopback ports only
  flag,
  count,
  id,      // a provider's or a deploy target's id
  commit,  // a revision text
  branch,
  key_type,
  provider,  // a GitProvider record
  target,    // a DeployTarget record
};

struct Key {
  const char* name;
  Kind kind;
};

struct CommandSpec {
  const char* name;
  std::vector<Key> keys;
};

const std::vector<CommandSpec>& command_specs() {
  static const std::vector<CommandSpec> specs = {
      {"open_repository", {{"path", Kind::folder}}},
      {"get_repo_status", {}},
      {"add_remote", {{"url", Kind::url}}},
      {"close_repository", {}},
      {"get_branches", {}},
      {"get_commit_log", {{"count", Kind::count}}},
      {"get_commit_count", {}},
      {"stage_files", {{"paths", Kind::files}}},
      {"unstage_files", {{"paths", Kind::files}}},
      {"discard_files", {{"paths", Kind::files}}},
      {"commit_changes", {{"message", Kind::text}}},
      {"check_large_files", {{"paths", Kind::files}, {"thresholdBytes", Kind::count}}},
      {"uncommit", {}},
      {"generate_gitignore", {}},
      {"write_gitignore", {{"content", Kind::text}}},
      {"has_gitignore", {}},
      {"fetch_remote", {}},
      {"sync_repo", {}},
      {"push_changes", {}},
      {"switch_branch", {{"name", Kind::branch}}},
      {"create_branch", {{"name", Kind::branch}}},
      {"undo_last_action", {}},
      {"create_safety_snapshot", {}},
      {"get_conflicts", {}},
      {"resolve_conflict", {{"filePath", Kind::file}}},
      {"resolve_all_conflicts", {}},
      {"reconcile_working_dir", {}},
      {"detect_broken_merges", {}},
      {"detect_ssh_keys", {}},
      {"generate_ssh_key", {{"email", Kind::text}}},
      {"get_public_key", {{"keyType", Kind::key_type}}},
      {"get_config", {}},
      {"save_provider", {{"provider", Kind::provider}}},
      {"remove_provider", {{"providerId", Kind::id}}},
      {"test_provider_connection", {{"providerId", Kind::id}}},
      {"get_recent_repos", {}},
      {"remove_recent_repo", {{"path", Kind::folder}}},
      {"pin_repo", {{"path", Kind::folder}}},
      {"unpin_repo", {{"path", Kind::folder}}},
      {"get_pinned_repos", {}},
      {"list_remote_projects", {{"providerId", Kind::id}, {"search", Kind::text}}},
      {"clone_repository", {{"url", Kind::url}, {"dest", Kind::folder}}},
      {"get_commit_detail", {{"commitId", Kind::commit}}},
      {"get_theme", {}},
      {"set_theme", {{"theme", Kind::text}}},
      {"get_commit_file_diff", {{"commitId", Kind::commit}, {"filePath", Kind::file}}},
      {"get_working_diff", {{"filePath", Kind::file}, {"staged", Kind::flag}}},
      {"get_working_full_diff", {{"filePath", Kind::file}, {"staged", Kind::flag}}},
      {"get_commit_full_diff", {{"commitId", Kind::commit}, {"filePath", Kind::file}}},
      {"save_deploy_target", {{"target", Kind::target}}},
      {"remove_deploy_target", {{"targetId", Kind::id}}},
      {"deploy_files", {{"targetId", Kind::id}, {"filePaths", Kind::files}}},
      {"deploy_commit", {{"targetId", Kind::id}, {"commitId", Kind::commit}}},
      {"get_repo_deploy_target", {{"repoPath", Kind::folder}}},
      {"set_repo_deploy_target", {{"repoPath", Kind::folder}, {"targetId", Kind::id}}},
      {"get_current_repo_path", {}},
      {"open_logs_folder", {}},
  };
  return specs;
}

const std::string kNul("\0", 1);

// The folders of one run: a repository with history, its origin, and beside them a folder that
// nothing may touch.
struct World {
  test::TempDir root;
  std::filesystem::path repo = root / "repo";
  std::filesystem::path origin = root / "origin.git";
  std::filesystem::path outside = root / "outside";
  std::filesystem::path fresh = root / "fresh";  // where new repositories and clones go
  std::string sentinel_text = "nothing may change this\n";

  World() {
    test::write_file(outside / "sentinel.txt", sentinel_text);
    std::filesystem::create_directories(fresh);
    std::filesystem::create_directories(origin);
    test::run_git(origin, {"init", "-q", "--bare", "-b", "main"});
    std::filesystem::create_directories(repo);
    test::run_git(repo, {"init", "-q", "-b", "main"});
    test::write_file(repo / "a.txt", "one\n");
    test::write_file(repo / "dir" / "b.txt", "two\n");
    test::run_git(repo, {"add", "-A"});
    test::run_git(repo, {"commit", "-q", "-m", "first"});
    test::write_file(repo / "a.txt", "one\nmore\n");
    test::write_file(repo / "big.bin", std::string(200'000, '\x01'));
    test::run_git(repo, {"add", "-A"});
    test::run_git(repo, {"commit", "-q", "-m", "second"});
    test::run_git(repo, {"remote", "add", "origin", origin.string()});
    test::run_git(repo, {"push", "-q", "origin", "main"});
    std::filesystem::create_directory_symlink(outside, repo / "leads_out");
    test::write_file(repo / "untracked.txt", "u\n");
  }

  // Everything outside is as it was.
  void expect_outside_untouched() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outside)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"sentinel.txt"});
    EXPECT_EQ(test::read_file(outside / "sentinel.txt"), sentinel_text);
  }
};

class Values {
 public:
  Values(std::uint64_t seed, const World& world) : random_(seed), world_(world) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // The arguments of one call: usually an object with the command's keys, some left out or of
  // another type; sometimes no object at all.
  std::string arguments(const CommandSpec& spec) {
    if (chance(0.03)) {
      return pick<std::string>({"", "[]", "7", "null", "\"text\"", "{", "{\"a\":", "not json",
                                std::string(5000, '[') + std::string(5000, ']')});
    }
    json args = json::object();
    for (const Key& key : spec.keys) {
      if (chance(0.08)) continue;  // left out
      args[key.name] = chance(0.1) ? wrong_type() : value(key.kind);
    }
    if (chance(0.1)) args[pick<std::string>({"state", "app", "extra", "Path"})] = value(Kind::text);
    return args.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  std::string folder() {
    const std::string repo = world_.repo.string();
    switch (below(12)) {
      case 0:
      case 1:
      case 2:
        return repo;
      case 3:
        return repo + "/";
      case 4:
        return (world_.fresh / ("new" + std::to_string(below(6)))).string();
      case 5:
        return (world_.fresh / "deep" / "er" / std::to_string(below(3))).string();
      case 6:
        return pick<std::string>({"rel/x", ".", "..", "", "x", "./y"});
      case 7:
        return repo + kNul + "x";
      case 8:
        return (world_.fresh / std::string(below(2) ? 300 : 5000, 'n')).string();
      case 9:
        return (world_.repo / "a.txt" / "below-a-file").string();
      case 10:
        return world_.fresh.string() + "//twice//slashed";
      default:
        return text();
    }
  }

  std::string file() {
    return pick<std::string>({"a.txt",
                              "dir/b.txt",
                              "big.bin",
                              "untracked.txt",
                              "new.txt",
                              "dir",
                              "",
                              ".",
                              ".git/config",
                              ".git",
                              "../outside/sentinel.txt",
                              "dir/../../outside/sentinel.txt",
                              "leads_out/sentinel.txt",
                              "leads_out",
                              (world_.outside / "sentinel.txt").string(),
                              "a.txt" + kNul + "x",
                              "\xc3\xa9t\xc3\xa9.txt",
                              "a\\b.txt",
                              std::string(5000, 'f'),
                              "-p",
                              "*",
                              ":(glob)*"});
  }

  json files() {
    json list = json::array();
    const std::size_t n = chance(0.05) ? 2000 : below(5);
    for (std::size_t i = 0; i < n; ++i) list.push_back(file());
    return list;
  }

  std::string text() {
    switch (below(10)) {
      case 0:
        return "";
      case 1:
        return std::string(chance(0.2) ? (17u << 20) : (1u << 20), 't');
      case 2:
        return "with" + kNul + "nul";
      case 3:
        return "line one\nline two\r\n\ttab";
      case 4:
        return "\xe2\x98\x83 snow \xf0\x9f\x98\x80";
      case 5:
        return "--all";
      case 6:
        return "dark";
      case 7:
        return "'\"`$(false);|&";
      case 8:
        return std::string(1, static_cast<char>(1 + below(31)));
      default:
        return "plain text " + std::to_string(below(1000));
    }
  }

  json value(Kind kind) {
    switch (kind) {
      case Kind::folder:
        return folder();
      case Kind::file:
        return file();
      case Kind::files:
        return files();
      case Kind::text:
        return text();
      case Kind::url:
        return pick<std::string>({world_.origin.string(), "file://" + world_.origin.string(),
                                  world_.repo.string(), "http://127.0.0.1:1/x.git",
                                  "https://127.0.0.1:1/x.git", "ssh://git@127.0.0.1:1/x.git",
                                  "git@127.0.0.1:x.git", "rel/origin", "", "-u false",
                                  world_.origin.string() + kNul + "x", "::", "ssh://"});
      case Kind::flag:
        return chance(0.5);
      case Kind::count:
        return pick<json>({json(nullptr), json(0), json(1), json(20), json(1u << 31),
                           json(std::numeric_limits<std::uint64_t>::max())});
      case Kind::id:
        return pick<std::string>({"p1", "p2", "t1", "t2", "", "p1" + kNul, std::string(5000, 'i')});
      case Kind::commit:
        return pick<std::string>({"HEAD", "HEAD~1", "HEAD~9", "main", "origin/main", "HEAD^{tree}",
                                  "0000000", "", "--all", "HEAD" + kNul + "x",
                                  std::string(5000, 'c'), "safety/x", "HEAD:a.txt"});
      case Kind::branch:
        return pick<std::string>({"main", "topic", "topic" + std::to_string(below(3)), "-x", "a..b",
                                  "HEAD", "", "x" + kNul + "y", std::string(300, 'b'),
                                  "refs/heads/z", "bad name", "feature/one"});
      case Kind::key_type:
        return pick<std::string>({"ed25519", "rsa", "id_ed25519", "../x", "", "a" + kNul + "b",
                                  "/etc/passwd", std::string(5000, 'k')});
      case Kind::provider:
        return provider();
      case Kind::target:
        return target();
    }
    return nullptr;
  }

  json wrong_type() {
    return pick<json>({json(7), json(-1), json(1.5), json(true), json(nullptr), json::array(),
                       json::object(), json("text"), json::array({1, "a"}),
                       json::object({{"nested", json::array()}})});
  }

 private:
  json provider() {
    json record = {{"id", value(Kind::id)},
                   {"name", text()},
                   {"provider_type", pick<std::string>({"github", "gitlab", "other"})},
                   {"url", pick<std::string>({"http://127.0.0.1:1", "https://127.0.0.1:1/",
                                              "127.0.0.1", "", "http://[::1]:1"})},
                   {"token", pick<std::string>({"", "tok", std::string(5000, 't')})},
                   {"ssh_key_name", pick<std::string>({"", "id_ed25519", "../x"})},
                   {"ssh_port", pick<json>({json(nullptr), json(1), json(70000), json("22")})}};
    if (chance(0.2)) record.erase(pick<std::string>({"id", "name", "url", "provider_type"}));
    return record;
  }

  json target() {
    json record = {{"id", value(Kind::id)},
                   {"name", text()},
                   {"host", pick<std::string>({"127.0.0.1", "::1", "", "-oProxyCommand=false"})},
                   {"user", pick<std::string>({"deploy", "", "-l", "a b"})},
                   {"remote_path", pick<std::string>({"/srv", "", "'; false", "~/x"})},
                   {"ssh_key_name", pick<std::string>({"", "id_ed25519", "../x"})},
                   {"port", pick<json>({json(1), json(0), json(70000), json(nullptr)})},
                   {"auth_type", pick<std::string>({"key", "password", "other"})},
                   {"password", pick<json>({json(nullptr), json("pw"), json("")})}};
    if (chance(0.2)) record.erase(pick<std::string>({"id", "host", "port", "auth_type"}));
    return record;
  }

  std::mt19937_64 random_;
  const World& world_;
};

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

std::string shown(const std::string& text) {
  std::string out = json(text.substr(0, 300)).dump(-1, ' ', false, json::error_handler_t::replace);
  return text.size() > 300 ? out + "... (" + std::to_string(text.size()) + " bytes)" : out;
}

// The calls made so far, for the report of a failure.
class Journal {
 public:
  explicit Journal(std::uint64_t seed) : seed_(seed) {}
  void note(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (lines_.size() > 30) lines_.pop_front();
  }
  std::string report(const std::string& what) {
    std::lock_guard lock(mutex_);
    std::string text = what + "\nseed " + std::to_string(seed_) +
                       " (VANTREL_FUZZ_SEED=" + std::to_string(seed_) +
                       " repeats it); the last calls:\n";
    for (const auto& line : lines_) text += "  " + line + "\n";
    return text;
  }
  // A call that never ends, or memory without end, leaves nothing to wait for: the process
  // ends here with the report.
  [[noreturn]] void abandon(const std::string& what) {
    std::fprintf(stderr, "%s", report(what).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }

 private:
  std::uint64_t seed_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

std::uint64_t seed_for_run() {
  if (const char* given = std::getenv("VANTREL_FUZZ_SEED"))
    return std::strtoull(given, nullptr, 10);
  return std::random_device{}() * 0x100000000ull + std::random_device{}();
}

std::size_t batch_count() {
  if (const char* given = std::getenv("VANTREL_FUZZ_BATCHES"))
    return std::strtoull(given, nullptr, 10);
  return 200;
}

// A network namespace of the process's own (no interface up): whatever a command tries, it
// reaches nothing. Taken before any thread of the commands starts, which all inherit it.
bool leave_the_network() { return ::unshare(CLONE_NEWNET) == 0; }

TEST(CommandFuzz, EveryCommandAnswersEveryArgumentWithinItsBoundsAndTouchesNothingOutside) {
  const std::filesystem::path home = test::isolate_environment();
  ASSERT_EQ(std::string(std::getenv("HOME")), home.string());
  ::setenv("VANTREL_GITHUB_API_URL", "http://127.0.0.1:1", 1);
  const bool isolated_network = leave_the_network();
  const std::uint64_t seed = seed_for_run();
  std::printf("fuzz seed %llu%s\n", static_cast<unsigned long long>(seed),
              isolated_network ? "" : " (the network is not isolated: local addresses only)");

  // Every command of the table is fuzzed.
  std::set<std::string> table, fuzzed;
  for (const auto& entry : command_table()) table.insert(std::string(entry.name));
  for (const auto& spec : command_specs()) fuzzed.insert(spec.name);
  ASSERT_EQ(fuzzed, table);

  World world;
  Journal journal(seed);
  Values values(seed, world);
  config::MemoryCredentialStore secrets;
  std::atomic<int> shown_folders{0};
  {
    CommandHost host([](const std::string&, const std::string&) {}, secrets);
    host.parts().app.show_folder = [&](const std::filesystem::path&) -> Status {
      ++shown_folders;
      return {};
    };

    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      while (!done) {
        if (const long used = resident_bytes(); used > kMemoryCapBytes) {
          journal.abandon("memory passed the cap: " + std::to_string(used >> 20) + " MiB");
        }
        std::this_thread::sleep_for(20ms);
      }
    });

    std::size_t calls = 0;
    // The batch that took longest to be answered, for the report: how near the bound it came.
    std::chrono::steady_clock::duration slowest{};
    std::string slowest_calls;
    for (std::size_t round = 0, rounds = batch_count(); round < rounds; ++round) {
      struct Pending {
        std::string line;
        std::future<CommandReply> reply;
      };
      std::vector<Pending> batch;
      const std::size_t at_once = 1 + values.below(kMostCallsAtOnce);
      for (std::size_t i = 0; i < at_once; ++i) {
        // Mostly with the fuzz repository open, so repository commands get past the lookup.
        const bool reopen = values.chance(0.1);
        const auto& spec = reopen ? command_specs()[0] : values.pick(command_specs());
        const std::string args =
            reopen ? json({{"path", world.repo.string()}}).dump() : values.arguments(spec);
        const std::string line = std::string(spec.name) + " " + shown(args);
        journal.note(line);
        auto promise = std::make_shared<std::promise<CommandReply>>();
        batch.push_back({line, promise->get_future()});
        host.dispatch(spec.name, args,
                      [promise](CommandReply r) { promise->set_value(std::move(r)); });
        ++calls;
      }
      const auto sent = std::chrono::steady_clock::now();
      const auto deadline = sent + kCallBound * batch.size();
      for (auto& pending : batch) {
        if (pending.reply.wait_until(deadline) != std::future_status::ready) {
          journal.abandon("no answer within the bound: " + pending.line);
        }
        const CommandReply reply = pending.reply.get();
        if (reply.ok) {
          EXPECT_TRUE(json::accept(reply.body))
              << journal.report(pending.line + " answered " + shown(reply.body));
        } else {
          EXPECT_FALSE(reply.body.empty()) << journal.report(pending.line);
          EXPECT_FALSE(reply.body.ends_with(": "))
              << journal.report(pending.line + " failed with " + shown(reply.body));
        }
        if (::testing::Test::HasFailure()) break;
      }
      if (const auto took = std::chrono::steady_clock::now() - sent; took > slowest) {
        slowest = took;
        slowest_calls.clear();
        for (const auto& pending : batch) slowest_calls += "\n  " + pending.line;
      }
      if (::testing::Test::HasFailure()) break;
    }
    done = true;
    watchdog.join();
    std::printf("%zu calls; the slowest batch took %lld ms:%s\n", calls,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
                slowest_calls.c_str());
  }
  world.expect_outside_untouched();
  if (::testing::Test::HasFailure()) std::printf("%s", journal.report("failed").c_str());
}

}  // namespace
}  // namespace vantrel::commands
