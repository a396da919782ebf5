/*
 * A status list that includes untracked files is compared with HEAD's tree in one pass, which
 * sorts each candidate into a list to stage or a list to review. The index is opened only after
 * that pass, and only if something is to be staged; all additions then go to disk in a single
 * write. A file that cannot be read on either side is passed over, while a failure to get the
 * status list, open the index or write it fails the whole call. The JSON and help text functions
 * shape the review list for the caller.
 */
#include "git/change/reconcile.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <optional>

#include "git/change/write_note.hpp"
#include "git/lg2/handles.hpp"
#include "git/status/status_list.hpp"
#include "git/working_files.hpp"
#include "git/status/ignore_sources.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {

void to_json(nlohmann::ordered_json& json, const ReviewFile& file) {
  json = nlohmann::ordered_json{{"path", file.path},
                                {"description", file.description},
                                {"claude_message", file.claude_message}};
}

void to_json(nlohmann::ordered_json& json, const ReconcileResult& result) {
  nlohmann::ordered_json review = nlohmann::ordered_json::array();
  // Each push converts the file through the ReviewFile overload above, which nlohmann finds by
  // argument type.
  for (const auto& file : result.needs_review) review.push_back(file);
  json = nlohmann::ordered_json{{"auto_resolved", result.auto_resolved},
                                {"needs_review", std::move(review)}};
}

std::string reconcile_help_request(std::string_view path, std::string_view synced,
                                   std::string_view local) {
  std::string text =
      "I have a file that differs between my local version and the version from the remote "
      "repository after a sync. Please help me resolve this.\n\n**File:** `";
  text += path;
  text += "`\n\n**Remote/synced version:**\n```\n";
  text += synced;
  text += "\n```\n\n**My local version:**\n```\n";
  text += local;
  text +=
      "\n```\n\nPlease:\n"
      "1. Compare both versions and identify the differences\n"
      "2. Merge both sets of changes so nothing important is lost\n"
      "3. Give me the final resolved file content\n\n"
      "If the changes conflict, explain the trade-off and recommend the best resolution.";
  return text;
}

namespace {

// An empty handle stands for "no tree", as in a repository without commits; the loop in
// reconcile_after_sync then never runs and the result stays empty.
lg2::Tree head_tree(git_repository* repo) {
  // Each call on its own statement: an out-parameter fills its handle only when the
  // statement ends.
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) < 0) {
    git_error_clear();
    return {};
  }
  lg2::Object tree;
  if (git_reference_peel(lg2::out(tree), head.get(), GIT_OBJECT_TREE) < 0) {
    git_error_clear();
    return {};
  }
  // The cast holds because the peel asked for a tree, and release() hands over ownership so that
  // the object is freed once.
  return lg2::Tree(reinterpret_cast<git_tree*>(tree.release()));
}

// HEAD's bytes for `path`, or nothing when the tree lacks it or the blob does not load.
std::optional<std::string> head_bytes(git_repository* repo, git_tree* tree, const std::string& path) {
  lg2::TreeEntry entry;
  if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  lg2::Blob blob;
  if (git_blob_lookup(lg2::out(blob), repo, git_tree_entry_id(entry.get())) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  // Built from pointer and length, so NUL bytes in a binary file survive, and the copy outlives
  // the blob handle.
  return std::string(data, static_cast<size_t>(git_blob_rawsize(blob.get())));
}

}  // namespace

Result<ReconcileResult> reconcile_workdir(git_repository* repo) {
  if (Status readable = check_ignore_sources(repo); !readable) return fail(readable.error());
  return reconcile_after_sync(repo, {});
}

Result<ReconcileResult> reconcile_after_sync(git_repository* repo,
                                             const std::vector<std::string>& taken_out) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  auto status = read_untracked_status_list(repo);
  if (!status) return fail(status.error());
  lg2::Tree tree = head_tree(repo);

  ReconcileResult result;
  std::vector<std::string> restage;
  const size_t count = git_status_list_entrycount(status->get());
  for (size_t i = 0; i < count && tree; ++i) {
    const git_status_entry* entry = git_status_byindex(status->get(), i);
    // Both bits must be set: HEAD has the path but the index does not (4), and the file is on disk
    // but not in the index (128). The mask is 132, so a plain staged deletion gives 4 & 132 = 4
    // and is skipped, as is a new file with 128.
    constexpr unsigned kWanted = GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_NEW;
    if (entry == nullptr || (entry->status & kWanted) != kWanted) continue;
    auto path = status_entry_path(*entry);
    // Whole paths are matched, so a folder's name in `taken_out` does not cover the files below
    // it.
    if (!path || std::find(taken_out.begin(), taken_out.end(), *path) != taken_out.end()) {
      continue;
    }
    auto local = read_working_file(*workdir, *path);
    if (!local) continue;
    auto synced = head_bytes(repo, tree.get(), *path);
    if (!synced) continue;
    // The raw bytes are compared, before the decoding and trimming below, so a difference that
    // those would hide still sends the file to review.
    if (*local == *synced) {
      restage.push_back(*path);
      ++result.auto_resolved;
      continue;
    }
    // The help text ends up in JSON, and nlohmann's dump throws on invalid UTF-8 by default.
    const std::string synced_text = lossy_utf8(*synced);
    const std::string local_text = lossy_utf8(*local);
    result.needs_review.push_back(ReviewFile{
        .path = *path,
        .description = "'" + *path + "' has local changes that differ from the synced version.",
        .claude_message = reconcile_help_request(*path, trim(synced_text), trim(local_text)),
    });
  }
  if (restage.empty()) return result;

  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail(git_error_text(code));
  }
  for (const auto& path : restage) {
    // Additions change the index in memory only. One that fails is dropped without stopping the
    // rest.
    if (git_index_add_bypath(index.get(), path.c_str()) < 0) git_error_clear();
  }
  const WriteNote note(repo, {"index"});
  if (int code = git_index_write(index.get()); code < 0) return fail(git_error_text(code));
  return result;
}

}  // namespace vantrel::git
