#pragma once
// Lends a repository handle an index of the caller's for a while.
#include <git2.h>
#include <git2/sys/repository.h>

namespace vantrel::lg2 {

// While it lives, the handle works on `index`; afterwards the handle reads the file anew
// when it next needs the index. Null: the handle reads the file anew at once.
class HandleIndexSwap {
 public:
  HandleIndexSwap(git_repository* repo, git_index* index) : repo_(repo) {
    git_repository_set_index(repo_, index);
  }
  ~HandleIndexSwap() { git_repository_set_index(repo_, nullptr); }
  HandleIndexSwap(const HandleIndexSwap&) = delete;
  HandleIndexSwap& operator=(const HandleIndexSwap&) = delete;

 private:
  git_repository* repo_;
};

}  // namespace vantrel::lg2
