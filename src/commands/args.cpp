/*
 * Reads a command's argument text once, in the constructor, and then answers typed lookups by key.
 * A text that cannot be used is remembered instead of reported at once: find turns it into a
 * rejection when a key is asked for, so a command that reads no arguments is not affected. The
 * getters check the JSON type themselves and convert nothing, so "true" in quotes is not a flag.
 */
#include "commands/args.hpp"

namespace vantrel::commands {
using json = JsonValue;

namespace {

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

}  // namespace

Args::Args(std::string command, std::string_view text) : command_(std::move(command)) {
  if (text.empty()) {
    object_ = json::object();
    return;
  }
  auto read = read_json(text);
  if (!read) {
    // Both members are needed: usable_ stops optional_count from taking the key as absent, and
    // unreadable_ makes find give the parser's reason.
    usable_ = false;
    unreadable_ = std::move(read.error());
    return;
  }
  object_ = std::move(*read);
  // Valid JSON of another kind, such as [1], leaves unreadable_ empty and so gets the second
  // message in find.
  usable_ = object_.is_object();
}

std::string Args::invalid(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

Result<const json*> Args::find(std::string_view key) const {
  if (!unreadable_.empty()) return fail(invalid(key, unreadable_));
  if (!usable_) {
    return fail(invalid(key, "command " + command_ + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  // A key that is present with the value null is found here; the getter's type check then rejects
  // it.
  const json* value = last_member(object_, key);
  if (value == nullptr) {
    return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return value;
}

Result<std::string> Args::text(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(invalid(key, invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<bool> Args::flag(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return fail(invalid(key, invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_array()) return fail(invalid(key, invalid_type(**value, "a sequence")));
  std::vector<std::string> items;
  // One item of another type fails the whole list, while an empty array gives an empty list.
  for (const auto& item : **value) {
    if (!item.is_string()) return fail(invalid(key, invalid_type(item, "a string")));
    items.push_back(item.get<std::string>());
  }
  return items;
}

Result<std::optional<std::uint64_t>> Args::optional_count(std::string_view key) const {
  // Only a readable object can show that the count is absent. Otherwise find is called below for
  // its error text.
  if (usable_) {
    const json* value = last_member(object_, key);
    if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  }
  auto value = find(key);
  if (!value) return fail(value.error());
  const json& number = **value;
  // Tested first because is_number_integer is true for unsigned values too. So 5 gives a count, -5
  // reaches the "invalid value" text, and a number with a fraction falls through to the type
  // error.
  if (number.is_number_unsigned()) return std::optional<std::uint64_t>(number.get<std::uint64_t>());
  if (number.is_number_integer()) {
    return fail(invalid(key, "invalid value: " + describe_json_value(number) + ", expected u64"));
  }
  return fail(invalid(key, invalid_type(number, "u64")));
}

}  // namespace vantrel::commands
