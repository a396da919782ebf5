#pragma once
// What a server advertises when a connection opens (its references and capabilities), read in
// pkt-lines as its bytes pass and held to caps before libgit2 keeps any of it in memory:
// libgit2 stores every reference a server lists, however many and however long. Every
// transport of the program reads its listings through one of these.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel {

struct AdvertisementCaps {
  std::size_t bytes = bounds::kAdvertisementBytes;
  std::size_t refs = bounds::kAdvertisedRefs;
  std::size_t name_bytes = bounds::kAdvertisedRefNameBytes;
};

// Reads an advertisement in pkt-lines as its bytes pass, in pieces of any size, until the
// flush that ends the references.
class AdvertisementReader {
 public:
  explicit AdvertisementReader(AdvertisementCaps caps) : caps_(caps) {}

  // Takes the next bytes; fails with the cap they passed ("the server lists more than 10
  // references"). Bytes after the end of the advertisement are not looked at.
  Status take(std::string_view bytes);
  bool finished() const { return finished_; }

 private:
  Status take_line();
  Status check_name() const;

  AdvertisementCaps caps_;
  std::size_t total_ = 0;
  std::size_t refs_ = 0;
  std::string header_;        // the pkt-line length being read
  std::size_t left_ = 0;      // bytes of the current line still to come
  std::string line_;          // the start of the current line (as much as the checks need)
  bool in_line_ = false;
  bool after_service_line_ = false;
  bool finished_ = false;
};

}  // namespace vantrel
