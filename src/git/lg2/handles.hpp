#pragma once
// Owning handles for libgit2 objects. Nothing outside this folder frees a libgit2 object:
// every object the engine takes lives in one of these and is released when it goes.
#include <git2.h>

#include <memory>

namespace vantrel::lg2 {

template <auto FreeFunction>
struct Free {
  template <class T>
  void operator()(T* object) const noexcept {
    if (object != nullptr) FreeFunction(object);
  }
};

template <class T, auto FreeFunction>
using Handle = std::unique_ptr<T, Free<FreeFunction>>;

using Repository = Handle<git_repository, git_repository_free>;
using Config = Handle<git_config, git_config_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Object = Handle<git_object, git_object_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Tag = Handle<git_tag, git_tag_free>;
using Index = Handle<git_index, git_index_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Diff = Handle<git_diff, git_diff_free>;
using DiffStats = Handle<git_diff_stats, git_diff_stats_free>;
using Patch = Handle<git_patch, git_patch_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Reflog = Handle<git_reflog, git_reflog_free>;
using Remote = Handle<git_remote, git_remote_free>;
using BranchIterator = Handle<git_branch_iterator, git_branch_iterator_free>;
using ReferenceIterator = Handle<git_reference_iterator, git_reference_iterator_free>;
using AnnotatedCommit = Handle<git_annotated_commit, git_annotated_commit_free>;
using Odb = Handle<git_odb, git_odb_free>;
using Refdb = Handle<git_refdb, git_refdb_free>;
using OdbObject = Handle<git_odb_object, git_odb_object_free>;
using IndexConflictIterator = Handle<git_index_conflict_iterator, git_index_conflict_iterator_free>;
using FilterList = Handle<git_filter_list, git_filter_list_free>;

// A libgit2 buffer that frees its memory.
struct Buf {
  git_buf value = GIT_BUF_INIT;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&value); }
  git_buf* get() { return &value; }
};

// A list of strings that libgit2 filled in (reference names, tag names, remote names).
struct StrArray {
  git_strarray value = {nullptr, 0};
  StrArray() = default;
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  ~StrArray() { git_strarray_dispose(&value); }
  git_strarray* get() { return &value; }
};

// Fills a raw out-parameter and hands the object to its owning handle:
//   lg2::Repository repo;
//   int code = git_repository_open(lg2::out(repo), path);
// The handle is filled when the full expression ends: never use it in the same expression
// (`f(out(a)) == 0 && g(a.get())` hands g a null pointer).
template <class H>
class OutParam {
 public:
  explicit OutParam(H& handle) : handle_(handle) {}
  ~OutParam() { handle_.reset(raw_); }
  operator typename H::pointer*() { return &raw_; }

 private:
  H& handle_;
  typename H::pointer raw_ = nullptr;
};

template <class H>
OutParam<H> out(H& handle) {
  return OutParam<H>(handle);
}

}  // namespace vantrel::lg2
