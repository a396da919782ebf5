#pragma once
// Reads a command's arguments by key from the call's JSON object. Every failure is the
// finished rejection text: "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

class Args {
 public:
  // `json` is the call's argument text; empty text counts as an empty object. Text that is
  // not a JSON object can give no value for any key. A key given twice gives its later value.
  Args(std::string command, std::string_view json);

  Result<std::string> text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // Absent or null: no count. Otherwise a non-negative integer without fraction or exponent.
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  // An object read by `reader`, whose error text becomes the reason.
  template <class T>
  Result<T> record(std::string_view key,
                   const std::function<Result<T>(const JsonValue&)>& reader) const {
    auto value = find(key);
    if (!value) return fail(value.error());
    auto read = reader(**value);
    if (!read) return fail(invalid(key, read.error()));
    return read;
  }

  const std::string& command() const { return command_; }

 private:
  Result<const JsonValue*> find(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& reason) const;

  std::string command_;
  JsonValue object_;
  bool usable_ = true;
  std::string unreadable_;  // why the text did not read as JSON, when it did not
};

}  // namespace vantrel::commands
