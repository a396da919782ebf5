#pragma once
// libgit2's own transports for "http", "https" and "git", each behind a stream that reads
// what the server advertises when a connection opens through an AdvertisementReader.
#include "util/advertisement_reader.hpp"

namespace vantrel::git {

// Registers the capped transports with libgit2 for "http", "https" and "git" (tests pass
// smaller caps). Gives back libgit2's result code (0 on success).
int register_capped_transports(AdvertisementCaps caps = {});

// The caps the last registration set (the standard ones before any): the program's other
// transports hold their advertisements to them too.
AdvertisementCaps registered_advertisement_caps();

}  // namespace vantrel::git
