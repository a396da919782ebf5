// docs/waits-and-caps.md lists every wait and every cap of the program: each row's bound is the
// value of the constant it names, and every constant of the bounds header has a row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "config/config_lock.hpp"
#include "git/working_files.hpp"
#include "providers/http_request.hpp"
#include "util/json_reader.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel {
namespace {

// A bound as the table writes it.
template <class Rep, class Period>
std::string shown(std::chrono::duration<Rep, Period> bound) {
  // The cast truncates, so a bound finer than a millisecond loses its fraction before it is
  // compared.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
  // Hours are used only for whole hours: 7,200,000 ms gives "2 h", while 5,400,000 ms falls
  // through and gives "5400 s".
  if (ms >= 3'600'000 && ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + " h";
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Picks the largest unit that divides the value exactly, so nothing is rounded: 65536 gives "64
// KiB", but 1536 stays "1536 bytes".
std::string shown_bytes(std::uint64_t bytes) {
  const struct {
    std::uint64_t size;
    const char* unit;
  } units[] = {{1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  // The units must run from largest to smallest, or 1 MiB would already match as "1024 KiB".
  for (const auto& unit : units) {
    // The size comparison keeps zero out, since 0 % size is 0 and would otherwise print "0 GiB".
    if (bytes >= unit.size && bytes % unit.size == 0) return std::to_string(bytes / unit.size) + " " + unit.unit;
  }
  return std::to_string(bytes) + " bytes";
}

std::string shown_count(std::int64_t count) { return std::to_string(count); }

// Every bound the table lists, by the name it is given there. A new bound gets a line here.
#define WAIT(name) {#name, shown(name)}
// #name turns the argument into text exactly as written, qualifier included, so the spelling in
// the list is also the key the table's third cell must match.
#define BYTES(name) {#name, shown_bytes(name)}
#define COUNT(name) {#name, shown_count(name)}
const std::map<std::string, std::string> kBounds = {
    WAIT(bounds::kProviderListing),
    WAIT(bounds::kProviderApiTest),
    WAIT(bounds::kSshConnect),
    WAIT(bounds::kSshSilenceProbeInterval),
    COUNT(bounds::kSshSilenceProbes),
    WAIT(bounds::kLibgit2Connect),
    WAIT(bounds::kLibgit2Silence),
    WAIT(bounds::kChildOutputAfterExit),
    WAIT(bounds::kLocalToolCeiling),
    WAIT(config::kConfigLockWait),
    WAIT(config::kConfigReadWait),
    WAIT(bounds::kTransferFloorWindow),
    BYTES(bounds::kTransferFloorBytes),
    WAIT(bounds::kTransferCeiling),
    BYTES(bounds::kChildAddressSpaceBytes),
    BYTES(bounds::kChildOutputBytes),
    BYTES(bounds::kServerChildReadAheadBytes),
    BYTES(bounds::kSshPreBannerBytes),
    BYTES(bounds::kAdvertisementBytes),
    COUNT(bounds::kAdvertisedRefs),
    BYTES(bounds::kAdvertisedRefNameBytes),
    BYTES(providers::kListingBodyLimit),
    BYTES(providers::kUserBodyLimit),
    BYTES(providers::kErrorBodyReadLimit),
    COUNT(providers::kMaxRedirects),
    BYTES(bounds::kKeyFileBytes),
    BYTES(bounds::kKnownHostsBytes),
    BYTES(bounds::kGitStateFileBytes),
    BYTES(config::kMaxConfigFileBytes),
    COUNT(kMaxJsonDepth),
    BYTES(git::kMaxWorkingFileBytes),
};
#undef WAIT
#undef BYTES
#undef COUNT

// A file that cannot be opened yields an empty string rather than an error; the tests notice this
// through their minimum counts.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Row {
  std::string operation, bound, constant, told;
};

// The rows of the table: lines "| … | … | `name` | … |" after its head.
std::vector<Row> table_rows(const std::string& text) {
  // The backticks required around the third cell make the heading and the dashed separator fail to
  // match, so they are skipped like any prose.
  static const std::regex row(R"(^\|([^|]+)\|([^|]+)\|\s*`([^`]+)`\s*\|(.+)\|\s*$)");
  std::vector<Row> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    const auto trimmed = [](std::string cell) {
      // For a cell of blanks only, the search returns npos and everything is erased; the next line
      // then computes npos + 1 = 0 and erases from the start of an empty string, which is valid.
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      return cell;
    };
    rows.push_back({trimmed(m[1]), trimmed(m[2]), m[3], trimmed(m[4])});
  }
  return rows;
}

// The names of the constants declared in the bounds header, as the table writes them.
std::set<std::string> header_constants() {
  // Excluding = and ; keeps a match inside one declaration, though it may span several lines. Only
  // names that start with k and are followed by = are found.
  static const std::regex declared(R"(inline\s+constexpr\s+[^=;]*?\b(k[A-Za-z0-9_]+)\s*=)");
  const std::string text = read_source("src/util/wait_bounds.hpp");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
    // The header's text has bare names, so the qualifier is added to match the keys of kBounds.
    names.insert("bounds::" + (*it)[1].str());
  }
  return names;
}

TEST(WaitsAndCaps, EveryRowShowsItsConstantsValue) {
  const std::vector<Row> rows = table_rows(read_source("docs/waits-and-caps.md"));
  // Stops here when the document is unreadable or short of rows, instead of reporting each bound
  // as missing.
  ASSERT_GE(rows.size(), kBounds.size());
  std::set<std::string> listed;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.constant);
    // insert reports false in second when the name was already there, which exposes a repeated
    // row.
    EXPECT_TRUE(listed.insert(row.constant).second) << "listed twice";
    EXPECT_FALSE(row.operation.empty());
    EXPECT_FALSE(row.told.empty());
    const auto known = kBounds.find(row.constant);
    if (known == kBounds.end()) {
      ADD_FAILURE() << "the test's list of bounds does not name it";
      // Without this, the comparison below would dereference the end iterator.
      continue;
    }
    EXPECT_EQ(row.bound, known->second);
  }
  // The loop above goes from rows to bounds; this one goes back, so a bound without a row fails
  // too.
  for (const auto& [name, value] : kBounds) EXPECT_TRUE(listed.contains(name)) << name << " has no row";
}

TEST(WaitsAndCaps, EveryConstantOfTheBoundsHeaderHasARow) {
  const std::set<std::string> declared = header_constants();
  ASSERT_GE(declared.size(), 8u);  // the header is read and its declarations found
  // This checks the list, not the document; the test above ties each listed name to a row, so the
  // two together cover the header.
  for (const std::string& name : declared) EXPECT_TRUE(kBounds.contains(name)) << name << " has no row";
}

}  // namespace
}  // namespace vantrel
