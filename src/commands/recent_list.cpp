#include "commands/recent_list.hpp"

namespace vantrel::commands {

Status put_first_in_recent_list(const std::string&) {
  // The configuration store is wired in here once it is part of the build.
  return {};
}

}  // namespace vantrel::commands
