#pragma once
// The JSON text of command results: compact, fields in declaration order, invalid UTF-8
// replaced rather than refused. Optional values are written as null when empty.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/json_writer.hpp"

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

// Values with a write_json of their own (large answers) are written straight to text.
template <class T>
concept StreamWritten = requires(JsonWriter& out, const T& value) { write_json(out, value); };

// The compact JSON text of a command's result.
template <class T>
std::string result_text(const T& value) {
  if constexpr (StreamWritten<T>) {
    std::string text;
    JsonWriter out(text);
    write_json(out, value);
    return text;
  } else {
    return compact_json(result_json(value));
  }
}

}  // namespace vantrel::commands
