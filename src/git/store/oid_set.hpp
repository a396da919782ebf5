#pragma once
// A set of object ids kept in one flat table (ids are evenly spread, so their first bytes
// serve as the hash), for walks that visit many thousands of commits.
#include <git2.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vantrel::git {

class OidSet {
 public:
  // True when `id` was not in the set yet.
  bool insert(const git_oid& id) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = start(id);; i = (i + 1) & mask_) {
      if (!used_[i]) {
        used_[i] = true;
        slots_[i] = id;
        ++count_;
        return true;
      }
      if (git_oid_equal(&slots_[i], &id)) return false;
    }
  }

  bool contains(const git_oid& id) const {
    if (count_ == 0) return false;
    for (std::size_t i = start(id);; i = (i + 1) & mask_) {
      if (!used_[i]) return false;
      if (git_oid_equal(&slots_[i], &id)) return true;
    }
  }

  std::size_t size() const { return count_; }

 private:
  std::size_t start(const git_oid& id) const {
    std::uint64_t bits;
    std::memcpy(&bits, id.id, sizeof bits);
    return static_cast<std::size_t>(bits) & mask_;
  }

  void grow() {
    const std::size_t capacity = slots_.empty() ? 1024 : slots_.size() * 2;
    std::vector<git_oid> old_slots = std::exchange(slots_, std::vector<git_oid>(capacity));
    std::vector<bool> old_used = std::exchange(used_, std::vector<bool>(capacity, false));
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (std::size_t i = 0; i < old_slots.size(); ++i) {
      if (old_used[i]) insert(old_slots[i]);
    }
  }

  std::vector<git_oid> slots_;
  std::vector<bool> used_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vantrel::git
