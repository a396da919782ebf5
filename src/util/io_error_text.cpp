#include "util/io_error_text.hpp"

#include <cstring>

#include "util/text.hpp"

namespace vantrel {

std::string io_error_text(int os_error) {
  char buffer[256];
  // GNU strerror_r gives back a pointer that may or may not be the buffer.
  const char* message = strerror_r(os_error, buffer, sizeof buffer);
  return std::string(trim_end(message)) + " (os error " + std::to_string(os_error) + ")";
}

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return io_error_text(error.value());
  }
  return std::string(trim_end(error.message()));
}

}  // namespace vantrel
