/*
 * Runs libgit2 tree checkouts with a callback that gathers the path of each conflicting file. One
 * caller does it as a dry run and gives the list back; the other does the real checkout and adds
 * the list to the error text. Both hand libgit2 a pointer to a local vector, so the vector must
 * outlive the checkout call.
 */
#include "git/checkout_in_the_way.hpp"

#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {

namespace {

constexpr std::size_t kNamesShown = 10;

int collect_in_the_way(git_checkout_notify_t why, const char* path, const git_diff_file*,
                       const git_diff_file*, const git_diff_file*, void* payload) {
  if (why == GIT_CHECKOUT_NOTIFY_CONFLICT && path != nullptr) {
    static_cast<std::vector<std::string>*>(payload)->push_back(lossy_utf8(path));
  }
  // Zero lets libgit2 go on to the next file; another value would end the checkout at the first
  // conflict and leave the list short.
  return 0;
}

void collect_into(git_checkout_options& options, std::vector<std::string>& files) {
  options.notify_flags |= GIT_CHECKOUT_NOTIFY_CONFLICT;
  options.notify_cb = collect_in_the_way;
  options.notify_payload = &files;
}

}  // namespace

Result<std::vector<std::string>> files_in_the_way(git_repository* repo, git_commit* commit) {
  std::vector<std::string> files;
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DRY_RUN;
  collect_into(options, files);
  const int code =
      git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &options);
  // A conflict is the answer asked for here, so the refusal counts as success with the names
  // found; other errors are passed on.
  if (code == GIT_ECONFLICT || (code == 0 && !files.empty())) {
    git_error_clear();
    return files;
  }
  if (code < 0) return fail(git_error_text(code));
  return files;
}

Status checkout_naming_files_in_the_way(git_repository* repo, git_commit* commit,
                                        git_checkout_options options) {
  std::vector<std::string> files;
  collect_into(options, files);
  const int code =
      git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &options);
  if (code == 0) return {};
  std::string text = git_error_text(code);
  if (!files.empty()) text += ". In the way: " + listed_files(files);
  return fail(std::move(text));
}

std::string listed_files(const std::vector<std::string>& files) {
  std::string text;
  for (std::size_t i = 0; i < files.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += files[i];
  }
  // Twelve files give ten names and then " and 2 more".
  if (files.size() > kNamesShown) {
    text += " and " + std::to_string(files.size() - kNamesShown) + " more";
  }
  return text;
}

}  // namespace vantrel::git
