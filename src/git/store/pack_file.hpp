#pragma once
// One pack of a repository's object folder, read straight from its two files: the index
// (version 2) gives an object's place in the pack, and the pack gives the object's type, size
// and stored bytes. A pair of files that does not hold together is not opened; the objects
// in it are then for libgit2 to read.
#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "util/mapped_file.hpp"

namespace vantrel::git {

struct PackEntry {
  int type = 0;             // a git_object_t; 6 and 7 are the two delta forms
  std::uint64_t size = 0;   // the size of the inflated object (of the delta, for a delta)
  const unsigned char* data = nullptr;  // the compressed stream (for a delta: its base first)
  std::size_t available = 0;            // bytes from `data` up to the pack's trailer
};

class PackFile {
 public:
  static std::optional<PackFile> open(const std::filesystem::path& index_path,
                                       const std::filesystem::path& pack_path);

  // Where the object lies in the pack; none when this pack does not hold it.
  std::optional<std::uint64_t> offset_of(const git_oid& id) const;
  // The entry that starts at `offset`; none when its header does not fit in the pack.
  std::optional<PackEntry> entry_at(std::uint64_t offset) const;

 private:
  PackFile(util::MappedFile index, util::MappedFile pack)
      : index_(std::move(index)), pack_(std::move(pack)) {}

  util::MappedFile index_;
  util::MappedFile pack_;
  std::uint32_t count_ = 0;
  std::size_t large_offsets_ = 0;  // how many 64-bit offsets the index holds
  const unsigned char* fanout_ = nullptr;
  const unsigned char* ids_ = nullptr;
  const unsigned char* offsets_ = nullptr;
  const unsigned char* large_ = nullptr;
};

// Every pack of the object folder (each objects/pack/*.idx with its .pack) that opens.
std::vector<PackFile> open_packs(const std::filesystem::path& objects_dir);

}  // namespace vantrel::git
