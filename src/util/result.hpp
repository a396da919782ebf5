#pragma once
// Errors are values: an operation gives back its value or one finished error text.
#include <expected>
#include <string>

namespace vantrel {

template <class T>
using Result = std::expected<T, std::string>;

// The value of an operation that gives back nothing on success.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace vantrel
