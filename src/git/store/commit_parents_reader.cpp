/*
 * Looks for each commit in the packs opened at construction and turns to the object database only
 * when they do not settle the answer. Both routes end in read_commit_parents, which parses the raw
 * bytes and appends to the caller's list. A read may change the remembered pack, the inflate
 * buffer and the database handle, so two threads must not share one reader without a lock.
 */
#include "git/store/commit_parents_reader.hpp"

#include <filesystem>
#include <string_view>

#include "git/store/commit_parents.hpp"

namespace vantrel::git {
namespace {

// A commit larger than this is read through libgit2 rather than into the reader's buffer.
constexpr std::uint64_t kMostPackedCommitBytes = 64ull << 20;

}  // namespace

CommitParentsReader::CommitParentsReader(git_repository* repo)
    : repo_(repo), decompressor_(libdeflate_alloc_decompressor()) {
  if (const char* common = git_repository_commondir(repo); common != nullptr) {
    packs_ = open_packs(std::filesystem::path(common) / "objects");
  }
}

bool CommitParentsReader::read(const git_oid& id, std::vector<git_oid>& parents) {
  switch (read_packed(id, parents)) {
    case Packed::read:
      return true;
    case Packed::failed:
      return false;
    case Packed::elsewhere:
      break;
  }
  return read_through_libgit2(id, parents);
}

CommitParentsReader::Packed CommitParentsReader::read_packed(const git_oid& id,
                                                             std::vector<git_oid>& parents) {
  // Without a decompressor no pack entry can be inflated, so every commit goes through libgit2.
  if (decompressor_ == nullptr) return Packed::elsewhere;
  for (std::size_t n = 0; n < packs_.size(); ++n) {
    // Starts at the pack of the last hit and wraps round: with three packs and last_pack_ at 2,
    // the order is 2, 0, 1.
    const std::size_t i = (last_pack_ + n) % packs_.size();
    const auto offset = packs_[i].offset_of(id);
    if (!offset) continue;
    last_pack_ = i;
    const auto entry = packs_[i].entry_at(*offset);
    if (!entry || entry->type != GIT_OBJECT_COMMIT || entry->size > kMostPackedCommitBytes) {
      // A delta, an entry this reader cannot place, or no commit at all: libgit2 judges.
      return Packed::elsewhere;
    }
    buffer_.resize(entry->size);
    std::size_t used_in = 0;
    std::size_t produced = 0;
    // The stream may end before the available bytes do, and an output shorter than the buffer
    // still counts as success, hence the separate check of the produced size.
    if (libdeflate_zlib_decompress_ex(decompressor_.get(), entry->data, entry->available,
                                      buffer_.data(), buffer_.size(), &used_in,
                                      &produced) != LIBDEFLATE_SUCCESS ||
        produced != entry->size) {
      return Packed::elsewhere;
    }
    const std::string_view raw(reinterpret_cast<const char*>(buffer_.data()), produced);
    // A refused header is final: the other route would put the same bytes through the same parser.
    return read_commit_parents(raw, parents) ? Packed::read : Packed::failed;
  }
  return Packed::elsewhere;
}

bool CommitParentsReader::read_through_libgit2(const git_oid& id, std::vector<git_oid>& parents) {
  if (odb_ == nullptr && git_repository_odb(lg2::out(odb_), repo_) < 0) {
    git_error_clear();
    return false;
  }
  lg2::OdbObject object;
  if (git_odb_read(lg2::out(object), odb_.get(), &id) < 0) {
    git_error_clear();
    return false;
  }
  if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) return false;
  // The view borrows the object's memory, so `object` must outlive the parse.
  const std::string_view raw(static_cast<const char*>(git_odb_object_data(object.get())),
                             git_odb_object_size(object.get()));
  return read_commit_parents(raw, parents);
}

}  // namespace vantrel::git
