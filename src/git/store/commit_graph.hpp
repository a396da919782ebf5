#pragma once
// A reader of the commit-graph file that git writes into objects/info (either generation
// form): the sorted commit ids and each commit's parents as positions in the file, enough to
// walk a history without reading a single commit object.
#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::git {

class CommitGraph {
 public:
  // The graph of the repository's object folder; none when it has no single graph file,
  // when the file is larger than `max_bytes`, or when its layout does not hold together.
  static std::optional<CommitGraph> load(const std::filesystem::path& objects_dir,
                                         std::uint64_t max_bytes = kDefaultMaxBytes);
  // Parses the bytes of a commit-graph file; none when they are not one this reader takes.
  static std::optional<CommitGraph> parse(std::string bytes);

  std::uint32_t size() const { return count_; }
  std::optional<std::uint32_t> position(const git_oid& id) const;
  const unsigned char* id_at(std::uint32_t position) const;
  // Appends the positions of the commit's parents; false when the file names a parent
  // outside it (the file is then not to be trusted).
  bool parents(std::uint32_t position, std::vector<std::uint32_t>& out) const;

  static constexpr std::uint64_t kDefaultMaxBytes = 1ull << 30;

 private:
  std::string bytes_;
  std::uint32_t count_ = 0;
  std::size_t fanout_ = 0;  // offsets into bytes_
  std::size_t ids_ = 0;
  std::size_t data_ = 0;
  std::size_t edges_ = 0;
  std::size_t edges_count_ = 0;
};

}  // namespace vantrel::git
