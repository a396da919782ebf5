#include "util/advertisement_reader.hpp"

#include <algorithm>

#include "util/transfer_watch.hpp"

namespace vantrel {

namespace {

constexpr std::size_t kHeaderBytes = 4;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Status AdvertisementReader::take(std::string_view bytes) {
  while (!bytes.empty() && !finished_) {
    const std::size_t before = bytes.size();
    if (!in_line_) {
      const std::size_t wanted = kHeaderBytes - header_.size();
      header_.append(bytes.substr(0, wanted));
      bytes.remove_prefix(std::min(wanted, bytes.size()));
      if (header_.size() < kHeaderBytes) break;
      std::size_t length = 0;
      for (char c : header_) {
        const int digit = hex_value(c);
        if (digit < 0) return {};  // not pkt-lines: libgit2 reports the malformed answer
        length = length * 16 + static_cast<std::size_t>(digit);
      }
      header_.clear();
      if (length < kHeaderBytes) {
        // A flush ends the references, except the one after "# service=…" over HTTP.
        if (!after_service_line_) finished_ = true;
        after_service_line_ = false;
      } else {
        in_line_ = true;
        left_ = length - kHeaderBytes;
        line_.clear();
        if (left_ == 0) in_line_ = false;
      }
    } else {
      const std::size_t part = std::min(left_, bytes.size());
      // The id, the name and a little more are all the checks read.
      const std::size_t wanted = caps_.name_bytes + 64;
      const std::size_t room = wanted > line_.size() ? wanted - line_.size() : 0;
      line_.append(bytes.substr(0, std::min(part, room)));
      bytes.remove_prefix(part);
      left_ -= part;
      // A name longer than the cap is refused as soon as it shows, not at its line's end.
      if (room > 0 && line_.size() >= wanted) {
        if (auto checked = check_name(); !checked) return checked;
      }
      if (left_ == 0) {
        in_line_ = false;
        if (auto checked = take_line(); !checked) return checked;
      }
    }
    total_ += before - bytes.size();
    if (total_ > caps_.bytes) {
      return fail("the server's list of references is larger than " + bytes_text(caps_.bytes));
    }
  }
  return {};
}

Status AdvertisementReader::take_line() {
  if (line_.starts_with("# service=")) {
    after_service_line_ = true;
    return {};
  }
  after_service_line_ = false;
  if (++refs_ > caps_.refs) {
    return fail("the server lists more than " + std::to_string(caps_.refs) + " references");
  }
  return check_name();
}

Status AdvertisementReader::check_name() const {
  // "<id> <name>\0<capabilities>\n" or "<id> <name>\n"
  const std::size_t space = line_.find(' ');
  if (space == std::string::npos) return {};
  const std::size_t end = line_.find_first_of(std::string_view("\0\n", 2), space + 1);
  const std::size_t name = (end == std::string::npos ? line_.size() : end) - space - 1;
  if (name > caps_.name_bytes) {
    return fail("the server lists a reference name longer than " + bytes_text(caps_.name_bytes));
  }
  return {};
}

}  // namespace vantrel
