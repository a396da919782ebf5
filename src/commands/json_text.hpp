#pragma once
// The JSON text of command results: compact, fields in declaration order, invalid UTF-8
// replaced rather than refused. Optional values are written as null when empty.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vantrel::commands {

inline std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The JSON value of a command's result; records use their to_json beside them.
template <class T>
nlohmann::ordered_json result_json(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? result_json(*value) : nlohmann::ordered_json(nullptr);
  } else {
    return nlohmann::ordered_json(value);
  }
}

}  // namespace vantrel::commands
