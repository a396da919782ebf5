#pragma once
// Reads the parents of commit after commit, for a walk over a whole history: straight from
// the pack files for a commit stored whole in one of them, through libgit2's object database
// for any other (a loose object, a delta, an object in another object folder).
#include <git2.h>
#include <libdeflate.h>

#include <memory>
#include <vector>

#include "git/lg2/handles.hpp"
#include "git/store/pack_file.hpp"

namespace vantrel::git {

class CommitParentsReader {
 public:
  explicit CommitParentsReader(git_repository* repo);

  // Appends the parents of commit `id`; false when it cannot be read, is no commit, or its
  // header is not of the plain form.
  bool read(const git_oid& id, std::vector<git_oid>& parents);

 private:
  enum class Packed { read, failed, elsewhere };
  Packed read_packed(const git_oid& id, std::vector<git_oid>& parents);
  bool read_through_libgit2(const git_oid& id, std::vector<git_oid>& parents);

  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };

  git_repository* repo_;
  std::vector<PackFile> packs_;
  std::size_t last_pack_ = 0;  // the pack that held the last commit: likely the next one's too
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
  std::vector<unsigned char> buffer_;
  lg2::Odb odb_;
};

}  // namespace vantrel::git
