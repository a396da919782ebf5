/*
 * Tells whether a working folder has a .gitignore, composes a suggested text and stores a given
 * one. The suggestion comes from a fixed table: a section without detection patterns goes in
 * unconditionally, another only when project_has_file finds a matching name at the top of the
 * working folder or one level down. Composing only reads the disk and hands the text back;
 * write_gitignore_file is the one function here that changes it. A folder that cannot be listed
 * counts as having no match, while a failed write comes back as an error.
 */
#include "git/change/gitignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "git/status/ignore_rule_lines.hpp"
#include "git/working_files.hpp"
#include "util/io_error_text.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

struct Section {
  std::string_view title;
  std::vector<std::string> detect;  // empty: always included
  std::vector<std::string_view> lines;
};

const std::vector<Section>& sections() {
  static const std::vector<Section> all = {
      {"OS Files",
       {},
       {"# Windows", "Thumbs.db", "Thumbs.db:encryptable", "ehthumbs.db", "ehthumbs_vista.db",
        "desktop.ini", "*.lnk", "", "# macOS", ".DS_Store", ".AppleDouble", ".LSOverride", "._*",
        ".Spotlight-V100", ".Trashes", "", "# Linux", "*~", ".fuse_hidden*", ".Trash-*"}},
      {"IDE / Editor",
       {},
       {".vs/", ".vscode/", ".idea/", "*.suo", "*.ntvs*", "*.njsproj", "*.sln.docstates", "*.swp",
        "*.swo", "*~"}},
      {".NET / C#",
       {"*.csproj", "*.sln", "*.fsproj", "*.vbproj"},
       {"[Bb]in/", "[Oo]bj/", "[Dd]ebug/", "[Rr]elease/", "x64/", "x86/", "packages/", "*.user",
        "*.userosscache", "*.userprefs", "*.cache", "*.dll", "*.exe", "*.pdb", "project.lock.json",
        ".nuget/"}},
      {"Node.js",
       {"package.json"},
       {"node_modules/", "dist/", "build/", ".next/", ".nuxt/", ".cache/", "*.tsbuildinfo", ".env",
        ".env.local", ".env.*.local"}},
      {"Rust", {"Cargo.toml"}, {"target/", "Cargo.lock"}},
      {"Python",
       {"requirements.txt", "setup.py", "pyproject.toml", "Pipfile"},
       {"__pycache__/", "*.py[cod]", "*$py.class", "*.egg-info/", "dist/", "build/", ".eggs/",
        "venv/", ".venv/", ".env", "*.egg"}},
      {"Java",
       {"pom.xml", "build.gradle", "build.gradle.kts"},
       {"*.class", "*.jar", "*.war", "*.ear", "target/", ".gradle/", "build/"}},
      {"Go", {"go.mod"}, {"vendor/"}},
      {"Docker", {"Dockerfile", "docker-compose.yml", "docker-compose.yaml"}, {".dockerignore"}},
      {"Secrets / Environment",
       {},
       {".env", ".env.*", "*.pem", "*.key", "credentials.json", "secrets.json"}},
      {"Logs", {}, {"*.log", "npm-debug.log*", "yarn-debug.log*", "yarn-error.log*"}},
  };
  return all;
}

// "# ── Title ────…" padded with U+2500 to 60 characters.
std::string header_line(std::string_view title) {
  std::string line = "# \u2500\u2500 ";
  line += title;
  line += ' ';
  const size_t shown = 5 + title.size() + 1;  // "# ── " counts 5 characters; titles are ASCII
  // Counted in characters, since one U+2500 takes three bytes in UTF-8 and line.size() would
  // overshoot. For "Rust", shown is 5 + 4 + 1 = 10, so 50 dashes follow; a title of 54 characters
  // or more gets none.
  for (size_t i = shown; i < 60; ++i) line += "\u2500";
  return line;
}

std::string section_text(const Section& section) {
  std::string text = header_line(section.title);
  for (auto line : section.lines) {
    text += '\n';
    text += line;
  }
  return text;
}

