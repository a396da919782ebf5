/*
 * Builds values that are compared for equality to tell whether a kept status still holds.
 * read_status_sources resolves HEAD, stamps a fixed list of files, then stamps the two files whose
 * paths the configuration decides; an earlier reading is matched to the new one by position. For
 * repositories nested in the tree, index_gitlinks finds the paths and gitlink_state condenses each
 * repository to one string. A libgit2 failure turns into a default, an empty list or a marker
 * text, and its error is cleared so that it cannot show up in a later message.
 */
#include "git/status/status_sources.hpp"

#include "git/store/index_file.hpp"
#include "git/lg2/handles.hpp"

namespace vantrel::git {
namespace fs = std::filesystem;

namespace {

// libgit2's search path for configuration of one level: the folder its file lies in.
fs::path search_folder(git_config_level_t level) {
  git_buf buf = GIT_BUF_INIT;
  fs::path folder;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf) == 0 && buf.ptr != nullptr) {
    const std::string text(buf.ptr, buf.size);
    // The first folder of a ':'-separated list is where libgit2 looks first.
    folder = text.substr(0, text.find(':'));
  }
  git_buf_dispose(&buf);
  git_error_clear();
  return folder;
}

// The path a configuration key names, else `fallback`.
fs::path configured_path(git_config* config, const char* key, const fs::path& fallback) {
  // A null config, an unset key or a failed lookup all leave the fallback in place.
  // git_config_get_path expands a leading "~/", which a plain string lookup would hand back as
  // written.
  git_buf buf = GIT_BUF_INIT;
  fs::path path = fallback;
  if (config != nullptr && git_config_get_path(&buf, config, key) == 0 && buf.ptr != nullptr) {
    path = std::string(buf.ptr, buf.size);
  }
  git_buf_dispose(&buf);
  git_error_clear();
  return path;
}

// The name is kept beside the commit, so switching between two branches at the same commit still
// changes the text. A HEAD that cannot be resolved gives "unborn".
std::string head_text(git_repository* repo) {
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) != 0) {
    git_error_clear();
    return "unborn";
  }
  const char* name = git_reference_name(head.get());
  const git_oid* target = git_reference_target(head.get());
  // Zero-filled with room for the terminator, so a reference without a direct target adds an empty
  // string.
  char hex[GIT_OID_HEXSZ + 1] = {};
  if (target != nullptr) git_oid_tostr(hex, sizeof hex, target);
  return std::string(name != nullptr ? name : "") + " " + hex;
}

// The same file's reading in `earlier`, when its list is laid out as this one.
const StampedFile* earlier_reading(const std::vector<StampedFile>* earlier, std::size_t at,
                                   std::size_t count) {
  // The pointer leads into the earlier list and holds only while that list lives unchanged.
  return earlier != nullptr && earlier->size() == count ? &(*earlier)[at] : nullptr;
}

}  // namespace

StatusSources read_status_sources(git_repository* repo, const StatusSources* earlier) {
  // The clock is read before any file, so a file written while the stamps are being taken is not
  // older than this limit.
  const std::int64_t racy_from = file_clock_now_ns() - kRacyStampMargin.count();
  const fs::path git_dir(git_repository_path(repo));
  const fs::path common_dir(git_repository_commondir(repo));
  const char* workdir = git_repository_workdir(repo);
  const fs::path home = search_folder(GIT_CONFIG_LEVEL_GLOBAL);
  const fs::path xdg = search_folder(GIT_CONFIG_LEVEL_XDG);
  const fs::path system = search_folder(GIT_CONFIG_LEVEL_SYSTEM);

  StatusSources sources;
  sources.head = head_text(repo);
  // The order matters: the loop below treats position 0 as the index, and earlier readings are
  // paired by position. The index comes from git_dir because each linked worktree has its own,
  // while configuration, exclude and attributes files come from the shared common_dir. Without a
  // working folder the last path is empty but keeps its slot.
  const std::vector<fs::path> files = {
      git_dir / "index", common_dir / "config", common_dir / "info" / "exclude",
      common_dir / "info" / "attributes", home / ".gitconfig", xdg / "config",
      system / "gitconfig", workdir != nullptr ? fs::path(workdir) / ".gitmodules" : fs::path()};
  for (std::size_t at = 0; at < files.size(); ++at) {
    // An index file ends in a checksum of its content, so its tail can stand for the whole of a
    // possibly large file.
    const RacyContent kept = at == 0 ? RacyContent::trailing_checksum : RacyContent::whole;
    sources.files.push_back(
        files[at].empty() ? StampedFile{}
                          : stamp_file(files[at], racy_from, kept,
                                       earlier_reading(earlier ? &earlier->files : nullptr, at,
                                                       files.size())));
  }
  lg2::Config config;
  // A failed snapshot leaves config null, and configured_path then returns the XDG defaults.
  if (git_repository_config_snapshot(lg2::out(config), repo) != 0) git_error_clear();
  const fs::path excludes = configured_path(config.get(), "core.excludesfile", xdg / "ignore");
  const fs::path attributes =
      configured_path(config.get(), "core.attributesfile", xdg / "attributes");
  sources.outside_paths = excludes.string() + '\n' + attributes.string();
  const std::vector<StampedFile>* outside_before = earlier ? &earlier->outside_files : nullptr;
  // Both slots depend on the configured paths. If excludes moves from /a to /b, the old stamp in
  // slot 0 describes /a and must not be paired with /b, so neither file gets an earlier reading.
  if (earlier != nullptr && earlier->outside_paths != sources.outside_paths) outside_before = nullptr;
  sources.outside_files = {
      stamp_file(excludes, racy_from, RacyContent::whole, earlier_reading(outside_before, 0, 2)),
      stamp_file(attributes, racy_from, RacyContent::whole, earlier_reading(outside_before, 1, 2))};
  return sources;
}