// "*" matches any run of characters (leading dots included); everything else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  // star is the last "*" passed and resume the place in name where its run currently ends. On a
  // mismatch the run grows by one character and matching restarts behind the star. "*.sln" on
  // "a.sln.sln" first uses up the pattern at the first ".sln" with name left over, goes back, and
  // matches at the second.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool folder_has_match(const fs::path& folder, const std::string& pattern) {
  std::error_code error;
  // A plain name needs one lookup instead of a listing. symlink_status does not follow links, so a
  // dangling link of that name counts too.
  if (pattern.find('*') == std::string::npos) {
    return fs::exists(fs::symlink_status(folder / pattern, error));
  }
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (wildcard_match(pattern, it->path().filename().native())) return true;
  }
  return false;
}

std::vector<fs::path> folders_directly_inside(const fs::path& workdir) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (fs::directory_iterator it(workdir, error), end; !error && it != end; it.increment(error)) {
    // Kept apart from the loop's own error, so that one entry whose kind cannot be read is skipped
    // instead of ending the listing. is_directory follows links, so a link to a folder is listed
    // as well.
    std::error_code kind_error;
    if (it->is_directory(kind_error)) folders.push_back(it->path());
  }
  return folders;
}

}  // namespace

bool project_has_file(const fs::path& workdir, const std::vector<std::string>& patterns) {
  // Filled at the first pattern the top folder does not satisfy and reused for the later ones, so
  // the working folder is searched for subfolders at most once a call.
  std::optional<std::vector<fs::path>> subfolders;
  for (const auto& pattern : patterns) {
    if (folder_has_match(workdir, pattern)) return true;
    if (!subfolders) subfolders = folders_directly_inside(workdir);
    for (const auto& folder : *subfolders) {
      if (folder_has_match(folder, pattern)) return true;
    }
  }
  return false;
}

Result<bool> has_gitignore_file(git_repository* repo) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  std::error_code error;
  return fs::exists(fs::symlink_status(*workdir / ".gitignore", error));
}

Result<std::string> generate_gitignore_text(git_repository* repo) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  std::string text;
  for (const auto& section : sections()) {
    // The empty test has to come first: project_has_file answers false for an empty pattern list,
    // which would drop the sections meant for every project.
    if (!section.detect.empty() && !project_has_file(*workdir, section.detect)) continue;
    if (!text.empty()) text += "\n\n";
    text += section_text(section);
  }
  return text;
}

Status write_gitignore_file(git_repository* repo, const std::string& text) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  // libgit2's ignore reader would never finish such a file: every later status would hang.
  if (size_t line = ignore_reader_stall_line(text)) {
    return fail("Failed to write .gitignore: " + ignore_stall_reason(line));
  }
  const fs::path file = *workdir / ".gitignore";
  // A .gitignore that is a symbolic link is replaced by the file itself: what the link points
  // at is never written. O_NOFOLLOW refuses a link put back in the meantime, and O_NONBLOCK a
  // pipe without a reader, instead of waiting on it.
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::unlink(file.c_str()) != 0) {
    return fail("Failed to write .gitignore: " + io_error_text(errno));
  }
  // No O_TRUNC here: the old content goes only after fstat has shown that the opened file is a
  // regular one.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return fail("Failed to write .gitignore: " + io_error_text(errno));
  // Takes the cause by value, so errno is read before close can overwrite it.
  auto fail_with = [fd](int cause) {
    ::close(fd);
    return fail("Failed to write .gitignore: " + io_error_text(cause));
  };
  if (::fstat(fd, &info) != 0) return fail_with(errno);
  // fstat succeeded here, so errno holds no reason for the refusal and EINVAL stands in for one.
  if (!S_ISREG(info.st_mode)) return fail_with(EINVAL);
  if (::ftruncate(fd, 0) != 0) return fail_with(errno);
  size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than asked; the loop goes on from what was stored, and an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(errno);
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) < 0) return fail("Failed to write .gitignore: " + io_error_text(errno));
  return {};
}

}  // namespace vantrel::git