std::filesystem::path excludes_file(git_repository* repo) {
  lg2::Config config;
  if (git_repository_config_snapshot(lg2::out(config), repo) != 0) git_error_clear();
  return configured_path(config.get(), "core.excludesfile",
                         search_folder(GIT_CONFIG_LEVEL_XDG) / "ignore");
}

std::filesystem::path default_excludes_file() {
  lg2::Config config;
  if (git_config_open_default(lg2::out(config)) != 0) git_error_clear();
  return configured_path(config.get(), "core.excludesfile",
                         search_folder(GIT_CONFIG_LEVEL_XDG) / "ignore");
}

std::vector<std::string> index_gitlinks(git_repository* repo) {
  std::vector<std::string> gitlinks;
  auto read = walk_index_file(fs::path(git_repository_path(repo)) / "index",
                              [&](const IndexFileEntry& entry, std::string_view path) {
                                if (entry.mode == GIT_FILEMODE_COMMIT) gitlinks.emplace_back(path);
                              });
  // The walk can add paths before it fails. The fallback starts from an empty list, since those
  // paths would otherwise appear twice.
  if (read) return gitlinks;
  // A form our reader does not know: libgit2's reading decides.
  gitlinks.clear();
  lg2::Index index;
  const bool opened = git_repository_index(lg2::out(index), repo) == 0;  // filled from here on
  // The repository handle shares one index object, which may have been loaded long ago. Reading
  // with force 0 reloads it only if the file on disk has changed. On failure the list returned is
  // empty.
  if (!opened || git_index_read(index.get(), 0) != 0) {
    git_error_clear();
    return gitlinks;
  }
  const size_t count = git_index_entrycount(index.get());
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry != nullptr && entry->mode == GIT_FILEMODE_COMMIT && entry->path != nullptr) {
      gitlinks.emplace_back(entry->path);
    }
  }
  return gitlinks;
}

std::map<std::string, std::string> gitlink_states(git_repository* repo) {
  std::map<std::string, std::string> states;
  const char* workdir = git_repository_workdir(repo);
  // A bare repository has no folder in which a nested one could be checked out.
  if (workdir == nullptr) return states;
  for (auto& gitlink : index_gitlinks(repo)) {
    // The state is worked out before the path is moved into the map.
    std::string state = gitlink_state(workdir, gitlink);
    states.emplace(std::move(gitlink), std::move(state));
  }
  return states;
}

std::string gitlink_state(const fs::path& workdir, const std::string& path) {
  lg2::Repository inner;
  const std::string folder = (workdir / path).string();
  // Without NO_SEARCH, libgit2 would climb from an empty folder to the outer repository and report
  // that one's state as the nested one's.
  if (git_repository_open_ext(lg2::out(inner), folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                              nullptr) != 0) {
    git_error_clear();
    return "none";
  }
  const fs::path git_dir(git_repository_path(inner.get()));
  const fs::path common_dir(git_repository_commondir(inner.get()));
  // A file racy now reads with its content, one that stopped being racy without it: the
  // state then differs once more, and the repository is looked at again.
  const std::int64_t racy_from = file_clock_now_ns() - kRacyStampMargin.count();
  // The parts stand in fixed order, each closed by a semicolon: HEAD, index, configuration,
  // exclude file. A new commit inside changes the first part, and staging a file there changes the
  // second.
  std::string state = head_text(inner.get()) + ";";
  for (const fs::path& file : {git_dir / "index", common_dir / "config",
                               common_dir / "info" / "exclude"}) {
    const RacyContent kept = file.filename() == "index" ? RacyContent::trailing_checksum
                                                        : RacyContent::whole;
    state += stamp_file(file, racy_from, kept).text() + ";";
  }
  return state;
}

}  // namespace vantrel::git
